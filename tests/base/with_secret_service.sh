#!/usr/bin/env bash
# Runs a command against a Secret Service of its own: a private D-Bus session
# bus and a gnome-keyring-daemon unlocked with a throwaway password, all in a
# scratch home that is removed afterwards. The keyring of the person running
# the tests is never reached.
#   tests/base/with_secret_service.sh <command> [args...]
set -euo pipefail

for tool in dbus-run-session dbus-send gnome-keyring-daemon; do
  command -v "$tool" >/dev/null || { echo "error: $tool is missing (packages dbus, gnome-keyring)" >&2; exit 1; }
done

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
export HOME="$scratch/home"
export XDG_DATA_HOME="$HOME/.local/share" XDG_CONFIG_HOME="$HOME/.config" XDG_CACHE_HOME="$HOME/.cache"
export XDG_RUNTIME_DIR="$scratch/run"
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS GNOME_KEYRING_CONTROL SSH_AUTH_SOCK
# The test refuses to run unless it finds this home.
export DW_SECRET_SERVICE_HOME="$HOME"

dbus-run-session -- bash -c '
  set -euo pipefail
  printf %s throwaway-password | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
  daemon=$!
  trap "kill $daemon 2>/dev/null || true; wait $daemon 2>/dev/null || true" EXIT
  up() {
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true"
  }
  for _ in $(seq 1 100); do
    up && break
    sleep 0.1
  done
  up || { echo "error: gnome-keyring-daemon did not start" >&2; exit 1; }
  "$@"
' bash "$@"
