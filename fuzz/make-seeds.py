#!/usr/bin/env python3
"""Writes the committed seeds of the fuzz targets into fuzz/seeds/.

Each seed is a real exchange or a hostile variant of one, spelled out here so that the
binary files can be reviewed and made again: python3 fuzz/make-seeds.py
The serial targets read their input as a sequence of reads (fuzz/FuzzReads.h): a size byte,
then that many bytes; 0 is a silent read, 255 a read that brings as much as was asked.
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def xor(data):
    x = 0
    for b in data:
        x ^= b
    return x


def device_frame(command, payload):
    """command | length (2, big-endian) | payload | XOR of length and payload"""
    body = struct.pack(">H", len(payload)) + bytes(payload)
    return bytes([command]) + body + bytes([xor(body)])


def reads(*chunks):
    """Each chunk as one read; None is a silent read."""
    out = b""
    for c in chunks:
        if c is None:
            out += b"\x00"
            continue
        assert 0 < len(c) < 255
        out += bytes([len(c)]) + c
    return out


def read_all(data):
    """The whole of data in one read (as much as the reader asks for)."""
    return b"\xff" + data


def split(data, size):
    return [data[i:i + size] for i in range(0, len(data), size)]


def entry(year, month, day, hour, minute, second, points, laps, index):
    """A 24-byte training list entry / block header."""
    e = bytearray(24)
    e[0:6] = bytes([year, month, day, hour, minute, second])
    struct.pack_into("<HIIHHH", e, 6, points, 6000, 12345, laps, index, 0)
    return bytes(e)


def block(first, last, kind, records):
    e = bytearray(24)
    struct.pack_into("<HHB", e, 18, first, last, kind)
    return bytes(e) + records


def system_record(firmware):
    r = bytearray(90)
    r[26:26 + len(firmware)] = firmware
    struct.pack_into("<HH", r, 76, 1200, 35)
    return bytes(r)


def training_record():
    r = bytearray(entry(11, 5, 3, 14, 7, 9, 3, 1, 0)) + bytearray(32)
    struct.pack_into("<HxxiBB", r, 24, 321, 4512, 171, 140)
    return bytes(r)


def lap(first, last):
    r = bytearray(40)
    struct.pack_into("<III", r, 0, 600, 600, 1234)
    struct.pack_into("<HH", r, 36, first, last)
    return bytes(r)


def point(lat, lon):
    r = bytearray(32)
    struct.pack_into("<iih", r, 0, lat, lon, 120)
    struct.pack_into("<iB", r, 12, 2500, 130)
    struct.pack_into("<IH", r, 20, 10, 85)
    return bytes(r)


def bad_check(frame):
    return frame[:-1] + bytes([frame[-1] ^ 0x01])


def write(target, name, data):
    folder = os.path.join(HERE, "seeds", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def serial_reply():
    system = device_frame(0x85, system_record(b"V1.02"))
    listing = device_frame(0x78, entry(11, 5, 3, 14, 7, 9, 3, 1, 0) + entry(12, 1, 31, 23, 59, 59, 0, 0, 1)
                           + entry(13, 99, 1, 0, 0, 0, 0, 0, 2))
    seeds = {
        "handshake": b"\x75" + reads(device_frame(0x75, b"\x00\x00")),
        "device-id": b"\xbf" + reads(device_frame(0xbf, b"CC-100\x00")),
        "system-record": b"\x85" + read_all(system),
        "system-record-in-pieces": b"\x85" + reads(*split(system, 7), None),
        "system-record-late": b"\x85" + reads(None, None, None, *split(system, 40)),
        "firmware-without-end": b"\x85" + read_all(device_frame(0x85, bytes(26) + b"X" * 64)),
        "settings-record": b"\x86" + read_all(device_frame(0x86, b"rider\x00" + bytes(398))),
        "training-list": b"\x78" + reads(listing),
        "truncated-frame": b"\x85" + reads(system[:50], None, None),
        "bad-check-byte": b"\x85" + read_all(bad_check(system)),
        "wrong-command": b"\x86" + read_all(system),
        "length-beyond-buffer": b"\x85" + read_all(b"\x85\xff\xff" + bytes(100)),
        "header-only": b"\x78" + reads(b"\x78\x00"),
        "fills-the-buffer": b"\x78" + read_all(b"\x78\x1f\x6e" + bytes(8047)) + read_all(bytes(64)),
        # The late reply of an earlier exchange ahead of the one awaited: alone, split, and
        # with the awaited reply in the same read.
        "late-reply-first": b"\x75" + reads(device_frame(0x79, b""), device_frame(0x75, b"\x00\x00")),
        "late-reply-split": b"\xbf" + reads(device_frame(0x79, b"")[:2],
                                            device_frame(0x79, b"")[2:] + device_frame(0xbf, b"CC-100\x00")[:3],
                                            device_frame(0xbf, b"CC-100\x00")[3:]),
        "late-reply-with-reply": b"\x75" + reads(device_frame(0xbf, b"CC-100\x00") + device_frame(0x75, b"")),
    }
    for name, data in seeds.items():
        write("serial_reply", name, data)


def device_records():
    seeds = {
        "training-record": training_record(),
        "list-entry": entry(11, 5, 3, 14, 7, 9, 3, 1, 7),
        "lap": lap(0, 2),
        "track-point": point(52520000, -13405000),
        "system-record": system_record(b"V1.02"),
        "system-record-firmware-without-end": bytes(26) + b"X" * 64,
        "settings-record": b"rider\x00" + bytes(398),
        "one-byte-short": training_record()[:55],
        "all-ones": b"\xff" * 404,
    }
    for name, data in seeds.items():
        write("device_records", name, data)


def train_download():
    counts = struct.pack("<HH", 1, 3)
    train = device_frame(0x80, training_record())
    laps = device_frame(0x80, block(0, 0, 0xAA, lap(0, 2)))
    points = device_frame(0x80, block(0, 2, 0x55, point(52520000, 13405000) + point(0, 0)
                                      + point(52520100, 13405100)))
    end = b"\x8a\x00\x00\x00"
    whole = [train, None, laps, None, points, None, end]
    seeds = {
        "training": counts + reads(*whole),
        "training-in-pieces": counts + reads(*split(train, 9), None, *split(laps, 5), None,
                                             *split(points, 30), None, end),
        "bad-check-byte": counts + reads(train, None, bad_check(laps), None, points, None, end),
        "truncated-frame": counts + reads(train, None, laps[:20], None, None, None, end),
        "inverted-block": counts + reads(device_frame(0x80, block(5, 2, 0x55, bytes(64))), None, end),
        "block-beyond-payload": counts + reads(device_frame(0x80, block(0, 9, 0xAA, lap(0, 1))), None, end),
        "block-header-cut": counts + reads(device_frame(0x80, bytes(23)[:22] + b"\x55"), None, end),
        "packet-beyond-buffer": counts + read_all(b"\x80\x23\x28" + bytes(8047)) + read_all(bytes(2000))
        + reads(None, end),
        "undercounting-entry": struct.pack("<HH", 0, 0) + reads(*whole),
        "wrong-command": counts + reads(b"\x81\x00\x00\x00", None, end),
        "block-sent-again": counts + reads(train, None, laps, None, points, None, points, None, end),
        "block-sent-again-without-end": counts + reads(train, None, laps, None, *([points, None] * 12)),
        "damaged-without-end": counts + reads(*([bad_check(train), None] * 12)),
        "points-beyond-the-training": counts + reads(train, None, laps, None,
                                                     device_frame(0x80, block(2, 3, 0x55, bytes(64))), None, end),
    }
    for name, data in seeds.items():
        write("train_download", name, data)


DEVICE_XML = b"""<?xml version="1.0" encoding="UTF-8"?>
<device>
  <model>Navigator 5</model>
  <serial>NAV-SIM-0001</serial>
  <firmware>
    <version>4.2.0</version>
  </firmware>
</device>
"""


def xml_value():
    """The first line is the path asked for, the rest the file."""
    seeds = {
        "device-model": b"device.model\n" + DEVICE_XML,
        "firmware-version": b"device.firmware.version\n" + DEVICE_XML,
        "attribute": b"gpx.trk.trkseg.trkpt.<xmlattr>.lat\n"
                     b"<gpx><trk><trkseg><trkpt lat='52.1' lon=\"13.4\"/></trkseg></trk></gpx>",
        "entities-comments-cdata": b"a.b\n<?xml version='1.0'?><!-- c --><a><b>x &amp; &#65; &#x42;"
                                   b"<![CDATA[<not markup>]]></b><b/></a>",
        "byte-order-mark": b"a\n\xef\xbb\xbf<a>text</a>",
        "doctype": b"a\n<!DOCTYPE a [<!ENTITY e 'x'>]><a>&e;</a>",
        "parameter-entity": b"a\n<!DOCTYPE a [ %pe; <!ENTITY e 'x'> ]><a>&e;</a>",
        "unclosed": b"a.b\n<a><b><c></b>",
        "mismatched-close": b"a\n<a></b>",
        "bad-entity": b"a\n<a>&unknown; &#xFFFFFFFF; &#0;</a>",
        "no-root": b"a\n",
        "nul-bytes": b"a.b\n<a><b>x\x00y</b></a>",
        "many-siblings": b"a.b\n<a>" + b"<b/>" * 500 + b"</a>",
        # A quote in a declaration must not hide the nesting behind it from the depth limit.
        "declaration-quote-before-deep-nesting": b"a\n<!DOCTYPE a '>" + b"<a>" * 600 + b"x" + b"</a>" * 600,
        # Texts as the file writes them: line ends, white space in attribute values.
        "line-ends": b"device.model\n<device>\r\n<model a='x\r\n\ty'>Nav\r\n5\r</model>\r\n</device>\r\n",
        "attribute-white-space": b"a.<xmlattr>.b\n<a b=' x\t&#10;\r\ny &lt;' c=\"it's\"/>",
        "comments": b"a.<xmlcomment>\n<!-- top --><a><!--one\r\n--><b/><!--two--></a><!-- after -->",
        "attribute-set": b"a.b.<xmlattr>\n<a><b/><b c=''/></a>",
        "declared-outside": b"a.b\n<!DOCTYPE a SYSTEM 'a.dtd'><a><b c='&x;'>p&x;q</b></a>",
        "attribute-list": b"a.<xmlattr>.b\n<!DOCTYPE a [<!ATTLIST a b CDATA 'x'>]><a/>",
        "latin-1": b"a.<xmlattr>.b\n<?xml version='1.0' encoding='ISO-8859-1'?><a b='\xe9'>\xe9</a>",
        "utf-16": b"a\n\xff\xfe" + "<a>x</a>".encode("utf-16-le"),
        "names-that-never-repeat": b"r.e9\n<r>" + b"".join(b"<e%d/>" % i for i in range(300)) + b"</r>",
        "trailing-dot": b"a.b.\n<a><b>x</b></a>",
    }
    for name, data in seeds.items():
        write("xml_value", name, data)


def golden_gpx(name):
    with open(os.path.join(HERE, "..", "tests", "sync", "gpx", "golden", name), "rb") as f:
        return f.read()


def gpx(summary, points, segments=1):
    seg = b"<trkseg>" + b"".join(points) + b"</trkseg>"
    return (b'<?xml version="1.0"?>\n<gpx version="1.1"><trk><extensions>' + summary + b"</extensions>"
            + seg * segments + b"</trk></gpx>\n")


def trkpt(lat, lon, ele, time, speed, cadence, heart):
    return (b'<trkpt lat="' + lat + b'" lon="' + lon + b'"><ele>' + ele + b"</ele><time>" + time
            + b"</time><extensions><speed>" + speed + b"</speed><cadence>" + cadence + b"</cadence><heartrate>"
            + heart + b"</heartrate></extensions></trkpt>")


def gpx_track():
    ok = trkpt(b"52.5", b"13.4", b"34.0", b"2011-05-03T14:07:09Z", b"2.5", b"85", b"130")
    later = trkpt(b"52.6", b"13.5", b"36.0", b"2011-05-03T14:07:19Z", b"2.6", b"86", b"131")
    seeds = {
        "three-laps": golden_gpx("three-laps.gpx"),
        "one-point": golden_gpx("one-point.gpx"),
        "time-far-apart": gpx(b"", [trkpt(b"1", b"1", b"1", b"0001-01-01T00:00:00Z", b"1", b"1", b"1"),
                                   trkpt(b"1", b"1", b"1", b"9999-12-31T23:59:59Z", b"1", b"1", b"1")]),
        "point-missing-elements": gpx(b"<length>10</length>", [ok, b'<trkpt lat="1" lon="2"><ele>3</ele></trkpt>',
                                                              later]),
        "no-summary": b"<gpx><trk><trkseg>" + ok + b"</trkseg></trk></gpx>",
        "no-points": gpx(b"<length>10</length>", []),
        "many-laps": gpx(b"", [ok], segments=100),
        "not-xml": b"<gpx><trk><extensions></trk>",
        "points-without-extensions": gpx(b"", [b'<trkpt lat="1" lon="2"><time>2011-05-03T14:07:09Z</time></trkpt>'] * 3),
        "point-without-position": gpx(b"", [ok, b"<trkpt><time>2011-05-03T14:07:19Z</time></trkpt>"]),
        "huge-numbers": gpx(b"<timelength>922337203685477581</timelength><length>99999999999999999999</length>"
                            b"<maxaltitude>1e300</maxaltitude>",
                            [trkpt(b"1e300", b"-1e300", b"1e300", b"-2147483648-99-99T99:99:99Z", b"1e300",
                                   b"99999999999999999999", b"-99999999999999999999"), ok]),
        # Nested past the reader's limit (a few hundred levels; real files nest six).
        "nested-deep": gpx(b"", [b'<trkpt lat="1" lon="2"><time>2011-05-03T14:07:09Z</time>' + b"<e>" * 600
                                 + b"</e>" * 600 + b"</trkpt>"]),
    }
    for name, data in seeds.items():
        write("gpx_track", name, data)


def http_reply():
    """The size of the file already there (8 bytes, little-endian), then the reply."""
    def seed(have, reply):
        return struct.pack("<Q", have) + reply
    top = b"18446744073709551615"
    seeds = {
        "plain": seed(0, b"HTTP/1.0 200 OK\r\nContent-Length: 5\r\nContent-Type: application/zip\r\n\r\nhello"),
        "until-close": seed(0, b"HTTP/1.0 200 OK\r\nServer: test\r\n\r\nbody without a length"),
        "chunked": seed(0, b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                           b"5;ext=1\r\nhello\r\n6\r\n world\r\n0\r\nTrailer: x\r\n\r\n"),
        "resumed": seed(100, b"HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 100-104/105\r\n"
                             b"Content-Length: 5\r\n\r\nhello"),
        "resumed-total-unknown": seed(100, b"HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 100-104/*\r\n"
                                           b"\r\nhello"),
        "resumed-elsewhere": seed(100, b"HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-4/105\r\n"
                                       b"Content-Length: 5\r\n\r\nhello"),
        "resumed-answered-203": seed(20, b"HTTP/1.1 203 Non-Authoritative Information\r\nContent-Length: 10\r\n\r\n"
                                        b"0123456789"),
        "resumed-answered-204": seed(20, b"HTTP/1.1 204 No Content\r\n\r\n"),
        "resumed-answered-200": seed(20, b"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n0123456789"),
        "range-to-the-top": seed(0, b"HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-" + top + b"/*\r\n"
                                    b"Content-Length: 0\r\n\r\n"),
        "range-beyond-64-bits": seed(5, b"HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 5-"
                                        b"99999999999999999999999/*\r\n\r\n"),
        "range-odd-forms": seed(5, b"HTTP/1.1 206 Partial Content\r\nContent-Range: bytes=5-9/10 \r\n"
                                   b"content-range: bytes 5-9/10\r\n\r\n"),
        "length-beyond-64-bits": seed(0, b"HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999999\r\n\r\nx"),
        "length-at-the-top": seed(2**64 - 2, b"HTTP/1.1 200 OK\r\nContent-Length: " + top + b"\r\n\r\nx"),
        "two-lengths": seed(0, b"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 7\r\n\r\nhello"),
        "length-and-chunked": seed(0, b"HTTP/1.1 200 OK\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n"
                                      b"3\r\nabc\r\n0\r\n\r\n"),
        "chunk-size-overflow": seed(0, b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                                       b"FFFFFFFFFFFFFFFFF\r\nabc\r\n"),
        "folded-header": seed(0, b"HTTP/1.1 200 OK\r\nX-Long: a\r\n  b\r\nContent-Length: 1\r\n\r\nz"),
        "bare-line-feeds": seed(0, b"HTTP/1.1 200 OK\nContent-Length: 1\n\nz"),
        "no-reason": seed(0, b"HTTP/1.1 200\r\nContent-Length: 1\r\n\r\nz"),
        "odd-status": seed(0, b"HTTP/1.1 099 Odd\r\n\r\n"),
        "not-http": seed(0, b"ICY 200 OK\r\n\r\nz"),
        "nul-in-header": seed(0, b"HTTP/1.1 200 OK\r\nX-A: a\x00b\r\n\r\n"),
        "header-beyond-limit": seed(0, b"HTTP/1.1 200 OK\r\nX-Big: " + b"x" * 9000 + b"\r\n\r\n"),
        "head-cut-short": seed(0, b"HTTP/1.1 200 OK\r\nContent-Len"),
    }
    for name, data in seeds.items():
        write("http_reply", name, data)


def train_gpx():
    """The count of settings bytes (2, little-endian), those bytes, then the record buffer."""
    def seed(settings, records):
        return struct.pack("<H", len(settings)) + settings + records
    rider = b"rider\x00"
    records = training_record() + lap(0, 2) + point(52520000, 13405000) + point(0, 0) + point(52520100, 13405100)
    counts_beyond = bytearray(training_record())
    struct.pack_into("<H", counts_beyond, 6, 65535)
    struct.pack_into("<H", counts_beyond, 16, 65535)
    sport = bytearray(404)
    sport[0:5] = b"rider"
    sport[300] = 0xff
    seeds = {
        "training": seed(rider, records),
        "profile-with-markup-and-odd-bytes": seed(b"<a&b>\"'\r\x01\t\xff\xc3\xa9\xed\xa0\x80\xf4\x90", records),
        "profile-without-end": seed(b"x" * 404, records),
        "sport-type-beyond-the-table": seed(bytes(sport), records),
        "counts-beyond-the-buffer": seed(rider, bytes(counts_beyond) + lap(0, 0)),
        "no-position-anywhere": seed(rider, training_record() + lap(0, 2) + point(0, 0) * 3),
        "all-ones": seed(rider, b"\xff" * (56 + 40 + 32 * 3)),
        "short-record": seed(rider, training_record()[:55]),
    }
    for name, data in seeds.items():
        write("train_gpx", name, data)


def download_url():
    seeds = {
        "plain": b"http://example.com/maps/update.zip",
        "tls-with-port": b"https://example.com:8443/a/b?c=d#e",
        "ftp": b"ftp://example.com/file",
        "v6-with-port": b"http://[::1]:8080/file",
        "v6-unclosed": b"http://[::1:8080/file",
        "port-out-of-range": b"http://example.com:65536/file",
        "port-not-digits": b"http://example.com:8o/file",
        "empty-port": b"http://example.com:/file",
        "no-path": b"http://example.com",
        "capital-scheme": b"HTTP://example.com/file",
        "line-break-in-path": b"http://example.com/file\r\nX-Injected: 1",
        "blank-in-host": b"http://exa mple.com/file",
        "blank-in-path": b"http://example.com/maps/new update.zip",
        "tab-in-path": b"http://example.com/maps/new\tupdate.zip",
        "del-in-path": b"http://example.com/maps/new\x7fupdate.zip",
        "nul-in-path": b"http://example.com/maps/new\x00update.zip",
        "user-in-authority": b"http://user:pass@example.com/file",
    }
    for name, data in seeds.items():
        write("download_url", name, data)


def package_entries():
    """The extraction tool's listing of a package (unzip -Z), which judges its entries."""
    def listing(entries, count=None, between=b""):
        count = len(entries) if count is None else count
        lines = [b"Archive:  /proc/self/fd/3",
                 b"Zip file size: 197 bytes, number of entries: " + str(count).encode()]
        head = b"\n".join(lines) + b"\n" + between
        body = b"".join(e + b"\n" for e in entries)
        return head + body + b"%d files, 15 bytes uncompressed, 15 bytes compressed:  0.0%%\n" % len(entries)

    plain = b"-rw-r--r--  3.0 unx        5 tx stor 20-Jan-02 03:04 a.txt"
    folder = b"drwxr-xr-x  3.0 unx        0 bx stor 20-Jan-02 03:04 sub/"
    link = b"lrwxrwxrwx  3.0 unx       10 bx stor 20-Jan-02 03:04 link"
    seeds = {
        "plain": listing([plain, folder]),
        "link-entry": listing([plain, link]),
        # Made on VMS: the listing shows no kind, and the tool makes links of such entries.
        "made-on-vms": listing([b"RWED,RWED,RWED  vms       10 b- stor 20-Jan-02 03:04 link"]),
        # No attributes: the tool may take the kind, a link, from an extra field.
        "kind-in-extra-field": listing([b"?---------  2.0 unx       10 bx stor 20-Jan-02 03:04 link"]),
        # Permissions without a kind, as some zip libraries write every file.
        "permissions-without-kind": listing([b"?rw-------  2.0 unx        1 b- stor 20-Jan-02 03:04 a.txt"]),
        "made-on-fat": listing([b"-rw----     2.0 fat        5 b- stor 20-Jan-02 03:04 a.txt",
                                b"-rw----     2.0 fat        0 b- stor 20-Jan-02 03:04 sub/"]),
        "made-on-amiga": listing([b"?h-p--w--   2.0 ami        5 b- stor 20-Jan-02 03:04 a.txt"]),
        "escaped-line-break-in-name": listing([b"-rw-r--r--  2.0 unx        1 b- stor 20-Jan-02 03:04 we^Jird"]),
        "empty": b"Archive:  /proc/self/fd/3\nZip file size: 22 bytes, number of entries: 0\nEmpty zipfile.\n",
        "warning-among-entries": listing([plain], between=b"warning [/proc/self/fd/3]:  17 extra bytes at "
                                         b"beginning or within zipfile\n  (attempting to process anyway)\n"),
        "fewer-entries-than-named": listing([plain], count=2),
        "more-entries-than-named": listing([plain, link], count=1),
        "count-beyond-64-bits": listing([plain], count=18446744073709551616),
        "header-line-beyond-limit": b"Archive:  " + b"x" * 300 + b"\n" + listing([plain]),
        "no-final-line-break": listing([plain, folder])[:-1],
        "header-only": b"Archive:  /proc/self/fd/3\nZip file size: 197 bytes, number of entries: 2\n",
        "empty-entry-line": listing([b"", plain]),
        "name-with-blanks": listing([b"-rw-r--r--  3.0 unx     4097 tx defN  1-Jan-80 00:00  two  blanks [1]*?.txt"]),
        "size-not-a-number": listing([b"-rw-r--r--  3.0 unx       5k tx stor 20-Jan-02 03:04 a.txt"]),
    }
    for name, data in seeds.items():
        write("package_entries", name, data)


if __name__ == "__main__":
    serial_reply()
    device_records()
    train_download()
    xml_value()
    gpx_track()
    http_reply()
    train_gpx()
    download_url()
    package_entries()
