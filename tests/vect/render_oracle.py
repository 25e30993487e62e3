#!/usr/bin/env python3
"""Independent references for the object drawing tests.

  render_oracle.py coverage SHAPE AA MASK.pgm
      Draws SHAPE with cairo on a canvas of the mask's size (black on white,
      antialiased when AA is 1) and compares it with the coverage in MASK.pgm
      (0 = fully covered, 255 = empty). Prints "iou V hausdorff D": the
      intersection over union of the two coverage maps, and the Hausdorff
      distance in pixels between the two sets of covered pixels.

  render_oracle.py blur RADIUS IN.raw W H OUT.raw
      The separable Gaussian blur of the soft shadow computed with
      scipy.ndimage.correlate1d (mode "nearest"): rows, then columns, each
      result (sum + 32768) >> 16 on integer weights. Writes OUT.raw.

Shapes use the drawing's pixel conventions: integer coordinate i names the
pixel spanning [i, i + 1), so a stroke through pixel centres runs at i + 0.5.
  line X1 Y1 X2 Y2 W           round-capped line of width W
  rect X1 Y1 X2 Y2 W FILL      outline of the box of pixels X1..X2 x Y1..Y2 (inclusive),
                               filled when FILL is 1
  ellipse X1 Y1 X2 Y2 W FILL   the ellipse inscribed in that box, outlined (and filled)
  arc X1 Y1 X2 Y2 W A1 A2      arc of that ellipse from parametric angle A1 to A2
                               (radians, counter-clockwise on screen)
  poly W closed X Y X Y ...    polyline (closed = 1: filled polygon, even-odd)
Wide pens have round ends when aliased and flat ends when antialiased, as the
platform's pens do.
"""
import math
import sys

import numpy as np


def read_pgm(path):
    with open(path, "rb") as f:
        data = f.read()
    parts = data.split(maxsplit=4)
    assert parts[0] == b"P5"
    w, h = int(parts[1]), int(parts[2])
    pix = np.frombuffer(parts[4][: w * h], dtype=np.uint8).reshape(h, w)
    return pix


def cairo_shape(shape, aa, w, h):
    import cairo

    surf = cairo.ImageSurface(cairo.FORMAT_A8, w, h)
    cr = cairo.Context(surf)
    cr.set_antialias(cairo.ANTIALIAS_DEFAULT if aa else cairo.ANTIALIAS_NONE)
    kind, args = shape[0], [float(v) for v in shape[1:]]
    cr.set_source_rgba(0, 0, 0, 1)
    if kind == "line":
        x1, y1, x2, y2, pw = args
        cr.set_line_width(pw)
        cr.set_line_cap(cairo.LINE_CAP_ROUND if pw > 1 else cairo.LINE_CAP_BUTT)
        cr.move_to(x1 + 0.5, y1 + 0.5)
        cr.line_to(x2 + 0.5, y2 + 0.5)
        cr.stroke()
    elif kind in ("rect", "ellipse", "arc"):
        x1, y1, x2, y2, pw = args[:5]
        # The outline runs through the centres of the outermost pixels.
        l, t, r, b = x1 + 0.5, y1 + 0.5, x2 + 0.5, y2 + 0.5
        cr.set_line_width(pw)
        cr.set_line_join(cairo.LINE_JOIN_MITER)
        cr.set_line_cap(cairo.LINE_CAP_BUTT if aa else cairo.LINE_CAP_ROUND)
        if kind == "rect":
            cr.rectangle(l, t, r - l, b - t)
        else:
            cr.save()
            cr.translate((l + r) / 2, (t + b) / 2)
            cr.scale(max((r - l) / 2, 1e-9), max((b - t) / 2, 1e-9))
            if kind == "ellipse":
                cr.arc(0, 0, 1, 0, 2 * math.pi)
            else:
                # The arc runs between the radials through its start and end
                # points, which the object places (truncated) on its box:
                # (x1 + trunc(rx + cos(a) rx), y1 + trunc(ry + sin(a) ry)).
                # Counter-clockwise on screen is cairo's negative direction.
                rx, ry = (x2 - x1) / 2, (y2 - y1) / 2
                cx, cy = (x1 + x2 + 1) / 2, (y1 + y2 + 1) / 2
                ax, ay = (x2 + 1 - x1) / 2, (y2 + 1 - y1) / 2

                def radial(a):
                    px = x1 + math.trunc(rx + math.cos(a) * rx)
                    py = y1 + math.trunc(ry + math.sin(a) * ry)
                    return math.atan2((py - cy) / ay, (px - cx) / ax)

                cr.arc_negative(0, 0, 1, radial(args[5]), radial(args[6]))
            cr.restore()
        if kind != "arc" and args[5]:
            cr.fill_preserve()
        cr.stroke()
    elif kind == "poly":
        pw, closed = args[0], args[1]
        pts = args[2:]
        cr.set_line_width(pw)
        cr.set_line_join(cairo.LINE_JOIN_ROUND)
        cr.set_line_cap(cairo.LINE_CAP_BUTT if aa else cairo.LINE_CAP_ROUND)
        cr.move_to(pts[0] + 0.5, pts[1] + 0.5)
        for i in range(2, len(pts), 2):
            cr.line_to(pts[i] + 0.5, pts[i + 1] + 0.5)
        if closed:
            cr.close_path()
            cr.set_fill_rule(cairo.FILL_RULE_EVEN_ODD)
            cr.fill_preserve()
        cr.stroke()
    else:
        raise SystemExit("unknown shape " + kind)
    surf.flush()
    stride = surf.get_stride()
    buf = np.frombuffer(surf.get_data(), dtype=np.uint8).reshape(h, stride)[:, :w]
    return buf.astype(np.float64) / 255.0


def hausdorff(a, b):
    from scipy.ndimage import distance_transform_edt

    if not a.any() and not b.any():
        return 0.0
    if not a.any() or not b.any():
        return float("inf")
    da = distance_transform_edt(~a)  # distance to the nearest pixel of a
    db = distance_transform_edt(~b)
    return float(max(da[b].max(), db[a].max()))


def coverage(argv):
    shape = argv[0].split()
    aa = argv[1] == "1"
    ours = 1.0 - read_pgm(argv[2]).astype(np.float64) / 255.0
    h, w = ours.shape
    ref = cairo_shape(shape, aa, w, h)
    union = np.maximum(ours, ref).sum()
    iou = np.minimum(ours, ref).sum() / union if union > 0 else 1.0
    d = hausdorff(ours >= 0.5, ref >= 0.5)
    print("iou %.6f hausdorff %.6f" % (iou, d))


def blur(argv):
    from scipy.ndimage import correlate1d

    r = float(argv[0])
    w, h = int(argv[2]), int(argv[3])
    plane = np.fromfile(argv[1], dtype=np.uint8).reshape(h, w).astype(np.int64)
    k = np.arange(-100, 101, dtype=np.float64)
    wt = np.exp(-((k / r) ** 2) / 2)
    iw = np.round(wt * 65536.0 / wt.sum()).astype(np.int64)  # ties to even
    nz = [abs(int(v)) for v in k if iw[int(v) + 100] != 0 or iw[100 - int(v)] != 0]
    last = max(max(nz), 1)
    kern = iw[100 - last : 100 + last + 1]
    rows = correlate1d(plane, kern, axis=1, mode="nearest")
    rows = np.clip((rows + 32768) >> 16, 0, 255)
    cols = correlate1d(rows, kern, axis=0, mode="nearest")
    out = np.clip((cols + 32768) >> 16, 0, 255).astype(np.uint8)
    out.tofile(argv[4])


if __name__ == "__main__":
    if sys.argv[1] == "coverage":
        coverage(sys.argv[2:])
    elif sys.argv[1] == "blur":
        blur(sys.argv[2:])
    else:
        raise SystemExit(__doc__)
