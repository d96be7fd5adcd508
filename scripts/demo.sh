#!/usr/bin/env bash
# The main job: installs what it needs, builds, and shows the plug-ins as a browser sees
# them. Safe to run again.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh"
build=${BUILD_DIR:-$root/build}
cmake -S "$root" -B "$build" -G Ninja >/dev/null
cmake --build "$build"
for plugin in sync-plugin/libspindra.so content-plugin/libzeltoPlugin.so; do
  if [ -f "$build/$plugin" ]; then
    echo "== $plugin"
    "$build/host/npapi-info" "$build/$plugin"
  fi
done
