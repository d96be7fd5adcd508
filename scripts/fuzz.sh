#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer + UBSan) and runs them.
#   scripts/fuzz.sh TARGET SECONDS     one target, e.g. scripts/fuzz.sh xml_value 600
#   scripts/fuzz.sh all SECONDS        every target at once, each in a process of its own
#   scripts/fuzz.sh list               the targets' names
# A target's corpus grows in build-fuzz/corpus/TARGET (its committed seeds in fuzz/seeds/
# are read, never written); a finding is kept in build-fuzz/findings/TARGET/ and fails the
# run. Its last lines tell how to replay it.
#   FUZZ_BUILD_DIR  build folder (default: build-fuzz)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${FUZZ_BUILD_DIR:-$root/build-fuzz}

targets() {
  sed -n 's/^add_fuzz_target(\([a-z_0-9]*\) .*/\1/p' "$root/fuzz/CMakeLists.txt"
}

usage() {
  echo "usage: $0 TARGET|all SECONDS, or $0 list; targets: $(targets | tr '\n' ' ')" >&2
  exit 2
}

[ "${1:-}" = list ] && { targets; exit 0; }
[ $# -eq 2 ] || usage
what=$1 seconds=$2
[[ $seconds =~ ^[0-9]+$ ]] || usage
if [ "$what" = all ]; then
  mapfile -t chosen < <(targets)
else
  targets | grep -qx "$what" || usage
  chosen=("$what")
fi

bash "$root/scripts/install-deps.sh"
command -v clang++ >/dev/null || { echo "fuzz: libFuzzer needs clang++ (Debian's clang)" >&2; exit 1; }
cmake -S "$root" -B "$build" -G Ninja -DFUZZ=ON -DBUILD_TESTING=OFF \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build" --target fuzzers

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:verify_asan_link_order=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# One target for the given time. libFuzzer's own lines stay; the plug-ins' log lines go.
run() {
  local name=$1 corpus=$build/corpus/$1 findings=$build/findings/$1 seeds=()
  mkdir -p "$corpus" "$findings"
  for dir in "$root/fuzz/seeds/$name" "$build/fuzz/seeds/$name"; do
    [ -d "$dir" ] && seeds+=("$dir")
  done
  "$build/fuzz/fuzz_$name" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
    -close_fd_mask=3 -print_final_stats=1 \
    -artifact_prefix="$findings/" "$corpus" "${seeds[@]}" >"$build/fuzz-$name.log" 2>&1
}

status=0
pids=()
for name in "${chosen[@]}"; do
  run "$name" &
  pids+=($!)
done
for i in "${!chosen[@]}"; do
  name=${chosen[$i]}
  if wait "${pids[$i]}"; then
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/fuzz-$name.log" | tail -1)
    echo "fuzz $name: no finding in ${seconds}s, ${execs:-?} runs"
  else
    status=1
    echo "fuzz $name: FINDING (log: $build/fuzz-$name.log)" >&2
    tail -n 40 "$build/fuzz-$name.log" >&2
    for f in "$build/findings/$name"/*; do
      [ -e "$f" ] && echo "replay: $build/fuzz/fuzz_$name $f" >&2
    done
  fi
done
exit $status
