#!/usr/bin/env bash
# Formats the tracked C and C++ sources with clang-format 14 and the tree's .clang-format.
#   scripts/format.sh           rewrites every file in place
#   scripts/format.sh --check   changes nothing; lists the files that are not formatted and
#                               fails when there is one
# shared/ is not ours to format. Exits 77 (a skip to ctest) without clang-format 14 or a git
# checkout: another version formats differently, so its verdict would mean nothing.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

case "${1:-}" in
  "") check=0 ;;
  --check) check=1 ;;
  *) echo "usage: $0 [--check]" >&2; exit 2 ;;
esac

formatter=
for candidate in clang-format-14 clang-format; do
  if command -v "$candidate" >/dev/null 2>&1 &&
     "$candidate" --version | grep -q 'clang-format version 14\.'; then
    formatter=$(command -v "$candidate")
    break
  fi
done
if [ -z "$formatter" ]; then
  echo "format: skipped: clang-format 14 not found (Debian 12: apt-get install clang-format)" >&2
  exit 77
fi
if ! git -C "$root" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  echo "format: skipped: $root is not a git checkout, so there is no list of tracked files" >&2
  exit 77
fi

list_sources() {
  git -C "$root" ls-files -z -- '*.cpp' '*.h' '*.c' ':!:shared/'
}

cd "$root"
if [ "$check" -eq 0 ]; then
  list_sources | xargs -0 -r -n 16 -P "$(nproc)" "$formatter" -i
  exit 0
fi

# Each file is compared with what the formatter makes of it; the names of those that
# differ are printed in name order.
unformatted=$(list_sources | xargs -0 -r -n 1 -P "$(nproc)" sh -c \
  '"$1" "$2" | cmp -s - "$2" || printf "%s\n" "$2"' check "$formatter" | sort)
if [ -n "$unformatted" ]; then
  printf '%s\n' "$unformatted"
  echo "format: $(printf '%s\n' "$unformatted" | wc -l) file(s) not formatted; scripts/format.sh formats them" >&2
  exit 1
fi
echo "format: every file is formatted"
