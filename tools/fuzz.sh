#!/usr/bin/env bash
# Builds the whole tree with clang (program, tests, tools, benchmarks, with
# warnings as errors, so it builds with both compilers) and runs each
# libFuzzer target for a bounded time. Kept crash inputs under
# tests/fuzz/regressions/<target>/ are replayed first.
#   tools/fuzz.sh [seconds-per-target]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-45}"
build="$here/build-fuzz"
jobs="$(nproc 2>/dev/null || echo 2)"

# The build type "Fuzz" has no flags of its own: the fuzzed code brings its
# optimisation, and everything else compiles quickly at -O0 without debug
# information, since it is only built here, never run.
# The tree is configured as another project's subdirectory (tests/subproject),
# which proves at no extra cost that the project can be included that way.
if [ -f "$build/CMakeCache.txt" ] && ! grep -qx "CMAKE_HOME_DIRECTORY:INTERNAL=$here/tests/subproject" "$build/CMakeCache.txt"; then
  rm -rf "$build"   # configured the old way, from the top folder
fi
CC=clang CXX=clang++ cmake -S "$here/tests/subproject" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Fuzz \
  -DDIRKWELL_SOURCE="$here" \
  -DDIRKWELL_FUZZ=ON -DDIRKWELL_TESTS=ON -DDIRKWELL_BENCH=ON -DDIRKWELL_TOOLS=ON -DDIRKWELL_WERROR=ON >/dev/null
cmake --build "$build" -j "$jobs"
"$build/dirkwell_host" >/dev/null || { echo "the including project's program fails" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# One target per core at the same time: each fuzzer is single-threaded.
fuzz_one() {
  local target="$1" exe="$build/dirkwell/tests/fuzz/fuzz_$1" status=0
  local regressions=("$here/tests/fuzz/regressions/$target"/*)
  for f in "${regressions[@]}"; do
    [ -f "$f" ] || continue
    "$exe" "$f" >/dev/null 2>&1 || { echo "fuzz_$target: regression input $f fails" >&2; status=1; }
  done
  mkdir -p "$work/$target"
  local log="$work/$target.log"
  if "$exe" -max_total_time="$seconds" -max_len=65536 -timeout=20 -rss_limit_mb=3072 \
       -artifact_prefix="$work/$target-" "$work/$target" "$here/tests/fuzz/corpus/$target" >"$log" 2>&1; then
    local runs
    runs="$(grep -oE 'Done [0-9]+ runs' "$log" | tail -1 | grep -oE '[0-9]+' || echo '?')"
    echo "fuzz_$target: $runs executions in ${seconds}s, no crash"
  else
    {
      echo "fuzz_$target: FAILED"
      tail -40 "$log"
      ls "$work/$target-"* 2>/dev/null | while read -r a; do
        echo "crash input (keep it under tests/fuzz/regressions/$target/): $a"
        base64 -w0 "$a"; echo
      done
    } >&2
    status=1
  fi
  return $status
}

pids=()
for target in recordimport updatereply; do
  fuzz_one "$target" &
  pids+=($!)
done
status=0
for p in "${pids[@]}"; do
  wait "$p" || status=1
done
exit $status
