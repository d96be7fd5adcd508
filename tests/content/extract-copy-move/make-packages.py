#!/usr/bin/env python3
"""Writes the zip packages the extraction tests hand the plug-in, into the folder named first.

Each is spelled out here byte by byte where the zip tool cannot make it: entries made on other
systems, a link whose kind hides in an extra field, end records that disagree, a damaged entry.
"""
import io
import os
import stat
import struct
import sys
import zipfile
import zlib

FOLDER = sys.argv[1]
LINK = stat.S_IFLNK | 0o777
FILE = stat.S_IFREG | 0o644
DIR = stat.S_IFDIR | 0o755


def entry(name, data, host=3, mode=FILE, extra=b""):
    return name, data, host, mode, extra


def package(entries):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as z:
        for name, data, host, mode, extra in entries:
            info = zipfile.ZipInfo(name, date_time=(2020, 1, 2, 3, 4, 6))
            info.create_system = host
            info.external_attr = mode << 16
            info.extra = extra
            z.writestr(info, data)
    return bytearray(out.getvalue())


def central_headers(data):
    at = data.find(b"PK\x01\x02")
    while at >= 0:
        yield at
        at = data.find(b"PK\x01\x02", at + 4)


def without_attributes(data):
    """Every entry's external attributes zero, as some zip writers leave them."""
    for at in central_headers(data):
        data[at + 38:at + 42] = bytes(4)
    return data


def asi_unix(mode):
    """The ASi Unix extra field (0x756e): CRC-32 of the rest, then mode, size, uid, gid."""
    body = struct.pack("<HIHH", mode, 0, 0, 0)
    data = struct.pack("<I", zlib.crc32(body)) + body
    return struct.pack("<HH", 0x756E, len(data)) + data


def zip64_naming_nothing(data):
    """A ZIP64 end record and locator before the classic end record; the ZIP64 record names an
    empty directory, the classic one the real directory."""
    end = data.rfind(b"PK\x05\x06")
    body, classic = data[:end], data[end:]
    record = struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 45, 45, 0, 0, 0, 0, 0, len(body))
    locator = struct.pack("<IIQI", 0x07064B50, 0, len(body), 1)
    return body + record + locator + classic


def damaged_second_entry(data):
    """The second entry's stored bytes changed, so its check value no longer matches."""
    at = data.find(b"beta")
    data[at] ^= 0xFF
    return data


def write(name, data):
    with open(os.path.join(FOLDER, name), "wb") as f:
        f.write(bytes(data))


def main():
    os.makedirs(FOLDER, exist_ok=True)
    plain = [entry("a.txt", b"alpha"), entry("sub/", b"", mode=DIR), entry("sub/b.txt", b"beta")]
    write("plain.zip", package(plain))
    write("replacement.zip", package([entry("a.txt", b"new alpha"), entry("sub/c.txt", b"gamma")]))
    write("file-where-folder.zip", package([entry("sub", b"a file now")]))
    write("folder-where-file.zip", package([entry("a.txt/", b"", mode=DIR), entry("a.txt/x", b"x")]))
    write("link-through.zip", package([entry("link/escaped.txt", b"escaped")]))
    write("damaged.zip", damaged_second_entry(package([entry("a.txt", b"alpha"), entry("b.txt", b"beta")])))
    write("zip64-names-nothing.zip",
          zip64_naming_nothing(package([entry("a.txt", b"alpha"), entry("link", b"../outside", mode=LINK)])))
    # A link entry as each kind of system writes it, and with the kind only in an extra field.
    for host in range(31):
        write("host-%02d-link.zip" % host,
              package([entry("a.txt", b"alpha", host=host), entry("link", b"../outside", host=host, mode=LINK)]))
        write("host-%02d-link-in-extra-field.zip" % host,
              without_attributes(package([entry("a.txt", b"alpha", host=host),
                                          entry("link", b"../outside", host=host, extra=asi_unix(LINK))])))
    # Plain packages as common writers make them.
    for name, host, mode in [("made-on-fat", 0, 0), ("made-on-ntfs", 11, 0), ("made-on-unix", 3, FILE),
                             ("permissions-without-kind", 3, 0o600)]:
        write(name + ".zip", package([entry("a.txt", b"alpha", host=host, mode=mode)]))


main()
