#!/usr/bin/env python3
"""The running program's windows as a user sees them on a plain X11 desktop: Xvfb with openbox and no
compositor, a session bus, the accessibility bus and a stand-in settings portal for the light or dark
preference. The real Tamsel opens each window and sheet a user can open (through its settings links,
its buttons as AT-SPI presses them, and keys typed through XTest); each is grabbed from the X server,
not from the program, and must be painted (not one colour, not black, not still showing what was
behind it), whole on the screen, its words at 4.5:1 against their ground (each label's, button's and
field's frame read through AT-SPI) and its graphics at 3:1 (setup's state marks among them, read as
images named for their state), show a change at every Tab press with the focused control in
view, and go on Escape or Ctrl+W (or Return, on a sheet's default button). Qt
prints no warning on the program's standard error meanwhile.
  running_windows.py TAMSEL [--size WxH]... [--palette light|dark]... [--keep FOLDER] [--failures FOLDER]
Every size and palette by default (1600x1000 and 1024x600, light and dark). Failures name the window
and where its grab was kept; the exit status is 1 when any check failed.
  running_windows.py --portal light|dark   (internal) serves the settings portal on the session bus
  running_windows.py --press PID NAME ROLE (internal) presses a control of the program through AT-SPI
  running_windows.py --showing PID NAME ROLE (internal) waits for a control of the program to show
  running_windows.py --watcher             (internal) serves the tray's StatusNotifierWatcher
"""
import argparse
import collections
import ctypes
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import zlib
import struct

# How long a step may take to reach the state it waits for before the check fails (a bound, not a pace).
BOUND = 20.0

# Faults of the running program that are known and being mended elsewhere: (window, check, words in the
# failure). A known fault is reported, not failed on; one that no longer shows is reported too.
KNOWN = []

# The windows behind a settings row's "Open…": (name, the search that leaves that row the only one
# with an "Open…", window title, the keys that close it).
OPENED_FROM_SETTINGS = [
    ("report window", "dictation%20issue", r"^Report a dictation issue", "Escape"),
    ("audio devices sheet", "Audio%20devices", r"^Audio devices$", "Escape"),
    ("acknowledgements sheet", "Acknowledgements", r"^Acknowledgements$", "Control_L+w"),
    # Return presses a sheet's default button (its Done), before a Tab press moved the focus to another
    ("acknowledgements sheet by Return", "Acknowledgements", r"^Acknowledgements$", "Return"),
    # The developer pages' sheets (the developer section shown by a link into it).
    ("corrections sheet", "Corrections", r"^Corrections$", "Escape"),
    ("troubleshooting sheet", "Troubleshooting", r"^Troubleshooting$", "Escape"),
]

# The lane's AT-SPI readers.
READERS = os.path.join(os.path.dirname(os.path.realpath(__file__)), "..", "..", "platform", "testing", "desktop")

# Qt's warnings on standard error: a class's own ("QWidget::setTabOrder: …") or a logging category's.
QT_WARNING = re.compile(r"^(Q[A-Z]\w+(::\w+)?: |qt\.[\w.]+: |Warning: )")


# --- the X server, through Xlib (ctypes: the lane needs no Python binding of its own) ---------------

class XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int)]


class XWindowAttributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("border_width", ctypes.c_int), ("depth", ctypes.c_int), ("visual", ctypes.c_void_p),
                ("root", ctypes.c_ulong), ("class_", ctypes.c_int), ("bit_gravity", ctypes.c_int),
                ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
                ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong),
                ("map_installed", ctypes.c_int), ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]


class Screen:
    """One connection to the desktop's X server: its windows as the window manager lists them, grabs of
    the root window's pixels, and keys typed through XTest."""

    def __init__(self, display):
        self.x = ctypes.cdll.LoadLibrary("libX11.so.6")
        self.xtst = ctypes.cdll.LoadLibrary("libXtst.so.6")
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.x.XInternAtom.restype = ctypes.c_ulong
        self.x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        self.x.XGetWindowProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long,
                                              ctypes.c_long, ctypes.c_int, ctypes.c_ulong,
                                              ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_int),
                                              ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_ulong),
                                              ctypes.POINTER(ctypes.c_void_p)]
        self.x.XGetImage.restype = ctypes.POINTER(XImage)
        self.x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                     ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        self.x.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(XWindowAttributes)]
        self.x.XTranslateCoordinates.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_int,
                                                 ctypes.c_int, ctypes.POINTER(ctypes.c_int),
                                                 ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_ulong)]
        self.x.XFree.argtypes = [ctypes.c_void_p]
        self.x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.x.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.x.XKeysymToKeycode.restype = ctypes.c_ubyte
        self.x.XStringToKeysym.argtypes = [ctypes.c_char_p]
        self.x.XStringToKeysym.restype = ctypes.c_ulong
        self.xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        # A window gone between the listing and its reading is an error the check expects, not a fault.
        self._handler = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(lambda d, e: 0)
        self.x.XSetErrorHandler(self._handler)
        self.display = self.x.XOpenDisplay(display.encode())
        if not self.display:
            raise RuntimeError("cannot open the display " + display)
        self.root = self.x.XDefaultRootWindow(self.display)

    def atom(self, name):
        return self.x.XInternAtom(self.display, name.encode(), 0)

    def _property(self, window, name, kind):
        actual, fmt, count, after = ctypes.c_ulong(), ctypes.c_int(), ctypes.c_ulong(), ctypes.c_ulong()
        data = ctypes.c_void_p()
        if self.x.XGetWindowProperty(self.display, window, self.atom(name), 0, 1 << 16, 0, kind,
                                     ctypes.byref(actual), ctypes.byref(fmt), ctypes.byref(count),
                                     ctypes.byref(after), ctypes.byref(data)) != 0 or not data.value:
            return fmt.value, 0, None
        return fmt.value, count.value, data

    def _longs(self, window, name, kind=0):
        fmt, count, data = self._property(window, name, kind)
        if data is None:
            return []
        values = list(ctypes.cast(data, ctypes.POINTER(ctypes.c_ulong))[:count]) if fmt == 32 else []
        self.x.XFree(data)
        return values

    def _text(self, window, name):
        fmt, count, data = self._property(window, name, 0)
        if data is None:
            return ""
        text = ctypes.string_at(data, count).decode("utf-8", "replace") if fmt == 8 else ""
        self.x.XFree(data)
        return text

    def windows(self):
        """The managed windows: [{"id", "title", "class", "rect": [x, y, w, h], "frame": [x, y, w, h]}],
        the mapped ones only, rectangles in root pixels."""
        found = []
        for window in self._longs(self.root, "_NET_CLIENT_LIST"):
            attributes = XWindowAttributes()
            if not self.x.XGetWindowAttributes(self.display, window, ctypes.byref(attributes)):
                continue
            if attributes.map_state != 2:  # IsViewable
                continue
            x, y, child = ctypes.c_int(), ctypes.c_int(), ctypes.c_ulong()
            self.x.XTranslateCoordinates(self.display, window, self.root, 0, 0, ctypes.byref(x), ctypes.byref(y),
                                         ctypes.byref(child))
            extents = self._longs(window, "_NET_FRAME_EXTENTS") or [0, 0, 0, 0]
            left, right, top, bottom = (ctypes.c_long(v).value for v in extents[:4])
            rect = [x.value, y.value, attributes.width, attributes.height]
            found.append({"id": window, "title": self._text(window, "_NET_WM_NAME") or self._text(window, "WM_NAME"),
                          "class": self._text(window, "WM_CLASS").split("\0")[0], "rect": rect,
                          "frame": [rect[0] - left, rect[1] - top, rect[2] + left + right, rect[3] + top + bottom]})
        return found

    def grab(self, rect):
        """The root window's pixels in `rect` (clipped to the screen) as (width, height, BGRX bytes)."""
        attributes = XWindowAttributes()
        self.x.XGetWindowAttributes(self.display, self.root, ctypes.byref(attributes))
        x0, y0 = max(0, rect[0]), max(0, rect[1])
        x1, y1 = min(attributes.width, rect[0] + rect[2]), min(attributes.height, rect[1] + rect[3])
        if x1 <= x0 or y1 <= y0:
            return 0, 0, b""
        image = self.x.XGetImage(self.display, self.root, x0, y0, x1 - x0, y1 - y0, (1 << 64) - 1, 2)
        if not image:
            return 0, 0, b""
        picture = image.contents
        if picture.bits_per_pixel != 32:  # the desktop's screen is made 24 bits deep, held in 32
            raise RuntimeError("a grab of %d bits a pixel" % picture.bits_per_pixel)
        width, height, line = picture.width, picture.height, picture.bytes_per_line
        data = ctypes.string_at(picture.data, line * height)
        rows = b"".join(data[row * line:row * line + width * 4] for row in range(height))
        self.x.XFree(picture.data)
        self.x.XFree(image)
        return width, height, rows

    def active(self):
        """The window the window manager gave the focus, or 0."""
        return next(iter(self._longs(self.root, "_NET_ACTIVE_WINDOW")), 0)

    def screen_size(self):
        attributes = XWindowAttributes()
        self.x.XGetWindowAttributes(self.display, self.root, ctypes.byref(attributes))
        return attributes.width, attributes.height

    def key(self, names):
        """Types a chord ("Escape", "Control_L+w", "Tab"): pressed in order, released in reverse."""
        codes = [self.x.XKeysymToKeycode(self.display, self.x.XStringToKeysym(n.encode())) for n in names.split("+")]
        for code in codes:
            self.xtst.XTestFakeKeyEvent(self.display, code, 1, 0)
        for code in reversed(codes):
            self.xtst.XTestFakeKeyEvent(self.display, code, 0, 0)
        self.x.XSync(self.display, 0)


def save_png(path, width, height, bgrx):
    """A grab as a PNG (zlib alone: the lane needs no imaging library)."""
    rows = bytearray()
    for row in range(height):
        line = bgrx[row * width * 4:(row + 1) * width * 4]
        rgb = bytearray(width * 3)
        rgb[0::3], rgb[1::3], rgb[2::3] = line[2::4], line[1::4], line[0::4]
        rows += b"\0" + rgb

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xffffffff)

    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
                  chunk(b"IDAT", zlib.compress(bytes(rows), 6)) + chunk(b"IEND", b""))


def painted(width, height, bgrx, behind=None):
    """Why the grab is not a painted window ("" when it is): one colour over nearly all of it, black, or
    (with `behind`, the same rectangle before the window opened) what was there before, which a window
    never drawn keeps showing. A sample of every third pixel each way is enough for each."""
    if width == 0 or height == 0:
        return "nothing of it is on the screen"
    if behind is not None and len(behind) == len(bgrx):
        same = sum(1 for row in range(0, height, 3) for at in range(row * width * 4, (row + 1) * width * 4, 12)
                   if bgrx[at:at + 3] == behind[at:at + 3])
        if same > ((height + 2) // 3) * ((width + 2) // 3) * 0.98:
            return "never drawn: it shows what was behind it"
    counts = collections.Counter()
    dark = total = 0
    for row in range(0, height, 3):
        line = bgrx[row * width * 4:(row + 1) * width * 4]
        for at in range(0, len(line), 12):
            pixel = line[at:at + 3]
            counts[pixel] += 1
            dark += max(pixel) < 12
            total += 1
    if dark > total * 0.9:
        return "black (%d%% of its pixels)" % (100 * dark // total)
    colour, count = counts.most_common(1)[0]
    if count > total * 0.995:
        return "blank: one colour #%02x%02x%02x" % (colour[2], colour[1], colour[0])
    return ""


def crop(bgrx, screen_width, screen_height, rect):
    """The rectangle (clipped to the screen, as grab() clips it) of a whole-screen grab."""
    x0, y0 = max(0, rect[0]), max(0, rect[1])
    x1, y1 = min(screen_width, rect[0] + rect[2]), min(screen_height, rect[1] + rect[3])
    if x1 <= x0 or y1 <= y0:
        return b""
    return b"".join(bgrx[(row * screen_width + x0) * 4:(row * screen_width + x1) * 4] for row in range(y0, y1))


def _linear(channel):
    value = channel / 255.0
    return value / 12.92 if value <= 0.04045 else ((value + 0.055) / 1.055) ** 2.4


# Relative luminance of a BGRX pixel's bytes: 0.2126 R + 0.7152 G + 0.0722 B of the linear channels.
LINEAR = [_linear(c) for c in range(256)]

# Text's ink against its ground, as the layout check asks it of every word a view shows.
TEXT_CONTRAST = 4.5


def ink_contrast(width, height, bgrx):
    """The contrast of a crop's ink against its ground, or None where it holds no words to measure:
    the ground is its commonest colour, the ink the pixels farthest from it in luminance that still
    make a share of the crop (so the pale fringe anti-aliasing leaves round each stem does not count,
    nor a stray pixel of a neighbour's)."""
    if width < 8 or height < 6:  # a separator's dot, not words
        return None
    counts = collections.Counter(bgrx[at:at + 3] for at in range(0, width * height * 4, 4))
    ground = counts.most_common(1)[0][0]
    lum = lambda p: 0.0722 * LINEAR[p[0]] + 0.7152 * LINEAR[p[1]] + 0.2126 * LINEAR[p[2]]
    base = lum(ground)
    ratios = sorted(((max(lum(p), base) + 0.05) / (min(lum(p), base) + 0.05), n) for p, n in counts.items())
    # The darkest or lightest cluster that holds at least 1% of the words' box (where pixels leave the
    # ground): of the whole crop, a wide field's few short words would never reach it.
    left, top, right, bottom = width, height, -1, -1
    for at in range(0, width * height * 4, 4):
        if bgrx[at:at + 3] != ground:
            row, column = divmod(at // 4, width)
            left, right, top, bottom = min(left, column), max(right, column), min(top, row), max(bottom, row)
    if right < 0:
        return None
    share = max(6, (right - left + 1) * (bottom - top + 1) // 100)
    held = 0
    for ratio, n in reversed(ratios):
        held += n
        if held >= share:
            return ratio if ratio > 1.05 else None  # one colour: nothing drawn on it
    return None


# A graphic a user must make out (a control's edge or fill, a state mark, an icon) against what is
# next to it, as the layout check asks it of every drawn shape.
SHAPE_CONTRAST = 3.0


def luminance(pixel):
    return 0.0722 * LINEAR[pixel[0]] + 0.7152 * LINEAR[pixel[1]] + 0.2126 * LINEAR[pixel[2]]


def ratio_of(a, b):
    la, lb = luminance(a), luminance(b)
    return (max(la, lb) + 0.05) / (min(la, lb) + 0.05)


def edge_contrast(bgrx, screen_width, screen_height, frame, clip, band=2):
    """The contrast of a control's shape (its edge, ring or fill: the band just inside its frame) against
    the ground just outside it, or None where the control draws no shape there (a flat button, whose
    words carry it). The ground is the commonest colour 2 to 4 pixels outside the frame (within
    `clip`, the window); the shape the colour of the band (the frame's outer two pixels) farthest
    from it that three of its pixels reach, as the layout check takes a control's edge (a round
    button's thin ring covers a pixel wholly only where it meets the frame's sides; one stray pixel
    does not count)."""
    fx, fy, fw, fh = frame
    if fw < 2 * band + 2 or fh < 2 * band + 2:
        return None
    cx0, cy0, cx1, cy1 = clip[0], clip[1], clip[0] + clip[2], clip[1] + clip[3]

    def pixel(x, y):
        if x < max(0, cx0) or y < max(0, cy0) or x >= min(screen_width, cx1) or y >= min(screen_height, cy1):
            return None
        at = (y * screen_width + x) * 4
        return bgrx[at:at + 3]

    def ring(first, last):
        """The pixels `first` to `last` pixels inside the frame's edge (0 the edge's own, -1 the first
        outside)."""
        found = []
        for k in range(first, last + 1):
            x0, y0, x1, y1 = fx + k, fy + k, fx + fw - 1 - k, fy + fh - 1 - k
            for x in range(x0, x1 + 1):
                found += [pixel(x, y0), pixel(x, y1)]
            for y in range(y0 + 1, y1):
                found += [pixel(x0, y), pixel(x1, y)]
        return [p for p in found if p is not None]

    outside = collections.Counter(ring(-4, -2))
    if not outside:
        return None
    ground = outside.most_common(1)[0][0]
    inside = collections.Counter(ring(0, band - 1))
    held = 0
    for ratio, n in sorted(((ratio_of(p, ground), n) for p, n in inside.items()), reverse=True):
        held += n
        if held >= 3:
            return ratio if ratio > 1.15 else None
    return None


# --- snapshot references ---------------------------------------------------------------------------

# The reviewed references of the views (snapshots/<suite>/<name>.png, drawn offscreen by the view
# tests) and the view test kit's tolerance: a pixel is changed where a channel differs by this much and
# the 3x3 neighbourhoods do not account for it; a drawing matches with at most this many changed.
SNAPSHOTS = os.path.join(os.path.dirname(os.path.realpath(__file__)), "..", "..", "snapshots")
CHANGED_CHANNEL_LEVEL = 64
CHANGED_PIXELS_ALLOWED = 12
REFERENCE_SIDE = 480

# Each window's view suite: its references of the grab's size are the ones compared.
REFERENCE_SUITES = {
    "main window": "overview", "tray panel": "menu_bar_view", "settings": "settings_window",
    "report window": "report_window", "audio devices sheet": "settings_window",
    "acknowledgements sheet": "settings_window", "corrections sheet": "corrections_view",
    "troubleshooting sheet": "troubleshooting", "word sheet": "app_vocabulary_views",
    "voice sample sheet": "app_vocabulary_voice", "setup permissions": "onboarding_views",
    "setup languages": "onboarding_views", "setup welcome": "onboarding_views",
}


def read_png(path):
    """An 8-bit RGB or RGBA PNG as (width, height, [(r, g, b, a)] rows), or None for another kind."""
    with open(path, "rb") as source:
        data = source.read()
    at, body, header = 8, b"", None
    while at < len(data):
        (length,) = struct.unpack(">I", data[at:at + 4])
        kind, chunk = data[at + 4:at + 8], data[at + 8:at + 8 + length]
        at += 12 + length
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", chunk)
        elif kind == b"IDAT":
            body += chunk
    if header is None or header[2] != 8 or header[3] not in (2, 6) or header[6] != 0:
        return None
    width, height, channels = header[0], header[1], 3 if header[3] == 2 else 4
    raw, stride, rows, previous = zlib.decompress(body), width * channels, [], bytearray(width * channels)
    for row in range(height):
        kind, line = raw[row * (stride + 1)], bytearray(raw[row * (stride + 1) + 1:(row + 1) * (stride + 1)])
        for i in range(stride):
            left = line[i - channels] if i >= channels else 0
            up, corner = previous[i], previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + left) & 255
            elif kind == 2:
                line[i] = (line[i] + up) & 255
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 255
            elif kind == 4:
                guess = left + up - corner
                near = min((abs(guess - left), 0, left), (abs(guess - up), 1, up), (abs(guess - corner), 2, corner))
                line[i] = (line[i] + near[2]) & 255
        rows.append([tuple(line[x:x + channels]) + ((255,) if channels == 3 else ()) for x in range(0, stride, channels)])
        previous = line
    return width, height, rows


def over_white(pixel):
    alpha = pixel[3]
    return tuple((c * alpha + 255 * (255 - alpha)) // 255 for c in pixel[:3])


def changed_pixels(actual, reference, skip):
    """The view test kit's count of changed pixels between two images of one size ([(r, g, b, a)]
    rows), leaving out the pixels `skip(x, y)` names."""
    height, width = len(reference), len(reference[0])
    a = [[over_white(p) for p in row] for row in actual]
    r = [[over_white(p) for p in row] for row in reference]

    def near(pixel, image, x, y):
        for c in range(3):
            values = [image[ny][nx][c] for ny in range(max(0, y - 1), min(height, y + 2))
                      for nx in range(max(0, x - 1), min(width, x + 2))]
            if pixel[c] < min(values) - CHANGED_CHANNEL_LEVEL or pixel[c] > max(values) + CHANGED_CHANNEL_LEVEL:
                return False
        return True

    changed = []
    for y in range(height):
        for x in range(width):
            now, before = a[y][x], r[y][x]
            if max(abs(now[c] - before[c]) for c in range(3)) < CHANGED_CHANNEL_LEVEL or skip(x, y):
                continue
            if near(now, r, x, y) and near(before, a, x, y):
                continue
            changed.append((x, y))
    return changed


# --- the desktop ----------------------------------------------------------------------------------

class Desktop:
    """Xvfb of the size asked, a session bus, the accessibility bus, openbox and the settings portal, in
    `folder`; every program in a group of its own, ended with the desktop."""

    def __init__(self, folder, size, palette):
        self.folder = folder
        self.programs = []
        for sub in ("runtime", "config", "cache", "data", "state"):
            os.makedirs(os.path.join(folder, sub), mode=0o700, exist_ok=True)
        self.environment = {k: v for k, v in os.environ.items() if not k.startswith(("XDG_", "DBUS_", "WAYLAND", "QT_"))}
        self.environment.update({"XDG_%s_HOME" % s.upper(): os.path.join(folder, s) for s in ("config", "cache", "data", "state")})
        self.environment.update({"XDG_RUNTIME_DIR": os.path.join(folder, "runtime"), "GSETTINGS_BACKEND": "memory",
                                 "TAMSEL_RENDERER_SEARCH": "off", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
                                 "NO_AT_BRIDGE": "0"})
        self.environment.pop("DISPLAY", None)
        try:
            self.start_all(size, palette)
        except BaseException:
            self.end()  # what started before the failure ends with it
            raise

    def start_all(self, size, palette):
        folder = self.folder
        display = self.start_x(size)
        self.environment["DISPLAY"] = ":" + display
        bus = self.launch(["dbus-daemon", "--session", "--nofork", "--address=unix:path=" + os.path.join(folder, "bus"),
                           "--print-address=1"], "the session bus")
        self.environment["DBUS_SESSION_BUS_ADDRESS"] = bus
        self.start(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"])
        self.run(["gdbus", "wait", "--session", "--timeout", str(int(BOUND)), "org.a11y.Bus"])
        self.launch(["openbox", "--sm-disable", "--startup", "echo openbox-ready"], "openbox")
        self.launch([sys.executable, os.path.abspath(__file__), "--portal", palette], "the settings portal")
        # A tray host's watcher: with it on the bus before the program starts, Qt shows the program's tray
        # item as a StatusNotifierItem, which the check activates as a click on it would.
        self.launch([sys.executable, os.path.abspath(__file__), "--watcher"], "the tray's watcher")
        self.screen = Screen(self.environment["DISPLAY"])

    def start_x(self, size):
        """Xvfb on a free display of its own, away from the low numbers a user's desktop takes."""
        import random
        for number in random.sample(range(200, 900), 20):
            if os.path.exists("/tmp/.X%d-lock" % number):
                continue
            try:
                return self.launch(["Xvfb", ":%d" % number, "-displayfd", "1", "-screen", "0", "%sx24" % size,
                                    "-nolisten", "tcp", "-noreset"], "Xvfb")
            except RuntimeError:
                continue  # taken meanwhile
        raise RuntimeError("no free display for Xvfb")

    def start(self, argv, **kwargs):
        # Nothing of theirs holds the check's output open after it ended.
        kwargs.setdefault("stdout", subprocess.DEVNULL)
        kwargs.setdefault("stderr", subprocess.DEVNULL)
        program = subprocess.Popen(argv, env=self.environment, start_new_session=True, **kwargs)
        self.programs.append(program)
        return program

    def launch(self, argv, what):
        """Starts a program and returns its first line of output, its ready signal."""
        program = self.start(argv, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        line = program.stdout.readline().decode().strip()
        if not line:
            raise RuntimeError(what + " ended before it was ready")
        return line

    def run(self, argv):
        return subprocess.run(argv, env=self.environment, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              timeout=BOUND * 3).stdout.decode()

    def end(self):
        for program in reversed(self.programs):
            try:
                os.killpg(program.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
        for program in reversed(self.programs):
            try:
                program.wait(5)
            except subprocess.TimeoutExpired:
                os.killpg(program.pid, signal.SIGKILL)
                program.wait()


def serve_portal(palette):
    """org.freedesktop.portal.Settings with the one value read: color-scheme, 1 dark or 2 light."""
    import gi
    gi.require_version("Gio", "2.0")
    from gi.repository import Gio, GLib
    interface = Gio.DBusNodeInfo.new_for_xml(
        "<node><interface name='org.freedesktop.portal.Settings'>"
        "<method name='ReadOne'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
        "<arg type='v' direction='out'/></method>"
        "<method name='Read'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
        "<arg type='v' direction='out'/></method></interface></node>").interfaces[0]
    value = GLib.Variant("u", 1 if palette == "dark" else 2)

    def call(connection, sender, path, name, method, parameters, invocation):
        space, key = parameters.unpack()
        if (space, key) != ("org.freedesktop.appearance", "color-scheme"):
            invocation.return_dbus_error("org.freedesktop.portal.Error.NotFound", "no such key")
        elif method == "ReadOne":
            invocation.return_value(GLib.Variant("(v)", (value,)))
        else:
            invocation.return_value(GLib.Variant("(v)", (GLib.Variant("v", value),)))

    bus = Gio.bus_get_sync(Gio.BusType.SESSION)
    bus.register_object("/org/freedesktop/portal/desktop", interface, call)
    loop = GLib.MainLoop()

    def owned(*_):
        print("portal-ready", flush=True)

    Gio.bus_own_name_on_connection(bus, "org.freedesktop.portal.Desktop", Gio.BusNameOwnerFlags.NONE, owned, None)
    loop.run()


def serve_watcher():
    """org.kde.StatusNotifierWatcher with a host registered: it keeps the items the programs register,
    each as "BUS-NAME/OBJECT-PATH" in RegisteredStatusNotifierItems."""
    import gi
    gi.require_version("Gio", "2.0")
    from gi.repository import Gio, GLib
    interface = Gio.DBusNodeInfo.new_for_xml(
        "<node><interface name='org.kde.StatusNotifierWatcher'>"
        "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
        "<method name='RegisterStatusNotifierHost'><arg type='s' direction='in'/></method>"
        "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
        "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
        "<property name='ProtocolVersion' type='i' access='read'/>"
        "<signal name='StatusNotifierItemRegistered'><arg type='s'/></signal>"
        "<signal name='StatusNotifierHostRegistered'/></interface></node>").interfaces[0]
    items = []

    def call(connection, sender, path, name, method, parameters, invocation):
        if method == "RegisterStatusNotifierItem":
            (service,) = parameters.unpack()
            # A name, served at the usual path, or a path on the caller's own connection.
            item = sender + service if service.startswith("/") else service + "/StatusNotifierItem"
            if item not in items:
                items.append(item)
            connection.emit_signal(None, path, name, "StatusNotifierItemRegistered", GLib.Variant("(s)", (item,)))
        invocation.return_value(None)

    def get(connection, sender, path, name, prop):
        return {"RegisteredStatusNotifierItems": GLib.Variant("as", items),
                "IsStatusNotifierHostRegistered": GLib.Variant("b", True),
                "ProtocolVersion": GLib.Variant("i", 0)}[prop]

    bus = Gio.bus_get_sync(Gio.BusType.SESSION)
    bus.register_object("/StatusNotifierWatcher", interface, call, get, None)

    def owned(*_):
        print("watcher-ready", flush=True)

    Gio.bus_own_name_on_connection(bus, "org.kde.StatusNotifierWatcher", Gio.BusNameOwnerFlags.NONE, owned, None)
    GLib.MainLoop().run()


# --- AT-SPI: the program's controls as an assistive tool sees and presses them -----------------------

# What a press of a control that shows but takes no press answers.
DISABLED = "%s %r is disabled"


def accessible_press(pid, name, role="push button", bound=BOUND, act=True):
    """Presses the first showing control of the application `pid` named `name` (its AT-SPI action);
    waits up to `bound` for it to show. Returns "" or why it could not. With `act` false, only waits
    for it to show."""
    import gi
    gi.require_version("Atspi", "2.0")
    from gi.repository import Atspi, GLib

    def find(accessible, depth=0):
        if accessible is None or depth > 60:
            return None
        try:
            states = accessible.get_state_set()
            if states.contains(Atspi.StateType.SHOWING) or depth < 2:
                if accessible.get_name() == name and role in ("*", accessible.get_role_name()) and \
                        states.contains(Atspi.StateType.SHOWING):
                    return accessible
                for index in range(accessible.get_child_count()):
                    found = find(accessible.get_child_at_index(index), depth + 1)
                    if found is not None:
                        return found
        except Exception:  # a control gone while it was read
            return None
        return None

    deadline = time.monotonic() + bound
    while time.monotonic() < deadline:
        try:  # ended (a zombie until the check reaps it) answers nothing more
            with open("/proc/%d/stat" % pid) as stat:
                ended = stat.read().rsplit(")", 1)[1].split()[0] in ("Z", "X")
        except OSError:
            ended = True
        if ended:
            return "the program (pid %d) has ended" % pid
        desktop = Atspi.get_desktop(0)
        for index in range(desktop.get_child_count()):
            app = desktop.get_child_at_index(index)
            if app is not None and app.get_process_id() == pid:
                # The active window's control first, as a user presses what is in front of them.
                try:
                    windows = [app.get_child_at_index(i) for i in range(app.get_child_count())]
                    windows.sort(key=lambda w: w is None or not w.get_state_set().contains(Atspi.StateType.ACTIVE))
                except Exception:  # a window gone while it was read
                    windows = []
                control = next((c for c in (find(w, 1) for w in windows) if c is not None), None)
                if control is not None and not act:
                    return ""
                if control is not None:
                    try:
                        if not control.get_state_set().contains(Atspi.StateType.ENABLED):
                            return DISABLED % (role, name)
                        action = control.get_action_iface()
                        if action is None:
                            return "%s %r has no action" % (role, name)
                        action.do_action(0)
                        return ""
                    except GLib.Error:  # rebuilt between the find and the press: found again
                        pass
        time.sleep(0.2)
    return "no showing %s %r" % (role, name)


# --- the program and its windows --------------------------------------------------------------------

class Program:
    """The real Tamsel on the desktop: its settings (setup done, the lessons' welcome answered), no
    model, the microphone a file of silence; its standard error kept."""

    def __init__(self, tamsel, desktop):
        self.tamsel, self.desktop = tamsel, desktop
        with open(os.path.join(os.path.dirname(os.path.realpath(tamsel)), "tamsel-info.json")) as info:
            keys = json.load(info)
        self.scheme = keys["TamselIDPrefix"]
        settings = os.path.join(desktop.folder, "config", "tamsel")
        os.makedirs(settings, mode=0o700, exist_ok=True)
        with open(os.path.join(settings, keys["TamselIDPrefix"] + ".json"), "w") as out:
            json.dump({"onboarding.completed": True, "lessons.welcomed": True}, out)
        silence = os.path.join(desktop.folder, "silence.wav")
        import wave
        with wave.open(silence, "wb") as sound:
            sound.setnchannels(1)
            sound.setsampwidth(2)
            sound.setframerate(16000)
            sound.writeframes(b"\0\0" * 16000 * 2)
        self.environment = dict(desktop.environment, TAMSEL_DESKTOP=getattr(desktop, "kind", "x11"), TAMSEL_AUDIO_INPUT="file:" + silence)
        self.errors_path = os.path.join(desktop.folder, "tamsel.err")
        self.errors = open(self.errors_path, "wb")
        self.process = subprocess.Popen([tamsel], env=self.environment, stdout=subprocess.DEVNULL, stderr=self.errors,
                                        start_new_session=True)

    def open_link(self, target):
        subprocess.run([self.tamsel, "open", "%s://settings%s" % (self.scheme, target)], env=self.environment,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=BOUND)

    def command(self, *arguments):
        subprocess.run([self.tamsel, *arguments], env=self.environment, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=BOUND)

    def tray_items(self):
        """The tray items the program registered with the watcher ("BUS-NAME/OBJECT-PATH")."""
        answer = subprocess.run(["gdbus", "call", "--session", "--dest", "org.kde.StatusNotifierWatcher",
                                 "--object-path", "/StatusNotifierWatcher", "--method", "org.freedesktop.DBus.Properties.Get",
                                 "org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems"],
                                env=self.environment, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=BOUND)
        return re.findall(r"'([^']+)'", answer.stdout.decode())

    def activate_tray(self):
        """Activates the program's tray item as the tray host does on a click; "" or why it could not."""
        items = wait_for(self.tray_items)
        if not items:
            return "the program registered no tray item"
        name, path = items[0].split("/", 1)
        answer = subprocess.run(["gdbus", "call", "--session", "--dest", name, "--object-path", "/" + path,
                                 "--method", "org.kde.StatusNotifierItem.Activate", "0", "0"],
                                env=self.environment, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=BOUND)
        return "" if answer.returncode == 0 else answer.stdout.decode().strip()

    def warnings(self):
        with open(self.errors_path, "rb") as errors:
            lines = errors.read().decode("utf-8", "replace").splitlines()
        return [line for line in lines if QT_WARNING.match(line)]

    def end(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                os.killpg(self.process.pid, signal.SIGKILL)
                self.process.wait()
        self.errors.close()


def wait_for(condition, bound=BOUND):
    """The condition's first truthy value within `bound` seconds, else its last value."""
    deadline = time.monotonic() + bound
    while True:
        value = condition()
        if value or time.monotonic() > deadline:
            return value
        time.sleep(0.1)


class Tour:
    """One run of the program at one size in one palette: each window opened, checked and closed."""

    # What a tour of another desktop or program changes: the desktop's class, its folder's name.
    desktop_class = Desktop
    folder_prefix = "tamsel-windows-"

    def __init__(self, tamsel, size, palette, keep, failures, label=None):
        self.size, self.palette, self.keep, self.failed_shots = size, palette, keep, failures
        self.label = label or "%s %s" % (size, palette)
        self.failures = []
        self.notes = []
        self.folder = tempfile.mkdtemp(prefix=self.folder_prefix)
        self.desktop = self.desktop_class(self.folder, size, palette)
        self.screen = self.desktop.screen
        self.program = self.start_program(tamsel)

    def start_program(self, tamsel):
        return Program(tamsel, self.desktop)

    def fail(self, window, check, detail):
        self.failures.append((window, check, "%s: %s" % (self.label, detail)))

    def ours(self):
        return [w for w in self.screen.windows() if w["class"].lower().startswith("tamsel")]

    def appears(self, before, title=None):
        """A window of the program not among `before` (ids), once it shows (and is titled `title`)."""
        def new():
            for window in self.ours():
                if window["id"] not in before and (title is None or re.search(title, window["title"])):
                    return window
            return None
        return wait_for(new)

    def titled(self, title):
        return wait_for(lambda: next((w for w in self.ours() if re.search(title, w["title"])), None))

    def look(self, name, window, behind=None):
        """The window's checks on the X server's pixels: painted, inside the screen. `behind`: the
        whole screen before it opened."""
        before = crop(behind, *self.screen.screen_size(), window["rect"]) if behind else None
        # The first paint may come a moment after the window maps: the grab is taken again until the
        # window shows painted, or the bound ends (then that last grab is the evidence).
        grabs = []
        wait_for(lambda: grabs.append(self.screen.grab(window["rect"])) or painted(*grabs[-1], before) == "", 10)
        width, height, pixels = grabs[-1]
        why = painted(width, height, pixels, before)
        shot = None
        if self.keep or why:
            folder = self.keep or self.failed_shots
            os.makedirs(folder, exist_ok=True)
            shot = os.path.join(folder, "%s-%s-%s.png" % (name.replace(" ", "-"), self.size, self.palette))
            save_png(shot, width, height, pixels)
        if why:
            self.fail(name, "painted", "%s (%s)" % (why, shot))
        # What the program draws must be whole on the screen (the window manager's border may not be).
        screen_w, screen_h = self.screen.screen_size()
        x, y, w, h = window["rect"]
        if x < 0 or y < 0 or x + w > screen_w or y + h > screen_h:
            self.fail(name, "inside the screen", "its area %s is cut by the %dx%d screen" % (window["rect"], screen_w, screen_h))

    def reader(self, script):
        """One of the lane's AT-SPI readers (platform/testing/desktop) on the program: its JSON line, in
        a process of its own on the desktop's buses."""
        path = os.path.join(READERS, script)
        read = None
        try:
            read = subprocess.run([sys.executable, path, str(self.program.process.pid)], env=self.desktop.environment,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=BOUND * 2)
            return json.loads(read.stdout.decode().strip().splitlines()[-1])
        except (subprocess.TimeoutExpired, ValueError, IndexError) as error:
            return {"error": "%s gave no answer (%s): %s" % (script, error, read.stderr.decode().strip()[-300:] if read else "")}

    def contrast(self, name, window):
        """Every shown word of the window's active part measured on the X server's pixels: the ink of
        each label, button and field within its frame against the ground there."""
        texts = self.reader("atspi_texts.py")
        if "error" in texts:
            self.fail(name, "text contrast", texts["error"])
            return
        screen_w, screen_h = self.screen.screen_size()
        shot = self.settled()
        x, y, w, h = window["rect"]
        for text in texts["texts"]:
            fx, fy, fw, fh = text["frame"]
            # A control's frame and ring lie at its edge: its words lie inside.
            inset = 0 if text["role"] in ("label", "heading", "static", "link") else 3
            # Within the window and the screen (a window larger than the screen fails on its own).
            x0, y0 = max(fx + inset, x, 0), max(fy + inset, y, 0)
            x1, y1 = min(fx + fw - inset, x + w, screen_w), min(fy + fh - inset, y + h, screen_h)
            if x1 - x0 < 8 or y1 - y0 < 6:
                continue
            ratio = ink_contrast(x1 - x0, y1 - y0, crop(shot, screen_w, screen_h, [x0, y0, x1 - x0, y1 - y0]))
            if ratio is not None and ratio < TEXT_CONTRAST:
                self.fail(name, "text contrast", "%s %r %.2f:1 at %s" % (text["role"], text["name"], ratio, text["frame"]))
        for shape in texts.get("shapes", []):
            fx, fy, fw, fh = shape["frame"]
            if fx < x or fy < y or fx + fw > min(x + w, screen_w) or fy + fh > min(y + h, screen_h):
                continue  # cut by the window's or the screen's edge: the focus and screen checks tell
            if shape["role"] in ("icon", "image") or (shape["role"] == "push button" and not shape["name"]):
                # An icon, or a button that shows only its icon: the icon's ink against its ground.
                ratio = ink_contrast(fw, fh, crop(shot, screen_w, screen_h, shape["frame"]))
            elif shape["role"] == "push button" and fh < 18:
                continue  # words drawn as a link: their contrast is the words' own
            else:
                ratio = edge_contrast(shot, screen_w, screen_h, shape["frame"], window["rect"])
            if ratio is not None and ratio < SHAPE_CONTRAST:
                self.fail(name, "shape contrast", "%s %r %.2f:1 at %s" % (shape["role"], shape["name"], ratio, shape["frame"]))
        self.compare(name, window, texts["texts"], shot)

    def compare(self, name, window, texts, shot):
        """The grab against its view's references of the same size (palette's own), the words' frames
        left out (what they say is the program's state here, not the test's fixture: a device's name,
        a model's); where no reference has the grab's size, the output says so."""
        suite = REFERENCE_SUITES.get(name)
        if suite is None:
            return
        x, y, w, h = window["rect"]
        if max(w, h) > REFERENCE_SIDE:
            self.notes.append("%s: %dx%d, larger than the references' %d px side: not compared" % (name, w, h, REFERENCE_SIDE))
            return
        folder = os.path.join(SNAPSHOTS, suite)
        dark = self.palette == "dark"
        references = []
        for file in sorted(os.listdir(folder)) if os.path.isdir(folder) else []:
            if file.endswith(".png") and file.endswith("_dark.png") == dark:
                with open(os.path.join(folder, file), "rb") as head:
                    size = struct.unpack(">II", head.read(24)[16:24])
                if size == (w, h):
                    references.append(file)
        if not references:
            self.notes.append("%s: %dx%d, no reference of its size in snapshots/%s: not compared" % (name, w, h, suite))
            return
        screen_w, screen_h = self.screen.screen_size()
        pixels = crop(shot, screen_w, screen_h, window["rect"])
        actual = [[(pixels[at + 2], pixels[at + 1], pixels[at], 255) for at in range(row * w * 4, (row + 1) * w * 4, 4)]
                  for row in range(h)]
        words = [[t["frame"][0] - x, t["frame"][1] - y, t["frame"][2], t["frame"][3]] for t in texts]
        results = []
        for file in references:
            _, _, reference = read_png(os.path.join(folder, file))
            # Where the reference is not opaque, the window's shape lets the desktop through.
            skip = lambda px, py: reference[py][px][3] < 255 or any(
                fx <= px < fx + fw and fy <= py < fy + fh for fx, fy, fw, fh in words)
            results.append((len(changed_pixels(actual, reference, skip)), file))
        best = min(results)
        if best[0] > CHANGED_PIXELS_ALLOWED:
            shot_path = os.path.join(self.keep or self.failed_shots, "%s-%s-%s.png" % (name.replace(" ", "-"), self.size, self.palette))
            os.makedirs(os.path.dirname(shot_path), exist_ok=True)
            save_png(shot_path, w, h, pixels)
            self.fail(name, "matches its reference", "%d pixels changed against snapshots/%s/%s, its words left out (%s)" %
                      (best[0], suite, best[1], shot_path))
        else:
            self.notes.append("%s: matches snapshots/%s/%s (%d pixels changed, its words left out)" % (name, suite, best[1], best[0]))

    def walk(self, name, window, stops=8):
        """Tab through the window: each press must change what it shows (the ring moves, or a field's
        caret comes), else the stop shows its user nothing of where the focus went. Where a caret
        blinks in the window (a focused text field), the screen never holds still and this proves
        nothing: it holds for the windows without one."""
        def still():
            shots = [self.screen.grab(window["rect"])[2]]
            wait_for(lambda: shots.append(self.screen.grab(window["rect"])[2]) or shots[-1] == shots[-2], 5)
            return shots[-1]
        before = still()
        for stop in range(1, stops + 1):
            self.screen.key("Tab")
            after = wait_for(lambda: (lambda shot: shot if shot != before else None)(still()), 3) or before
            if after == before:
                self.fail(name, "a ring on every Tab stop", "Tab press %d changed nothing on the screen" % stop)
            before = after
            self.focus_in_view(name, window, stop)

    def focus_in_view(self, name, window, stop):
        """The control a Tab press reached lies within the window's area on the screen: a stop out of
        view shows its user nothing of where the focus is."""
        # A view may rebuild what took the focus (a settings row): read until a part stays to be read.
        answers = []
        focus = wait_for(lambda: answers.append(self.reader("atspi_focus.py")) or
                         ("error" not in answers[-1] and answers[-1]), 5) or answers[-1]
        if "error" in focus:
            self.fail(name, "the focus in view", "Tab press %d: %s" % (stop, focus["error"]))
            return
        fx, fy, fw, fh = focus["frame"]
        x, y, w, h = window["rect"]
        if fx < x or fy < y or fx + fw > x + w or fy + fh > y + h:
            self.fail(name, "the focus in view", "Tab press %d: %s %r at %s, out of the window's %s" %
                      (stop, focus["role"], focus["name"], focus["frame"], window["rect"]))

    def close(self, name, window, keys):
        """Closes the window with `keys` as its user would and checks that it went."""
        self.screen.key(keys)
        if not wait_for(lambda: all(w["id"] != window["id"] for w in self.ours())):
            self.fail(name, keys, "the window stayed open")
            return False
        return True

    def settled(self):
        """The whole screen once two grabs a moment apart agree (what a link changed has been drawn)."""
        shots = [self.screen.grab([0, 0, *self.screen.screen_size()])[2]]
        wait_for(lambda: shots.append(self.screen.grab([0, 0, *self.screen.screen_size()])[2]) or shots[-1] == shots[-2], 5)
        return shots[-1]

    def visit(self, name, open_it, title, keys="Escape", prepare=None, walk=True):
        """Opens a window (after `prepare`, whose drawing is awaited: the screen then is what the new
        window covers), checks it and closes it with `keys`."""
        if prepare:
            prepare()
        before = {w["id"] for w in self.ours()}
        behind = self.settled()
        problem = open_it()
        if problem:
            self.fail(name, "opens", problem)
            return None
        window = self.appears(before, title)
        if window is None:
            self.fail(name, "opens", "no window titled %r came" % title)
            return None
        self.look(name, window, behind)
        self.contrast(name, window)
        if walk:
            self.walk(name, window)
        if keys:
            self.close(name, window, keys)
        return window

    def press(self, name, role="push button", act="--press"):
        """Presses the program's control through AT-SPI, in a process of its own on the desktop's buses
        (a library that cannot reach them ends its process)."""
        try:
            pressed = subprocess.run([sys.executable, os.path.abspath(__file__), act, str(self.program.process.pid),
                                      name, role], env=self.desktop.environment, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, timeout=BOUND * 2)
        except subprocess.TimeoutExpired:
            return "pressing %r took longer than %d s" % (name, BOUND * 2)
        return "" if pressed.returncode == 0 else pressed.stdout.decode().strip()[-400:]

    def showing(self, name, role="push button"):
        """"" once the program shows the control, else why not."""
        return self.press(name, role, "--showing")

    def revisit(self, name, title, change, shows):
        """A window already open, changed by `change` (its content replaced) until the control `shows`
        (name, role) is there: checked as a new one is, and left open."""
        problem = change() or self.showing(*shows)
        if problem and self.program.process.poll() is not None:
            self.fail(name, "the program runs", "it ended (status %d) at this step: %s" % (self.program.process.returncode, problem))
            return None
        if problem:
            self.fail(name, "opens", problem)
            return None
        # The window in front, as the user's next press goes to it.
        window = wait_for(lambda: next((w for w in self.ours() if re.search(title, w["title"]) and
                                        w["id"] == self.screen.active()), None))
        if window is None:
            self.fail(name, "opens", "no window titled %r came to the front" % title)
            return None
        self.look(name, window)
        self.contrast(name, window)
        self.walk(name, window)
        return window

    def setup(self):
        """Setup from the settings' "Run setup again", at the step it stands at (the permissions, with the
        input method not on), and back through its steps by their buttons; then "Back to Tamsel"."""
        self.program.open_link("?q=setup%20again")
        languages = ("What languages do you speak most?", "*")
        steps = [("setup permissions", lambda: self.press("Open…"), ("Turn on Tamsel Input", "push button")),
                 ("setup languages", lambda: self.press("Back"), languages),
                 ("setup welcome", lambda: self.press("Back"), ("Let's get it done", "push button"))]
        for name, change, shows in steps:
            if self.revisit(name, r"^Tamsel$", change, shows) is None:
                return
            self.step_marks(name)
        problem = self.press("Let's get it done") or self.showing(*languages) or self.press("Back to Tamsel")
        if problem:
            self.fail("setup", "Back to Tamsel", problem)

    def step_marks(self, name):
        """Setup's footer dots are read as graphics, one a step named for its state, so that the
        contrast check measures them with the other graphics (at 3:1) and a screen reader says them."""
        shapes = self.reader("atspi_texts.py").get("shapes", [])
        said = [shape["name"] for shape in shapes if shape["role"] == "image" and
                shape["name"] in ("Done", "Current step", "Not yet")]
        if said.count("Current step") != 1 or len(said) < 5:
            self.fail(name, "state marks read", "the step dots read as %s" % (said or "nothing"))

    def run(self):
        main = self.titled(r"^Tamsel$")
        if main is None:
            self.fail("main window", "opens", "no main window at the start")
        else:
            self.look("main window", main)
            self.contrast("main window", main)
            # A few Tab presses through what it shows (setup, here): its focus chain prints nothing.
            for _ in range(4):
                self.screen.key("Tab")
            # The tray's panel, as a click on the tray item opens it.
            self.visit("tray panel", self.program.activate_tray, None, "Escape")
        self.visit("settings", lambda: self.program.open_link(""), r"Settings", keys=None)
        settings = self.titled(r"Settings")
        # The windows and sheets behind the settings rows' buttons, each row found by the search.
        self.program.open_link("/developer.corrections")
        for name, query, title, keys in OPENED_FROM_SETTINGS:
            self.visit(name, lambda: self.press("Open…"), title, keys, prepare=lambda: self.program.open_link("?q=" + query),
                       walk=keys != "Return")
        self.visit("word sheet", lambda: self.program.open_link("/vocabulary.word.Kettle"), r"^Kettle$", "Control_L+w")
        # A word added as the desktop's command adds a selection, which a voice sample is then offered for.
        self.program.command("add-to-vocabulary", "Kettle")
        self.visit("voice sample sheet", lambda: self.press("Record a voice sample"), r"Voice sample",
                   prepare=lambda: self.program.open_link("?q=voice%20sample"))
        # With no model a lesson cannot start: its button shows, disabled (it says why), and the main
        # window behind still draws once the settings are closed.
        if main is not None:
            self.program.open_link("/lessons")
            problem = self.press("Start Lesson")
            if problem != DISABLED % ("push button", "Start Lesson"):
                self.fail("lesson", "waits for the model", problem or "Start Lesson took a press with no model loaded")
        if settings is not None:
            self.close("settings", settings, "Control_L+w")
        main = self.titled(r"^Tamsel$") if main is not None else None
        if main is not None:
            self.look("main window after the lessons", main)
            self.contrast("main window after the lessons", main)
            self.setup()

    def end(self):
        self.program.end()
        for line, count in collections.Counter(self.program.warnings()).items():
            self.fail("standard error", "no Qt warning", "%d× %s" % (count, line))
        self.desktop.end()
        if self.keep or self.failures:
            # The program's standard error and log beside the grabs, for the failures' reader.
            folder = self.keep or self.failed_shots
            os.makedirs(folder, exist_ok=True)
            for source, name in [(self.program.errors_path, "stderr"),
                                 *((os.path.join(root, f), "log") for root, _, files in
                                   os.walk(os.path.join(self.folder, "data")) for f in files if f == "tamsel.log")]:
                shutil.copy(source, os.path.join(folder, "tamsel-%s-%s.%s" % (self.size, self.palette, name)))
        shutil.rmtree(self.folder, ignore_errors=True)


def take(tour, label):
    """Runs a tour whole (ended even when it fails), prints its time and notes; its failures."""
    started = time.monotonic()
    try:
        tour.run()
    finally:
        tour.end()
    print("%s: %.1f s" % (label, time.monotonic() - started), flush=True)
    for note in tour.notes:
        print("  " + note)
    return tour.failures


def report(failures, known):
    """Prints each failure, as KNOWN where `known` lists it ((window, check, words of its detail)), and
    GONE for a known fault that no longer shows; the exit status: 1 when a failure is not known."""
    seen = []
    for window, check, detail in failures:
        listed = any(w == window and c == check and words in detail for w, c, words in known)
        seen.append((window, check, detail, listed))
        print("%s %s — %s: %s" % ("KNOWN" if listed else "FAIL", window, check, detail))
    for window, check, words in known:
        if not any(w == window and c == check and words in d for w, c, d, _ in seen):
            print("GONE %s — %s (%s): the known fault no longer shows; drop it from KNOWN" % (window, check, words))
    return 1 if any(not listed for *_, listed in seen) else 0


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("tamsel", nargs="?")
    parser.add_argument("--size", action="append")
    parser.add_argument("--palette", action="append", choices=["light", "dark"])
    parser.add_argument("--keep", help="a folder for every grab, the program's standard error and log")
    parser.add_argument("--failures", default=os.path.join(tempfile.gettempdir(), "tamsel-windows-failures"),
                        help="a folder for the grabs, standard error and log of a failed run")
    parser.add_argument("--portal", choices=["light", "dark"])
    parser.add_argument("--press", nargs=3, metavar=("PID", "NAME", "ROLE"))
    parser.add_argument("--showing", nargs=3, metavar=("PID", "NAME", "ROLE"))
    parser.add_argument("--watcher", action="store_true")
    arguments = parser.parse_args(argv[1:])
    if arguments.portal:
        serve_portal(arguments.portal)
        return 0
    if arguments.watcher:
        serve_watcher()
        return 0
    if arguments.press or arguments.showing:
        pid, name, role = arguments.press or arguments.showing
        why = accessible_press(int(pid), name, role, act=bool(arguments.press))
        print(why)
        return 1 if why else 0
    for program in ("Xvfb", "openbox", "dbus-daemon", "gdbus", "/usr/libexec/at-spi-bus-launcher"):
        if shutil.which(program) is None:
            print("the lane needs %s (scripts/desktop installs it)" % program)
            return 77
    failures = []
    for size in arguments.size or ["1600x1000", "1024x600"]:
        for palette in arguments.palette or ["light", "dark"]:
            failures += take(Tour(arguments.tamsel, size, palette, arguments.keep, arguments.failures),
                             "%s %s" % (size, palette))
    return report(failures, KNOWN)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
