#!/usr/bin/env python3
"""Writes the committed seeds of the serial fuzz targets into fuzz/seeds/.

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
    }
    for name, data in seeds.items():
        write("train_download", name, data)


if __name__ == "__main__":
    serial_reply()
    device_records()
    train_download()
