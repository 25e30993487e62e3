#!/usr/bin/env python3
"""Reference masks for the pixel selection tests.

Reads one case a line from stdin and writes the mask it asks for as rows of
0 and 1, one line a row, then a line "end":
  flood PATH W H SX SY TOL   OpenCV's 4-connected fixed-range floodFill of
                             the PPM image at PATH from the seed, each
                             channel within TOL of the seed's;
  fill W H x0 y0 x1 y1 ...   cairo's aliased even-odd fill of the polygon
                             through the pixel centres (x + 0.5, y + 0.5).
"""
import sys


def flood(path, w, h, sx, sy, tol):
    import cv2
    import numpy as np
    img = cv2.imread(path, cv2.IMREAD_COLOR)
    mask = np.zeros((h + 2, w + 2), np.uint8)
    flags = 4 | cv2.FLOODFILL_FIXED_RANGE | cv2.FLOODFILL_MASK_ONLY | (1 << 8)
    cv2.floodFill(img, mask, (sx, sy), 0, (tol, tol, tol), (tol, tol, tol), flags)
    return [[1 if mask[y + 1, x + 1] else 0 for x in range(w)] for y in range(h)]


def fill(w, h, pts):
    import cairo
    surf = cairo.ImageSurface(cairo.FORMAT_A8, w, h)
    cr = cairo.Context(surf)
    cr.set_antialias(cairo.ANTIALIAS_NONE)
    cr.set_fill_rule(cairo.FILL_RULE_EVEN_ODD)
    cr.move_to(pts[0][0] + 0.5, pts[0][1] + 0.5)
    for x, y in pts[1:]:
        cr.line_to(x + 0.5, y + 0.5)
    cr.close_path()
    cr.fill()
    surf.flush()
    stride = surf.get_stride()
    data = surf.get_data()
    return [[1 if data[y * stride + x] else 0 for x in range(w)] for y in range(h)]


def main():
    for line in sys.stdin:
        f = line.split()
        if not f:
            continue
        if f[0] == "flood":
            rows = flood(f[1], *[int(v) for v in f[2:7]])
        else:
            w, h = int(f[1]), int(f[2])
            v = [int(x) for x in f[3:]]
            rows = fill(w, h, list(zip(v[0::2], v[1::2])))
        for r in rows:
            print("".join(str(b) for b in r))
        print("end")
        sys.stdout.flush()


if __name__ == "__main__":
    main()
