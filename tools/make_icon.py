#!/usr/bin/env python3
"""Draws the icon of Zuvrex5.exe and writes it as a Windows .ico file.

    tools/make_icon.py app/zuvrex5.ico

The picture: two report sheets, one behind the other, the front one a table with a blue header
and ruled rows, and a green badge with a plus: several reports become one. It is drawn from a
few shapes in a unit square, at 16, 24, 32 and 48 pixels as 32-bit bitmaps (what Windows 7
shows in lists and in Explorer) and at 256 pixels as PNG (large icon views), each with 4 x 4
samples per pixel for smooth edges. Only the standard library is used, and the output is the
same bytes on every run, so the committed icon can always be made again from this file.
"""
import math
import struct
import sys
import zlib

SIZES = (16, 24, 32, 48, 256)
SAMPLES = 4  # per pixel and axis

BACK_SHEET = (0x9F, 0xB6, 0xCD)
SHEET_EDGE = (0x3A, 0x4E, 0x63)
SHEET = (0xFF, 0xFF, 0xFF)
HEADER = (0x2B, 0x6C, 0xB0)
RULE = (0xB8, 0xC4, 0xD0)
BADGE = (0x2F, 0x9E, 0x44)
BADGE_EDGE = (0x1E, 0x6B, 0x2D)
PLUS = (0xFF, 0xFF, 0xFF)


def in_rounded_rect(x, y, left, top, right, bottom, radius):
    if not (left <= x <= right and top <= y <= bottom):
        return False
    cx = min(max(x, left + radius), right - radius)
    cy = min(max(y, top + radius), bottom - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2


def in_circle(x, y, cx, cy, r):
    return (x - cx) ** 2 + (y - cy) ** 2 <= r ** 2


def color_at(x, y):
    """The colour of the picture at (x, y) in the unit square, or None where it is clear.
    Shapes are painted back to front; the first one found from the front wins."""
    # The badge, in front of everything.
    bx, by, br = 0.74, 0.74, 0.24
    if in_circle(x, y, bx, by, br):
        if abs(x - bx) <= 0.035 and abs(y - by) <= 0.14:
            return PLUS
        if abs(y - by) <= 0.035 and abs(x - bx) <= 0.14:
            return PLUS
        return BADGE if in_circle(x, y, bx, by, br - 0.03) else BADGE_EDGE
    # The front sheet: an edge, a header band, rows ruled across and a column rule.
    left, top, right, bottom = 0.20, 0.16, 0.86, 0.92
    if in_rounded_rect(x, y, left, top, right, bottom, 0.05):
        if not in_rounded_rect(x, y, left + 0.035, top + 0.035, right - 0.035, bottom - 0.035,
                               0.03):
            return SHEET_EDGE
        if y < top + 0.2:
            return HEADER
        row = (y - (top + 0.2)) / 0.125
        if row - math.floor(row) < 0.25:
            return RULE
        if abs(x - 0.43) < 0.02:
            return RULE
        return SHEET
    # The sheet behind it.
    if in_rounded_rect(x, y, 0.06, 0.04, 0.70, 0.78, 0.05):
        if not in_rounded_rect(x, y, 0.095, 0.075, 0.665, 0.745, 0.03):
            return SHEET_EDGE
        return BACK_SHEET
    return None


def render(size):
    """RGBA rows, top row first, each a list of (r, g, b, a)."""
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            totals = [0, 0, 0]
            covered = 0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    color = color_at((px + (sx + 0.5) / SAMPLES) / size,
                                     (py + (sy + 0.5) / SAMPLES) / size)
                    if color is not None:
                        covered += 1
                        for i in range(3):
                            totals[i] += color[i]
            if covered == 0:
                row.append((0, 0, 0, 0))
            else:
                r, g, b = (round(t / covered) for t in totals)
                row.append((r, g, b, round(255 * covered / (SAMPLES * SAMPLES))))
        rows.append(row)
    return rows


def bitmap_entry(size, rows):
    """A 32-bit DIB as an icon holds it: the header (height doubled for the mask), the pixels
    bottom row first in BGRA, and the 1-bit AND mask (set where the icon is clear)."""
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = bytearray()
    for row in reversed(rows):
        for r, g, b, a in row:
            pixels += bytes((b, g, r, a))
    mask_stride = ((size + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(rows):
        line = bytearray(mask_stride)
        for x, (_, _, _, a) in enumerate(row):
            if a == 0:
                line[x // 8] |= 0x80 >> (x % 8)
        mask += line
    return header + bytes(pixels) + bytes(mask)


def png_entry(size, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    raw = bytearray()
    for row in rows:
        raw.append(0)  # no filter
        for pixel in row:
            raw += bytes(pixel)
    return (b"\x89PNG\r\n\x1a\n" +
            chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(bytes(raw), 9)) +
            chunk(b"IEND", b""))


def icon_bytes():
    images = []
    for size in SIZES:
        rows = render(size)
        images.append((size, png_entry(size, rows) if size >= 256 else bitmap_entry(size, rows)))
    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = len(directory) + 16 * len(images)
    entries = b""
    for size, data in images:
        side = 0 if size >= 256 else size  # 0 stands for 256
        entries += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return directory + entries + b"".join(data for _, data in images)


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_icon.py OUTPUT.ico")
    with open(sys.argv[1], "wb") as handle:
        handle.write(icon_bytes())


if __name__ == "__main__":
    main()
