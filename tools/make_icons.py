#!/usr/bin/env python3
"""Draws the four tray icons of rellink and writes them as .ico files.

Each icon is 16 by 16 pixels with a 256-colour palette and shows two
overlapping screens: one at the upper right (lit while an answer comes back
from the relay) and one in front of it at the lower left (lit while a request
goes out). Icon n lights the screens of the bits of n:

    SHOWCOM0  both dark green      (idle)
    SHOWCOM1  lower left lit       (sending)
    SHOWCOM2  upper right lit      (receiving)
    SHOWCOM3  both lit

Usage: make_icons.py [OUTPUT_FOLDER]   (default: link/frame/icons)
The output is committed; run this again only when the drawing changes.
"""
import os
import struct
import sys

SIZE = 16

# Palette: index -> (red, green, blue). The rest of the 256 entries is black.
TRANSPARENT, OUTLINE, DARK_GREEN, LIGHT_GREEN, CASE, SHADOW, GLINT = range(7)
PALETTE = {
    TRANSPARENT: (0, 0, 0),
    OUTLINE: (0, 0, 0),
    DARK_GREEN: (0, 96, 0),
    LIGHT_GREEN: (64, 255, 64),
    CASE: (192, 192, 192),
    SHADOW: (128, 128, 128),
    GLINT: (255, 255, 255),
}


def draw_screen(pixels, left, top, lit):
    """A monitor of 10 by 10 pixels with its upper left corner at left, top:
    an 8 by 6 screen in a case, a neck and a foot."""
    # case: outline, light face
    for y in range(top, top + 8):
        for x in range(left, left + 10):
            edge = y in (top, top + 7) or x in (left, left + 9)
            pixels[y][x] = OUTLINE if edge else CASE
    # screen inside the case, with a glint in its upper left corner
    face = LIGHT_GREEN if lit else DARK_GREEN
    for y in range(top + 1, top + 6):
        for x in range(left + 1, left + 9):
            pixels[y][x] = face
    pixels[top + 1][left + 1] = GLINT if lit else CASE
    # neck and foot
    pixels[top + 8][left + 4] = SHADOW
    pixels[top + 8][left + 5] = SHADOW
    for x in range(left + 2, left + 8):
        pixels[top + 9][x] = OUTLINE


def draw_icon(number):
    pixels = [[TRANSPARENT] * SIZE for _ in range(SIZE)]
    # The upper right screen is behind: drawn first, then covered in part.
    draw_screen(pixels, 6, 0, lit=bool(number & 2))
    draw_screen(pixels, 0, 6, lit=bool(number & 1))
    return pixels


def opaque(pixels, x, y):
    return pixels[y][x] != TRANSPARENT


def ico_bytes(pixels):
    """One 16x16 8-bit image in an icon file: header, directory entry, the
    bitmap header, 256 palette entries, the colour rows and the mask rows
    (both bottom-up; mask rows padded to 32 bits, 1 = transparent)."""
    colour_rows = b"".join(bytes(pixels[y]) for y in range(SIZE - 1, -1, -1))
    mask = bytearray()
    for y in range(SIZE - 1, -1, -1):
        bits = 0
        for x in range(SIZE):
            if not opaque(pixels, x, y):
                bits |= 1 << (SIZE - 1 - x)
        mask += struct.pack(">H", bits) + b"\0\0"
    palette = b"".join(struct.pack("<BBBB", *reversed(PALETTE.get(i, (0, 0, 0))), 0)
                       for i in range(256))
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE * 2, 1, 8, 0,
                         len(colour_rows) + len(mask), 0, 0, 256, 0)
    image = header + palette + colour_rows + bytes(mask)
    directory = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", SIZE, SIZE, 0, 0, 1, 8, len(image), 6 + 16)
    return directory + entry + image


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "link", "frame", "icons")
    os.makedirs(folder, exist_ok=True)
    for number in range(4):
        path = os.path.join(folder, "showcom%d.ico" % number)
        with open(path, "wb") as f:
            f.write(ico_bytes(draw_icon(number)))
        print(path)
    return 0


if __name__ == "__main__":
    sys.exit(main())
