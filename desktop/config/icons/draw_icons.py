#!/usr/bin/env python3
"""Draws the application icon (a speech bubble holding a sound wave on a rounded square) as PNGs
of 16 to 256 pixels square. Run it again after changing the drawing; the PNGs are committed."""
import math
import os
import struct
import zlib

SIZES = (16, 24, 32, 48, 64, 128, 256)
SAMPLES = 4  # per axis, for smooth edges


def rounded_square(x, y, radius):
    # Inside a square from 0.04 to 0.96 with rounded corners.
    lo, hi = 0.04, 0.96
    cx = min(max(x, lo + radius), hi - radius)
    cy = min(max(y, lo + radius), hi - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius * radius and lo <= x <= hi and lo <= y <= hi


def bubble(x, y):
    # An ellipse with a small tail at its lower left.
    if ((x - 0.5) / 0.33) ** 2 + ((y - 0.46) / 0.27) ** 2 <= 1.0:
        return True
    # Tail: a triangle below the ellipse.
    ax, ay, bx, by, cx, cy = 0.28, 0.62, 0.42, 0.68, 0.22, 0.82
    d = (by - cy) * (ax - cx) + (cx - bx) * (ay - cy)
    l1 = ((by - cy) * (x - cx) + (cx - bx) * (y - cy)) / d
    l2 = ((cy - ay) * (x - cx) + (ax - cx) * (y - cy)) / d
    return l1 >= 0 and l2 >= 0 and 1 - l1 - l2 >= 0


BARS = ((0.34, 0.08), (0.42, 0.15), (0.50, 0.21), (0.58, 0.13), (0.66, 0.07))


def wave(x, y):
    for bx, half in BARS:
        if abs(x - bx) <= 0.028 and abs(y - 0.46) <= half:
            return True
    return False


def colour(x, y):
    # Diagonal gradient from indigo to teal.
    t = (x + y) / 2
    a, b = (67, 56, 202), (13, 148, 136)
    return tuple(round(a[i] + (b[i] - a[i]) * t) for i in range(3))


def pixel(size, px, py):
    acc = [0.0, 0.0, 0.0, 0.0]
    for sy in range(SAMPLES):
        for sx in range(SAMPLES):
            x = (px + (sx + 0.5) / SAMPLES) / size
            y = (py + (sy + 0.5) / SAMPLES) / size
            if not rounded_square(x, y, 0.2):
                continue
            if bubble(x, y) and not wave(x, y):
                rgb = (255, 255, 255)
            else:
                rgb = colour(x, y)
            for i in range(3):
                acc[i] += rgb[i]
            acc[3] += 1
    n = SAMPLES * SAMPLES
    if acc[3] == 0:
        return (0, 0, 0, 0)
    return tuple(round(acc[i] / acc[3]) for i in range(3)) + (round(255 * acc[3] / n),)


def png(size):
    rows = bytearray()
    for py in range(size):
        rows.append(0)
        for px in range(size):
            rows.extend(pixel(size, px, py))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(rows), 9))
            + chunk(b"IEND", b""))


if __name__ == "__main__":
    here = os.path.dirname(os.path.abspath(__file__))
    for s in SIZES:
        with open(os.path.join(here, f"icon-{s}.png"), "wb") as f:
            f.write(png(s))
