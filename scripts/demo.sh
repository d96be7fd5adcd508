#!/usr/bin/env bash
# The main job: installs what it needs, builds, shows the plug-ins as a browser sees them,
# then runs each example page against its simulated device: the cycling computer on a
# pseudo-terminal, and the navigation device with its volumes and its download server,
# both found through udev as the real devices are. Safe to run again.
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

# Runs a page command; on failure shows the end of the plug-in's log and stops.
run_page() {
  local log=$1 status=0
  shift
  "$@" || status=$?
  if [ "$status" != 0 ]; then
    echo "The page failed (exit status $status); the end of the plug-in's log:" >&2
    tail -n 20 "$log" >&2
    exit "$status"
  fi
}

echo
echo "== The example page examples/cycling-computer.js against a simulated cycling computer"
echo "   (the plug-in's own log goes to $log)"
TMPDIR=$downloads run_page "$log" "$build/sim/cycling-sim" --trainings 3 -- \
  "$build/host/quorin-page" --timeout 60 --plugin-log "$log" --plugin "$build/sync-plugin/libspindra.so" \
  "$root/examples/cycling-computer.js"
for gpx in "$downloads"/*.gpx; do
  [ -f "$gpx" ] || continue
  echo
  echo "== The downloaded training $gpx ($(wc -c <"$gpx") bytes), its first lines:"
  head -n 12 "$gpx"
done

# The navigation device's volumes live in nav-sim's own mount namespace; what the page
# leaves on them is copied out when it ends.
server=$build/demo-update-server
kept=$build/demo-navigation-device
navlog=$build/demo-content-plugin.log
rm -rf "$server" "$kept"
bash "$root/examples/make-update-server.sh" "$server"
echo
echo "== The example page examples/navigation-device.js against a simulated navigation device"
echo "   (the plug-in's own log goes to $navlog)"
run_page "$navlog" "$build/sim/nav-sim" --serve "$server" --rate 524288 --plug-after 1 --keep "$kept" -- \
  "$build/host/quorin-page" --timeout 90 --plugin-log "$navlog" --plugin "$build/content-plugin/libzeltoPlugin.so" \
  "$root/examples/navigation-device.js"
echo
echo "== What the page left on the device's volumes (copied to $kept):"
(cd "$kept" && find . -type f -printf '%P  %s bytes\n' | sort)

echo
echo "Run a page of your own:"
echo "  $build/sim/cycling-sim -- $build/host/quorin-page --plugin $build/sync-plugin/libspindra.so page.js"
echo "  $build/sim/nav-sim --serve FOLDER -- $build/host/quorin-page --plugin $build/content-plugin/libzeltoPlugin.so page.js"
