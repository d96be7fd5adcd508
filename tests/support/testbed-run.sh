#!/bin/sh
# Runs a test program (or lists its tests) against a umockdev test bed. The test bed's
# preload must come first, so a sanitizer runtime is told not to insist on that place;
# ThreadSanitizer learns which races of the test bed itself to leave out. Options the
# caller set stay in force.
here=$(cd "$(dirname "$0")" && pwd)
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0"
export TSAN_OPTIONS="${TSAN_OPTIONS:+$TSAN_OPTIONS:}suppressions=$here/../tsan.supp"
exec /usr/bin/umockdev-wrapper "$@"
