#!/usr/bin/env python3
"""Writes a layers stream from the record tables alone, with Python's struct
and zlib, so the reader is checked against bytes our writer did not make.

    make_layers_fixture.py OUT

The stream is the document of one image layer (layer 0, written) at version
8005, its image a zlib-compressed raw bitmap block of 3 x 2 pixels with an
alpha channel, followed by a line layer whose record is of version 7000:
such a record lacks the fill opacity, mask-inverted flag and tag of the
common part and the length, auto-size, ruler, margin and overflow fields of
a line, and carries two doubles in place of the line length. The C++ test
(layers_stream_test.cpp) knows the same values.
"""
import struct
import sys
import zlib

PIXELS = [[(10, 20, 30), (40, 50, 60), (70, 80, 90)],
          [(100, 110, 120), (130, 140, 150), (160, 170, 180)]]  # rows top first, (r, g, b)
ALPHA = [[255, 128, 0], [1, 2, 3]]


def i32(v):
    return struct.pack('<i', v)


def f64(v):
    return struct.pack('<d', v)


def u8(v):
    return struct.pack('<B', v)


def string(s):
    units = s.encode('utf-16-le')
    return i32(len(units) // 2) + units


def font(name, charset, color, height, style):
    return string(name) + u8(charset) + i32(color) + i32(height) + u8(style)


def raw_block():
    w, h = len(PIXELS[0]), len(PIXELS)
    row_len = ((w * 24 + 31) // 32) * 4
    b = b'TQXBITMAPRAW' + i32(0) + i32(0)  # version, no palette
    b += i32(w) + i32(h) + u8(5) + u8(0) + i32(256)  # qx24RGB, not full, palette used
    b += f64(0.0) + f64(0.0) + b'\0' * 16 + u8(0) + i32(0) + i32(32)
    for row in PIXELS:
        data = b''.join(bytes((bl, g, r)) for (r, g, bl) in row)
        b += data + b'\0' * (row_len - len(data))
    b += u8(1)  # has alpha
    alpha_len = ((w * 8 + 31) // 32) * 4
    for row in ALPHA:
        b += bytes(row) + b'\0' * (alpha_len - len(row))
    b += u8(0)  # alpha not full
    return b


def common(version, kind, guid, name, user_data, extras):
    """The common part after the length field."""
    b = i32(version) + i32(kind) + guid
    b += i32(extras['w']) + i32(extras['h']) + u8(1) + u8(0) + u8(1)
    b += i32(200) + f64(0.5)
    if version > 8002:
        b += f64(0.25)  # fill opacity
    b += i32(extras['x']) + i32(extras['y'])
    b += i32(1) + i32(2) + i32(3) + i32(4)  # client area box
    b += u8(0) + u8(1) + u8(11)  # cropped, locked, operation (screen)
    b += i32(len(user_data)) + user_data
    b += string(name)
    b += u8(0)  # is mask
    if version > 8002:
        b += u8(1)  # mask inverted
    b += u8(1)  # draw outer
    b += f64(30.0) + f64(0.25) + f64(0.75)  # rotate and its centre
    b += i32(2) + u8(1) + i32(9) + u8(1) + u8(0) + f64(1.5)
    if version > 7000:
        b += i32(77)  # tag
    b += i32(0x0000FF) + i32(2) + i32(0x00FF00) + i32(0xFF0000) + u8(3)
    b += u8(1) + f64(4.5) + i32(5) + i32(6) + i32(70) + bytes((1, 2, 3))
    return b


def record(body):
    return i32(4 + len(body)) + body


def main():
    image = common(8005, 0, bytes(range(16)), 'Base', b'\x01\x02\x03', dict(w=0, h=0, x=0, y=0))
    magnify = u8(1) + b'\0' * 7 + f64(3.0) + u8(1) + u8(0) + b'\0' * 6
    packed = zlib.compress(raw_block())
    image += magnify + u8(9) + u8(1) + u8(1) + i32(-1) + i32(len(packed)) + packed

    line = common(7000, 2, bytes(range(16, 32)), 'Old line', b'', dict(w=50, h=20, x=7, y=8))
    line += i32(0x123456) + i32(4) + i32(0x654321)
    line += font('Courier', 0, 0x111111, -20, 3) + string('label')
    line += u8(2) + u8(3) + u8(5) + u8(1) + i32(12) + u8(1) + u8(2)
    line += f64(99.0) + f64(98.0)  # the two doubles old records carry instead of the length

    out = b'QUORVEXLAYERS' + i32(8005) + i32(-1) + i32(2)
    out += i32(3) + i32(2) + string('') + u8(1) + u8(0)
    out += record(image) + record(line)
    with open(sys.argv[1], 'wb') as f:
        f.write(out)


if __name__ == '__main__':
    main()
