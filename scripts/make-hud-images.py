#!/usr/bin/env python3
"""Draws the status HUD's pictures into resources/ShProgressHUD.bundle/.

success and error are 28 x 28 point marks in white with anti-aliased edges: on a system
that draws them as templates the HUD tints them, and before that they are drawn as they
are on a square of the HUD's foreground colour (black by default), where only a light
mark shows; angle-mask is a disc whose opacity grows clockwise from the top, which
masks the spinning ring into a fading tail. Standard library only: run it again after
changing a shape.
"""
import math
import os
import struct
import zlib

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "resources", "ShProgressHUD.bundle")


BLACK = (0, 0, 0)
WHITE = (255, 255, 255)


def write_png(path, size, alpha_at, colour=BLACK):
    """An RGBA picture of size x size pixels in one colour whose alpha is alpha_at(x, y) in 0...1."""
    rows = bytearray()
    for y in range(size):
        rows.append(0)
        for x in range(size):
            a = max(0.0, min(1.0, alpha_at(x + 0.5, y + 0.5)))
            rows += bytes(colour + (int(round(a * 255)),))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(rows), 9))
    png += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


def segment_distance(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(px - (ax + t * dx), py - (ay + t * dy))


def stroke(segments, width, scale):
    """Alpha of round-capped strokes along segments given in points."""
    def alpha(x, y):
        px, py = x / scale, y / scale
        d = min(segment_distance(px, py, *s) for s in segments)
        return (width / 2 - d) * scale + 0.5
    return alpha


CHECK = [(6.5, 14.5, 11.5, 19.5), (11.5, 19.5, 21.5, 8.5)]
CROSS = [(8, 8, 20, 20), (20, 8, 8, 20)]


def angle_mask(size):
    centre = size / 2

    def alpha(x, y):
        # Clockwise from the top on screen: y grows downwards.
        turn = (math.atan2(x - centre, centre - y) / (2 * math.pi)) % 1.0
        return turn
    return alpha


os.makedirs(OUT, exist_ok=True)
for scale, suffix in ((1, ""), (2, "@2x"), (3, "@3x")):
    write_png(os.path.join(OUT, "success%s.png" % suffix), 28 * scale, stroke(CHECK, 2.4, scale), WHITE)
    write_png(os.path.join(OUT, "error%s.png" % suffix), 28 * scale, stroke(CROSS, 2.4, scale), WHITE)
write_png(os.path.join(OUT, "angle-mask@2x.png"), 100, angle_mask(100))
