#!/usr/bin/env bash
# Takes the pictures in docs/screenshots: builds the screenshot driver, starts
# the fake directory server and drives the real windows under Xvfb, once as
# they are, once under a dark palette and once at 150 % text.
#   tools/screenshots.sh [output-folder]
# Needs xvfb (xvfb-run) and xprop (x11-utils); scripts/dev.sh installs the
# first. Nothing leaves this
# computer: the directory is the local fake and the update check goes to a
# closed port.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="${1:-$here/docs/screenshots}"
build="${DIRKWELL_TOOLS_BUILD:-$here/build-tools}"

command -v xvfb-run >/dev/null || { echo "error: xvfb-run is missing (apt-get install xvfb xauth)" >&2; exit 1; }
command -v xprop >/dev/null || { echo "error: xprop is missing (apt-get install x11-utils)" >&2; exit 1; }

cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DDIRKWELL_TOOLS=ON -DDIRKWELL_TESTS=OFF >/dev/null
cmake --build "$build" --target dirkwell_screenshots -j "$(nproc 2>/dev/null || echo 2)"

port_file="$(mktemp)"
/usr/bin/python3 "$here/tools/fake_veracross/fake_veracross.py" --port 0 --people 600 >"$port_file" &
server=$!
trap 'kill $server 2>/dev/null || true; rm -f "$port_file"' EXIT
for _ in $(seq 1 50); do
  grep -q '^PORT ' "$port_file" && break
  sleep 0.1
done
port="$(sed -n 's/^PORT //p' "$port_file")"
[ -n "$port" ] || { echo "error: the fake directory server did not start" >&2; exit 1; }

mkdir -p "$out"
out="$(cd "$out" && pwd)"
# A fixed style and scale, so the pictures do not depend on the desktop
# settings of whoever takes them. Started from its own folder, so the stack
# in the error report names no folder of this machine.
cd "$build/tools/screenshots"
export DIRKWELL_API_URL="http://127.0.0.1:$port" DIRKWELL_UPDATE_URL="https://127.0.0.1:9"
export QT_QPA_PLATFORM=xcb QT_STYLE_OVERRIDE=Fusion QT_SCALE_FACTOR=1
xvfb-run -a -s "-screen 0 1280x800x24" ./dirkwell_screenshots "$out"
xvfb-run -a -s "-screen 0 1280x800x24" ./dirkwell_screenshots "$out" dark
# Large text as the desktops set it (Xft.dpi), without Qt scaling the whole
# window instead; -noreset keeps the setting once xprop has gone. Qt reads
# the value only after a tab.
QT_ENABLE_HIGHDPI_SCALING=0 xvfb-run -a -s "-screen 0 1600x1000x24 -noreset" sh -c \
  'xprop -root -f RESOURCE_MANAGER 8s -set RESOURCE_MANAGER "$(printf "Xft.dpi:\t144")" &&
   exec ./dirkwell_screenshots "$0" large' "$out"
echo "Screenshots written to $out"
