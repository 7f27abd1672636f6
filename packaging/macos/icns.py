#!/usr/bin/env python3
"""Writes and reads the macOS icon file (.icns) of Tarnwick.app.

    icns.py write OUT.icns PNG_DIR   PNG_DIR holds the icon rendered at 16, 32, 64, 128, 256, 512
                                     and 1024 pixels as 16.png ... 1024.png
    icns.py list FILE.icns           one line per entry: its type, width and height in pixels

An icns file is the magic 'icns' and the file's length, then entries, each a four-letter type, its
length (header included) and its data; all lengths are big-endian 32-bit. Every entry written here
holds a PNG, which macOS reads in these types since 10.7 (10.8 for the @2x ones). The set is the one
an .iconset folder gives: 16, 32, 128, 256 and 512 points, each at 1x and 2x.
"""

import os
import struct
import sys

# type: (points, scale); the entry holds points * scale pixels square.
ENTRIES = {
    "icp4": (16, 1),
    "ic11": (16, 2),
    "icp5": (32, 1),
    "ic12": (32, 2),
    "ic07": (128, 1),
    "ic13": (128, 2),
    "ic08": (256, 1),
    "ic14": (256, 2),
    "ic09": (512, 1),
    "ic10": (512, 2),
}

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


class IcnsError(Exception):
    pass


def png_size(data):
    """Width and height from a PNG's header chunk (IHDR), which comes first after the signature."""
    if len(data) < 24 or not data.startswith(PNG_SIGNATURE) or data[12:16] != b"IHDR":
        raise IcnsError("not a PNG image")
    return struct.unpack(">II", data[16:24])


def write(path, png_dir):
    body = b""
    for kind, (points, scale) in ENTRIES.items():
        pixels = points * scale
        with open(os.path.join(png_dir, f"{pixels}.png"), "rb") as f:
            png = f.read()
        if png_size(png) != (pixels, pixels):
            raise IcnsError(f"{pixels}.png is {png_size(png)}, not {pixels} x {pixels}")
        body += kind.encode("ascii") + struct.pack(">I", 8 + len(png)) + png
    with open(path, "wb") as f:
        f.write(b"icns" + struct.pack(">I", 8 + len(body)) + body)


def read(path):
    """The entries of an icns file as (type, data), checking its structure on the way."""
    with open(path, "rb") as f:
        data = f.read()
    if len(data) < 8 or data[:4] != b"icns":
        raise IcnsError("no icns header")
    (length,) = struct.unpack(">I", data[4:8])
    if length != len(data):
        raise IcnsError(f"the header says {length} bytes, the file has {len(data)}")
    entries = []
    at = 8
    while at < length:
        if at + 8 > length:
            raise IcnsError(f"an entry's header is cut off at byte {at}")
        kind = data[at : at + 4].decode("latin-1")
        (size,) = struct.unpack(">I", data[at + 4 : at + 8])
        if size < 8 or at + size > length:
            raise IcnsError(f"entry {kind!r} at byte {at} claims {size} bytes")
        entries.append((kind, data[at + 8 : at + size]))
        at += size
    return entries


def main(argv):
    if len(argv) == 4 and argv[1] == "write":
        write(argv[2], argv[3])
    elif len(argv) == 3 and argv[1] == "list":
        for kind, data in read(argv[2]):
            width, height = png_size(data)
            print(kind, width, height)
    else:
        print("usage: icns.py write OUT.icns PNG_DIR | icns.py list FILE.icns", file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv))
    except (IcnsError, OSError) as error:
        print(f"icns.py: {error}", file=sys.stderr)
        sys.exit(1)
