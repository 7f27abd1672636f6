#!/usr/bin/env python3
"""Checks a Tarnwick bundle's Info.plist and icon: rendered on Debian (scripts/macos --check) or in the
bundle a Mac has built (scripts/macos).

    checkbundle.py --plist Info.plist --icns Tarnwick.icns --version 1.2.0 --copyright LINE [--pillow]
                   [--id org.tarnwick.Tarnwick --name Tarnwick --executable Tarnwick]

--version is project()'s in CMakeLists.txt and --copyright LICENSE's line, both as the caller reads
them. --pillow reads the icon a second time with Pillow, whose own table of icon types is the
independent opinion. Prints one line per check; exits 1 when any fails.
"""

import argparse
import os
import plistlib
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import icns  # noqa: E402

# Every size an .iconset gives, as (points, scale): the icon holds points * scale pixels for each.
ICON_SIZES = {(points, scale) for points in (16, 32, 128, 256, 512) for scale in (1, 2)}

failures = []


def check(ok, what):
    print(f"{'ok  ' if ok else 'FAIL'} {what}")
    if not ok:
        failures.append(what)


def check_plist(path, version, copyright_line, icon_name, bundle):
    try:
        with open(path, "rb") as f:
            plist = plistlib.load(f)
    except (OSError, plistlib.InvalidFileException, ValueError) as error:
        check(False, f"{path} parses as a property list ({error})")
        return
    check(isinstance(plist, dict), f"{path} parses as a property list")

    def has(key, expected, what):
        value = plist.get(key)
        check(value == expected, f"{key} is {what}: {value!r}")

    has("CFBundleIdentifier", bundle.id, "the AppStream id's")
    has("CFBundleName", bundle.name, bundle.name)
    has("CFBundleDisplayName", bundle.name, bundle.name)
    has("CFBundleExecutable", bundle.executable, "the bundle's program")
    has("CFBundlePackageType", "APPL", "an application's")
    has("CFBundleShortVersionString", version, "project()'s version")
    has("CFBundleVersion", version, "project()'s version")
    has("CFBundleIconFile", icon_name, "the icon file's name")
    has("NSHighResolutionCapable", True, "true")
    has("NSHumanReadableCopyright", copyright_line, "LICENSE's copyright line")
    category = plist.get("LSApplicationCategoryType", "")
    check(category.startswith("public.app-category."), f"LSApplicationCategoryType is a category: {category!r}")
    minimum = str(plist.get("LSMinimumSystemVersion", ""))
    parts = [int(part) for part in minimum.split(".")] if re.fullmatch(r"\d+(\.\d+){1,2}", minimum) else []
    # Qt 6.5, the oldest Qt the macOS build takes, runs on macOS 11 and later.
    check(parts >= [11], f"LSMinimumSystemVersion is macOS 11 or later: {minimum!r}")


def check_icon(path, with_pillow):
    try:
        entries = icns.read(path)
    except (OSError, icns.IcnsError) as error:
        check(False, f"{path} is an icns file ({error})")
        return
    check(True, f"{path} is an icns file of {len(entries)} entries")
    found = set()
    for kind, data in entries:
        try:
            width, height = icns.png_size(data)
        except icns.IcnsError:
            check(False, f"entry {kind} holds a PNG image")
            continue
        points, scale = icns.ENTRIES.get(kind, (0, 0))
        check(
            (width, height) == (points * scale, points * scale),
            f"entry {kind} holds {points} points at {scale}x: {width} x {height} pixels",
        )
        found.add((points, scale))
    for points, scale in sorted(ICON_SIZES):
        check((points, scale) in found, f"the icon has {points} points at {scale}x ({points * scale} pixels)")
    if not with_pillow:
        return
    from PIL import Image

    with Image.open(path) as image:
        check(image.format == "ICNS", f"Pillow reads {path} as an icns file")
        sizes = {(width, scale) for width, _, scale in image.info.get("sizes", [])}
        for points, scale in sorted(ICON_SIZES):
            if (points, scale) not in sizes:
                check(False, f"Pillow finds {points} points at {scale}x")
                continue
            image.size = (points, points, scale)
            image.load()
            pixels = points * scale
            check(image.size == (pixels, pixels), f"Pillow decodes {points} points at {scale}x: {image.size}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--plist", required=True)
    parser.add_argument("--icns", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--copyright", required=True)
    parser.add_argument("--pillow", action="store_true")
    parser.add_argument("--id", default="org.tarnwick.Tarnwick")
    parser.add_argument("--name", default="Tarnwick")
    parser.add_argument("--executable", default="Tarnwick")
    args = parser.parse_args()

    check_plist(args.plist, args.version, args.copyright, os.path.basename(args.icns), args)
    check_icon(args.icns, args.pillow)
    if failures:
        print(f"checkbundle.py: {len(failures)} checks failed", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
