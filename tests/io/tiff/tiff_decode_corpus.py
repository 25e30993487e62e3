#!/usr/bin/python3
"""Differential corpus of the TIFF load path.

Generates, in a temporary folder, TIFF files of every layout the decoder
claims (deterministic 97 x 61 patterns written by PIL, rewritten by tiffcp
with every compression and layout switch, ImageMagick at other depths, and a
small builder for what those tools cannot write), decodes each with
`qxtool convert` to PNG and compares the pixels with what libtiff's RGBA
interface gives for the same file (tiff_rgba_oracle). Where libtiff cannot
read a layout or reads it differently, the expected pixels are pinned from
the pattern itself, and the table says so.

Prints a table of layouts passed and failed; exits 1 when any failed.
"""
import argparse
import io
import os
import struct
import subprocess
import sys
import tempfile

import numpy as np
from PIL import Image

W, H = 97, 61
yy, xx = np.mgrid[0:H, 0:W]
R = ((xx * 5 + yy * 3) % 256).astype(np.uint8)
G = ((xx * yy + 17) % 256).astype(np.uint8)
B = (((xx ^ yy) * 3) % 256).astype(np.uint8)
A = np.clip((xx * 6 + yy * 2) - 40, 0, 255).astype(np.uint8)  # has 0 and 255
GRAY = ((xx * 2 + yy * 3) % 256).astype(np.uint8)
BITS = (((xx // 3) + (yy // 5)) % 2 == 0) | ((xx * yy) % 7 == 0)
RGB = np.dstack([R, G, B])


def run(cmd):
    return subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE)


# ---- a small TIFF builder for layouts the tools cannot write ----------------

def build_tiff(path, width, height, tags, data, bo="<", strips=None):
    """tags: {tag: (type, [values] or bytes)}; data: bytes of one strip (or
    a list of strips). Adds StripOffsets/StripByteCounts."""
    strips = strips if strips is not None else [data]
    out = bytearray(b"II*\x00" if bo == "<" else b"MM\x00*")
    out += struct.pack(bo + "I", 0)
    offsets = []
    for s in strips:
        offsets.append(len(out))
        out += s
        if len(out) % 2:
            out += b"\x00"
    tags = dict(tags)
    tags[256] = (4, [width])
    tags[257] = (4, [height])
    tags[273] = (4, offsets)
    tags[279] = (4, [len(s) for s in strips])
    sizes = {1: 1, 2: 1, 3: 2, 4: 4, 5: 8, 7: 1, 11: 4}
    fmt = {1: "B", 3: "H", 4: "I", 11: "f"}
    blobs = {}
    for tag, (typ, vals) in tags.items():
        if typ in (2, 7, 1) and isinstance(vals, (bytes, bytearray)):
            b = bytes(vals)
            count = len(b)
        elif typ == 5:
            b = b"".join(struct.pack(bo + "II", n, d) for n, d in vals)
            count = len(vals)
        else:
            b = struct.pack(bo + fmt[typ] * len(vals), *vals)
            count = len(vals)
        blobs[tag] = (typ, count, b)
    ifd_pos = len(out)
    entries = sorted(blobs.items())
    ifd_size = 2 + 12 * len(entries) + 4
    extra = bytearray()
    ifd = bytearray(struct.pack(bo + "H", len(entries)))
    for tag, (typ, count, b) in entries:
        if len(b) <= 4:
            val = b + b"\x00" * (4 - len(b))
        else:
            pos = ifd_pos + ifd_size + len(extra)
            extra += b
            if len(extra) % 2:
                extra += b"\x00"
            val = struct.pack(bo + "I", pos)
        ifd += struct.pack(bo + "HHI", tag, typ, count) + val
    ifd += struct.pack(bo + "I", 0)
    out += ifd + extra
    out[4:8] = struct.pack(bo + "I", ifd_pos)
    with open(path, "wb") as f:
        f.write(out)


def base_tags(bps, spp, photometric, extra=None):
    t = {258: (3, [bps] * spp), 259: (3, [1]), 262: (3, [photometric]), 277: (3, [spp]), 278: (4, [H])}
    if extra:
        t.update(extra)
    return t


def pack_bits(values, bps):
    """Rows of values packed MSB-first at bps bits, each row padded to a byte."""
    out = bytearray()
    for row in values:
        acc, n = 0, 0
        for v in row:
            acc = (acc << bps) | int(v)
            n += bps
            while n >= 8:
                n -= 8
                out.append((acc >> n) & 0xFF)
        if n:
            out.append((acc << (8 - n)) & 0xFF)
    return bytes(out)


def ycbcr_of(rgb):
    r, g, b = [rgb[..., i].astype(np.float64) for i in range(3)]
    y = 0.299 * r + 0.587 * g + 0.114 * b
    cb = (b - y) / 1.772 + 128
    cr = (r - y) / 1.402 + 128
    return [np.clip(np.rint(c), 0, 255).astype(np.uint8) for c in (y, cb, cr)]


def build_ycbcr(path, hs, vs):
    y, cb, cr = ycbcr_of(RGB)
    data = bytearray()
    for by in range(0, H, vs):
        for bx in range(0, W, hs):
            for j in range(vs):
                for i in range(hs):
                    data.append(y[min(by + j, H - 1), min(bx + i, W - 1)])
            blk = (slice(by, by + vs), slice(bx, bx + hs))
            data.append(int(round(cb[blk].mean())))
            data.append(int(round(cr[blk].mean())))
    build_tiff(path, W, H, base_tags(8, 3, 6, {530: (3, [hs, vs]), 278: (4, [H])}), bytes(data))


def lab_of(rgb):
    c = rgb.astype(np.float64) / 255
    c = np.where(c <= 0.04045, c / 12.92, ((c + 0.055) / 1.055) ** 2.4)
    m = np.array([[0.4124, 0.3576, 0.1805], [0.2126, 0.7152, 0.0722], [0.0193, 0.1192, 0.9505]])
    xyz = c @ m.T / np.array([0.95047, 1.0, 1.08883])
    f = np.where(xyz > 0.008856, np.cbrt(xyz), 7.787 * xyz + 16 / 116)
    L = 116 * f[..., 1] - 16
    a = 500 * (f[..., 0] - f[..., 1])
    b = 200 * (f[..., 1] - f[..., 2])
    return np.dstack([np.clip(np.rint(L * 255 / 100), 0, 255).astype(np.uint8),
                      np.clip(np.rint(a), -128, 127).astype(np.int8).view(np.uint8),
                      np.clip(np.rint(b), -128, 127).astype(np.int8).view(np.uint8)])


def lab_to_rgb(lab):
    """Lab bytes to sRGB (D65 white), in floating point, truncated."""
    L = lab[..., 0].astype(np.float64) * 100 / 255
    a = lab[..., 1].view(np.int8).astype(np.float64)
    b = lab[..., 2].view(np.int8).astype(np.float64)
    fy = (L + 16) / 116
    inv = lambda f: np.where(f ** 3 > 0.008856, f ** 3, (f - 16 / 116) / 7.787)
    xyz = np.stack([inv(fy + a / 500) * 0.95047, inv(fy), inv(fy - b / 200) * 1.08883], -1)
    m = np.array([[3.2406, -1.5372, -0.4986], [-0.9689, 1.8758, 0.0415], [0.0557, -0.2040, 1.0570]])
    lin = xyz @ m.T
    s = np.where(lin <= 0.0031308, 12.92 * lin, 1.055 * np.clip(lin, 0, None) ** (1 / 2.4) - 0.055) * 255
    return np.clip(s, 0, 255).astype(np.uint8)


def builder_files(d):
    """(name, path, expectation) for the layouts only the builder writes.
    expectation: None = compare with libtiff; else (rgb, alpha or None, tol, note)."""
    out = []
    p = os.path.join(d, "b_ycbcr21.tif")
    build_ycbcr(p, 2, 1)
    out.append(("YCbCr 2x1", p, None, 2))
    p = os.path.join(d, "b_ycbcr22.tif")
    build_ycbcr(p, 2, 2)
    out.append(("YCbCr 2x2", p, None, 2))
    # 12-bit gray: libtiff's RGBA interface refuses 12-bit samples.
    v12 = (GRAY.astype(np.uint16) << 4) | (xx % 16).astype(np.uint16)
    p = os.path.join(d, "b_gray12.tif")
    build_tiff(p, W, H, base_tags(12, 1, 1), pack_bits(v12, 12))
    g = (v12 >> 4).astype(np.uint8)
    out.append(("gray 12-bit", p, (np.dstack([g, g, g]), None, 0, "pinned: libtiff RGBA refuses 12-bit"), 0))
    # Signed 16-bit gray: libtiff maps the raw bits as if unsigned.
    s16 = (GRAY.astype(np.int32) * 256 - 32768 + xx).astype(np.int16)
    p = os.path.join(d, "b_gray_s16.tif")
    build_tiff(p, W, H, base_tags(16, 1, 1, {339: (3, [2])}), s16.astype("<i2").tobytes())
    g = ((s16.astype(np.int32) + 32768) >> 8).astype(np.uint8)
    out.append(("gray signed 16", p, (np.dstack([g, g, g]), None, 0, "pinned: libtiff reads the bits unsigned"), 0))
    # 5-5-5 RGB in one 16-bit sample.
    r5, g5, b5 = (R >> 3).astype(np.uint16), (G >> 3).astype(np.uint16), (B >> 3).astype(np.uint16)
    p = os.path.join(d, "b_rgb555.tif")
    build_tiff(p, W, H, base_tags(16, 1, 2), ((r5 << 10) | (g5 << 5) | b5).astype("<u2").tobytes())
    sc = lambda c: ((c << 3) | (c >> 2)).astype(np.uint8)
    out.append(("RGB 5-5-5", p, (np.dstack([sc(r5), sc(g5), sc(b5)]), None, 0, "pinned: libtiff has no 5-5-5"), 0))
    # Palette with an unassociated alpha sample: libtiff ignores the alpha.
    pal = (GRAY // 16).astype(np.uint8)
    cmap = [((i * 17) << 8) for i in range(16)] + [0] * 240
    cmap = cmap + [(((15 - i) * 17) << 8) for i in range(16)] + [0] * 240 + [((i * 5) << 8) for i in range(16)] + [0] * 240
    p = os.path.join(d, "b_palette_alpha.tif")
    build_tiff(p, W, H, base_tags(8, 2, 3, {320: (3, cmap), 338: (3, [2])}), np.dstack([pal, A]).tobytes())
    exp = np.dstack([pal * 17, (15 - pal) * 17, pal * 5]).astype(np.uint8)
    out.append(("palette + alpha", p, (exp, A, 0, "pinned: libtiff drops a palette page's alpha"), 0))
    # Associated (premultiplied) alpha.
    pre = (RGB.astype(np.uint32) * A[..., None] // 255).astype(np.uint8)
    p = os.path.join(d, "b_rgba_assoc.tif")
    build_tiff(p, W, H, base_tags(8, 4, 2, {338: (3, [1])}), np.dstack([pre, A]).tobytes())
    out.append(("RGBA associated", p, None, 2))
    # White-is-zero, 8-bit and 1-bit.
    p = os.path.join(d, "b_miniswhite8.tif")
    build_tiff(p, W, H, base_tags(8, 1, 0), GRAY.tobytes())
    out.append(("gray 8 white-is-zero", p, None, 0))
    p = os.path.join(d, "b_miniswhite1.tif")
    build_tiff(p, W, H, base_tags(1, 1, 0), pack_bits(BITS.astype(np.uint8), 1))
    out.append(("bilevel white-is-zero", p, None, 0))
    # Big-endian 16-bit RGB (tiffcp keeps samples in host order).
    rgb16 = (RGB.astype(np.uint16) * 257 + xx.astype(np.uint16)[..., None]).astype(">u2")
    p = os.path.join(d, "b_rgb16_be.tif")
    build_tiff(p, W, H, base_tags(16, 3, 2), rgb16.tobytes(), bo=">")
    out.append(("RGB 16 big-endian", p, None, 1))
    # CMYK with an alpha sample: libtiff ignores it.
    cmyk = np.dstack([R, G, B, GRAY // 2])
    p = os.path.join(d, "b_cmyk_alpha.tif")
    build_tiff(p, W, H, base_tags(8, 5, 5, {338: (3, [2])}), np.dstack([cmyk, A]).tobytes())
    k = 255 - cmyk[..., 3].astype(np.uint32)
    exp = np.dstack([(255 - cmyk[..., i].astype(np.uint32)) * k // 255 for i in range(3)]).astype(np.uint8)
    out.append(("CMYK + alpha", p, (exp, A, 0, "pinned: libtiff drops a CMYK page's alpha"), 0))
    # 32-bit float gray.
    f = (GRAY.astype(np.float32) / 255.0 * 1.2 - 0.1).astype(np.float32)
    p = os.path.join(d, "b_gray_float.tif")
    build_tiff(p, W, H, base_tags(32, 1, 1, {339: (3, [3])}), f.astype("<f4").tobytes())
    g = (np.clip(f, 0, 1) * 255).astype(np.uint8)
    out.append(("gray float 32", p, (np.dstack([g, g, g]), None, 1, "pinned: libtiff RGBA refuses floats"), 1))
    # CIE L*a*b*.
    p = os.path.join(d, "b_cielab.tif")
    lab = lab_of(RGB)
    build_tiff(p, W, H, base_tags(8, 3, 8), lab.tobytes())
    out.append(("CIE L*a*b*", p, (lab_to_rgb(lab), None, 1,
                                  "pinned: Lab to sRGB (D65) in floating point; libtiff uses a D50 display model"), 1))
    # 2-bit gray written by hand (ImageMagick below covers 2/4 too).
    p = os.path.join(d, "b_gray2.tif")
    build_tiff(p, W, H, base_tags(2, 1, 1), pack_bits(GRAY >> 6, 2))
    out.append(("gray 2-bit", p, None, 0))
    # Old-style JPEG: the whole interchange stream at JPEGInterchangeFormat.
    # Its YCbCr is the page's (chroma widened by repetition, the page's
    # conversion), as libtiff shows it, not as a JPEG viewer would.
    buf = io.BytesIO()
    Image.fromarray(RGB).save(buf, "JPEG", quality=90)
    jpg = buf.getvalue()
    p = os.path.join(d, "b_oldjpeg.tif")
    build_oldjpeg(p, jpg)
    out.append(("old-style JPEG", p, None, 1))
    return out


def build_oldjpeg(path, jpg):
    # JPEGInterchangeFormat and the strip both point at the stream.
    tags = base_tags(8, 3, 6, {259: (3, [6]), 512: (3, [1]), 513: (4, [8]), 514: (4, [len(jpg)]),
                               530: (3, [2, 2])})
    build_tiff(path, W, H, tags, jpg)
    # build_tiff puts the strip right after the header, at offset 8.


# ---- the corpus of the tools -------------------------------------------------

def tool_files(d):
    out = []
    bases = {}

    def save(name, img, **kw):
        p = os.path.join(d, name + ".tif")
        img.save(p, **kw)
        bases[name] = p
        return p

    save("rgb", Image.fromarray(RGB))
    save("rgba", Image.fromarray(np.dstack([RGB, A]), "RGBA"))
    save("gray", Image.fromarray(GRAY))
    save("gray16", Image.fromarray((GRAY.astype(np.uint16) * 257 + xx.astype(np.uint16)).astype(np.uint16), "I;16"))
    save("graya", Image.fromarray(np.dstack([GRAY, A]), "LA"))
    save("bilevel", Image.fromarray(BITS).convert("1"))
    pal = Image.fromarray((GRAY // 4).astype(np.uint8), "P")
    pal.putpalette(sum(([i * 4, 255 - i * 4, (i * 37) % 256] for i in range(64)), []) + [0] * 576)
    save("palette", pal)
    save("cmyk", Image.fromarray(np.dstack([R, G, B, GRAY // 2]), "CMYK"))
    for name, p in list(bases.items()):
        out.append((name + " (PIL)", p, None, 0))

    def cp(src, tag, args, tol=0):
        # libtiff rounds 16-bit samples to 8 bits; we take the high byte.
        tol = max(tol, 1 if "16" in src else 0)
        p = os.path.join(d, "%s_%s.tif" % (src, tag))
        r = run(["tiffcp"] + args + [bases[src], p])
        if r.returncode == 0:
            out.append(("%s %s" % (src, " ".join(args)), p, None, tol))
        else:
            out.append(("%s %s" % (src, " ".join(args)), None, "tiffcp failed: " + r.stderr.decode()[:60], tol))

    lossless = ["none", "lzw", "lzw:2", "zip", "zip:2", "packbits"]
    for src in ["rgb", "rgba", "gray", "gray16", "graya", "palette", "cmyk", "bilevel"]:
        for c in lossless:
            if src in ("bilevel", "palette") and c.endswith(":2"):
                continue
            cp(src, c.replace(":", "p"), ["-c", c])
    for c in ["g3", "g3:2d", "g4"]:
        cp("bilevel", c.replace(":", ""), ["-c", c])
    cp("bilevel", "g4_lsb", ["-c", "g4", "-f", "lsb2msb"])
    cp("bilevel", "g3_r7", ["-c", "g3:2d", "-r", "7"])
    cp("gray", "jpeg", ["-c", "jpeg"], 1)
    for src in ["rgb", "gray"]:
        cp(src, "jpeg_tiles", ["-c", "jpeg", "-t", "-w", "16", "-l", "16"], 1)
        cp(src, "jpeg_r16", ["-c", "jpeg", "-r", "16"], 1)
    cp("rgb", "jpeg_rgb", ["-c", "jpeg:r", "-r", "16"], 1)
    for rps in ["1", "7", "16", "1000"]:
        cp("rgb", "r" + rps, ["-c", "lzw:2", "-r", rps])
        cp("gray16", "r" + rps, ["-c", "zip:2", "-r", rps])
    for src in ["rgb", "rgba", "palette", "bilevel"]:
        cp(src, "tiles", ["-c", "zip:2" if src not in ("palette", "bilevel") else "zip", "-t", "-w", "16", "-l", "16"])
        cp(src, "tiles_none", ["-c", "none", "-t", "-w", "16", "-l", "16"])
    # libtiff misplaces the right edge of 16-bit gray tiles: the tiles are
    # compared with libtiff's reading of the same pixels in strips.
    for c in ["none", "zip:2"]:
        p = os.path.join(d, "gray16_tiles_%s.tif" % c.replace(":", "p"))
        r = run(["tiffcp", "-c", c, "-t", "-w", "16", "-l", "16", bases["gray16"], p])
        out.append(("gray16 -c %s -t -w 16 -l 16" % c, p if r.returncode == 0 else None,
                    ("strips", bases["gray16"], "pinned: libtiff's reading of the strip version"), 1))
    for src in ["rgb", "rgba", "cmyk", "graya"]:
        cp(src, "planar", ["-c", "none", "-p", "separate"])
        cp(src, "planar_lzw2", ["-c", "lzw:2", "-p", "separate"])
    for src in ["rgb", "gray16", "bilevel"]:
        cp(src, "be", ["-c", "lzw", "-B"])
        cp(src, "le", ["-c", "packbits", "-L"])
        cp(src, "big", ["-c", "zip", "-8"])
    cp("rgb", "lsb", ["-c", "lzw", "-f", "lsb2msb"])
    cp("gray", "lsb_none", ["-c", "none", "-f", "lsb2msb"])

    # ImageMagick at other depths.
    for depth in ["2", "4"]:
        p = os.path.join(d, "im_gray%s.tif" % depth)
        r = run(["convert", bases["gray"], "-depth", depth, "-compress", "none", p])
        out.append(("gray %s-bit (ImageMagick)" % depth, p if r.returncode == 0 else None, None, 0))
        p = os.path.join(d, "im_gray%s_lzw.tif" % depth)
        r = run(["convert", bases["gray"], "-depth", depth, "-compress", "lzw", p])
        out.append(("gray %s-bit LZW (ImageMagick)" % depth, p if r.returncode == 0 else None, None, 0))
    p = os.path.join(d, "im_pal4.tif")
    r = run(["convert", bases["rgb"], "-colors", "16", "-type", "Palette", "-depth", "4", "-compress", "none", p])
    out.append(("palette 4-bit (ImageMagick)", p if r.returncode == 0 else None, None, 0))
    p = os.path.join(d, "im_rgb16.tif")
    r = run(["convert", bases["rgb"], "-depth", "16", "-compress", "zip", p])
    out.append(("RGB 16-bit (ImageMagick)", p if r.returncode == 0 else None, None, 0))
    p = os.path.join(d, "im_rgba16.tif")
    r = run(["convert", bases["rgba"], "-depth", "16", "-compress", "lzw", p])
    out.append(("RGBA 16-bit (ImageMagick)", p if r.returncode == 0 else None, None, 1))

    # PIL's own deflate and CCITT.
    p = os.path.join(d, "pil_deflate.tif")
    Image.fromarray(RGB).save(p, compression="tiff_adobe_deflate")
    out.append(("RGB deflate (PIL)", p, None, 0))
    for c in ["group3", "group4"]:
        p = os.path.join(d, "pil_%s.tif" % c)
        Image.fromarray(BITS).convert("1").save(p, compression=c)
        out.append(("bilevel %s (PIL)" % c, p, None, 0))
    return out


# ---- decoding and comparing ------------------------------------------------------

def ours(qxtool, path, d):
    png = os.path.join(d, os.path.basename(path) + ".png")
    r = run([qxtool, "convert", path, png])
    if r.returncode != 0:
        return None, None, "qxtool exit %d: %s" % (r.returncode, r.stderr.decode().strip()[:80])
    im = Image.open(png)
    im.load()
    alpha = np.asarray(im.getchannel("A")) if im.mode in ("RGBA", "LA") else None
    if im.mode.startswith("I"):
        # 16-bit gray: PIL's own conversion clips instead of scaling
        g = (np.asarray(im).astype(np.int32) >> 8)
        return np.dstack([g, g, g]), alpha, None
    return np.asarray(im.convert("RGB")).astype(np.int32), alpha, None


def oracle(exe, path, d):
    raw = os.path.join(d, os.path.basename(path) + ".rgba")
    r = run([exe, path, raw])
    if r.returncode != 0:
        return None
    with open(raw, "rb") as f:
        head = f.readline().split()
        w, h = int(head[0]), int(head[1])
        px = np.frombuffer(f.read(), np.uint8).reshape(h, w, 4)
    return px


def compare(name, path, expect, tol, qxtool, exe, d):
    if path is None:
        return False, "file not made" + (": " + expect if isinstance(expect, str) else ""), "-"
    rgb, alpha, err = ours(qxtool, path, d)
    if err:
        return False, err, "-"
    if isinstance(expect, tuple) and isinstance(expect[0], str) and expect[0] == "strips":
        ref = oracle(exe, expect[1], d)
        if ref is None:
            return False, "libtiff could not read the strip version", expect[2]
        diff = int(np.abs(rgb - ref[..., :3].astype(np.int32)).max())
        return diff <= tol, "max diff %d (tol %d)" % (diff, tol), expect[2]
    if expect is not None:
        exp_rgb, exp_a, tol, note = expect
        diff = int(np.abs(rgb - exp_rgb.astype(np.int32)).max()) if rgb.shape == exp_rgb.shape else 999
        if exp_a is not None:
            if alpha is None:
                return False, "no alpha channel", note
            diff = max(diff, int(np.abs(alpha.astype(np.int32) - exp_a.astype(np.int32)).max()))
        return diff <= tol, "max diff %d (tol %d)" % (diff, tol), note
    ref = oracle(exe, path, d)
    if ref is None:
        return False, "libtiff could not read it", "libtiff"
    if ref.shape[:2] != rgb.shape[:2]:
        return False, "size %s vs libtiff %s" % (rgb.shape[:2], ref.shape[:2]), "libtiff"
    ref_rgb = ref[..., :3].astype(np.int32)
    ref_a = ref[..., 3].astype(np.int32)
    # libtiff premultiplies colour pages but answers gray + alpha straight.
    straight = name.startswith("graya") and "separate" not in name
    if (alpha is not None or (ref_a != 255).any()) and not straight:
        a = alpha.astype(np.int32) if alpha is not None else np.full(ref_a.shape, 255)
        # libtiff answers premultiplied colours.
        mine = (rgb * a[..., None] + 127) // 255
        diff = max(int(np.abs(mine - ref_rgb).max()), int(np.abs(a - ref_a).max()))
    else:
        diff = int(np.abs(rgb - ref_rgb).max())
        if alpha is not None or (ref_a != 255).any():
            a = alpha.astype(np.int32) if alpha is not None else np.full(ref_a.shape, 255)
            diff = max(diff, int(np.abs(a - ref_a).max()))
    return diff <= tol, "max diff %d (tol %d)" % (diff, tol), "libtiff"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--qxtool", required=True)
    ap.add_argument("--oracle", required=True)
    ap.add_argument("--keep", help="write the corpus here and keep it")
    args = ap.parse_args()
    with tempfile.TemporaryDirectory(prefix="qx_tiffcorpus_") as tmp:
        d = args.keep or tmp
        os.makedirs(d, exist_ok=True)
        cases = [(n, p, e if isinstance(e, tuple) else None, t) for (n, p, e, t) in tool_files(d)]
        cases += builder_files(d)
        rows, failed = [], 0
        for name, path, expect, tol in cases:
            ok, what, against = compare(name, path, expect, tol, args.qxtool, args.oracle, d)
            failed += 0 if ok else 1
            rows.append(("PASS" if ok else "FAIL", name, against, what))
        width = max(len(r[1]) for r in rows)
        print("%-4s  %-*s  %-8s  %s" % ("", width, "layout", "against", "result"))
        for st, name, against, what in rows:
            print("%-4s  %-*s  %-8s  %s" % (st, width, name, against.split(":")[0], what))
        pinned = sorted({r[2] for r in rows if r[2].startswith("pinned")})
        for p in pinned:
            print("  " + p)
        print("%d passed, %d failed" % (len(rows) - failed, failed))
        return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
