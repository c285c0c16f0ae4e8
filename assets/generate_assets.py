#!/usr/bin/env python3
"""Draws the window icon and the deck skin and writes them as PNG next to this script.

Run it again after changing a picture; the PNGs are committed and embedded in the executable.
Only the standard library is used, so the pictures can be remade on any machine.
"""
import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def write_png(path, width, height, pixels):
    """pixels: list of rows, each a bytearray of RGBA bytes."""
    raw = b"".join(b"\x00" + bytes(row) for row in pixels)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 9))
    png += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


def clamp(v, lo=0, hi=255):
    return max(lo, min(hi, int(round(v))))


def smooth_edge(dist, radius):
    """Coverage of a pixel at `dist` from a centre for a disc of `radius` (one-pixel soft edge)."""
    return max(0.0, min(1.0, radius - dist + 0.5))


def vinyl(dx, dy, radius, label_rgb, angle0=0.0):
    """Colour of a record at offset (dx, dy) from its centre: grooves, sheen, a label and a marker."""
    r = math.hypot(dx, dy)
    a = math.atan2(dy, dx)
    if r < radius * 0.05:
        return (210, 210, 210)
    if r < radius * 0.34:
        shade = 0.85 + 0.15 * math.cos(a - angle0)
        lr, lg, lb = label_rgb
        # A notch on the label shows the disc turning.
        if abs(math.remainder(a - angle0, 2 * math.pi)) < 0.18 and r > radius * 0.16:
            return (245, 245, 245)
        return (clamp(lr * shade), clamp(lg * shade), clamp(lb * shade))
    if r < radius * 0.37:
        return (18, 18, 20)
    groove = 0.5 + 0.5 * math.sin(r * 1.7)
    sheen = max(0.0, math.cos(2 * (a + 0.8))) ** 6
    base = 14 + 8 * groove + 70 * sheen * (r / radius)
    return (clamp(base), clamp(base), clamp(base + 4))


def make_icon(size=256):
    rows = []
    c = size / 2
    corner = size * 0.18
    for y in range(size):
        row = bytearray()
        for x in range(size):
            px, py = x + 0.5, y + 0.5
            # Rounded-square backdrop with a vertical gradient.
            qx = max(abs(px - c) - (c - corner), 0)
            qy = max(abs(py - c) - (c - corner), 0)
            outside = math.hypot(qx, qy) - corner
            back_alpha = max(0.0, min(1.0, 0.5 - outside))
            t = py / size
            bg = (clamp(40 - 28 * t), clamp(46 - 30 * t), clamp(58 - 36 * t))
            col = bg
            # The record, slightly up and left; the second record peeks out behind it.
            for (cx, cy, rad, label) in ((c + 38, c + 30, 78, (96, 210, 237)), (c - 22, c - 14, 96, (245, 197, 76))):
                d = math.hypot(px - cx, py - cy)
                cov = smooth_edge(d, rad)
                if cov > 0:
                    v = vinyl(px - cx, py - cy, rad, label, angle0=-0.6)
                    col = tuple(clamp(col[i] * (1 - cov) + v[i] * cov) for i in range(3))
            row += bytes((col[0], col[1], col[2], clamp(255 * back_alpha)))
        rows.append(row)
    return size, size, rows


def make_skin(width=372, height=207):
    # The deck cards cut discs of radius 79 centred at x = 108 and 267 of a 374-wide frame, y = 108.
    sx = width / 374.0
    centres = ((108 * sx, 108.0, (245, 197, 76)), (267 * sx, 108.0, (96, 210, 237)))
    rows = []
    for y in range(height):
        row = bytearray()
        for x in range(width):
            px, py = x + 0.5, y + 0.5
            t = py / height
            col = (clamp(30 - 18 * t), clamp(33 - 19 * t), clamp(39 - 22 * t))
            for cx, cy, label in centres:
                d = math.hypot(px - cx, py - cy)
                cov = smooth_edge(d, 81)
                if cov > 0:
                    v = vinyl(px - cx, py - cy, 81, label)
                    col = tuple(clamp(col[i] * (1 - cov) + v[i] * cov) for i in range(3))
            row += bytes((col[0], col[1], col[2], 255))
        rows.append(row)
    return width, height, rows


def main():
    w, h, rows = make_icon()
    write_png(os.path.join(HERE, "icon.png"), w, h, rows)
    w, h, rows = make_skin()
    write_png(os.path.join(HERE, "skin.png"), w, h, rows)


if __name__ == "__main__":
    main()
