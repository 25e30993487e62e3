#!/usr/bin/env python3
"""Writes objects streams of every version the reader must accept, from the
record table alone, with Python's struct and zlib: one object of each of the
13 kinds, every field that a version carries set to a value that differs from
what the reader uses when the field is absent.

    make_qxv_fixtures.py OUTDIR

writes OUTDIR/qxv_<version>.qxv for the versions below (48 and 88 included:
the reader must refuse them). The C++ test (objects_stream_versions_test.cpp)
knows the same values and checks, version by version, which fields come back
as written and which take the defaults.
"""
import os
import struct
import sys
import zlib

VERSIONS = [48, 49, 51, 55, 60, 61, 63, 66, 67, 73, 79, 84, 85, 87, 88]

# Kinds by ordinal.
NONE, LINE, BOX, ELLIPSE, ARC, BITMAP, TEXT, RULER, POLYLINE, ANGLE, MEMO, LINELABEL, EXTENDED = range(13)
TEXT_KINDS = (TEXT, LINELABEL, EXTENDED)

# The slot image: 2 x 2 pixels, rows top first, (r, g, b).
PIXELS = [[(10, 20, 30), (40, 50, 60)], [(70, 80, 90), (100, 110, 120)]]
ALPHA = [[255, 128], [64, 0]]  # rows top first


def i32(v):
    return struct.pack('<i', v)


def u8(v):
    return struct.pack('<B', v)


def f64(v):
    return struct.pack('<d', v)


def png_bytes():
    def chunk(kind, data):
        return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data) & 0xFFFFFFFF)
    raw = b''.join(b'\0' + bytes(c for px in row for c in px) for row in PIXELS)
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', 2, 2, 8, 2, 0, 0, 0)) +
            chunk(b'IDAT', zlib.compress(raw)) + chunk(b'IEND', b''))


def bmp_bytes():
    # 24 bits, bottom-up rows of b, g, r padded to 4 bytes.
    rows = b''
    for row in reversed(PIXELS):
        line = b''.join(bytes((b, g, r)) for (r, g, b) in row)
        rows += line + b'\0' * (-len(line) % 4)
    info = struct.pack('<IiiHHIIiiII', 40, 2, 2, 1, 24, 0, len(rows), 2835, 2835, 0, 0)
    off = 14 + len(info)
    return b'BM' + struct.pack('<IHHI', off + len(rows), 0, 0, off) + info + rows


def alpha_zlib():
    # The channel's rows, each padded to 4 bytes, bottom row first.
    rows = b''.join(bytes(row) + b'\0' * 2 for row in reversed(ALPHA))
    return zlib.compress(rows)


def user_data(i):
    # The demo's record: two length-prefixed strings, and bytes after each
    # string that must come back unchanged.
    block = bytearray((i * 7 + k) & 0xFF for k in range(512))
    t1 = b'text one %d \xe9' % i
    t2 = b'second %d' % i
    block[0] = len(t1)
    block[1:1 + len(t1)] = t1
    block[256] = len(t2)
    block[257:257 + len(t2)] = t2
    return bytes(block)


def text_block(v, wide, narrow):
    if v >= 85:
        data = wide.encode('utf-16-le')
        return i32(len(data) // 2) + data
    return i32(len(narrow)) + narrow


def font_block(v, height):
    nums = struct.pack('<iiiii', height, 0, 450, 0, 700) + bytes([1, 0, 0, 1, 2, 3, 4, 5])
    if v >= 85:
        face = 'Liberation Sans'.encode('utf-16-le')
        return u8(1) + nums + face + b'\0' * (64 - len(face))
    face = b'Arial \xe9'
    return u8(1) + nums + face + b'\0' * (32 - len(face))


def record(v, i):
    k = i
    rect = (10 + i, 20 + i, 60 + 2 * i, 70 + 3 * i)
    if k == LINE:
        rect = (90, 80, 15, 25)  # a line keeps its direction
    out = b''
    if v >= 60:
        out += i32(i)
    out += b''.join(i32(c) for c in rect)
    out += u8(k)
    if v >= 77:
        out += u8(1)
    if v >= 82:
        out += u8(3)
    if v >= 83:
        out += i32(1)
    if v >= 86:
        out += i32(1000 + i)
    if v >= 61:
        out += u8(1) + f64(4.5) + i32(5) + i32(6)
    if v >= 79:
        out += i32(77) + bytes([10, 20, 30])
    name = b'obj%d \xe9' % i
    out += i32(len(name)) + name
    out += i32(500 + i) + i32(0x112233 + i) + u8(i % 9) + i32(2 + i) + i32(0x445566 + i) + u8(i % 8) + u8(0x2F)
    if v >= 61:
        out += i32(200)
    if v >= 64:
        out += u8(1)
    if v >= 81:
        out += u8(4)
    if v >= 73:
        ud = user_data(i)
        out += i32(len(ud)) + ud
    if k == NONE:
        out += i32(0)
    if k == LINELABEL:
        out += i32(0x0A0B0C) + u8(2) + u8(0)
        if v >= 80:
            out += u8(3)
    if k in (LINE, LINELABEL):
        out += u8(1) + u8(2) + i32(11) + i32(22)
    if k == ARC:
        out += f64(0.5) + f64(2.5)
    if k == BITMAP:
        out += i32(1)
        if v >= 66:
            out += u8(1)
        if v >= 70:
            out += text_block(v, 'caption', b'caption')
    if k in TEXT_KINDS:
        if v >= 52:
            out += u8(2)
        if v >= 57:
            out += u8(1)
        out += text_block(v, 'H\u00e9llo \u21af', b'H\xe9llo \x80')
        out += font_block(v, -14)
        if v >= 63:
            out += i32(2) + f64(1.5) + f64(2.5) + f64(3.5) + f64(4.5) + i32(15)
            if v >= 87:
                out += u8(0)
        if v >= 84:
            out += u8(1)
    if k == MEMO:
        out += text_block(v, 'Memo', b'Memo')
        out += font_block(v, -12)
        if v >= 67:
            out += u8(1)
        out += b''.join(i32(r) for r in (0, 1, 1, 0))
        out += i32(2)
        for f in range(2):
            out += bytes((f * 31 + j) & 0xFF for j in range(280))
        out += u8(0) + u8(1) + i32(3) + i32(0x778899) + u8(2) + u8(3) + i32(40)
        if v >= 73:
            out += u8(1) + i32(1) + u8(1)
        if v >= 72:
            out += f64(1.25) + f64(2.5) + f64(3.75) + f64(5.0)
        if v >= 76:
            out += u8(3)
    if v >= 74:
        out += u8(0)
    if k == RULER:
        if v >= 53:
            out += u8(5) + u8(1)
        if v >= 65:
            out += font_block(v, -16)
    if k == POLYLINE and v >= 56:
        out += i32(3) + b''.join(i32(c) for c in (0, 0, 10, 5, 20, 0))
        out += b''.join(i32(c) for c in (30, 40, 50, 60))
        if v >= 59:
            out += u8(1)
    if k == ANGLE:
        if v >= 58:
            out += b''.join(i32(c) for c in (1, 2, 3, 4, 5, 6))
        if v >= 75:
            out += font_block(v, -18)
    if k == EXTENDED and v >= 78:
        out += u8(0)
    return out


def stream(v):
    body = b''
    if v == 49:
        body += i32(3)
    else:
        body += f64(2.5)
    # Slot 0 is the template's (count 0, no data); slot 1 the image both the
    # image object and the memo use.
    body += i32(2) + i32(0) + i32(2)
    body += png_bytes() if v > 50 else bmp_bytes()
    if 55 <= v <= 60:
        z = alpha_zlib()
        body += i32(len(z)) + z
    records = i32(13) + b''.join(record(v, i) for i in range(13))
    body += zlib.compress(records)
    return b'QXV' + u8(v) + i32(8 + len(body)) + body


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for v in VERSIONS:
        with open(os.path.join(out, 'qxv_%d.qxv' % v), 'wb') as f:
            f.write(stream(v))


if __name__ == '__main__':
    main()
