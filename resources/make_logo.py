#!/usr/bin/env python3
"""Draws the Kalmor Audio maker's mark (a ringed K and the word KALMOR) at 1x, 2x and 3x.

The mark is a 101 x 24 unit picture; every shape is a stroked centre line or a ring, so
each size is rendered from the same geometry with 4 x 4 supersampling rather than scaled.
Standard library only. Regenerate with:  python3 resources/make_logo.py resources
"""
import math
import struct
import sys
import zlib

WIDTH, HEIGHT = 101, 24
INK = (0xC4, 0xCA, 0xD3)          # light grey: the mark sits on the dark header
ACCENT = (0xFF, 0x74, 0x24)        # the warm stop of the heat ramp, for the K's spur
STROKE = 1.9
CAP_TOP, CAP = 7.0, 10.0


def segments_for_word(x0):
    """Centre lines of K A L M O R, as (ax, ay, bx, by) segments and (cx, cy, rx, ry, half) rings."""
    h = STROKE / 2
    top, bot = CAP_TOP + h, CAP_TOP + CAP - h
    mid = (top + bot) / 2
    segs, rings, x = [], [], x0
    # K
    w = 7.0
    segs += [(x + h, top, x + h, bot), (x + h, top + 5.6, x + w, top), (x + 2.8, mid - 0.6, x + w, bot)]
    x += w + 3.0
    # A
    w = 8.0
    segs += [(x + h, bot, x + w / 2, top), (x + w / 2, top, x + w - h, bot),
             (x + 2.0, bot - 2.6, x + w - 2.0, bot - 2.6)]
    x += w + 2.4
    # L
    w = 6.0
    segs += [(x + h, top, x + h, bot), (x + h, bot, x + w, bot)]
    x += w + 2.4
    # M
    w = 9.0
    segs += [(x + h, bot, x + h, top), (x + h, top, x + w / 2, mid + 1.5), (x + w / 2, mid + 1.5, x + w - h, top),
             (x + w - h, top, x + w - h, bot)]
    x += w + 2.4
    # O
    w = 8.5
    rings.append((x + w / 2, (top + bot) / 2, w / 2 - h, (bot - top) / 2, h, None))
    x += w + 2.4
    # R
    w = 7.0
    bowl = (bot - top) * 0.28
    segs += [(x + h, bot, x + h, top), (x + h, top, x + w - bowl - h, top),
             (x + h, top + 2 * bowl, x + w - bowl - h, top + 2 * bowl), (x + 3.4, top + 2 * bowl, x + w - h, bot)]
    rings.append((x + w - bowl - h, top + bowl, bowl, bowl, h, "right"))
    return segs, rings


def mark():
    """Ringed K at the left: a circle and a K whose lower leg is the accent."""
    cx, cy, r = 12.0, 12.0, 10.2
    ink = [("ring", (cx, cy, r, r, 0.8, None)),
           ("seg", (8.6, 6.5, 8.6, 17.5)),
           ("seg", (8.6, 13.0, 15.2, 6.5))]
    accent = [("seg", (11.0, 10.8, 15.6, 17.5))]
    return ink, accent


def dist_segment(px, py, s):
    ax, ay, bx, by = s
    dx, dy = bx - ax, by - ay
    l2 = dx * dx + dy * dy
    t = 0.0 if l2 == 0 else max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / l2))
    return math.hypot(px - ax - t * dx, py - ay - t * dy)


def in_ring(px, py, ring):
    cx, cy, rx, ry, half, side = ring
    if side == "right" and px < cx:
        return False
    dx, dy = (px - cx) / rx, (py - cy) / ry
    r = math.hypot(dx, dy)
    if r == 0:
        return False
    # distance to the ellipse along the ray, in units, is close enough for thin strokes
    radial = abs(r - 1.0) * math.hypot(dx * rx, dy * ry) / r
    return radial <= half


def shapes():
    segs, rings = segments_for_word(28.0)
    ink, accent = mark()
    out = [(INK, "seg", s) for s in segs] + [(INK, "ring", r) for r in rings]
    out += [(INK, k, g) for k, g in ink] + [(ACCENT, k, g) for k, g in accent]
    return out


def covered(px, py, kind, geom):
    if kind == "seg":
        return dist_segment(px, py, geom) <= STROKE / 2
    return in_ring(px, py, geom)


def bounds(kind, g):
    if kind == "seg":
        ax, ay, bx, by = g
        m = STROKE
        return min(ax, bx) - m, min(ay, by) - m, max(ax, bx) + m, max(ay, by) + m
    cx, cy, rx, ry, half, _ = g
    return cx - rx - half - 1, cy - ry - half - 1, cx + rx + half + 1, cy + ry + half + 1


def render(scale, ss=4):
    w, h = WIDTH * scale, HEIGHT * scale
    items = [(c, k, g, bounds(k, g)) for c, k, g in shapes()]
    rows = []
    for y in range(h):
        row = bytearray()
        for x in range(w):
            hits, colour_sum = 0, [0, 0, 0]
            near = [it for it in items
                    if it[3][0] <= (x + 1) / scale and it[3][2] >= x / scale
                    and it[3][1] <= (y + 1) / scale and it[3][3] >= y / scale]
            if near:
                for sy in range(ss):
                    for sx in range(ss):
                        ux, uy = (x + (sx + 0.5) / ss) / scale, (y + (sy + 0.5) / ss) / scale
                        for colour, kind, geom, _ in near:
                            if covered(ux, uy, kind, geom):
                                hits += 1
                                for i in range(3):
                                    colour_sum[i] += colour[i]
                                break
            if hits:
                row += bytes(round(c / hits) for c in colour_sum) + bytes([round(255 * hits / (ss * ss))])
            else:
                row += b"\0\0\0\0"
        rows.append(bytes(row))
    return w, h, rows


def png(w, h, rows):
    def chunk(tag, data):
        return struct.pack(">I", len(data)) + tag + data + struct.pack(">I", zlib.crc32(tag + data) & 0xFFFFFFFF)
    raw = b"".join(b"\0" + r for r in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


if __name__ == "__main__":
    folder = sys.argv[1] if len(sys.argv) > 1 else "."
    for scale in (1, 2, 3):
        with open(f"{folder}/kalmor-logo@{scale}x.png", "wb") as f:
            f.write(png(*render(scale)))
