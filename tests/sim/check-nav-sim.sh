#!/usr/bin/env bash
# Runs the control checks as nav-sim's command, then checks what --keep copied out.
#   check-nav-sim.sh NAV-SIM CONTROL-SCRIPT
set -u
kept=$(mktemp -d)
trap 'rm -rf "$kept"' EXIT
"$1" --keep "$kept" -- /usr/bin/python3 "$2" || exit 1
fail=0
for f in system/device.xml data/user.xml data/note.txt; do
  [ -f "$kept/$f" ] || { echo "not kept: $f"; fail=1; }
done
[ "$(cat "$kept/data/note.txt" 2>/dev/null)" = kept ] || { echo "data/note.txt differs"; fail=1; }
# nav-sim's exit status is its command's.
"$1" -- /bin/sh -c 'exit 7'
[ $? = 7 ] || { echo "exit status not passed on"; fail=1; }
exit $fail
