#!/usr/bin/env bash
# One entry point for a fresh Debian 12 machine:
#   scripts/dev.sh run    install what is missing, build, start Dirkwell
#   scripts/dev.sh test   install what is missing, build with ASan+UBSan, run every test
#   scripts/dev.sh demo   like run, against a local fake directory server
# Safe to run again; works as root or through sudo.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"

packages=(
  build-essential cmake ninja-build pkg-config git
  qt6-base-dev qt6-base-dev-tools libgl-dev
  libsqlcipher-dev libcurl4-openssl-dev libzstd-dev libicu-dev
  qtkeychain-qt6-dev libsecret-1-0
  openssl curl python3 python3-aiosmtpd
  dbus gnome-keyring sqlcipher
  xvfb xauth python3-pyatspi
  clang libclang-rt-14-dev lld valgrind
  desktop-file-utils appstream dpkg-dev lintian libglib2.0-bin
)

as_root() {
  if [ "$(id -u)" -eq 0 ]; then
    "$@"
  elif command -v sudo >/dev/null 2>&1; then
    sudo "$@"
  else
    echo "error: need root (or sudo) to install: ${missing[*]}" >&2
    exit 1
  fi
}

install_missing() {
  missing=()
  for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$p")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing missing Debian packages: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  as_root apt-get update -qq || { echo "error: apt-get update failed; check the network or the package sources" >&2; exit 1; }
  if ! as_root apt-get install -y -qq --no-install-recommends "${missing[@]}"; then
    echo "error: could not install: ${missing[*]}" >&2
    echo "Install them by hand (apt-get install ${missing[*]}) and run this command again." >&2
    exit 1
  fi
}

jobs="$(nproc 2>/dev/null || echo 2)"

build() { # build <dir> <cmake args...>
  local dir="$1"; shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

cmd="${1:-}"
case "$cmd" in
  run)
    install_missing
    build build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDIRKWELL_TESTS=OFF
    exec "$here/build/dirkwell"
    ;;
  demo)
    install_missing
    build build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDIRKWELL_TESTS=OFF
    exec "$here/tools/demo.sh" "$here/build/dirkwell"
    ;;
  test)
    install_missing
    # Line tables (-g1) are all the sanitizer reports need for function, file
    # and line; full debug information made compiling the tests a third slower.
    build build-asan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DDIRKWELL_SANITIZE=ON -DDIRKWELL_WERROR=ON \
      -DDIRKWELL_TESTS=ON
    export QT_QPA_PLATFORM=offscreen
    # Bounded fuzzing of the two parsers of outside input.
    "$here/tools/fuzz.sh" "${DIRKWELL_FUZZ_SECONDS:-40}"
    cd build-asan
    # The suites without windows run with LeakSanitizer on (their test
    # environment sets it), so any leak or invalid access fails the run.
    ctest --output-on-failure -j "$jobs" --timeout 600
    ;;
  *)
    echo "usage: scripts/dev.sh run|test|demo" >&2
    exit 2
    ;;
esac
