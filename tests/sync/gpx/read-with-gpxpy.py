#!/usr/bin/python3
"""Prints what gpxpy (a GPX reader written elsewhere) finds in a GPX file: one line per
track point, "segment latitude longitude time", then the profile text of the track's
extensions read with the strict expat parser."""
import sys
import xml.etree.ElementTree as ET

import gpxpy

with open(sys.argv[1], encoding='utf-8') as f:
    gpx = gpxpy.parse(f)
for track in gpx.tracks:
    for n, segment in enumerate(track.segments):
        for p in segment.points:
            assert p.time.utcoffset().total_seconds() == 0
            print('%d %.6f %.6f %s' % (n, p.latitude, p.longitude, p.time.strftime('%Y-%m-%dT%H:%M:%SZ')))
root = ET.parse(sys.argv[1]).getroot()
ns = {'g': root.tag[1:root.tag.index('}')]} if root.tag.startswith('{') else {}
profile = root.find('g:trk/g:extensions/g:profile' if ns else 'trk/extensions/profile', ns)
print('profile ' + repr(profile.text or ''))
