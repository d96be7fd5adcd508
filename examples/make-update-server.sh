#!/usr/bin/env bash
# Fills a folder with what the example page examples/navigation-device.js downloads: a
# catalog naming one map update, and the update as a zip package.
#   make-update-server.sh DIR
# The package holds maps/region.img (2 MiB of random bytes, so it does not shrink in the
# zip) and manifest.xml; the catalog gives the package's size and the SHA-512 of its
# manifest, which the page checks after unpacking.
set -euo pipefail
dir=${1:?usage: make-update-server.sh DIR}
mkdir -p "$dir"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/maps"
head -c 2097152 /dev/urandom >"$work/maps/region.img"
cat >"$work/manifest.xml" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<manifest>
  <name>Region map</name>
  <version>2026.12</version>
  <file>maps/region.img</file>
</manifest>
XML
rm -f "$dir/maps-update.zip"
(cd "$work" && zip -q -X -r "$dir/maps-update.zip" manifest.xml maps)

size=$(stat -c %s "$dir/maps-update.zip")
digest=$(sha512sum "$work/manifest.xml" | cut -d' ' -f1)
cat >"$dir/catalog.xml" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<catalog>
  <package>
    <name>Region map</name>
    <version>2026.12</version>
    <file>maps-update.zip</file>
    <size>$size</size>
    <manifestSha512>$digest</manifestSha512>
  </package>
</catalog>
XML
