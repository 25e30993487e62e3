#!/usr/bin/env python3
"""Reference figures from Shapely for the polygon tool tests.

Reads one case a line from stdin. "simplify T x0 y0 x1 y1 ..." writes the
vertices Shapely's Douglas-Peucker keeps of that line at tolerance T, as
x y pairs. "polygon x0 y0 ..." writes the area and the centroid of the
polygon the points close, as repr floats.
"""
import sys

from shapely.geometry import LineString, Polygon


def main():
    for line in sys.stdin:
        f = line.split()
        if not f:
            continue
        if f[0] == "simplify":
            t = float(f[1])
            v = [float(x) for x in f[2:]]
            xy = list(zip(v[0::2], v[1::2]))
            s = LineString(xy).simplify(t, preserve_topology=False)
            print(" ".join("%d %d" % (round(x), round(y)) for x, y in s.coords))
        elif f[0] == "polygon":
            v = [float(x) for x in f[1:]]
            p = Polygon(list(zip(v[0::2], v[1::2])))
            c = p.centroid
            print(repr(p.area), repr(c.x), repr(c.y))


if __name__ == "__main__":
    main()
