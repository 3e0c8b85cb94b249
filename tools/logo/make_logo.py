#!/usr/bin/env python3
"""Draws the editor's logo: an abstract room in one-point perspective with the listener and the
two sources on its floor, inside an opaque framed panel. Writes an RGBA PNG (8 bits per channel,
colour type 6) of 269 x 227 pixels. Standard library only, so the picture can be rebuilt
anywhere:

    tools/logo/make_logo.py [output.png]     (default: resources/logo/logo.png)

Shapes are drawn with analytic anti-aliasing: each pixel's coverage is estimated from its
distance to the shape's edge, which keeps the script short and the output deterministic.
"""

import math
import os
import struct
import sys
import zlib

WIDTH, HEIGHT = 269, 227

PANEL = (22, 22, 38)
FRAME = (0, 190, 190)
WALL = (0, 128, 128)
GRID = (0, 96, 110)
BACK_WALL_FILL = (30, 32, 58)
LISTENER = (148, 0, 211)
SOURCE_LEFT = (0, 0, 255)
SOURCE_RIGHT = (255, 0, 0)
WAVE = (0, 255, 255)


def clamp01(value):
    return 0.0 if value < 0.0 else 1.0 if value > 1.0 else value


class Canvas:
    """Straight-alpha RGBA pixels; shapes are composited over what is already there."""

    def __init__(self, width, height):
        self.width = width
        self.height = height
        self.pixels = [[0.0, 0.0, 0.0, 0.0] for _ in range(width * height)]

    def blend(self, x, y, colour, alpha):
        if alpha <= 0.0:
            return
        pixel = self.pixels[y * self.width + x]
        out_alpha = alpha + pixel[3] * (1.0 - alpha)
        for channel in range(3):
            pixel[channel] = (colour[channel] * alpha + pixel[channel] * pixel[3] * (1.0 - alpha)) / out_alpha
        pixel[3] = out_alpha

    def shade(self, coverage, colour, opacity=1.0, box=None):
        """coverage(px, py) -> 0..1 at pixel centres, within an optional bounding box."""
        x0, y0, x1, y1 = box if box else (0, 0, self.width, self.height)
        for y in range(max(0, int(y0)), min(self.height, int(math.ceil(y1)) + 1)):
            for x in range(max(0, int(x0)), min(self.width, int(math.ceil(x1)) + 1)):
                self.blend(x, y, colour, opacity * coverage(x + 0.5, y + 0.5))

    def fill_rect(self, left, top, right, bottom, colour, opacity=1.0):
        def coverage(px, py):
            return clamp01(min(px - left, right - px, py - top, bottom - py) + 0.5)

        self.shade(coverage, colour, opacity, (left - 1, top - 1, right + 1, bottom + 1))

    def line(self, a, b, width, colour, opacity=1.0):
        (ax, ay), (bx, by) = a, b
        dx, dy = bx - ax, by - ay
        length_squared = dx * dx + dy * dy

        def coverage(px, py):
            t = clamp01(((px - ax) * dx + (py - ay) * dy) / length_squared)
            distance = math.hypot(px - (ax + t * dx), py - (ay + t * dy))
            return clamp01(width / 2.0 - distance + 0.5)

        pad = width + 1
        self.shade(coverage, colour, opacity,
                   (min(ax, bx) - pad, min(ay, by) - pad, max(ax, bx) + pad, max(ay, by) + pad))

    def disc(self, centre, radius, colour, opacity=1.0):
        cx, cy = centre

        def coverage(px, py):
            return clamp01(radius - math.hypot(px - cx, py - cy) + 0.5)

        self.shade(coverage, colour, opacity, (cx - radius - 1, cy - radius - 1, cx + radius + 1, cy + radius + 1))

    def arc(self, centre, radius, width, start, end, colour, opacity=1.0):
        """Ring segment between angles start..end (radians, 0 = right, counter-clockwise on screen)."""
        cx, cy = centre

        def coverage(px, py):
            angle = math.atan2(cy - py, px - cx)
            if not start <= angle <= end:
                return 0.0
            return clamp01(width / 2.0 - abs(math.hypot(px - cx, py - cy) - radius) + 0.5)

        pad = radius + width + 1
        self.shade(coverage, colour, opacity, (cx - pad, cy - pad, cx + pad, cy + pad))

    def png(self):
        rows = bytearray()
        for y in range(self.height):
            rows.append(0)  # filter type: none
            for x in range(self.width):
                r, g, b, a = self.pixels[y * self.width + x]
                rows.extend(int(round(clamp01(v / 255.0) * 255.0)) for v in (r, g, b))
                rows.append(int(round(clamp01(a) * 255.0)))

        def chunk(kind, data):
            body = kind + data
            return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

        header = struct.pack(">IIBBBBB", self.width, self.height, 8, 6, 0, 0, 0)
        return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
                chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + chunk(b"IEND", b""))


def draw_logo():
    canvas = Canvas(WIDTH, HEIGHT)

    # Opaque panel with a frame along every edge, so the picture fills its whole rectangle.
    canvas.fill_rect(0, 0, WIDTH, HEIGHT, FRAME)
    canvas.fill_rect(5, 5, WIDTH - 5, HEIGHT - 5, PANEL)

    # The room: the front opening and the back wall, joined at the corners.
    front = (20.0, 18.0, WIDTH - 20.0, HEIGHT - 18.0)
    back = (86.0, 62.0, WIDTH - 86.0, 134.0)
    canvas.fill_rect(back[0], back[1], back[2], back[3], BACK_WALL_FILL)

    # Floor grid: lines from the back wall's lower edge to the front edge, and depth lines.
    for i in range(1, 6):
        t = i / 6.0
        canvas.line((back[0] + t * (back[2] - back[0]), back[3]),
                    (front[0] + t * (front[2] - front[0]), front[3]), 2.0, GRID, 0.9)
    for depth in (0.18, 0.42, 0.7):
        left = (back[0] + depth * (front[0] - back[0]), back[3] + depth * (front[3] - back[3]))
        right = (back[2] + depth * (front[2] - back[2]), left[1])
        canvas.line(left, right, 2.0, GRID, 0.9)

    corners_front = [(front[0], front[1]), (front[2], front[1]), (front[2], front[3]), (front[0], front[3])]
    corners_back = [(back[0], back[1]), (back[2], back[1]), (back[2], back[3]), (back[0], back[3])]
    for i in range(4):
        canvas.line(corners_back[i], corners_back[(i + 1) % 4], 4.0, WALL)
        canvas.line(corners_back[i], corners_front[i], 4.0, WALL)
        canvas.line(corners_front[i], corners_front[(i + 1) % 4], 5.0, WALL)

    # Two sources at the back, their wave fronts spreading towards the listener.
    sources = [((100.0, 150.0), SOURCE_LEFT), ((WIDTH - 100.0, 150.0), SOURCE_RIGHT)]
    for centre, colour in sources:
        for ring, radius in enumerate((18.0, 27.0, 36.0)):
            canvas.arc(centre, radius, 3.0, -2.6, -0.55, WAVE, 0.8 - 0.2 * ring)
        canvas.disc(centre, 11.0, colour)

    # The listener in front, facing into the room.
    listener = (WIDTH / 2.0, 184.0)
    canvas.line(listener, (listener[0], listener[1] - 24.0), 6.0, LISTENER)
    canvas.disc(listener, 13.0, LISTENER)
    canvas.disc((listener[0] - 4.0, listener[1] - 4.0), 4.0, (255, 255, 255), 0.35)
    return canvas


def main():
    repo_root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    output = sys.argv[1] if len(sys.argv) > 1 else os.path.join(repo_root, "resources", "logo", "logo.png")
    os.makedirs(os.path.dirname(os.path.abspath(output)), exist_ok=True)
    with open(output, "wb") as file:
        file.write(draw_logo().png())
    print(f"wrote {output}")


if __name__ == "__main__":
    main()
