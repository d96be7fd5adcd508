#!/usr/bin/env bash
# Runs a page command and checks its exit status and what it printed.
#   check-page.sh STATUS STDOUT-FILE STDERR-TEXT [LOG-FILE] -- COMMAND...
# STDOUT-FILE: "exact:FILE" (stdout must equal FILE) or "lines:FILE" (every line of FILE
# must be a line of stdout). STDERR-TEXT: a fixed text stderr must contain, lines and all
# ("-" for none).
# LOG-FILE: "log:FILE": every line of FILE must be found in the log file, whose path
# replaces @LOG@ in the command.
set -u
status=$1 expected=$2 errtext=$3 logcheck=-
if [ "$4" != -- ]; then logcheck=$4; shift; fi
shift 4
out=$(mktemp) err=$(mktemp) log=$(mktemp)
# Downloads land in the plug-in's system folder ($TMPDIR): one of its own per run.
TMPDIR=$(mktemp -d)
export TMPDIR
trap 'rm -rf "$out" "$err" "$log" "$TMPDIR"' EXIT
command=()
for a in "$@"; do command+=("${a//@LOG@/$log}"); done
"${command[@]}" >"$out" 2>"$err"
got=$?
fail=0
# A check whose file is missing must fail, not pass having compared nothing.
readable() { [ -r "$1" ] || { echo "no such file: $1"; fail=1; return 1; }; }
if [ "$got" != "$status" ]; then
  echo "exit status $got, expected $status"; fail=1
fi
case $expected in
  exact:*) diff -u "${expected#exact:}" "$out" || fail=1 ;;
  lines:*)
    readable "${expected#lines:}" &&
      while IFS= read -r line; do
        grep -qxF -- "$line" "$out" || { echo "missing line: $line"; fail=1; }
      done <"${expected#lines:}" ;;
esac
if [ "$errtext" != - ] && [[ $(<"$err") != *"$errtext"* ]]; then
  echo "stderr lacks: $errtext"; fail=1
fi
if [ "$logcheck" != - ] && readable "${logcheck#log:}"; then
  while IFS= read -r line; do
    grep -qF -- "$line" "$log" || { echo "log lacks: $line"; fail=1; }
  done <"${logcheck#log:}"
fi
if [ $fail != 0 ]; then
  echo "--- stdout"; cat "$out"; echo "--- stderr"; tail -n 20 "$err"
  [ "$logcheck" = - ] || { echo "--- log"; tail -n 20 "$log"; }
fi
exit $fail
