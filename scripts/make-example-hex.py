#!/usr/bin/env python3
"""Writes the sample firmware files in examples/ and the largest-image fixtures in
tests/data/firmware/. The bytes come from a fixed xorshift generator, so running the
script again gives the same files.

Every file is laid out as the updater's byte reader expects: data records of type 00
from address 0 upwards without gaps, then an end record, the processor line (the
second-to-last line) and a version line.
"""

import pathlib
import re

ROOT = pathlib.Path(__file__).resolve().parent.parent


def read_products():
    """The products as the program's product table lists them, in its order: the tools'
    name (the file stem) -> (processor, largest image). The largest image ends where the
    erase page that holds the vector row begins."""
    source = (ROOT / "src" / "firmware" / "producttable.cpp").read_text()
    body = source[source.index("table{") : source.index("};", source.index("table{"))]
    products = {}
    for row in re.findall(r"\{(QStringLiteral\(.*?)\}", body, re.S):
        fields = [field.strip() for field in re.split(r",(?![^(]*\))", row)]
        text = [re.fullmatch(r'QStringLiteral\("(.*)"\)', field) for field in fields]
        processor, key = text[0].group(1), text[-1].group(1)
        row_size, page_rows, vector = int(fields[3], 0), int(fields[4], 0), int(fields[8], 0)
        page = row_size * page_rows
        products[key] = (processor, vector - vector % page)
    return products


PRODUCTS = read_products()

# Sample image sizes: a few KiB each, not all a whole number of records.
EXAMPLE_SIZES = {"handheld": 6 * 1024 + 40, "ruveviroder": 5 * 1024, "pellix": 3000, "motor": 4 * 1024 + 8}

# Configuration bits as an MPLAB build appends them: after an 04 record that moves to
# 0x300000, where they stay well away from the program.
CONFIG_BITS = {
    "handheld": bytes([0x00, 0x08, 0x1E, 0x1E, 0x00, 0x81, 0x81, 0x00, 0x0F, 0xC0, 0x0F, 0xE0, 0x0F, 0x40]),
    "motor": bytes([0xE0, 0xF7, 0xC3, 0xFF, 0xFF, 0xF9, 0xFF, 0xF1]),
}


def xorshift(seed):
    state = seed & 0xFFFFFFFF or 1
    while True:
        state ^= (state << 13) & 0xFFFFFFFF
        state ^= state >> 17
        state ^= (state << 5) & 0xFFFFFFFF
        yield state & 0xFF


def image(size, seed):
    gen = xorshift(seed)
    data = bytearray(next(gen) for _ in range(size))
    # A PIC18 program starts with a GOTO to its main code; the bootloader moves these
    # four bytes to the vector row.
    main_word = (size // 4) // 2
    data[0:4] = bytes([main_word & 0xFF, 0xEF, (main_word >> 8) & 0xFF, 0xF0 | ((main_word >> 16) & 0x0F)])
    return bytes(data)


def record(rtype, address, payload):
    fields = bytes([len(payload), (address >> 8) & 0xFF, address & 0xFF, rtype]) + payload
    checksum = (-sum(fields)) & 0xFF
    return ":" + (fields + bytes([checksum])).hex().upper()


def hex_file(data, processor, version, config=None, per_record=16):
    lines = [record(0, a, data[a : a + per_record]) for a in range(0, len(data), per_record)]
    if config:
        lines.append(record(4, 0, bytes([0x00, 0x30])))
        lines.append(record(0, 0, config))
    lines.append(":00000001FF")
    lines.append(":" + processor)
    lines.append(":" + version)
    return "\r\n".join(lines) + "\r\n"


def main():
    for seed, (stem, (processor, largest)) in enumerate(PRODUCTS.items(), start=1):
        example = hex_file(image(EXAMPLE_SIZES[stem], seed), processor, "v1.2.4", CONFIG_BITS.get(stem))
        (ROOT / "examples" / f"{stem}-1.2.4.hex").write_bytes(example.encode("ascii"))
        fixture = hex_file(image(largest, 100 + seed), processor, "v0.0.0")
        (ROOT / "tests" / "data" / "firmware" / f"{stem}-max.hex").write_bytes(fixture.encode("ascii"))


if __name__ == "__main__":
    main()
