#!/usr/bin/env bash
# Runs a command as a screen reader's program would see it: a display of its
# own (Xvfb), a private D-Bus session bus and the accessibility bus on it.
# When the display or the buses cannot start, the command still runs, with
# DW_ATSPI_UNAVAILABLE saying why, so that it can skip.
#   tests/ui/main/with_atspi_bus.sh <command> [args...]
set -uo pipefail

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
export XDG_RUNTIME_DIR="$scratch/run"
mkdir -p "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset DBUS_SESSION_BUS_ADDRESS AT_SPI_BUS_ADDRESS WAYLAND_DISPLAY

missing=""
for tool in Xvfb dbus-run-session /usr/libexec/at-spi-bus-launcher; do
  command -v "$tool" >/dev/null || missing="$missing $tool"
done
/usr/bin/python3 -c 'import pyatspi' 2>/dev/null || missing="$missing python3-pyatspi"
if [ -n "$missing" ]; then
  export DW_ATSPI_UNAVAILABLE="missing:$missing (packages xvfb, dbus, at-spi2-core, python3-pyatspi)"
  exec "$@"
fi

# A free display: Xvfb picks it and writes its number.
exec 3>"$scratch/display"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp >"$scratch/xvfb.log" 2>&1 &
xvfb=$!
exec 3>&-
for _ in $(seq 1 100); do
  [ -s "$scratch/display" ] && break
  sleep 0.1
done
if [ ! -s "$scratch/display" ]; then
  kill "$xvfb" 2>/dev/null
  export DW_ATSPI_UNAVAILABLE="Xvfb did not start: $(tail -n 3 "$scratch/xvfb.log")"
  exec "$@"
fi
export DISPLAY=":$(head -n 1 "$scratch/display")"

dbus-run-session -- bash -c '
  /usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 &
  launcher=$!
  trap "kill $launcher 2>/dev/null; wait $launcher 2>/dev/null" EXIT
  up() {
    dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress 2>/dev/null |
      grep -q unix
  }
  for _ in $(seq 1 100); do
    up && break
    sleep 0.1
  done
  up || export DW_ATSPI_UNAVAILABLE="the accessibility bus did not start (at-spi-bus-launcher)"
  export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_QPA_PLATFORM=xcb
  "$@"
' bash "$@"
status=$?
kill "$xvfb" 2>/dev/null
wait "$xvfb" 2>/dev/null
exit $status
