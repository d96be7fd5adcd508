#!/usr/bin/env bash
# Builds everything and runs every test (as root: tests mount tmpfs volumes in private
# namespaces). Safe to run again; installs what it needs first.
#   BUILD_DIR   build folder (default: build)
#   CMAKE_ARGS  extra configure arguments, e.g. -DSANITIZE=address
#   CTEST_ARGS  extra ctest arguments, e.g. -L thread
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh"
build=${BUILD_DIR:-$root/build}
# shellcheck disable=SC2086
cmake -S "$root" -B "$build" -G Ninja ${CMAKE_ARGS:-}
cmake --build "$build"
# ThreadSanitizer's runtime (GCC 12) expects the address layout of a process without address
# randomisation: with it, now and then a mapping lands where its shadow cannot be placed and
# the process dies ("ThreadSanitizer failed to allocate ..."). Newer runtimes re-execute
# themselves without it; here the tests and every process they start run so from the outset.
launch=()
if grep -q '^SANITIZE:STRING=thread$' "$build/CMakeCache.txt"; then
  launch=(setarch "$(uname -m)" --addr-no-randomize)
fi
# Benchmarks (label benchmark) are run by hand, not timed as tests. Every test runs once,
# without a second try: a test that fails has found a fault, in the code or in the test.
# shellcheck disable=SC2086
"${launch[@]}" ctest --test-dir "$build" --output-on-failure -j"$(nproc)" --timeout 300 -LE benchmark ${CTEST_ARGS:-}
