#!/usr/bin/env python3
"""Puts 8-bit grey bitmaps side by side into one PNG (standard library only).

usage: bmp_montage.py OUT.png IN1.bmp [IN2.bmp ...]

The images are aligned at the top on a white background and separated by
white gaps of 8 pixels. The bitmaps are the library's own: uncompressed,
8 bits per pixel, grey palette, rows stored bottom-up.
"""
import struct
import sys
import zlib

GAP = 8
WHITE = 255


def read_bmp(path):
    """Width, height and rows (top row first) of an 8-bit grey bitmap."""
    with open(path, 'rb') as f:
        data = f.read()
    width, height = struct.unpack_from('<ii', data, 18)
    stride = (width + 3) // 4 * 4
    rows = []
    for y in range(height):
        start = 1078 + (height - 1 - y) * stride
        rows.append(data[start:start + width])
    return width, height, rows


def write_png(path, width, height, rows):
    """Writes grey rows as an 8-bit greyscale PNG."""
    def chunk(kind, body):
        crc = zlib.crc32(kind + body) & 0xffffffff
        return struct.pack('>I', len(body)) + kind + body + struct.pack('>I', crc)

    raw = b''.join(b'\x00' + bytes(r) for r in rows)
    header = struct.pack('>IIBBBBB', width, height, 8, 0, 0, 0, 0)
    with open(path, 'wb') as f:
        f.write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', header) +
                chunk(b'IDAT', zlib.compress(raw, 9)) + chunk(b'IEND', b''))


def montage(out, paths):
    images = [read_bmp(p) for p in paths]
    height = max(h for _, h, _ in images)
    width = sum(w for w, _, _ in images) + GAP * (len(images) - 1)
    rows = []
    for y in range(height):
        row = bytearray()
        for k, (w, h, image_rows) in enumerate(images):
            row += image_rows[y] if y < h else bytes([WHITE]) * w
            if k < len(images) - 1:
                row += bytes([WHITE]) * GAP
        rows.append(row)
    write_png(out, width, height, rows)


if __name__ == '__main__':
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    montage(sys.argv[1], sys.argv[2:])
