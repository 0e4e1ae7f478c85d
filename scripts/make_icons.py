#!/usr/bin/env python3
"""Draws the program's icons into data/icons/ as RGBA PNG files, with no dependencies.

shield-22.png, shield-64.png   the notification-area icon: a green shield with a white tick
ardyx-22.png, ardyx-256.png    the application icon: the same shield on a dark rounded square
                               (the desktop entry uses the 256 px one; the tray falls back to
                               the 22 px one when the shield cannot be loaded)

Run from anywhere: python3 scripts/make_icons.py. The output is deterministic, so running it
again changes nothing unless the drawing changes.
"""
import math
import os
import struct
import zlib

ACCENT = (16, 185, 129)       # the palette's accent
ACCENT_DARK = (5, 150, 105)   # the palette's accent_hover, for the rim
BACKGROUND = (17, 24, 39)     # the palette's sidebar colour
WHITE = (249, 250, 251)
SUPERSAMPLE = 4


def shield_half_width(y):
    """Half the shield's width at height y (0 top .. 1 bottom), or None outside it."""
    top, shoulder, tip = 0.08, 0.52, 0.94
    if y < top or y > tip:
        return None
    if y <= shoulder:
        return 0.38
    t = (y - shoulder) / (tip - shoulder)
    return 0.38 * (1.0 - t ** 1.7) ** 0.8


def in_shield(x, y, scale=1.0):
    # Shrink about the shield's centre to get the inner face.
    cx, cy = 0.5, 0.5
    x = cx + (x - cx) / scale
    y = cy + (y - cy) / scale
    hw = shield_half_width(y)
    if hw is None:
        return False
    # The top edge dips towards the middle, like a heraldic shield.
    dx = abs(x - cx)
    if dx > hw:
        return False
    return y >= 0.08 + 0.05 * (1.0 - (dx / 0.38) ** 2)


def dist_to_segment(px, py, ax, ay, bx, by):
    vx, vy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * vx + (py - ay) * vy) / (vx * vx + vy * vy)))
    return math.hypot(px - (ax + t * vx), py - (ay + t * vy))


def in_tick(x, y, width):
    a, b, c = (0.31, 0.50), (0.45, 0.64), (0.69, 0.37)
    return min(dist_to_segment(x, y, *a, *b), dist_to_segment(x, y, *b, *c)) <= width / 2


def in_rounded_square(x, y, radius=0.18):
    dx = max(radius - x, 0.0, x - (1.0 - radius))
    dy = max(radius - y, 0.0, y - (1.0 - radius))
    return dx * dx + dy * dy <= radius * radius


def shade(x, y, with_background):
    """The colour (r, g, b, a) at a point of the unit square."""
    # The shield sits a little smaller on the application icon's square.
    if with_background:
        sx, sy = 0.5 + (x - 0.5) / 0.78, 0.5 + (y - 0.5) / 0.78
    else:
        sx, sy = x, y
    if in_shield(sx, sy):
        if in_tick(sx, sy, 0.11):
            return WHITE + (255,)
        if in_shield(sx, sy, 0.82):
            return ACCENT + (255,)
        return ACCENT_DARK + (255,)
    if with_background and in_rounded_square(x, y):
        return BACKGROUND + (255,)
    return (0, 0, 0, 0)


def render(size, with_background):
    rows = []
    n = SUPERSAMPLE
    for j in range(size):
        row = bytearray()
        for i in range(size):
            acc = [0, 0, 0, 0]
            for v in range(n):
                for u in range(n):
                    r, g, b, a = shade((i + (u + 0.5) / n) / size, (j + (v + 0.5) / n) / size,
                                       with_background)
                    acc[0] += r * a
                    acc[1] += g * a
                    acc[2] += b * a
                    acc[3] += a
            alpha = acc[3] / (n * n)
            if acc[3]:
                row += bytes(round(acc[k] / acc[3]) for k in range(3))
            else:
                row += b"\0\0\0"
            row.append(round(alpha))
        rows.append(bytes(row))
    return rows


def write_png(path, size, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    raw = b"".join(b"\0" + row for row in rows)
    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 9))
    png += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


def main():
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data", "icons")
    os.makedirs(out, exist_ok=True)
    for name, size, with_background in [("shield", 22, False), ("shield", 64, False),
                                        ("ardyx", 22, True), ("ardyx", 256, True)]:
        path = os.path.join(out, f"{name}-{size}.png")
        write_png(path, size, render(size, with_background))
        print(path)


if __name__ == "__main__":
    main()
