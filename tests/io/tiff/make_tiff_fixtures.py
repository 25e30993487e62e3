#!/usr/bin/env python3
"""Writes the TIFF files the io tests read, into the folder given as argument.

Files come from the peers the tests compare against: PIL, the libtiff tools
(tiffcp) and ImageMagick (convert), plus a few laid out by hand here where no
tool writes the structure (SubIFDs, Exif/GPS/Interop directories, old-style
JPEG tags). Nothing here is committed output: the tests run this at run time.
"""
import os
import struct
import subprocess
import sys

from PIL import Image


def run(*cmd):
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)


def pattern_rgb(w, h, seed=0):
    im = Image.new("RGB", (w, h))
    im.putdata([((x * 7 + seed) % 256, (y * 13 + seed) % 256, (x * y + seed) % 256)
                for y in range(h) for x in range(w)])
    return im


def pattern_gray(w, h):
    im = Image.new("L", (w, h))
    im.putdata([(x * 5 + y * 3) % 256 for y in range(h) for x in range(w)])
    return im


# ---------------------------------------------------------------- by hand

TYPES = {1: "B", 2: "s", 3: "H", 4: "I", 5: "II", 6: "b", 7: "s", 8: "h", 9: "i",
         10: "ii", 11: "f", 12: "d", 13: "I"}


class Writer:
    """A tiny classic TIFF writer: values and sub-directories are placed before
    the directory that points at them."""

    def __init__(self, endian):
        self.e = endian
        self.b = bytearray((b"II*\0" if endian == "<" else b"MM\0*") + b"\0\0\0\0")

    def align(self):
        if len(self.b) % 2:
            self.b.append(0)

    def blob(self, data):
        self.align()
        pos = len(self.b)
        self.b += data
        return pos

    def pack(self, typ, vals):
        if typ in (2, 7, 1) and isinstance(vals, (bytes, bytearray)):
            return bytes(vals), len(vals)
        fmt = TYPES[typ]
        out = b"".join(struct.pack(self.e + fmt, *(v if isinstance(v, tuple) else (v,))) for v in vals)
        return out, len(vals)

    def ifd(self, entries):
        """entries: (tag, type, values) where values are numbers, bytes, or
        ('ifd', [entries...]) / ('data', [blocks...]) to be placed first."""
        resolved = []
        for tag, typ, vals in entries:
            if isinstance(vals, tuple) and vals[0] == "ifd":
                vals = [self.ifd(sub) for sub in vals[1]]
            elif isinstance(vals, tuple) and vals[0] == "data":
                vals = [self.blob(block) for block in vals[1]]
            data, count = self.pack(typ, vals)
            resolved.append((tag, typ, count, data))
        for i, (tag, typ, count, data) in enumerate(resolved):
            if len(data) > 4:
                resolved[i] = (tag, typ, count, struct.pack(self.e + "I", self.blob(data)))
            else:
                resolved[i] = (tag, typ, count, data.ljust(4, b"\0"))
        self.align()
        pos = len(self.b)
        self.b += struct.pack(self.e + "H", len(resolved))
        for tag, typ, count, field in sorted(resolved, key=lambda r: r[0]):
            self.b += struct.pack(self.e + "HHI", tag, typ, count) + field
        self.b += b"\0\0\0\0"
        return pos

    def chain(self, pages):
        offsets = [self.ifd(p) for p in pages]
        struct.pack_into(self.e + "I", self.b, 4, offsets[0])
        for a, b in zip(offsets, offsets[1:]):
            count = struct.unpack_from(self.e + "H", self.b, a)[0]
            struct.pack_into(self.e + "I", self.b, a + 2 + 12 * count, b)
        return bytes(self.b)


def rgb_page(w, h, rows_per_strip, seed=0, extra=()):
    raw = pattern_rgb(w, h, seed).tobytes()
    stride = w * 3
    strips = [raw[y * stride:(y + rows_per_strip) * stride] for y in range(0, h, rows_per_strip)]
    page = [(256, 3, [w]), (257, 3, [h]), (258, 3, [8, 8, 8]), (259, 3, [1]), (262, 3, [2]),
            (273, 4, ("data", strips)), (277, 3, [3]), (278, 3, [rows_per_strip]),
            (279, 4, [len(s) for s in strips]), (282, 5, [(72, 1)]), (283, 5, [(72, 1)]),
            (296, 3, [2])]
    overridden = {tag for tag, _, _ in extra}
    return [e for e in page if e[0] not in overridden] + list(extra)


def exif_file(endian):
    interop = [(1, 2, b"R98\0"), (2, 7, b"0100")]
    exif = [(33434, 5, [(1, 250)]), (33437, 5, [(28, 10)]), (34855, 3, [200]),
            (36867, 2, b"2024:05:06 07:08:09\0"), (37386, 5, [(50, 1)]),
            (40965, 4, ("ifd", [interop]))]
    gps = [(0, 1, bytes([2, 3, 0, 0])), (1, 2, b"N\0"), (2, 5, [(48, 1), (51, 1), (3000, 100)]),
           (3, 2, b"E\0"), (4, 5, [(2, 1), (21, 1), (15, 1)])]
    sub = rgb_page(4, 3, 3, seed=99, extra=[(254, 4, [1])])
    page = rgb_page(9, 7, 2, extra=[(270, 2, b"hand made\0"), (305, 2, b"fixture script\0"),
                                     (271, 2, b"Maker\0"), (272, 2, b"Model X\0"),
                                     (330, 4, ("ifd", [sub])),
                                     (34665, 4, ("ifd", [exif])), (34853, 4, ("ifd", [gps]))])
    return Writer(endian).chain([page])


def old_jpeg_file():
    """Structure only: an old-style JPEG page whose single strip lies inside
    its interchange stream, plus the table offsets (519-521)."""
    w = Writer("<")
    stream = bytes([0xFF, 0xD8, 0xFF, 0xDB]) + bytes(10) + bytes([0xFF, 0xDA]) + bytes(range(20)) + bytes([0xFF, 0xD9])
    jif = w.blob(stream)
    q = w.blob(bytes(range(64)))
    huff = w.blob(bytes([1] + [0] * 15) + b"\x05")
    sos = jif + 14
    page = [(256, 3, [8]), (257, 3, [8]), (258, 3, [8, 8, 8]), (259, 3, [6]), (262, 3, [6]),
            (273, 4, [sos]), (277, 3, [3]), (278, 3, [8]), (279, 4, [len(stream) - 14]),
            (512, 3, [1]), (513, 4, [jif]), (514, 4, [len(stream)]),
            (519, 4, [q, q, q]), (520, 4, [huff, huff, huff]), (521, 4, [huff, huff, huff])]
    return w.chain([page])


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    p = lambda name: os.path.join(out, name)

    # PIL: little-endian, one strip per row group, with text and resolution tags.
    pattern_rgb(37, 23).save(p("pil_rgb.tif"), compression=None, dpi=(300, 300),
                             description="pil rgb", software="fixture script")
    pattern_gray(31, 17).save(p("pil_gray.tif"), compression=None)
    pal = pattern_gray(16, 9).convert("P")
    pal.save(p("pil_palette.tif"), compression=None)
    pattern_rgb(20, 12, 5).save(p("pil_rgb_lzw.tif"), compression="tiff_lzw")
    rgba = pattern_rgb(10, 6, 7).convert("RGBA")
    rgba.putalpha(Image.linear_gradient("L").resize((10, 6)))
    rgba.save(p("pil_rgba.tif"), compression=None)

    # libtiff tools: byte orders, BigTIFF, strips, tiles, pages, compression.
    run("tiffcp", "-c", "none", "-r", "3", p("pil_rgb.tif"), p("strips_le.tif"))
    run("tiffcp", "-B", "-c", "none", "-r", "3", p("pil_rgb.tif"), p("strips_be.tif"))
    run("tiffcp", "-8", "-c", "none", "-r", "5", p("pil_rgb.tif"), p("bigtiff_le.tif"))
    run("tiffcp", "-8", "-B", "-c", "none", "-r", "5", p("pil_rgb.tif"), p("bigtiff_be.tif"))
    run("tiffcp", "-c", "none", "-t", "-w", "16", "-l", "16", p("pil_rgb.tif"), p("tiled_le.tif"))
    run("tiffcp", "-B", "-c", "none", "-t", "-w", "16", "-l", "16", p("pil_rgb.tif"), p("tiled_be.tif"))
    run("tiffcp", "-c", "none", p("pil_rgb.tif"), p("pil_gray.tif"), p("pil_palette.tif"), p("multipage.tif"))
    run("tiffcp", "-B", "-c", "none", p("pil_rgb.tif"), p("pil_gray.tif"), p("multipage_be.tif"))
    run("tiffcp", "-c", "zip", p("pil_rgb.tif"), p("deflate.tif"))
    run("tiffcp", "-c", "packbits", "-r", "4", p("pil_gray.tif"), p("packbits.tif"))

    # ImageMagick: its own layout of the same kinds of page.
    run("convert", "-size", "29x19", "gradient:red-blue", "-depth", "8", "-compress", "none",
        p("im_rgb.tif"))
    run("convert", "-size", "29x19", "gradient:", "-colorspace", "Gray", "-depth", "8",
        "-define", "tiff:endian=msb", "-compress", "none", p("im_gray_be.tif"))

    # By hand: SubIFDs with Exif, GPS and Interop directories, both byte orders.
    with open(p("exif_le.tif"), "wb") as f:
        f.write(exif_file("<"))
    with open(p("exif_be.tif"), "wb") as f:
        f.write(exif_file(">"))
    # Pixels per centimetre, which PIL does not write.
    with open(p("res_cm.tif"), "wb") as f:
        f.write(Writer("<").chain([rgb_page(6, 4, 4, extra=[(282, 5, [(11811, 100)]), (283, 5, [(11811, 100)]),
                                                             (296, 3, [3])])]))
    with open(p("old_jpeg.tif"), "wb") as f:
        f.write(old_jpeg_file())


if __name__ == "__main__":
    main()
