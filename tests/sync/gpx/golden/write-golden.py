#!/usr/bin/python3
"""Writes the expected GPX files of the writer's tests from the file format's tables, with
numbers worked out here (single-precision speeds through struct, UTC times through
datetime), independently of the C++ code. Run it by hand when a fixture changes and review
the difference; the tests never run it."""
import datetime
import struct


def f32(x):
    return struct.unpack('f', struct.pack('f', x))[0]


def speed(v):
    return '%.6f' % f32(f32(v) / f32(360.0))


def deg(v):
    return '%.6f' % (v / 1000000.0)


def gpx(start, profile, sport, s, points, laps):
    """start: datetime; s: summary dict; points: dicts with lat lon alt spd hr iv cad (iv of
    point 0 unused); laps: (start, end) index pairs."""
    stamp = start.strftime('%Y-%m-%dT%H:%M:%SZ')
    lats = [p['lat'] for p in points]
    lons = [p['lon'] for p in points]
    beats = [p['hr'] for p in points if p['hr']]
    avgspeed = s['dist'] * 10.0 / s['time'] if s['time'] else 0.0
    avggrade = (s['asc'] - s['desc']) * 100.0 / s['dist'] if s['dist'] else 0.0
    out = ['<?xml version="1.0"?>',
           '\n<gpx version="1.1" creator="ZELTO Velta - http://www.example.com/">',
           '\n  <metadata>', '\n    <time>%s</time>' % stamp, '\n  </metadata>', '\n  <trk>',
           '\n    <name>%s</name>' % start.strftime('%Y%m%d%H%M%S'),
           '\n    <type>%d</type>' % ((sport + 2) % 3), '\n    <desc></desc>', '\n    <cmt></cmt>',
           '\n    <extensions>', '\n      <profile>%s</profile>' % profile,
           '\n      <time>%s</time>' % stamp,
           '\n      <length>%d</length>' % s['dist'], '\n      <timelength>%d</timelength>' % (s['time'] // 10),
           '\n      <minlat>%s</minlat>' % deg(min(lats)), '\n      <minlon>%s</minlon>' % deg(min(lons)),
           '\n      <maxlat>%s</maxlat>' % deg(max(lats)), '\n      <maxlon>%s</maxlon>' % deg(max(lons)),
           '\n      <avgspeed>%.6f</avgspeed>' % avgspeed, '\n      <maxspeed>%s</maxspeed>' % speed(s['maxspd']),
           '\n      <minacceleration></minacceleration>', '\n      <maxacceleration></maxacceleration>',
           '\n      <minaltitude>%d</minaltitude>' % s['minalt'], '\n      <maxaltitude>%d</maxaltitude>' % s['maxalt'],
           '\n      <totalascent>%d</totalascent>' % s['asc'], '\n      <totaldescent>%d</totaldescent>' % s['desc'],
           '\n      <calories>%d</calories>' % s['cal'], '\n      <avggrade>%.6f</avggrade>' % avggrade,
           '\n      <avgcadence>%d</avgcadence>' % s['avgcad'], '\n      <maxcadence>%d</maxcadence>' % s['maxcad'],
           '\n      <avgheartrate>%d</avgheartrate>' % s['avghr'],
           '\n      <minheartrate>%d</minheartrate>' % (min(beats) if beats else 0),
           '\n      <maxheartrate>%d</maxheartrate>' % s['maxhr'], '\n    </extensions>']
    tenths = 0
    for n, (first, last) in enumerate(laps):
        out.append('\n    <trkseg>')
        for i in range(first, last + 1):
            p = points[i]
            if i > 0:
                tenths += p['iv']
            at = (start + datetime.timedelta(seconds=tenths // 10)).strftime('%Y-%m-%dT%H:%M:%SZ')
            out += ['\n      <trkpt lat="%s" lon="%s">' % (deg(p['lat']), deg(p['lon'])),
                    '\n        <ele>%.1f</ele>' % p['alt'], '\n        <time>%s</time>' % at,
                    '\n        <extensions>', '\n          <speed>%s</speed>' % speed(p['spd']),
                    '\n          <course></course>', '\n          <acceleration></acceleration>',
                    '\n          <cadence>%d</cadence>' % p['cad'], '\n          <heartrate>%d</heartrate>' % p['hr'],
                    '\n        </extensions>', '\n      </trkpt>']
        out.append('\n    </trkseg>')
    out += ['\n  </trk>', '\n</gpx>\n']
    return ''.join(out)


def point(lat, lon, alt, spd, hr, iv, cad):
    return dict(lat=lat, lon=lon, alt=alt, spd=spd, hr=hr, iv=iv, cad=cad)


def write(name, text):
    with open(name, 'w', encoding='utf-8', newline='') as f:
        f.write(text)


# One point, every summary field set, a profile with markup characters.
write('one-point.gpx', gpx(
    datetime.datetime(2011, 5, 3, 14, 7, 9), 'Anna &amp; &lt;Bob&gt;', 1,
    dict(dist=12345, time=36005, maxspd=4567, minalt=-12, maxalt=1234, asc=500, desc=200, cal=321,
         avgcad=85, maxcad=110, avghr=133, maxhr=171),
    [point(-33500000, -70250000, -12, 1000, 95, 10, 88)], [(0, 0)]))

# Three laps over ten points, the second lap starting on the first lap's last point; the
# track crosses the equator and the zero meridian and the new year; heart rates 0, 0, 95, 80.
hr = [0, 0, 95, 80, 0, 100, 120, 0, 90, 85]
iv = [99, 50, 50, 50, 50, 123, 50, 50, 50, 50]
write('three-laps.gpx', gpx(
    datetime.datetime(2011, 12, 31, 23, 59, 50), 'Team A', 0,
    dict(dist=987, time=523, maxspd=907, minalt=-13, maxalt=5, asc=10, desc=25, cal=42,
         avgcad=84, maxcad=89, avghr=95, maxhr=120),
    [point(-2000 + 500 * i, 1000 - 300 * i, 5 - 2 * i, 100 * i + 7, hr[i], iv[i], 80 + i) for i in range(10)],
    [(0, 4), (5, 7), (8, 9)]))

# Positions filled in: points 0 and 1 take point 2's, point 3 takes point 4's, the last two
# take point 4's; no time and no distance; a leap day; all heart rates 0.
filled = [(52500000, 13400000)] * 3 + [(52600000, 13500000)] * 4
write('fill-up.gpx', gpx(
    datetime.datetime(2012, 2, 28, 23, 59, 58), 'J\u00fcrgen', 2,
    dict(dist=0, time=0, maxspd=0, minalt=30, maxalt=31, asc=0, desc=0, cal=0,
         avgcad=0, maxcad=0, avghr=0, maxhr=0),
    [point(lat, lon, 30, 0, 0, 10, 0) for lat, lon in filled], [(0, 6)]))
