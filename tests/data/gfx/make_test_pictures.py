#!/usr/bin/python3
"""Writes the pictures the gfx decoder tests read, each beside the pixels it should decode to.

Usage: /usr/bin/python3 make_test_pictures.py OUTPUT_FOLDER

For every picture NAME.EXT the folder gets NAME.rgba: width and height as two little-endian 32-bit
numbers, then the expected pixels as RGBA rows from the top. The expected pixels are Pillow's own
decoding of the file wherever Pillow's reading is the one we want; the exceptions say why.

Pillow writes neither 16-bit colour nor interlaced PNGs, so those are written here by hand (plain
zlib, filter type 0 on every row) and only read back with Pillow.
"""

import struct
import sys
import zlib
from pathlib import Path

from PIL import Image

OUT = Path(sys.argv[1])


def sample(x, y, channel):
    """A pattern with every kind of neighbour: no two nearby pixels or channels alike."""
    return (x * 37 + y * 91 + channel * 53 + x * y * 7) & 0xFF


def sample16(x, y, channel):
    # The low byte differs from the high byte so that taking the wrong one shows.
    return (sample(x, y, channel) << 8) | ((x * 13 + y * 29 + channel * 71) & 0xFF)


def pattern(mode, width, height):
    bands = len(mode)
    im = Image.new(mode, (width, height))
    im.putdata([tuple(sample(x, y, c) for c in range(bands)) if bands > 1 else sample(x, y, 0)
                for y in range(height) for x in range(width)])
    return im


def write_reference(name, width, height, rgba):
    assert len(rgba) == width * height * 4, name
    (OUT / (name + ".rgba")).write_bytes(struct.pack("<II", width, height) + bytes(rgba))


def reference_from_pillow(name, path):
    with Image.open(path) as im:
        write_reference(name, im.width, im.height, im.convert("RGBA").tobytes())


def save_with_pillow(name, im, **options):
    path = OUT / name
    im.save(path, **options)
    reference_from_pillow(name, path)


# --- hand-written PNGs ---

def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))


ADAM7 = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]


def write_png(name, width, height, colour_type, bit_depth, channels, interlaced):
    """Samples from sample()/sample16(); rows unfiltered; Adam7 passes when interlaced."""
    value = sample16 if bit_depth == 16 else sample
    pack = (lambda v: struct.pack(">H", v)) if bit_depth == 16 else (lambda v: bytes([v]))

    def rows(x0, y0, dx, dy):
        xs = range(x0, width, dx)
        out = b""
        if not xs:
            return out
        for y in range(y0, height, dy):
            out += b"\0" + b"".join(pack(value(x, y, c)) for x in xs for c in range(channels))
        return out

    passes = ADAM7 if interlaced else [(0, 0, 1, 1)]
    raw = b"".join(rows(*p) for p in passes)
    ihdr = struct.pack(">IIBBBBB", width, height, bit_depth, colour_type, 0, 0, 1 if interlaced else 0)
    data = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b"")
    (OUT / name).write_bytes(data)
    reference_from_pillow(name, OUT / name)


# --- PNG ---

palette = Image.new("P", (11, 5))
palette.putpalette([v for i in range(16) for v in (i * 16, 255 - i * 16, (i * 97) & 0xFF)])
palette.putdata([(x + y * 3) % 16 for y in range(5) for x in range(11)])
save_with_pillow("palette_trns.png", palette, transparency=bytes([255, 0, 128] + [255] * 13))
save_with_pillow("palette_2bit.png", palette.point(lambda i: i % 4), bits=2)
save_with_pillow("grey.png", pattern("L", 9, 7))
save_with_pillow("grey_1bit.png", pattern("L", 13, 3).convert("1", dither=Image.Dither.NONE))
save_with_pillow("grey_trns.png", pattern("L", 9, 7), transparency=sample(2, 1, 0))
save_with_pillow("grey_alpha.png", pattern("LA", 9, 7))
save_with_pillow("rgb_trns.png", pattern("RGB", 9, 7), transparency=tuple(sample(3, 2, c) for c in range(3)))
save_with_pillow("rgba.png", pattern("RGBA", 9, 7))

# Pillow reads 16-bit grey as 32-bit integers and clips them when converting to RGBA, so 65535
# becomes 255 but so does 256: the expected pixels take the high byte, as Pillow does for 16-bit colour.
grey16 = Image.new("I;16", (9, 7))
grey16.putdata([sample16(x, y, 0) for y in range(7) for x in range(9)])
grey16.save(OUT / "grey_16bit.png")
with Image.open(OUT / "grey_16bit.png") as im:
    write_reference("grey_16bit.png", 9, 7, b"".join(bytes([v >> 8] * 3 + [255]) for v in im.getdata()))

write_png("rgb_16bit.png", 9, 7, colour_type=2, bit_depth=16, channels=3, interlaced=False)
write_png("rgba_16bit.png", 9, 7, colour_type=6, bit_depth=16, channels=4, interlaced=False)
write_png("rgb_interlaced.png", 13, 11, colour_type=2, bit_depth=8, channels=3, interlaced=True)
write_png("grey_alpha_16bit_interlaced.png", 9, 6, colour_type=4, bit_depth=16, channels=2, interlaced=True)

# --- JPEG (the expected pixels are libjpeg's, through Pillow) ---

photo = pattern("RGB", 37, 23)
save_with_pillow("subsampled_420.jpg", photo, quality=90, subsampling=2)
save_with_pillow("full_444.jpg", photo, quality=90, subsampling=0)
save_with_pillow("progressive.jpg", photo, quality=90, progressive=True)
save_with_pillow("grey.jpg", pattern("L", 37, 23), quality=90)
# Refused: TurboJPEG gives CMYK pictures only as CMYK pixels.
pattern("CMYK", 8, 8).save(OUT / "cmyk.jpg", quality=90)

# --- BMP ---

save_with_pillow("rgb_24bit.bmp", pattern("RGB", 9, 7))
save_with_pillow("palette_8bit.bmp", palette)
save_with_pillow("mono_1bit.bmp", pattern("L", 13, 3).convert("1", dither=Image.Dither.NONE))
# Pillow reads the fourth byte of a 32-bit bitmap as padding; we keep it as alpha, so the expected
# pixels are the ones written. When it is zero everywhere it was padding after all: opaque.
rgba = pattern("RGBA", 9, 7)
rgba.save(OUT / "rgba_32bit.bmp")
write_reference("rgba_32bit.bmp", 9, 7, rgba.tobytes())
rgb = pattern("RGB", 9, 7)
clear = rgb.convert("RGBA")
clear.putalpha(0)
clear.save(OUT / "zero_alpha_32bit.bmp")
write_reference("zero_alpha_32bit.bmp", 9, 7, rgb.convert("RGBA").tobytes())
