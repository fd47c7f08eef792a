#!/usr/bin/env bash
# Builds the .deb, unpacks it into a scratch root and starts the program from
# there headless, which must create its encrypted database.
set -euo pipefail
build="$1"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

(cd "$build" && cpack -G DEB -B "$scratch/out" >"$scratch/cpack.log" 2>&1) || { cat "$scratch/cpack.log"; exit 1; }
deb="$(ls "$scratch"/out/*.deb)"

fail() { echo "FAIL: $*" >&2; exit 1; }

depends="$(dpkg-deb -f "$deb" Depends)"
for lib in libqt6widgets6 libqt6network6 libsqlcipher0 libcurl4 qt6-qpa-plugins; do
  grep -q "$lib" <<<"$depends" || fail "Depends lacks $lib: $depends"
done

dpkg -x "$deb" "$scratch/root"
for f in usr/bin/dirkwell \
         usr/share/applications/app.dirkwell.Dirkwell.desktop \
         usr/share/metainfo/app.dirkwell.Dirkwell.metainfo.xml \
         usr/share/icons/hicolor/48x48/apps/app.dirkwell.Dirkwell.png \
         usr/share/icons/hicolor/256x256/apps/app.dirkwell.Dirkwell.png \
         usr/share/dirkwell/resources/app_emblem_100.png \
         usr/share/dirkwell/resources/baseline_cancel_black_18dp.png \
         usr/share/doc/dirkwell/copyright \
         usr/share/doc/dirkwell/changelog.gz \
         usr/share/man/man1/dirkwell.1.gz \
         usr/libexec/dirkwell/dirkwell-search-provider \
         usr/share/gnome-shell/search-providers/app.dirkwell.Dirkwell.SearchProvider.ini \
         usr/share/dbus-1/services/app.dirkwell.Dirkwell.SearchProvider.service \
         usr/share/krunner/dbusplugins/dirkwell.desktop; do
  [ -e "$scratch/root/$f" ] || fail "missing $f"
done

# The desktop's search is opt-in, and D-Bus starts the installed provider.
grep -qx "DefaultDisabled=true" "$scratch/root/usr/share/gnome-shell/search-providers/app.dirkwell.Dirkwell.SearchProvider.ini" \
  || fail "the GNOME search provider is not disabled by default"
grep -qx "X-KDE-PluginInfo-EnabledByDefault=false" "$scratch/root/usr/share/krunner/dbusplugins/dirkwell.desktop" \
  || fail "the KRunner plugin is not disabled by default"
grep -qx "Exec=/usr/libexec/dirkwell/dirkwell-search-provider" \
  "$scratch/root/usr/share/dbus-1/services/app.dirkwell.Dirkwell.SearchProvider.service" \
  || fail "the D-Bus service does not start the installed provider"
# The manual page documents the command line.
zcat "$scratch/root/usr/share/man/man1/dirkwell.1.gz" >"$scratch/dirkwell.1"
for option in --find --role --forgiving --limit --json --show --search --help --version; do
  grep -qF -- "${option//-/\\-}" "$scratch/dirkwell.1" || fail "manual page lacks $option"
done

# What a Debian user's tools say about the package: no error.
if command -v lintian >/dev/null 2>&1; then
  lintian --tag-display-limit 0 "$deb" >"$scratch/lintian.log" 2>&1 || true
  if grep -q "^E: " "$scratch/lintian.log"; then
    cat "$scratch/lintian.log" >&2
    fail "lintian reports errors"
  fi
else
  fail "lintian is not installed"
fi

data="$scratch/data"
mkdir -p "$data"
# Runs until killed; what matters is that it started and made its database.
# No session bus: the keyring of the person running the tests stays out of it.
(umask 022
 exec env -u DISPLAY -u WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus \
  QT_QPA_PLATFORM=offscreen XDG_DATA_HOME="$data" ASAN_OPTIONS=detect_leaks=0 \
  DIRKWELL_UPDATE_URL=https://127.0.0.1:9 DIRKWELL_API_URL=https://127.0.0.1:9 \
  timeout 20 "$scratch/root/usr/bin/dirkwell") >"$scratch/run.log" 2>&1 &
pid=$!
for _ in $(seq 1 150); do
  grep -q "database key:" "$scratch/run.log" && [ -s "$data/Dirkwell/DirkwellV1.sqlite" ] && break
  sleep 0.1
done
program="$(pgrep -P "$pid" -x dirkwell || true)"
limits="$( [ -n "$program" ] && cat "/proc/$program/limits" 2>/dev/null || true)"
kill "$pid" 2>/dev/null || true
wait "$pid" 2>/dev/null || true
[ -s "$data/Dirkwell/DirkwellV1.sqlite" ] || { cat "$scratch/run.log"; fail "no database created"; }
head -c 16 "$data/Dirkwell/DirkwellV1.sqlite" | grep -q "SQLite format 3" && fail "database is not encrypted"
# Private whatever the umask, and no core file to leak it.
[ "$(stat -c %a "$data/Dirkwell")" = 700 ] || fail "data folder is $(stat -c %a "$data/Dirkwell"), not 700"
[ "$(stat -c %a "$data/Dirkwell/DirkwellV1.sqlite")" = 600 ] || fail "database is not 600"
grep -E "^Max core file size +0 +0 " <<<"$limits" >/dev/null || fail "core files not switched off: $limits"
echo "package ok: $(basename "$deb")"
