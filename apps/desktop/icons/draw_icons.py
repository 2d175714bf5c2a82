#!/usr/bin/env python3
"""Draws the Portlark monogram (a white "P" whose bowl opens into a rising
stroke, on a rounded teal square) at the sizes the window and bundle use.
Run from this folder; the PNGs it writes are committed."""
import math
import struct
import zlib


def inside(x, y):
    """Coverage test in unit coordinates (0..1); returns (square, mark)."""
    r = 0.22
    cx, cy = min(max(x, r), 1 - r), min(max(y, r), 1 - r)
    square = (x - cx) ** 2 + (y - cy) ** 2 <= r * r
    # The stem of the P.
    stem = 0.30 <= x <= 0.40 and 0.22 <= y <= 0.80
    # The bowl: a ring centred right of the stem.
    d = math.hypot(x - 0.47, y - 0.40)
    bowl = 0.11 <= d <= 0.19 and x >= 0.35
    # The rising stroke from the bowl towards the top right.
    t = (x - 0.55) / 0.25
    stroke = 0 <= t <= 1 and abs(y - (0.52 - 0.30 * t)) <= 0.035 + 0.01 * (1 - t)
    return square, stem or bowl or stroke


def colour(x, y):
    top, bottom = (24, 116, 120), (12, 66, 84)
    k = y
    return tuple(int(top[i] * (1 - k) + bottom[i] * k) for i in range(3))


def draw(size):
    n = 4  # samples per axis
    rows = []
    for py in range(size):
        row = bytearray([0])
        for px in range(size):
            sq = mk = 0
            for sy in range(n):
                for sx in range(n):
                    x = (px + (sx + 0.5) / n) / size
                    y = (py + (sy + 0.5) / n) / size
                    a, b = inside(x, y)
                    sq += a
                    mk += a and b
            cov, mark = sq / (n * n), mk / max(sq, 1)
            r, g, b = colour((px + 0.5) / size, (py + 0.5) / size)
            r, g, b = (int(c * (1 - mark) + 255 * mark) for c in (r, g, b))
            row += bytes([r, g, b, int(round(255 * cov))])
        rows.append(bytes(row))
    raw = b"".join(rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


for name, size in [("32x32.png", 32), ("128x128.png", 128), ("128x128@2x.png", 256), ("icon.png", 512)]:
    with open(name, "wb") as f:
        f.write(draw(size))
