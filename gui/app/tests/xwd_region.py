#!/usr/bin/python3
"""Reads an X window dump (xwd -root) of a TrueColor screen (24 or 32 bits a
pixel) and
tells how much of a rectangle, and of a band just around it, has one colour.

    xwd_region.py <dump> <x> <y> <width> <height> <rrggbb> [<png out>]

Prints "inside <fraction>" and "outside <fraction>"; with a PNG path the
whole screen is also written as a PNG (for a person to look at)."""
import struct
import sys
import zlib


def read_dump(path):
    data = open(path, "rb").read()
    header_size = struct.unpack(">I", data[0:4])[0]
    fields = struct.unpack(">25I", data[0:100])
    (_, version, pixmap_format, pixmap_depth, width, height, _xoffset, byte_order, _unit, _unit_order, _pad,
     bits_per_pixel, bytes_per_line, visual_class, red_mask, green_mask, blue_mask, _bits_rgb, _entries,
     ncolors, _ww, _wh, _wx, _wy, _bw) = fields
    if version != 7 or pixmap_format != 2 or bits_per_pixel not in (24, 32):
        raise SystemExit("unsupported dump: version %d format %d bpp %d" % (version, pixmap_format, bits_per_pixel))
    start = header_size + ncolors * 12
    endian = "little" if byte_order == 0 else "big"
    size = bits_per_pixel // 8

    def shift(mask):
        s = 0
        while mask and not (mask >> s) & 1:
            s += 1
        return s

    shifts = (shift(red_mask), shift(green_mask), shift(blue_mask))
    rows = []
    for y in range(height):
        line = data[start + y * bytes_per_line:start + y * bytes_per_line + width * size]
        values = [int.from_bytes(line[i:i + size], endian) for i in range(0, width * size, size)]
        rows.append([((v >> shifts[0]) & 0xff, (v >> shifts[1]) & 0xff, (v >> shifts[2]) & 0xff) for v in values])
    return width, height, rows


def write_png(path, width, height, rows):
    raw = b"".join(b"\x00" + bytes(c for pixel in row for c in pixel) for row in rows)

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xffffffff)

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(raw)))
        f.write(chunk(b"IEND", b""))


def main():
    path, x, y, w, h, colour = sys.argv[1], *map(int, sys.argv[2:6]), sys.argv[6]
    want = tuple(int(colour[i:i + 2], 16) for i in (0, 2, 4))
    width, height, rows = read_dump(path)
    if len(sys.argv) > 7:
        write_png(sys.argv[7], width, height, rows)

    def close(pixel):
        return all(abs(a - b) <= 8 for a, b in zip(pixel, want))

    inside = [rows[j][i] for j in range(y, min(y + h, height)) for i in range(x, min(x + w, width))]
    band = 12
    outside = [rows[j][i] for j in range(max(0, y - band), min(y + h + band, height))
               for i in range(max(0, x - band), min(x + w + band, width))
               if not (x <= i < x + w and y <= j < y + h)]
    print("inside %.3f" % (sum(map(close, inside)) / max(1, len(inside))))
    print("outside %.3f" % (sum(map(close, outside)) / max(1, len(outside))))


main()
