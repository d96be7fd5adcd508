#!/usr/bin/env bash
# The main job: installs what it needs, builds, shows the plug-ins as a browser sees them,
# then starts the simulated cycling computer (on a pseudo-terminal that the plug-in finds
# through udev as it would find the real device) and runs the example page against it.
# Safe to run again.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh"
build=${BUILD_DIR:-$root/build}
echo "== Building in $build"
cmake -S "$root" -B "$build" -G Ninja >/dev/null
cmake --build "$build" | tail -n 1
for plugin in sync-plugin/libspindra.so content-plugin/libzeltoPlugin.so; do
  if [ -f "$build/$plugin" ]; then
    echo
    echo "== $plugin"
    "$build/host/npapi-info" "$build/$plugin" 2>/dev/null
  fi
done

# The page's downloads land in the plug-in's system folder ($TMPDIR).
downloads=$build/demo-downloads
log=$build/demo-plugin.log
rm -rf "$downloads"
mkdir -p "$downloads"
echo
echo "== The example page examples/cycling-computer.js against a simulated cycling computer"
echo "   (the plug-in's own log goes to $log)"
status=0
TMPDIR=$downloads "$build/sim/cycling-sim" --trainings 3 -- \
  "$build/host/quorin-page" --timeout 60 --plugin "$build/sync-plugin/libspindra.so" \
  "$root/examples/cycling-computer.js" 2>"$log" || status=$?
if [ "$status" != 0 ]; then
  echo "The page failed (exit status $status); the end of the log:" >&2
  tail -n 20 "$log" >&2
  exit "$status"
fi
for gpx in "$downloads"/*.gpx; do
  [ -f "$gpx" ] || continue
  echo
  echo "== The downloaded training $gpx ($(wc -c <"$gpx") bytes), its first lines:"
  head -n 12 "$gpx"
done
echo
echo "Run a page of your own: $build/host/quorin-page --plugin $build/sync-plugin/libspindra.so page.js"
