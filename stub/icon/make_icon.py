#!/usr/bin/python3
"""Draws the launcher's icon and writes it as veskstub.ico.

    /usr/bin/python3 stub/icon/make_icon.py [--preview <folder>]

The mark: a blue globe, the web content, sitting in an open parcel. It is drawn
from a few shapes at 16 samples per pixel, once per size, so the same script
always writes the same bytes. The file holds four images, in the order the
launcher's icon group lists them:

    32 x 32 and 16 x 16 at 8 bits per pixel with a 256-colour palette,
    32 x 32 and 16 x 16 at 32 bits per pixel with alpha.

Each image is a device-independent bitmap: a 40-byte BITMAPINFOHEADER whose
height is twice the icon's, the palette (8 bits only), the colour rows bottom
up, then the 1-bit AND mask (1 = transparent), every row padded to 4 bytes.

--preview writes each image, read back from the file, as a PNG enlarged
eight times over a light and a dark backdrop.
"""

import math
import os
import struct
import sys
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
ICON_PATH = os.path.join(HERE, "veskstub.ico")

IMAGES = [(32, 8), (16, 8), (32, 32), (16, 32)]  # (size, bits per pixel), in file order
SAMPLES = 4  # per pixel and axis
BITMAPINFOHEADER_SIZE = 40
ICONDIR_SIZE = 6
ICONDIRENTRY_SIZE = 16

# Colours, (red, green, blue).
GLOBE_LIGHT = (86, 170, 240)
GLOBE_DARK = (22, 92, 184)
GLOBE_LINE = (200, 232, 255)
GLOBE_RIM = (14, 62, 130)
BOX_FRONT_TOP = (226, 160, 88)
BOX_FRONT_BOTTOM = (190, 122, 56)
BOX_INSIDE = (112, 66, 28)
FLAP = (240, 190, 122)
BOX_EDGE = (120, 70, 26)
TAPE = (250, 226, 170)


# --- geometry, in a 32-unit square; strokes are given in pixels of the image ---

def inside_polygon(x, y, points):
    inside = False
    j = len(points) - 1
    for i in range(len(points)):
        xi, yi = points[i]
        xj, yj = points[j]
        if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
            inside = not inside
        j = i
    return inside


def distance_to_edges(x, y, points):
    best = math.inf
    for i in range(len(points)):
        ax, ay = points[i - 1]
        bx, by = points[i]
        dx, dy = bx - ax, by - ay
        t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)))
        best = min(best, math.hypot(x - ax - t * dx, y - ay - t * dy))
    return best


def mix(a, b, t):
    t = max(0.0, min(1.0, t))
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(3))


GLOBE_CENTRE = (16.0, 12.5)
GLOBE_RADIUS = 9.5
BOX_TOP, BOX_BOTTOM, BOX_LEFT, BOX_RIGHT = 17.0, 30.0, 4.0, 28.0
OPENING = [(6.0, 14.0), (26.0, 14.0), (BOX_RIGHT, BOX_TOP), (BOX_LEFT, BOX_TOP)]
FRONT = [(BOX_LEFT, BOX_TOP), (BOX_RIGHT, BOX_TOP), (BOX_RIGHT, BOX_BOTTOM),
         (BOX_LEFT, BOX_BOTTOM)]
LEFT_FLAP = [(BOX_LEFT, BOX_TOP), (11.0, BOX_TOP), (7.0, 11.5), (0.5, 12.5)]
RIGHT_FLAP = [(21.0, BOX_TOP), (BOX_RIGHT, BOX_TOP), (31.5, 12.5), (25.0, 11.5)]


def globe_colour(x, y, size):
    """The globe's colour at (x, y), or None outside it."""
    cx, cy = GLOBE_CENTRE
    dx, dy = x - cx, y - cy
    r = math.hypot(dx, dy)
    if r > GLOBE_RADIUS:
        return None
    px = 32.0 / size  # one pixel of the image, in units
    if r > GLOBE_RADIUS - 1.0 * px:
        return GLOBE_RIM
    # lit from the upper left
    colour = mix(GLOBE_LIGHT, GLOBE_DARK, (math.hypot(dx + 4, dy + 4) / (GLOBE_RADIUS + 5)) ** 1.2)
    line = 0.5 * px if size >= 32 else 0.55 * px
    v = dy / GLOBE_RADIUS
    # the equator and two parallels
    parallels = [0.0, -0.5, 0.5] if size >= 32 else [0.0]
    for p in parallels:
        if abs(dy - p * GLOBE_RADIUS) < line:
            return GLOBE_LINE
    # the central meridian and two ellipses around it
    if abs(dx) < line:
        return GLOBE_LINE
    widths = [0.55] if size >= 32 else []
    for w in widths:
        rest = 1.0 - v * v
        if rest > 0:
            edge = w * math.sqrt(rest) * GLOBE_RADIUS
            if abs(abs(dx) - edge) < line * 1.1:
                return GLOBE_LINE
    return colour


def sample(x, y, size):
    """(r, g, b, a) of the mark at (x, y), painted back to front."""
    px = 32.0 / size
    colour = None
    if inside_polygon(x, y, OPENING):
        colour = BOX_INSIDE
    globe = globe_colour(x, y, size)
    if globe is not None:
        colour = globe
    if inside_polygon(x, y, FRONT):
        if distance_to_edges(x, y, FRONT) < 1.0 * px:
            colour = BOX_EDGE
        elif abs(x - 16.0) < 2.0 and y < BOX_TOP + 6.0:
            colour = TAPE if distance_to_edges(x, y, FRONT) >= 1.0 * px else BOX_EDGE
        else:
            colour = mix(BOX_FRONT_TOP, BOX_FRONT_BOTTOM, (y - BOX_TOP) / (BOX_BOTTOM - BOX_TOP))
    for flap in (LEFT_FLAP, RIGHT_FLAP):
        if inside_polygon(x, y, flap):
            colour = BOX_EDGE if distance_to_edges(x, y, flap) < 1.0 * px else FLAP
    if colour is None:
        return (0.0, 0.0, 0.0, 0.0)
    return (colour[0], colour[1], colour[2], 1.0)


def render(size):
    """Rows top down of (r, g, b, a) bytes, straight (not premultiplied) alpha."""
    rows = []
    scale = 32.0 / size
    for row in range(size):
        pixels = []
        for column in range(size):
            r = g = b = a = 0.0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    x = (column + (sx + 0.5) / SAMPLES) * scale
                    y = (row + (sy + 0.5) / SAMPLES) * scale
                    cr, cg, cb, ca = sample(x, y, size)
                    r, g, b, a = r + cr * ca, g + cg * ca, b + cb * ca, a + ca
            if a == 0:
                pixels.append((0, 0, 0, 0))
            else:
                pixels.append((round(r / a), round(g / a), round(b / a),
                               round(255 * a / (SAMPLES * SAMPLES))))
        rows.append(pixels)
    return rows


# --- 8-bit palette: median cut over the opaque pixels ---

def median_cut(colours, count):
    boxes = [sorted(colours)]
    while len(boxes) < count:
        # split the box with the widest channel range that can be split
        best, best_range, channel = None, -1, 0
        for i, box in enumerate(boxes):
            if len(set(box)) < 2:
                continue
            for c in range(3):
                values = [p[c] for p in box]
                spread = max(values) - min(values)
                if spread > best_range:
                    best, best_range, channel = i, spread, c
        if best is None:
            break
        box = sorted(boxes.pop(best), key=lambda p: (p[channel], p))
        half = len(box) // 2
        boxes[best:best] = [box[:half], box[half:]]
    palette = []
    for box in boxes:
        n = len(box)
        palette.append(tuple(round(sum(p[c] for p in box) / n) for c in range(3)))
    return palette


def nearest(palette, colour):
    return min(range(len(palette)),
               key=lambda i: (sum((palette[i][c] - colour[c]) ** 2 for c in range(3)), i))


# --- the file ---

def mask_rows(rows):
    """The AND mask, rows bottom up, 1 where the pixel is transparent."""
    size = len(rows)
    stride = (size + 31) // 32 * 4
    out = bytearray()
    for pixels in reversed(rows):
        bits = bytearray(stride)
        for x, p in enumerate(pixels):
            if p[3] < 128:
                bits[x // 8] |= 0x80 >> (x % 8)
        out += bits
    return bytes(out)


def info_header(size, bits, image_bytes):
    return struct.pack("<IiiHHIIiiII", BITMAPINFOHEADER_SIZE, size, 2 * size, 1, bits, 0,
                       image_bytes, 0, 0, 0, 0)


def dib_8bit(rows):
    size = len(rows)
    opaque = [p[:3] for pixels in rows for p in pixels if p[3] >= 128]
    # index 0 stays black: transparent pixels, which the AND mask lets through
    palette = [(0, 0, 0)] + median_cut(opaque, 255)
    palette += [(0, 0, 0)] * (256 - len(palette))
    lookup = {}
    colour_data = bytearray()
    stride = (size + 3) // 4 * 4
    for pixels in reversed(rows):
        line = bytearray(stride)
        for x, p in enumerate(pixels):
            if p[3] >= 128:
                key = p[:3]
                if key not in lookup:
                    lookup[key] = 1 + nearest(palette[1:], key)
                line[x] = lookup[key]
        colour_data += line
    mask = mask_rows(rows)
    table = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in palette)
    return info_header(size, 8, len(colour_data) + len(mask)) + table + colour_data + mask


def dib_32bit(rows):
    size = len(rows)
    colour_data = bytearray()
    for pixels in reversed(rows):
        for r, g, b, a in pixels:
            colour_data += bytes((b, g, r, a)) if a else bytes(4)
    mask = mask_rows(rows)
    return info_header(size, 32, len(colour_data) + len(mask)) + colour_data + mask


def icon_file():
    renders = {size: render(size) for size in sorted({s for s, _ in IMAGES})}
    images = [(size, bits, dib_8bit(renders[size]) if bits == 8 else dib_32bit(renders[size]))
              for size, bits in IMAGES]
    out = bytearray(struct.pack("<HHH", 0, 1, len(images)))
    offset = ICONDIR_SIZE + ICONDIRENTRY_SIZE * len(images)
    for size, bits, data in images:
        out += struct.pack("<BBBBHHII", size, size, 0, 0, 1, bits, len(data), offset)
        offset += len(data)
    for _, _, data in images:
        out += data
    return bytes(out)


# --- preview: read the file back and draw each image as a PNG ---

def decode(image):
    """Rows top down of (r, g, b, a) from one DIB of the file."""
    (_, width, height2, _, bits, _, _, _, _, used, _) = struct.unpack_from("<IiiHHIIiiII", image)
    size = width
    assert height2 == 2 * size
    at = BITMAPINFOHEADER_SIZE
    palette = []
    if bits == 8:
        for i in range(used or 256):
            b, g, r, _ = image[at + 4 * i:at + 4 * i + 4]
            palette.append((r, g, b))
        at += 4 * (used or 256)
    stride = (size * bits // 8 + 3) // 4 * 4
    colour_at, mask_at = at, at + stride * size
    mask_stride = (size + 31) // 32 * 4
    rows = []
    for y in range(size):
        line = colour_at + (size - 1 - y) * stride
        mline = mask_at + (size - 1 - y) * mask_stride
        pixels = []
        for x in range(size):
            transparent = image[mline + x // 8] & (0x80 >> (x % 8))
            if bits == 8:
                r, g, b = palette[image[line + x]]
                a = 0 if transparent else 255
            else:
                b, g, r, a = image[line + 4 * x:line + 4 * x + 4]
            pixels.append((r, g, b, a))
        rows.append(pixels)
    return rows


def write_png(path, rows):
    height, width = len(rows), len(rows[0])
    raw = b"".join(b"\0" + bytes(c for p in pixels for c in p) for pixels in rows)

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(raw, 9)))
        f.write(chunk(b"IEND", b""))


def preview(icon, folder, zoom=8):
    os.makedirs(folder, exist_ok=True)
    count = struct.unpack_from("<H", icon, 4)[0]
    for n in range(count):
        size, _, _, _, _, bits, length, offset = struct.unpack_from(
            "<BBBBHHII", icon, ICONDIR_SIZE + ICONDIRENTRY_SIZE * n)
        rows = decode(icon[offset:offset + length])
        out = []
        for backdrop in ((236, 236, 236), (40, 44, 52)):
            for y in range(size * zoom):
                line = []
                for x in range(size * zoom):
                    r, g, b, a = rows[y // zoom][x // zoom]
                    t = a / 255
                    line.append(tuple(round(c * t + k * (1 - t))
                                      for c, k in zip((r, g, b), backdrop)) + (255,))
                out.append(line)
        path = os.path.join(folder, f"icon{n + 1}_{size}x{size}_{bits}bit.png")
        write_png(path, out)
        print(path)


def main():
    args = sys.argv[1:]
    if args and (args[0] != "--preview" or len(args) != 2):
        sys.exit("usage: make_icon.py [--preview <folder>]")
    icon = icon_file()
    with open(ICON_PATH, "wb") as f:
        f.write(icon)
    print(f"{ICON_PATH}: {len(icon)} bytes")
    if args:
        preview(icon, args[1])


if __name__ == "__main__":
    main()
