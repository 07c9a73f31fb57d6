#!/usr/bin/env python3
"""The real-desktop lane's screenshots, read from the X server by GDK (not by the program under test):
  screen.py shot OUT.png                 the whole root window as a PNG
  screen.py differ A.png B.png X Y W H   how many pixels of the rectangle differ between two shots
  screen.py colour A.png X Y W H R G B T how many pixels of the rectangle are within T of the colour
  screen.py crop A.png X Y W H OUT.png   the rectangle of a shot as a PNG of its own
Each prints one JSON line: {"path": P} / {"pixels": N}, or {"error": WHY} with a non-zero status.
"""
import json
import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("GdkPixbuf", "2.0")
from gi.repository import Gdk, GdkPixbuf  # noqa: E402


def pixels(pixbuf, x, y, w, h):
    """The rectangle's RGB triples, clipped to the picture, row by row."""
    data = pixbuf.get_pixels()
    stride, channels = pixbuf.get_rowstride(), pixbuf.get_n_channels()
    for row in range(max(0, y), min(pixbuf.get_height(), y + h)):
        for column in range(max(0, x), min(pixbuf.get_width(), x + w)):
            at = row * stride + column * channels
            yield data[at], data[at + 1], data[at + 2]


def main(argv):
    if len(argv) == 3 and argv[1] == "shot":
        root = Gdk.get_default_root_window()
        shot = Gdk.pixbuf_get_from_window(root, 0, 0, root.get_width(), root.get_height())
        if shot is None:
            return {"error": "the root window could not be read"}
        shot.savev(argv[2], "png", [], [])
        return {"path": argv[2]}
    if len(argv) == 8 and argv[1] == "differ":
        a, b = (GdkPixbuf.Pixbuf.new_from_file(p) for p in argv[2:4])
        x, y, w, h = (int(v) for v in argv[4:8])
        return {"pixels": sum(1 for p, q in zip(pixels(a, x, y, w, h), pixels(b, x, y, w, h)) if p != q)}
    if len(argv) == 11 and argv[1] == "colour":
        picture = GdkPixbuf.Pixbuf.new_from_file(argv[2])
        x, y, w, h, r, g, b, tolerance = (int(v) for v in argv[3:11])
        return {"pixels": sum(1 for p in pixels(picture, x, y, w, h)
                              if max(abs(p[0] - r), abs(p[1] - g), abs(p[2] - b)) <= tolerance)}
    if len(argv) == 8 and argv[1] == "crop":
        picture = GdkPixbuf.Pixbuf.new_from_file(argv[2])
        x, y, w, h = (int(v) for v in argv[3:7])
        x, y = max(0, x), max(0, y)
        w, h = min(w, picture.get_width() - x), min(h, picture.get_height() - y)
        if w <= 0 or h <= 0:
            return {"error": "the rectangle is off the picture"}
        picture.new_subpixbuf(x, y, w, h).savev(argv[7], "png", [], [])
        return {"path": argv[7]}
    return {"error": "usage: screen.py shot OUT | differ A B X Y W H | colour A X Y W H R G B T | crop A X Y W H OUT"}


if __name__ == "__main__":
    answer = main(sys.argv)
    print(json.dumps(answer))
    sys.exit(1 if "error" in answer else 0)
