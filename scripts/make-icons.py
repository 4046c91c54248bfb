#!/usr/bin/env python3
"""Writes the packaged application icons into config/icons.

The mark is the one the program draws as its default window icon
(src/config/icon.cpp): on white, a red right triangle whose corners sit on
the pixel centres (6, 5), (26, 5) and (26, 25) of a 32-pixel square, its
edges blended into the white by their coverage. Larger sizes scale it.
Run it again only when the mark changes; its output is committed.
"""
import struct
import zlib
from pathlib import Path

RED = (249, 66, 58)
OUT = Path(__file__).resolve().parent.parent / "config" / "icons"


def render(size, samples):
    scale = size / 32.0
    left, top, right = 6.5 * scale, 5.5 * scale, 26.5 * scale
    bottom = 25.5 * scale
    rows = []
    for r in range(size):
        row = bytearray()
        for c in range(size):
            inside = 0
            for sy in range(samples):
                y = r + (sy + 0.5) / samples
                for sx in range(samples):
                    x = c + (sx + 0.5) / samples
                    if top <= y <= bottom and x <= right and (x - left) >= (y - top):
                        inside += 1
            cover = inside / (samples * samples)
            row += bytes(int(255 * (1 - cover) + v * cover + 0.5) for v in RED) + b"\xff"
        rows.append(bytes(row))
    return rows


def png(size, samples):
    raw = b"".join(b"\x00" + row for row in render(size, samples))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def ico(images):
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in images:
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return out + b"".join(data for _, data in images)


def icns(entries):
    body = b"".join(kind + struct.pack(">I", len(data) + 8) + data for kind, data in entries)
    return b"icns" + struct.pack(">I", len(body) + 8) + body


def main():
    OUT.mkdir(parents=True, exist_ok=True)
    p32, p128, p256 = png(32, 16), png(128, 4), png(256, 2)
    (OUT / "32x32.png").write_bytes(p32)
    (OUT / "128x128.png").write_bytes(p128)
    (OUT / "128x128@2x.png").write_bytes(p256)
    (OUT / "icon.ico").write_bytes(ico([(32, p32), (128, p128), (256, p256)]))
    (OUT / "icon.icns").write_bytes(icns([(b"icp5", p32), (b"ic07", p128), (b"ic08", p256)]))


if __name__ == "__main__":
    main()
