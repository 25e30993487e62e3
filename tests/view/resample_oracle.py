#!/usr/bin/env python3
"""Reference resampling for the view's filter tests, in floating point.

  resample_oracle.py IN.raw W H C CASES.txt OUT.raw [premultiplied]

IN.raw holds H rows of W pixels of C bytes (channels filtered alike). With
"premultiplied" the pixels are b, g, r, a: the colours are multiplied by
alpha before filtering and divided by the filtered alpha after it (0 where
it rounds to 0).
Each line of CASES.txt is one case:

  FILTER SX SY SW SH DW DH OX OY OW OH CL CT CR CB

the source rectangle (SX, SY, SW, SH) shown on a DW x DH destination, of
which the window (OX, OY, OW, OH) is wanted; source pixels outside the clamp
rectangle [CL, CR) x [CT, CB) repeat its edge. The windows of all cases are
written one after the other to OUT.raw (OW * OH * C bytes each).

Destination pixel i is centred on source position SX + (i + 0.5) * SW / DW
(pixel k spans [k, k + 1)). When reducing, a kernel is stretched by the
reduction factor and its weights renormalised; "fastlinear" never stretches.
Each axis is a dense matrix of weights, the picture is filtered as
rows @ image @ columns^T in float64, rounded to nearest and clipped.
"""
import sys

import numpy as np


def cubic(b, c):
    # Mitchell-Netravali family written as two polynomials in |x|.
    p = np.array([6 - 2 * b, 0, -18 + 12 * b + 6 * c, 12 - 9 * b - 6 * c]) / 6
    q = np.array([8 * b + 24 * c, -12 * b - 48 * c, 6 * b + 30 * c, -b - 6 * c]) / 6

    def k(x):
        a = np.abs(x)
        near = np.polynomial.polynomial.polyval(a, p)
        far = np.polynomial.polynomial.polyval(a, q)
        return np.where(a < 1, near, np.where(a < 2, far, 0.0))

    return k


def triangle(x):
    return np.clip(1 - np.abs(x), 0, None)


def hermite(x):
    a = np.abs(x)
    return np.where(a < 1, 1 - a * a * (3 - 2 * a), 0.0)


def bell(x):
    a = np.abs(x)
    return np.where(a < 0.5, 0.75 - a * a, np.where(a < 1.5, 0.5 * (1.5 - a) ** 2, 0.0))


def lanczos3(x):
    return np.where(np.abs(x) < 3, np.sinc(x) * np.sinc(x / 3), 0.0)


FILTERS = {
    "triangle": (triangle, 1.0),
    "hermite": (hermite, 1.0),
    "bell": (bell, 1.5),
    "bspline": (cubic(1.0, 0.0), 2.0),
    "lanczos3": (lanczos3, 3.0),
    "mitchell": (cubic(1 / 3, 1 / 3), 2.0),
    "bicubic": (cubic(0.0, 0.5), 2.0),
    "fastlinear": (triangle, 1.0),
}


def axis(name, pos, length, dst, out0, count, lo, hi):
    kern, support = FILTERS[name]
    step = length / dst
    scale = 1.0 if name == "fastlinear" else max(1.0, step)
    m = np.zeros((count, hi - lo))
    for i in range(count):
        u = pos + (out0 + i + 0.5) * step - 0.5
        reach = int(np.ceil(support * scale)) + 1
        k = np.arange(int(np.floor(u)) - reach, int(np.floor(u)) + reach + 2)
        w = kern((k - u) / scale)
        np.add.at(m[i], np.clip(k, lo, hi - 1) - lo, w)
        m[i] /= m[i].sum()
    return m


def main(argv):
    w, h, c = int(argv[1]), int(argv[2]), int(argv[3])
    premultiplied = len(argv) > 6 and argv[6] == "premultiplied"
    img = np.fromfile(argv[0], dtype=np.uint8).reshape(h, w, c).astype(np.float64)
    out = []
    for line in open(argv[4]):
        f = line.split()
        if not f:
            continue
        name = f[0]
        sx, sy, sw, sh, dw, dh, ox, oy, ow, oh, cl, ct, cr, cb = (int(v) for v in f[1:])
        mx = axis(name, sx, sw, dw, ox, ow, cl, cr)
        my = axis(name, sy, sh, dh, oy, oh, ct, cb)
        part = img[ct:cb, cl:cr, :].copy()
        if premultiplied:
            part[:, :, :3] *= part[:, :, 3:4] / 255.0
        res = np.einsum("ij,jkc,lk->ilc", my, part, mx)
        if premultiplied:
            alpha = np.clip(np.rint(res[:, :, 3]), 0, 255)
            safe = np.where(res[:, :, 3] > 0, res[:, :, 3], 1.0)
            res[:, :, :3] = np.where((alpha > 0)[:, :, None], res[:, :, :3] * 255.0 / safe[:, :, None], 0.0)
            res[:, :, 3] = alpha
        out.append(np.clip(np.rint(res), 0, 255).astype(np.uint8))
    with open(argv[5], "wb") as f:
        for o in out:
            f.write(o.tobytes())


if __name__ == "__main__":
    main(sys.argv[1:])
