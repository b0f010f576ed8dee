#!/usr/bin/env python3
"""Draws the application icon, brackenhue.png (256x256): two sound waves, amber on the left and
teal on the right, crossing over each other on a dark rounded square, for "left and right
exchanged". Uses only the standard library; run it from this folder. The image is committed,
so the build does not need it."""

import math
import struct
import zlib

SIZE = 256
BACKGROUND = (38, 50, 56)
LEFT = (255, 179, 0)
RIGHT = (0, 188, 170)


def inside_rounded_square(x, y, margin=8, radius=48):
    lo, hi = margin, SIZE - 1 - margin
    cx = min(max(x, lo + radius), hi - radius)
    cy = min(max(y, lo + radius), hi - radius)
    return lo <= x <= hi and lo <= y <= hi and (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2


def wave(x, phase):
    """A sine wave whose centre line crosses from one side to the other."""
    t = (x - 40) / (SIZE - 80)
    centre = 128 + (t - 0.5) * 2 * 60 * phase
    return centre + 26 * math.sin(t * 4 * math.pi)


def pixel(x, y):
    if not inside_rounded_square(x, y):
        return (0, 0, 0, 0)
    colour = BACKGROUND
    if 40 <= x <= SIZE - 40:
        for curve, tint in ((+1, LEFT), (-1, RIGHT)):
            if abs(y - wave(x, curve)) <= 9:
                colour = tint
    return colour + (255,)


def png(path):
    rows = b"".join(
        b"\x00" + b"".join(bytes(pixel(x, y)) for x in range(SIZE)) for y in range(SIZE)
    )

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
                  + chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))


if __name__ == "__main__":
    png("brackenhue.png")
