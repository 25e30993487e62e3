#!/usr/bin/env python3
"""Writes PNG files of every colour type and bit depth, with and without
tRNS and Adam7, encoded here byte by byte (zlib and struct only), and next to
each the pixels a reader must give: <name>.rgba holds 8-bit RGBA, 16-bit
samples reduced to their high byte.

Also writes a few damaged files: extra compressed data after the image,
a short palette, a huge size over a tiny body, a truncated file.

Usage: png_fixtures.py OUTDIR   (prints one line per image: name w h)
"""
import random
import struct
import sys
import zlib

W, H = 13, 7
ADAM7 = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]
CHANNELS = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def pack_row(samples, depth):
    if depth == 8:
        return bytes(samples)
    if depth == 16:
        return b"".join(struct.pack(">H", s) for s in samples)
    out, acc, nbits = bytearray(), 0, 0
    for s in samples:
        acc = (acc << depth) | s
        nbits += depth
        if nbits == 8:
            out.append(acc)
            acc, nbits = 0, 0
    if nbits:
        out.append(acc << (8 - nbits))
    return bytes(out)


def raw_data(pixels, ctype, depth, interlaced):
    """pixels[y][x] is a tuple of samples."""
    def rows(xs, ys):
        data = bytearray()
        for y in ys:
            samples = [s for x in xs for s in pixels[y][x]]
            data += b"\0" + pack_row(samples, depth)
        return data
    if not interlaced:
        return bytes(rows(range(W), range(H)))
    data = bytearray()
    for x0, y0, dx, dy in ADAM7:
        xs, ys = list(range(x0, W, dx)), list(range(y0, H, dy))
        if xs and ys:
            data += rows(xs, ys)
    return bytes(data)


def png_bytes(pixels, ctype, depth, interlaced, palette=None, trns=None, extra=b"", idat=None):
    out = b"\x89PNG\r\n\x1a\n"
    out += chunk(b"IHDR", struct.pack(">IIBBBBB", W, H, depth, ctype, 0, 0, 1 if interlaced else 0))
    if palette is not None:
        out += chunk(b"PLTE", b"".join(bytes(c) for c in palette))
    if trns is not None:
        out += chunk(b"tRNS", trns)
    if idat is None:
        idat = zlib.compress(raw_data(pixels, ctype, depth, interlaced) + extra)
    out += chunk(b"IDAT", idat)
    out += chunk(b"IEND", b"")
    return out


def to8(v, depth):
    if depth == 16:
        return v >> 8
    return v * 255 // ((1 << depth) - 1)


def expected(pixels, ctype, depth, palette, trns_key, trns_alpha):
    out = bytearray()
    for y in range(H):
        for x in range(W):
            p = pixels[y][x]
            if ctype == 3:
                r, g, b = palette[p[0]] if p[0] < len(palette) else (0, 0, 0)
                a = trns_alpha[p[0]] if trns_alpha and p[0] < len(trns_alpha) else 255
            elif ctype == 0:
                r = g = b = to8(p[0], depth)
                a = 0 if trns_key is not None and p[0] == trns_key[0] else 255
            elif ctype == 4:
                r = g = b = to8(p[0], depth)
                a = to8(p[1], depth)
            elif ctype == 2:
                r, g, b = (to8(s, depth) for s in p)
                a = 0 if trns_key is not None and tuple(p) == tuple(trns_key) else 255
            else:
                r, g, b, a = (to8(s, depth) for s in p)
            out += bytes((r, g, b, a))
    return bytes(out)


def main():
    outdir = sys.argv[1]
    rnd = random.Random(1234)
    cases = []
    for ctype, depths in ((0, (1, 2, 4, 8, 16)), (2, (8, 16)), (3, (1, 2, 4, 8)), (4, (8, 16)), (6, (8, 16))):
        for depth in depths:
            for interlaced in (False, True):
                for with_trns in ((False, True) if ctype in (0, 2, 3) else (False,)):
                    cases.append((ctype, depth, interlaced, with_trns))
    for ctype, depth, interlaced, with_trns in cases:
        maxv = (1 << depth) - 1
        palette = trns = trns_key = trns_alpha = None
        if ctype == 3:
            palette = [(rnd.randrange(256), rnd.randrange(256), rnd.randrange(256)) for _ in range(1 << depth)]
        pixels = [[tuple(rnd.randint(0, maxv) for _ in range(CHANNELS[ctype])) for _ in range(W)] for _ in range(H)]
        if with_trns:
            if ctype == 3:
                trns_alpha = [rnd.randrange(256) for _ in range(max(1, (1 << depth) // 2))]
                trns_alpha[0] = 0
                trns = bytes(trns_alpha)
            else:
                trns_key = pixels[1][2]
                pixels[3][4] = trns_key
                trns = b"".join(struct.pack(">H", s) for s in trns_key)
        name = "t%d_d%d%s%s" % (ctype, depth, "_i" if interlaced else "", "_trns" if with_trns else "")
        with open("%s/%s.png" % (outdir, name), "wb") as f:
            f.write(png_bytes(pixels, ctype, depth, interlaced, palette, trns))
        with open("%s/%s.rgba" % (outdir, name), "wb") as f:
            f.write(expected(pixels, ctype, depth, palette, trns_key, trns_alpha))
        print(name, W, H)

    # Damaged files.
    pixels = [[(rnd.randrange(256), rnd.randrange(256), rnd.randrange(256)) for _ in range(W)] for _ in range(H)]
    with open(outdir + "/extra_data.png", "wb") as f:
        f.write(png_bytes(pixels, 2, 8, False, extra=b"\x07" * 40))
    with open(outdir + "/extra_data.rgba", "wb") as f:
        f.write(expected(pixels, 2, 8, None, None, None))
    short_palette = [(10, 20, 30), (40, 50, 60), (70, 80, 90)]
    ipixels = [[(rnd.randrange(6),) for _ in range(W)] for _ in range(H)]
    with open(outdir + "/short_palette.png", "wb") as f:
        f.write(png_bytes(ipixels, 3, 8, False, short_palette))
    with open(outdir + "/short_palette.rgba", "wb") as f:
        f.write(expected(ipixels, 3, 8, short_palette, None, None))
    huge = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 60000, 60000, 8, 2, 0, 0, 0))
    huge += chunk(b"IDAT", zlib.compress(b"\0" * 1000)) + chunk(b"IEND", b"")
    with open(outdir + "/huge.png", "wb") as f:
        f.write(huge)
    good = png_bytes(pixels, 2, 8, False)
    with open(outdir + "/truncated.png", "wb") as f:
        f.write(good[: len(good) - 30])


if __name__ == "__main__":
    main()
