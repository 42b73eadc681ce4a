#!/usr/bin/python3
"""Writes a PNG of known pixels with the standard library (zlib, struct).

    make_png.py OUT WIDTH HEIGHT

8-bit RGBA, filter 0 on every row. Pixel (x, y), y counted from the top:
    r = (37x + 11y) % 256, g = (5x + 53y) % 256, b = (x*x + y) % 256,
    a = 255 - (13(x + y)) % 200
"""
import struct
import sys
import zlib


def pixel(x, y):
    return ((37 * x + 11 * y) % 256, (5 * x + 53 * y) % 256, (x * x + y) % 256, 255 - (13 * (x + y)) % 200)


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def main():
    out, width, height = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    rows = b"".join(b"\x00" + bytes(c for x in range(width) for c in pixel(x, y)) for y in range(height))
    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(rows, 9))
    png += chunk(b"IEND", b"")
    with open(out, "wb") as f:
        f.write(png)


if __name__ == "__main__":
    main()
