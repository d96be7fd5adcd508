"""Runs examples/navigation-device.js beside the simulated navigation device and checks
what the page printed and what it left on the device's volumes.

The download server is paced slowly enough that the page's pause always falls in the
middle of the package: the pause and the resumption are part of what is checked.
"""
import argparse
import hashlib
import os
import re
import subprocess
import sys
import tempfile
import zipfile

# The lines the page must print, in this order (regular expressions, whole lines); other
# lines (progress) may come between them.
EXPECTED = [
    r"Waiting for the navigation device \.\.\.",
    r"Navigation device found\.",
    r"System volume:    (?P<system>/\S+/) \((?P<systemFree>\d+) bytes free\)",
    r"Data volume:      (?P<data>/\S+/) \((?P<dataFree>\d+) bytes free\)",
    r"Model:            Navigator 5",
    r"Serial number:    NAV-SIM-0001",
    r"Firmware:         4\.2\.0",
    r"Owner:            Driver",
    r"Fetching the update catalog from http://127\.0\.0\.1:\d+/ \.\.\.",
    r"Update available: Region map 2026\.12, maps-update\.zip \((?P<size>\d+) bytes\)",
    r"Downloading maps-update\.zip \.\.\.",
    r"  paused with (?P<paused>\d+) of (?P=size) bytes",
    r"Resuming the download \.\.\.",
    r"Downloaded maps-update\.zip: (?P=size) bytes",
    r"Unpacking onto the data volume \.\.\.",
    r"  accepted",
    r"  unpacking",
    r"  unpacked into (?P=data)maps-update",
    r"Manifest version: 2026\.12",
    r"Manifest SHA-512: (?P<digest>[0-9a-f]{128})",
    r"The manifest matches the catalog\.",
    r"Copying maps/region\.img \(2097152 bytes\) onto the system volume \.\.\.",
    r"  copied to (?P=system)maps/region\.img \(2097152 bytes\)",
    r"Moving the package to (?P=data)archive/maps-update\.zip \.\.\.",
    r"  accepted",
    r"  moving",
    r"  moved",
    r"Free now:         \d+ bytes on the system volume, \d+ bytes on the data volume",
    r"Pulling the device out \.\.\.",
    r"The navigation device was unplugged\.",
    r"Its volumes are gone: yes",
    r"Done\.",
]

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)


def read(path):
    """The file's bytes; None when it is missing."""
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return None


def match_in_order(lines):
    """Matches EXPECTED against the lines in order; answers the named groups."""
    groups = {}
    at = 0
    for pattern in EXPECTED:
        # Back-references to earlier lines' groups are written in as text.
        for name, value in groups.items():
            pattern = pattern.replace("(?P=%s)" % name, re.escape(value))
        regex = re.compile(pattern)
        while at < len(lines) and not regex.fullmatch(lines[at]):
            at += 1
        if at == len(lines):
            failures.append("missing line (in order): " + pattern)
            return groups
        groups.update(regex.fullmatch(lines[at]).groupdict())
        at += 1
    return groups


def check_volumes(kept, served, groups):
    package = os.path.join(served, "maps-update.zip")
    with zipfile.ZipFile(package) as z:
        manifest = z.read("manifest.xml")
        region = z.read("maps/region.img")
    data = os.path.join(kept, "data")
    system = os.path.join(kept, "system")
    check(read(os.path.join(data, "archive/maps-update.zip")) == read(package),
          "the archived package differs from the served one")
    check(not os.path.exists(os.path.join(data, "downloads/maps-update.zip")),
          "the package was not moved out of downloads/")
    check(read(os.path.join(data, "downloads/catalog.xml")) == read(os.path.join(served, "catalog.xml")),
          "the downloaded catalog differs from the served one")
    check(read(os.path.join(data, "maps-update/manifest.xml")) == manifest, "unpacked manifest.xml differs")
    check(read(os.path.join(data, "maps-update/maps/region.img")) == region, "unpacked maps/region.img differs")
    check(read(os.path.join(system, "maps/region.img")) == region, "the copy on the system volume differs")
    check(b"<model>Navigator 5</model>" in (read(os.path.join(system, "device.xml")) or b""), "device.xml changed")
    check(b"<name>Driver</name>" in (read(os.path.join(data, "user.xml")) or b""), "user.xml changed")
    # The plug-in digests the first 1499 bytes of a file: all of the manifest.
    check(groups.get("digest") == hashlib.sha512(manifest[:1499]).hexdigest(), "wrong manifest digest")
    if "paused" in groups:
        check(0 < int(groups["paused"]) < int(groups["size"]), "the pause did not fall inside the package")


def main():
    parser = argparse.ArgumentParser()
    for option in ("--nav-sim", "--page-runner", "--plugin", "--page", "--fill-server"):
        parser.add_argument(option, required=True)
    args = parser.parse_args()

    with tempfile.TemporaryDirectory() as tmp:
        served, kept, log = (os.path.join(tmp, name) for name in ("server", "kept", "plugin.log"))
        subprocess.run([args.fill_server, served], check=True)
        command = [args.nav_sim, "--serve", served, "--rate", "262144", "--plug-after", "1", "--keep", kept,
                   "--", args.page_runner, "--timeout", "90", "--plugin-log", log, "--plugin", args.plugin,
                   args.page]
        run = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=110)
        lines = run.stdout.splitlines()
        check(run.returncode == 0, "exit status %d" % run.returncode)
        groups = match_in_order(lines)
        # The plug-in's own lines went to its log, not among the page's.
        check(os.path.getsize(log) > 0, "the plug-in log is empty")
        check(not any("resume file is" in line for line in lines), "plug-in lines among the page's")
        if run.returncode == 0:
            check_volumes(kept, served, groups)

        if failures:
            print("\n".join(failures))
            print("--- stdout\n" + run.stdout + "--- stderr\n" + run.stderr[-3000:])
            with open(log, errors="replace") as f:
                print("--- end of the plug-in log\n" + "".join(f.readlines()[-30:]))
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
