#!/usr/bin/env python3
"""Independent reference for the drawn pixels of text and memo objects.

  text_oracle.py compare OURS.pgm FACE SIZE X TOP TEXT [X TOP TEXT ...]
      Draws each TEXT with cairo in FACE at an em of SIZE pixels, hinting
      off (outlines and metrics as designed), grey antialiasing, black on
      white, on a canvas of OURS's size. A TEXT is one or more lines split
      at "\\n"; its first line's cell has its top at TOP, its baseline at
      TOP + ceil(ascent), each further line one cell lower (ceil(ascent) +
      ceil(descent)), every line starting at X.
      Both images are reduced to coverage >= 50 %. Prints
        "iou V glyphs N M boxdev D"
      V: intersection over union of the two coverages; N, M: the number of
      connected ink regions (8-neighbourhood) in cairo's and in OURS; D: the
      largest difference, in pixels, between an edge of a region's box in
      cairo's drawing and the same edge of the region of OURS that overlaps
      it most.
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
    return np.frombuffer(parts[4][: w * h], dtype=np.uint8).reshape(h, w)


def cairo_text(face, size, items, w, h):
    import cairo

    surf = cairo.ImageSurface(cairo.FORMAT_A8, w, h)
    cr = cairo.Context(surf)
    opts = cairo.FontOptions()
    opts.set_hint_style(cairo.HINT_STYLE_NONE)
    opts.set_hint_metrics(cairo.HINT_METRICS_OFF)
    opts.set_antialias(cairo.ANTIALIAS_GRAY)
    cr.set_font_options(opts)
    cr.select_font_face(face, cairo.FONT_SLANT_NORMAL, cairo.FONT_WEIGHT_NORMAL)
    cr.set_font_size(size)
    ascent, descent = cr.font_extents()[0:2]
    asc = math.ceil(ascent - 1e-6)
    cell = asc + math.ceil(descent - 1e-6)
    for x, top, text in items:
        for k, line in enumerate(text.split("\n")):
            cr.move_to(x, top + k * cell + asc)
            cr.show_text(line)
    surf.flush()
    stride = surf.get_stride()
    a = np.frombuffer(surf.get_data(), dtype=np.uint8).reshape(h, stride)[:, :w]
    return a.copy()


def regions(mask):
    from scipy import ndimage

    lab, n = ndimage.label(mask, structure=np.ones((3, 3), dtype=int))
    return lab, ndimage.find_objects(lab)


def compare(argv):
    ours = read_pgm(argv[0])
    face, size = argv[1], float(argv[2])
    rest = argv[3:]
    items = [(float(rest[i]), float(rest[i + 1]), rest[i + 2]) for i in range(0, len(rest), 3)]
    h, w = ours.shape
    ref = cairo_text(face, size, items, w, h) >= 128
    mine = (255 - ours.astype(int)) >= 128
    union = np.logical_or(ref, mine).sum()
    iou = np.logical_and(ref, mine).sum() / union if union else 1.0
    ref_lab, ref_boxes = regions(ref)
    my_lab, my_boxes = regions(mine)
    dev = 0
    for i, box in enumerate(ref_boxes):
        # The region of ours overlapping this one most.
        hit = my_lab[box][ref_lab[box] == i + 1]
        hit = hit[hit > 0]
        if hit.size == 0:
            dev = max(dev, 999)
            continue
        j = np.bincount(hit).argmax() - 1
        mb = my_boxes[j]
        for a, b in ((box[0].start, mb[0].start), (box[0].stop, mb[0].stop),
                     (box[1].start, mb[1].start), (box[1].stop, mb[1].stop)):
            dev = max(dev, abs(a - b))
    print("iou %.4f glyphs %d %d boxdev %d" % (iou, len(ref_boxes), len(my_boxes), dev))


def main():
    if len(sys.argv) >= 2 and sys.argv[1] == "compare":
        compare(sys.argv[2:])
        return 0
    print(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main())
