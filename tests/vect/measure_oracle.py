#!/usr/bin/env python3
"""Reference polyline measures from Shapely for the measurement tests.

Reads one outline a line from stdin: the scale of each axis, then the
vertices as x y pairs. Writes, a line each: the length of the open line
through the scaled vertices, the area of the polygon they close (in
unscaled square pixels) and its centroid (unscaled pixels), as repr floats.
"""
import sys

from shapely.geometry import LineString, Polygon


def main():
    for line in sys.stdin:
        v = [float(t) for t in line.split()]
        if not v:
            continue
        sx, sy, pts = v[0], v[1], v[2:]
        xy = list(zip(pts[0::2], pts[1::2]))
        length = LineString([(x * sx, y * sy) for x, y in xy]).length
        poly = Polygon(xy)
        c = poly.centroid
        cx, cy = (c.x, c.y) if not c.is_empty else (float("nan"), float("nan"))
        print(repr(length), repr(poly.area), repr(cx), repr(cy))


if __name__ == "__main__":
    main()
