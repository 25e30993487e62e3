#!/usr/bin/python3
"""Draws the view's cursor images (32 x 32 PNGs) and their index.

Lines are black with a white halo so that they show on any picture: the
original cursors inverted the pixels under them, which X11 cursors cannot do.
Run from anywhere; writes next to this script. Needs python3-pil.
"""
import math
import os
from PIL import Image, ImageDraw

HERE = os.path.dirname(os.path.abspath(__file__))
S = 32


class Cur:
    def __init__(self):
        self.halo = Image.new("RGBA", (S, S), (0, 0, 0, 0))
        self.ink = Image.new("RGBA", (S, S), (0, 0, 0, 0))
        self.h = ImageDraw.Draw(self.halo)
        self.i = ImageDraw.Draw(self.ink)

    def line(self, pts, w=1):
        self.h.line(pts, fill=(255, 255, 255, 255), width=w + 2)
        for x, y in pts:  # the halo also caps the ends
            self.h.rectangle([x - (w + 1) // 2 - 1 + 1, y - (w + 1) // 2, x + w // 2 + 1, y + w // 2 + 1],
                             fill=(255, 255, 255, 255))
        self.i.line(pts, fill=(0, 0, 0, 255), width=w)

    def rect(self, box, fill=False):
        x0, y0, x1, y1 = box
        self.h.rectangle([x0 - 1, y0 - 1, x1 + 1, y1 + 1], outline=(255, 255, 255, 255), width=3 if not fill else 1,
                         fill=(255, 255, 255, 255) if fill else None)
        self.i.rectangle(box, outline=(0, 0, 0, 255), fill=(0, 0, 0, 255) if fill else None)

    def ellipse(self, box, w=2):
        x0, y0, x1, y1 = box
        self.h.ellipse([x0 - 1, y0 - 1, x1 + 1, y1 + 1], outline=(255, 255, 255, 255), width=w + 2)
        self.i.ellipse(box, outline=(0, 0, 0, 255), width=w)

    def poly(self, pts):
        self.h.polygon(pts, fill=(255, 255, 255, 255), outline=(255, 255, 255, 255))
        grown = []
        cx = sum(p[0] for p in pts) / len(pts)
        cy = sum(p[1] for p in pts) / len(pts)
        for x, y in pts:
            d = math.hypot(x - cx, y - cy) or 1
            grown.append((x + (x - cx) / d * 1.5, y + (y - cy) / d * 1.5))
        self.h.polygon(grown, fill=(255, 255, 255, 255))
        self.i.polygon(pts, fill=(0, 0, 0, 255))

    def image(self):
        out = self.halo.copy()
        out.alpha_composite(self.ink)
        return out


def arrow_head(c, tip, direction, size=5):
    dx, dy = direction
    n = math.hypot(dx, dy)
    dx, dy = dx / n, dy / n
    px, py = -dy, dx
    base = (tip[0] - dx * size, tip[1] - dy * size)
    c.poly([tip, (base[0] + px * size * 0.8, base[1] + py * size * 0.8),
            (base[0] - px * size * 0.8, base[1] - py * size * 0.8)])


def double_arrow(c, a, b):
    c.line([a, b], 1)
    arrow_head(c, a, (a[0] - b[0], a[1] - b[1]))
    arrow_head(c, b, (b[0] - a[0], b[1] - a[1]))


def thin_cross(c, full=True):
    if full:
        c.line([(16, 1), (16, 30)])
        c.line([(1, 15), (31, 15)])
    else:
        c.line([(16, 3), (16, 12)])
        c.line([(16, 18), (16, 28)])
        c.line([(4, 15), (13, 15)])
        c.line([(19, 15), (29, 15)])


def thick_cross(c):
    # Four bars with an open centre.
    for box in ([14, 2, 18, 11], [14, 19, 18, 28], [3, 13, 12, 17], [20, 13, 29, 17]):
        c.rect(box, fill=True)


def badge(c, plus):
    c.line([(24, 5), (30, 5)], 2)
    if plus:
        c.line([(27, 2), (27, 8)], 2)


def magnifier(c, plus):
    c.ellipse([3, 3, 17, 17], 2)
    c.line([(15, 15), (26, 26)], 4)
    c.line([(7, 10), (13, 10)], 2)
    if plus:
        c.line([(10, 7), (10, 13)], 2)


def pointer(c):
    c.poly([(1, 1), (1, 17), (5, 13), (8, 20), (10, 19), (7, 12), (12, 12)])


def tool_badge(c, k):
    pointer(c)
    x0, y0 = 17, 17
    if k % 3 == 0:
        c.rect([x0, y0, x0 + 10, y0 + 10])
    elif k % 3 == 1:
        c.ellipse([x0, y0, x0 + 10, y0 + 10], 1)
    else:
        c.line([(x0, y0 + 10), (x0 + 10, y0)], 2)
    for j in range(k // 3):
        c.rect([x0 + 1 + 3 * j, y0 + 12, x0 + 2 + 3 * j, y0 + 13], fill=True)


def rotation(c, quarter):
    cx, cy, r = 16, 15, 10
    a0 = quarter * 90 + 10
    pts = [(cx + r * math.cos(math.radians(a)), cy - r * math.sin(math.radians(a))) for a in range(a0, a0 + 71, 5)]
    c.line(pts, 2)
    last, prev = pts[-1], pts[-2]
    arrow_head(c, last, (last[0] - prev[0], last[1] - prev[1]), 5)


def make(name, draw):
    c = Cur()
    draw(c)
    return c.image()


CURSORS = [
    ("ZOOMMENO", (10, 10), lambda c: magnifier(c, False)),
    ("ZOOMPIU", (10, 10), lambda c: magnifier(c, True)),
    ("CROCE", (16, 15), thick_cross),
    ("GOMMA", (10, 7), lambda c: (c.poly([(10, 7), (18, 2), (28, 14), (20, 19)]), c.line([(4, 26), (28, 26)]))),
    ("MANO", (8, 7), lambda c: (
        c.rect([6, 14, 22, 26], fill=True),
        [c.rect([x, 3 + abs(x - 12) // 2, x + 2, 14], fill=True) for x in (6, 10, 14, 18)],
        c.rect([22, 16, 26, 19], fill=True))),
    ("PENNA", (1, 28), lambda c: (c.line([(2, 27), (24, 5)], 4), c.line([(1, 28), (4, 25)], 1),
                                  c.line([(24, 5), (28, 1)], 2))),
    ("CROCE1", (16, 15), lambda c: thin_cross(c, True)),
    ("CROCE3", (16, 15), lambda c: (thin_cross(c, False), c.rect([14, 13, 18, 17]))),
    ("MOVE2", (15, 15), lambda c: double_arrow(c, (5, 5), (25, 25))),
    ("MOVEY", (15, 15), lambda c: double_arrow(c, (15, 2), (15, 28))),
    ("MOVE1", (15, 15), lambda c: double_arrow(c, (25, 5), (5, 25))),
    ("MOVEX", (15, 15), lambda c: double_arrow(c, (2, 15), (28, 15))),
    ("MOVE", (10, 10), lambda c: (double_arrow(c, (10, 1), (10, 19)), double_arrow(c, (1, 10), (19, 10)))),
    ("CROCE3+", (16, 15), lambda c: (thin_cross(c, False), c.rect([14, 13, 18, 17]), badge(c, True))),
    ("CROCE3-", (16, 15), lambda c: (thin_cross(c, False), c.rect([14, 13, 18, 17]), badge(c, False))),
    ("CROCE2", (16, 15), thick_cross),
    ("CROCE2+", (16, 15), lambda c: (thick_cross(c), badge(c, True))),
    ("CROCE2-", (16, 15), lambda c: (thick_cross(c), badge(c, False))),
]
for k, n in enumerate(list(range(1795, 1804)) + list(range(1805, 1809))):
    CURSORS.append((str(n), (1, 1), lambda c, k=k: tool_badge(c, k)))
for q in range(4):
    CURSORS.append(("ROT%d" % (q + 1), (16, 15), lambda c, q=q: rotation(c, q)))


def file_name(name):
    return name.lower().replace("+", "_plus").replace("-", "_minus") + ".png"


def main():
    lines = ["# resource-name file hot-x hot-y"]
    for name, (hx, hy), draw in CURSORS:
        img = make(name, draw)
        img.save(os.path.join(HERE, file_name(name)), optimize=True)
        lines.append("%s %s %d %d" % (name, file_name(name), hx, hy))
    with open(os.path.join(HERE, "index.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
