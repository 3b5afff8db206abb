#!/usr/bin/env python3
"""Makes the icon files of the layer's resources and the icon test files.

Run from this folder; it rewrites the files it makes. The resource icons hold
16x16, 24x24 and 32x32 images of 32 bits, as every resource icon of the
system does. The test files are real icons and damaged copies of them, each
damaged in one way that a reader must survive.
"""
import math
import struct
import zlib
from pathlib import Path

HERE = Path(__file__).resolve().parent
RESOURCES = HERE.parents[3] / "Frameworks" / "Presentation" / "Resources"


def dib32(w, h, pixel):
    """A 32-bit image: info header, BGRA rows bottom-up, then the AND mask."""
    header = struct.pack("<IiiHHIIiiII", 40, w, 2 * h, 1, 32, 0, w * h * 4, 0, 0, 0, 0)
    rows = bytearray()
    for y in reversed(range(h)):
        for x in range(w):
            rows += struct.pack("<I", pixel(x, y, w, h))
    mask = bytes(((w + 31) // 32) * 4 * h)
    return header + bytes(rows) + mask


def dib8(w, h, index):
    """An 8-bit image with a grey palette."""
    stride = (w + 3) // 4 * 4
    header = struct.pack("<IiiHHIIiiII", 40, w, 2 * h, 1, 8, 0, stride * h, 0, 0, 256, 0)
    palette = b"".join(struct.pack("<BBBB", i, i, i, 0) for i in range(256))
    rows = bytearray()
    for y in reversed(range(h)):
        row = bytes(index(x, y) for x in range(w))
        rows += row + bytes(stride - w)
    mask = bytes(((w + 31) // 32) * 4 * h)
    return header + palette + bytes(rows) + mask


def png32(w, h, pixel):
    """A PNG of the same pixels, colour type 6 (RGBA), top row first."""
    raw = bytearray()
    for y in range(h):
        raw.append(0)
        for x in range(w):
            v = pixel(x, y, w, h)
            b, g, r, a = v & 255, (v >> 8) & 255, (v >> 16) & 255, v >> 24
            raw += bytes((r, g, b, a))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


def ico(images):
    """images: (width, height, colour count, bit count, bytes); 256 is written as 0."""
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    body = b""
    for w, h, colours, bits, data in images:
        out += struct.pack("<BBBBHHII", w % 256, h % 256, colours, 0, 1, bits, len(data), offset)
        offset += len(data)
        body += data
    return out + body


def argb(a, r, g, b):
    return (a << 24) | (r << 16) | (g << 8) | b


def base_pixel(x, y, w, h):
    """A blue tile with a lighter diagonal band; every pixel is opaque."""
    shade = 255 * (x + y) // (w + h - 2)
    return argb(255, 40, 90 + shade // 3, 160 + shade // 3)


def modified_pixel(x, y, w, h):
    """The "modified" badge: an orange disc in the lower right quarter with a
    white dot; everything else stays 0 so that the base shows through."""
    r = w / 4.0
    cx, cy = w - r - 0.5, h - r - 0.5
    d = math.hypot(x - cx, y - cy)
    if d <= r / 3:
        return argb(255, 255, 255, 255)
    if d <= r:
        return argb(255, 230, 110, 20)
    return 0


def write(path, data):
    path.write_bytes(data)
    print(f"{path.name}: {len(data)} bytes")


def main():
    sizes = (16, 24, 32)
    modified = ico([(s, s, 0, 32, dib32(s, s, modified_pixel)) for s in sizes])
    write(RESOURCES / "Ivra.PresentationServer.Common.Modified.ico", modified)

    base = ico([(s, s, 0, 32, dib32(s, s, base_pixel)) for s in sizes])
    write(HERE / "Base.ico", base)

    # Several depths and sizes in one file: the pick takes the deepest image
    # of a size class and, of equally deep ones, the first.
    write(HERE / "Mixed.ico", ico([
        (16, 16, 0, 8, dib8(16, 16, lambda x, y: (x * 16 + y) % 256)),
        (16, 16, 0, 32, dib32(16, 16, base_pixel)),
        (48, 48, 0, 32, dib32(48, 48, base_pixel)),
        (24, 24, 0, 8, dib8(24, 24, lambda x, y: (x + y) % 256)),
        (32, 32, 0, 32, dib32(32, 32, base_pixel)),
        (32, 32, 0, 32, png32(32, 32, base_pixel)),
        (256, 256, 0, 32, png32(256, 256, base_pixel)),
    ]))

    # PNG images where the bitmaps would be; 16x16 stays a bitmap.
    write(HERE / "Png.ico", ico([
        (16, 16, 0, 32, dib32(16, 16, base_pixel)),
        (24, 24, 0, 32, png32(24, 24, base_pixel)),
        (32, 32, 0, 32, png32(32, 32, base_pixel)),
    ]))
    write(HERE / "PngModified.ico", ico([(s, s, 0, 32, png32(s, s, modified_pixel)) for s in sizes]))

    # --- damaged copies

    # Cut inside the 32x32 image.
    write(HERE / "Truncated.ico", base[:len(base) - 1000])
    # The 24x24 entry claims more bytes than the file has.
    lying = bytearray(base)
    struct.pack_into("<I", lying, 6 + 16 + 8, 0x7FFFFFF0)
    write(HERE / "SizeLies.ico", bytes(lying))
    # The 16x16 entry's image starts far past the end (and offset plus size
    # overflows 32 bits).
    lying = bytearray(base)
    struct.pack_into("<I", lying, 6 + 12, 0xFFFFFFF0)
    write(HERE / "OffsetLies.ico", bytes(lying))
    # The header counts 65535 entries.
    lying = bytearray(base)
    struct.pack_into("<H", lying, 4, 0xFFFF)
    write(HERE / "CountLies.ico", bytes(lying))
    # A cursor, not an icon.
    cursor = bytearray(base)
    struct.pack_into("<H", cursor, 2, 2)
    write(HERE / "Cursor.ico", bytes(cursor))
    # The 32x32 bitmap header claims 256x256 pixels its entry does not hold.
    lying = bytearray(base)
    offset32 = struct.unpack_from("<I", lying, 6 + 32 + 12)[0]
    struct.pack_into("<ii", lying, offset32 + 4, 256, 512)
    write(HERE / "BitmapLies.ico", bytes(lying))
    # The 32x32 PNG is cut short: its entry is whole, its data is not a whole PNG.
    png = png32(32, 32, base_pixel)
    write(HERE / "PngBroken.ico", ico([
        (16, 16, 0, 32, dib32(16, 16, base_pixel)),
        (24, 24, 0, 32, dib32(24, 24, base_pixel)),
        (32, 32, 0, 32, png[:len(png) // 2]),
    ]))
    # The 32x32 PNG's header claims 4096x4096 pixels (its checksum right):
    # decoding it would ask for 64 MB before finding the data short.
    huge = bytearray(png)
    struct.pack_into(">II", huge, 16, 4096, 4096)
    struct.pack_into(">I", huge, 29, zlib.crc32(bytes(huge[12:29])))
    write(HERE / "PngHuge.ico", ico([
        (16, 16, 0, 32, dib32(16, 16, base_pixel)),
        (24, 24, 0, 32, dib32(24, 24, base_pixel)),
        (32, 32, 0, 32, bytes(huge)),
    ]))
    # An overlay whose 24x24 image is of 8 bits: its image size differs from
    # a 32-bit base's.
    write(HERE / "ModifiedOther24.ico", ico([
        (16, 16, 0, 32, dib32(16, 16, modified_pixel)),
        (24, 24, 0, 8, dib8(24, 24, lambda x, y: 200 if x > 12 and y > 12 else 0)),
        (32, 32, 0, 32, dib32(32, 32, modified_pixel)),
    ]))
    # An overlay whose 16x16 entry holds a bitmap that claims to be 32x32
    # with the image size of a 16x16 one.
    small = bytearray(dib32(16, 16, modified_pixel))
    struct.pack_into("<ii", small, 4, 32, 64)
    write(HERE / "ModifiedLies16.ico", ico([
        (16, 16, 0, 32, bytes(small)),
        (24, 24, 0, 32, dib32(24, 24, modified_pixel)),
        (32, 32, 0, 32, dib32(32, 32, modified_pixel)),
    ]))


if __name__ == "__main__":
    main()
