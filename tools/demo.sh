#!/usr/bin/env bash
# Starts Dirkwell against a local fake directory server, with its own data
# folder so a real installation is never touched.
#   tools/demo.sh <path-to-dirkwell> [people]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
app="${1:-$here/build/dirkwell}"
people="${2:-2000}"
demo_home="${DIRKWELL_DEMO_HOME:-$here/build/demo-data}"
mkdir -p "$demo_home"

port_file="$(mktemp)"
/usr/bin/python3 "$here/tools/fake_veracross/fake_veracross.py" --port 0 --people "$people" >"$port_file" &
server=$!
trap 'kill $server 2>/dev/null || true; rm -f "$port_file"' EXIT
for _ in $(seq 1 50); do
  grep -q '^PORT ' "$port_file" && break
  sleep 0.1
done
port="$(sed -n 's/^PORT //p' "$port_file")"
[ -n "$port" ] || { echo "error: the fake directory server did not start" >&2; exit 1; }

cat <<TXT
Fake directory server on http://127.0.0.1:$port with $people people.
In Dirkwell's credentials panel use:
  Short Code:    demo
  API Username:  api_user
  API Password:  api_token
Demo data lives in $demo_home (delete it to start over).
TXT
DIRKWELL_API_URL="http://127.0.0.1:$port" XDG_DATA_HOME="$demo_home" "$app"
