#!/usr/bin/env python3
"""The media player as a user meets it on a plain X11 desktop (running_windows.py's: Xvfb, openbox, no
compositor, the session and accessibility buses): the real `Tamsel player` against the media server
stand-in, signed in with the keys its user types (XTest), through each view the user reaches: the
sign-in page, the library, the search overlay, a film's page, the playing view with its controls
shown and the Audio & Subtitles sheet. Each is grabbed from the X server, not from the program, and
must be painted, whole on the screen, its words at 4.5:1 against their ground (frames read through
AT-SPI), show a ring change at every Tab stop with the focused control in view; Return presses the
default button (the sign-in, the film's Play) and Escape closes what a sheet opened. The playing view
hides the film's page it covers from AT-SPI (none of the page's parts is read under it) and its
"Library" brings the page back with Play holding the keyboard. The film plays a
bright picture made at test time, over which the ±10 s icons must stand at 3:1 against what is
behind them. Qt prints no warning on the player's standard error meanwhile.
  running_player.py TAMSEL --media FOLDER [--size WxH]... [--keep FOLDER] [--failures FOLDER]
FOLDER: the stand-in's media (player/testing/make_media.sh makes it). Both sizes by default (1600x1000
and 1024x600). The exit status is 1 when any check failed.
  running_player.py --frames PID NAME...   (internal) the frames of the showing parts so named
"""
import argparse
import collections
import json
import os
import shutil
import subprocess
import sys
import tempfile
import urllib.request

HERE = os.path.dirname(os.path.realpath(__file__))
sys.path.insert(0, HERE)
sys.dont_write_bytecode = True  # the source folder stays as it is
from running_windows import (BOUND, READERS, Program, Tour, crop, ink_contrast, report, take,  # noqa: E402
                             wait_for)

STAND_IN = os.path.join(HERE, "..", "..", "player", "testing")

# The fixture's user and the film the check plays (its source serves the bright picture).
USER, PASSWORD = "alice", "secret"
FILM, FILM_NAME, FILM_SOURCE = "filmnorth", "North Light", "srcnorth"

# Icons drawn over the picture are graphics: 3:1 against what lies behind them (found by their accessible names).
ICON_CONTRAST = 3.0
SEEK_ICONS = ("Back 10 Seconds", "Forward 10 Seconds")

# Faults of the running player that are known and not mended yet: (view, check, words in the
# failure). A known fault is reported, not failed on; one that no longer shows is reported too.
KNOWN = [
]

# How many Tab presses a view's walk takes.
STOPS = 6


def make_bright_media(folder, media):
    """The stand-in's media with one more file, a still bright picture (near white, a little grey
    texture so that it is not one colour), 12 s with sound like the fixture's title, made with
    ffmpeg; and the library that streams it as the film's source."""
    os.makedirs(folder)
    for entry in os.listdir(media):
        os.symlink(os.path.join(os.path.abspath(media), entry), os.path.join(folder, entry))
    subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y",
                    "-f", "lavfi", "-i", "color=c=white:size=640x360:rate=25:duration=12",
                    "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=12",
                    "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-g", "50", "-bf", "0",
                    "-c:a", "aac", "-b:a", "96k", "-movflags", "+faststart", os.path.join(folder, "bright.mp4")],
                   check=True)
    with open(os.path.join(STAND_IN, "fixtures", "library.json")) as source:
        library = json.load(source)
    library["media"] = dict(library.get("media", {}), **{FILM_SOURCE: "bright.mp4"})
    path = os.path.join(folder, "library.json")
    with open(path, "w") as out:
        json.dump(library, out)
    return path


class StandIn:
    """The media server stand-in on loopback, started on the desktop (ended with it)."""

    def __init__(self, desktop, library, media):
        ports = json.loads(desktop.launch([sys.executable, os.path.join(STAND_IN, "media_server_stand_in.py"),
                                           "--library", library, "--media", media], "the media server stand-in"))
        self.base = "http://127.0.0.1:%d" % ports["http"]
        self.control("quick-connect", {"Enabled": False})  # the password form shows at once

    def control(self, call, body):
        request = urllib.request.Request(self.base + "/__stand-in/" + call, json.dumps(body).encode(),
                                         {"Content-Type": "application/json"})
        urllib.request.urlopen(request, timeout=BOUND).read()

    def requests(self):
        with urllib.request.urlopen(self.base + "/__stand-in/requests", timeout=BOUND) as answer:
            return json.load(answer)

    def asked(self, test):
        return any(test(request) for request in self.requests())

    def asked_path(self, path):
        return self.asked(lambda r: r["path"].lower() == path.lower())

    def searched(self, term):
        return self.asked(lambda r: any(n.lower() == "searchterm" and v == term for n, v in r["query"]))


class PlayerProgram(Program):
    """`Tamsel player --server URL` on the desktop, its standard error kept (its warnings and end are
    the program's)."""

    def __init__(self, tamsel, desktop, server):
        self.environment = dict(desktop.environment, QT_QPA_PLATFORM="xcb")
        self.errors_path = os.path.join(desktop.folder, "player.err")
        self.errors = open(self.errors_path, "wb")
        self.process = subprocess.Popen([tamsel, "player", "--server", server], env=self.environment,
                                        stdout=subprocess.DEVNULL, stderr=self.errors, start_new_session=True)


def frames(pid, names):
    """The frames (root pixels) of the application's showing parts named `names`: {name: [x, y, w, h]}."""
    sys.path.insert(0, READERS)
    import gi
    gi.require_version("Atspi", "2.0")
    from gi.repository import Atspi, GLib
    from atspi_apps import application
    found = {}

    def visit(accessible, depth=0):
        if accessible is None or depth > 60:
            return
        try:
            if depth > 0 and not accessible.get_state_set().contains(Atspi.StateType.SHOWING):
                return
            if accessible.get_name() in names:
                extents = accessible.get_extents(Atspi.CoordType.SCREEN)
                found[accessible.get_name()] = [extents.x, extents.y, extents.width, extents.height]
            for index in range(accessible.get_child_count()):
                visit(accessible.get_child_at_index(index), depth + 1)
        except GLib.Error:  # a part gone while it was read
            return
    visit(application(pid))
    return found


class PlayerTour(Tour):
    """One run of the player at one size: each view reached as its user reaches it, checked."""

    folder_prefix = "tamsel-player-"

    def __init__(self, tamsel, size, library, media, keep, failures):
        self.library, self.media = library, media
        # The desktop's preference is dark; the player draws its own palette over it.
        super().__init__(tamsel, size, "dark", keep, failures, label=size)
        self.palette = "brand"
        self.player = "tamsel.instance%d" % self.program.process.pid
        self.seen = {}  # each view's words, by the view's name

    def start_program(self, tamsel):
        self.server = StandIn(self.desktop, self.library, self.media)
        return PlayerProgram(tamsel, self.desktop, self.server.base)

    def contrast(self, name, window, over=None):
        """Tour's measure of the view's words, less those of the view it lies over (`over`, checked
        before): the player's views are layers of one window (the playing view over the film's page,
        the search over the library) and the parts below still count as showing to AT-SPI, though a
        layer covers them (the search's translucent one). Each view's words are kept for the views
        opened over it."""
        reader = self.reader
        shown = reader("atspi_texts.py")
        beneath = self.seen.get(over, set())
        if "texts" in shown:
            self.remember(name, shown)
            shown = {"texts": [t for t in shown["texts"] if (t["role"], t["name"], tuple(t["frame"])) not in beneath]}
            # A small control about as wide as it is high shows a glyph, not words: graphics stand at 3:1.
            glyphs = [t for t in shown["texts"] if t["role"] != "label" and t["frame"][2] <= min(48, 1.5 * t["frame"][3])]
            shown["texts"] = [t for t in shown["texts"] if t not in glyphs]
            shot = self.settled()
            self.glyphs(name, glyphs, shot)
            for text in shown["texts"]:
                text["frame"] = self.tightened(text, shot)
        self.reader = lambda script: shown if script == "atspi_texts.py" else reader(script)
        try:
            super().contrast(name, window)
        finally:
            del self.reader

    def tightened(self, text, shot):
        """The frame narrowed to the columns its words take: a label or field is often far wider than
        its words, and the ink's share is counted of the crop, so a short word in a wide frame was
        measured on its anti-aliased fringe. The ground is the crop's commonest colour; the columns
        kept are those holding any other (with a control's edge, 3 pixels, left out as Tour does)."""
        size = self.screen.screen_size()
        x, y, w, h = text["frame"]
        inset = 0 if text["role"] in ("label", "heading", "static", "link") else 3
        pixels = crop(shot, *size, [x + inset, y + inset, w - 2 * inset, h - 2 * inset])
        width, height = w - 2 * inset, h - 2 * inset
        if width < 8 or height < 6 or len(pixels) != width * height * 4:
            return text["frame"]
        ground = collections.Counter(pixels[at:at + 3] for at in range(0, len(pixels), 4)).most_common(1)[0][0]
        inked = [column for column in range(width)
                 if any(pixels[(row * width + column) * 4:(row * width + column) * 4 + 3] != ground for row in range(height))]
        if not inked:
            return text["frame"]
        # Tour insets the frame again: the inset is given back round the words' columns.
        left, right = x + inset + inked[0] - inset, x + inset + inked[-1] + 1 + inset
        return [left, y, max(right - left, 8 + 2 * inset), h]

    def remember(self, name, shown=None):
        """Keeps the view's words, for the layers opened over it."""
        shown = shown or self.reader("atspi_texts.py")
        self.seen[name] = {(t["role"], t["name"], tuple(t["frame"])) for t in shown.get("texts", [])}

    def hides(self, name, covered):
        """None of the parts of the view `covered` (checked before) is read while `name` lies over it."""
        beneath = self.seen.get(covered, set())
        read = [t for t in self.texts() if (t["role"], t["name"], tuple(t["frame"])) in beneath]
        if read:
            self.fail(name, "hides the %s" % covered, "%d of its parts still read: %s" % (
                len(read), ", ".join("%s %r" % (t["role"], t["name"]) for t in read[:6])))

    def glyphs(self, name, parts, shot=None):
        """Each part's glyph against its ground at 3:1, in the grabbed pixels (the ring and frame at
        a control's edge left out)."""
        shot, size = shot or self.settled(), self.screen.screen_size()
        for part in parts:
            x, y, w, h = part["frame"]
            inset = part.get("inset", 3)
            square = [x + inset, y + inset, w - 2 * inset, h - 2 * inset]
            ratio = ink_contrast(square[2], square[3], crop(shot, *size, square))
            if ratio is None or ratio < ICON_CONTRAST:
                self.fail(name, "icon contrast", "%s %r %s:1 against its ground at %s" %
                          (part["role"], part["name"], "no ink" if ratio is None else "%.2f" % ratio, part["frame"]))

    def texts(self):
        answer = self.reader("atspi_texts.py")
        return answer.get("texts", [])

    def shows(self, role, name=None):
        return any(t["role"] == role and (name is None or t["name"] == name) for t in self.texts())

    def focus(self):
        """Where the keyboard focus is, once a part holds it (a view may be rebuilding)."""
        answers = []
        return wait_for(lambda: answers.append(self.reader("atspi_focus.py")) or
                        ("error" not in answers[-1] and answers[-1]), 5) or answers[-1]

    def type(self, text):
        for letter in text:
            self.screen.key(letter)

    def walk(self, name, window, stops=STOPS, until=None):
        """Tab through the view: each press must move the focus (read through AT-SPI) and change what
        the newly focused control shows (its ring comes, or a field's caret), with that control in
        the window's area. The region compared is the control's own, grabbed before and after the
        press, so a caret blinking elsewhere cannot make the change. Stops early once `until(left,
        now)` holds; returns the focus at the end."""
        focus = self.focus()
        for stop in range(1, stops + 1):
            before = self.screen.grab([0, 0, *self.screen.screen_size()])[2]
            self.screen.key("Tab")
            reads = []
            now = wait_for(lambda: reads.append(self.reader("atspi_focus.py")) or
                           ("error" not in reads[-1] and reads[-1] != focus and reads[-1]), 5)
            if not now:
                self.fail(name, "a ring on every Tab stop", "Tab press %d moved no focus from %s" % (stop, focus))
                return focus
            fx, fy, fw, fh = now["frame"]
            ring = [fx - 4, fy - 4, fw + 8, fh + 8]  # a ring may lie just outside the control's frame
            size = self.screen.screen_size()
            if not wait_for(lambda: crop(self.screen.grab([0, 0, *size])[2], *size, ring) != crop(before, *size, ring), 5):
                self.fail(name, "a ring on every Tab stop", "Tab press %d to %s %r at %s changed nothing on the screen" %
                          (stop, now["role"], now["name"], now["frame"]))
            x, y, w, h = window["rect"]
            if fx < x or fy < y or fx + fw > x + w or fy + fh > y + h:
                self.fail(name, "the focus in view", "Tab press %d: %s %r at %s, out of the window's %s" %
                          (stop, now["role"], now["name"], now["frame"], window["rect"]))
            left, focus = focus, now
            if until and until(left, now):
                return now
        return focus

    def tab_to(self, reached, keys="Tab", presses=20):
        """Presses `keys` (each once the last has moved the focus) until the focus is where `reached`
        holds; the focus at the end."""
        focus = self.focus()
        for _ in range(presses):
            if reached(focus):
                break
            self.screen.key(keys)
            reads = []
            focus = wait_for(lambda: reads.append(self.reader("atspi_focus.py")) or
                             ("error" not in reads[-1] and reads[-1] != focus and reads[-1]), 5) or focus
        return focus

    def check(self, name, window, walk=True, over=None):
        self.settled()
        self.look(name, window)
        self.contrast(name, window, over)
        if walk:
            self.walk(name, window)

    def icons(self, name):
        """The ±10 s icons' ink against the picture behind them, in the grabbed pixels: the glyph's
        square in the middle of each button."""
        found = {}
        wait_for(lambda: found.update(json.loads(self.internal("--frames", str(self.program.process.pid), *SEEK_ICONS) or "{}")) or
                 len(found) == len(SEEK_ICONS), 10)
        missing = [icon for icon in SEEK_ICONS if icon not in found]
        if missing:
            self.fail(name, "icon contrast", "no showing %s" % " ".join(missing))
        # The glyph's square in the middle of its button, 11 pixels in from each edge.
        self.glyphs(name, [{"role": "seek button", "name": icon, "frame": found[icon], "inset": 11}
                           for icon in SEEK_ICONS if icon in found])

    def internal(self, *arguments):
        done = subprocess.run([sys.executable, os.path.abspath(__file__), *arguments], env=self.desktop.environment,
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=BOUND * 2)
        lines = done.stdout.decode().strip().splitlines()
        return lines[-1] if lines else ""

    def status(self):
        return self.desktop.run(["playerctl", "-p", self.player, "status"]).strip()

    def run(self):
        window = self.titled(r"^Tamsel Player$")
        if window is None:
            self.fail("player window", "opens", "no window titled 'Tamsel Player'")
            return
        # The sign-in page: its form opens once the probe of the address given has its answer (on a
        # small screen, its fields below the fold).
        if not wait_for(lambda: self.shows("push button", "Sign in")):
            self.look("sign-in", window)
            self.fail("sign-in", "opens", "no form to sign in came")
            return
        self.check("sign-in", window, walk=False)
        user = self.walk("sign-in", window, stops=12,
                         until=lambda left, now: left["role"] == "push button" and left["name"] == "Sign in" and
                         now["role"] == "text")
        if user.get("role") != "text":
            self.fail("sign-in", "reaches the form", "the Tab presses ended at %s" % user)
            return
        self.type(USER)
        password = self.walk("sign-in", window, stops=1)
        if password.get("role") != "password text":
            self.fail("sign-in", "reaches the form", "Tab from the user's name went to %s" % password)
            return
        self.type(PASSWORD)
        self.screen.key("Return")  # the form's default: Sign in
        if not wait_for(lambda: self.server.asked_path("/Users/AuthenticateByName")):
            self.fail("sign-in", "Return signs in", "the server heard no sign-in")
            return

        # The library's home, once its first row was asked for.
        if not wait_for(lambda: self.server.asked_path("/UserItems/Resume")):
            self.fail("library", "opens", "the home page asked for nothing")
        self.check("library", window)

        # The search overlay (Ctrl+K), which Escape closes; opened again, it finds the film.
        self.remember("library")  # as the overlay will cover it
        self.screen.key("Control_L+k")
        if not wait_for(lambda: self.focus().get("role") == "text"):
            self.fail("search", "opens", "Ctrl+K gave no field the keyboard")
            return
        self.check("search", window, walk=False, over="library")
        field = self.focus()
        self.screen.key("Escape")
        if not wait_for(lambda: self.focus() != field):
            self.fail("search", "Escape", "the search stayed open")
        self.screen.key("Control_L+k")
        if not wait_for(lambda: self.focus().get("role") == "text"):
            self.fail("search", "opens again", "Ctrl+K gave no field the keyboard")
            return
        self.type("north")
        if not wait_for(lambda: self.server.searched("north") and self.shows_named(FILM_NAME)):
            self.fail("search", "finds", "no result %r for 'north'" % FILM_NAME)
            return
        self.screen.key("Return")  # the first result

        # The film's page gives the keyboard to Play; after the walk, Shift+Tab comes back to it.
        if not wait_for(lambda: self.focus().get("name") == "Play"):
            self.fail("film page", "opens", "Play never had the keyboard (at %s)" % self.focus())
            return
        self.check("film page", window)
        if self.tab_to(lambda focus: focus.get("name") == "Play", "Shift_L+Tab").get("name") != "Play":
            self.fail("film page", "Shift+Tab", "Play was not reached again (at %s)" % self.focus())
            return
        self.screen.key("Return")
        if not wait_for(lambda: self.server.asked_path("/Videos/%s/stream" % FILM)):
            self.fail("film page", "Return plays", "the Return on Play played nothing")
            return

        # The playing view, paused through the desktop's media controls: paused, its controls stay.
        if not wait_for(lambda: self.status() == "Playing"):
            self.fail("playing view", "plays", "playerctl says %r" % self.status())
            return
        self.desktop.run(["playerctl", "-p", self.player, "pause"])
        if not wait_for(lambda: self.status() == "Paused"):
            self.fail("playing view", "pauses", "playerctl says %r" % self.status())
        self.icons("playing view")
        self.hides("playing view", "film page")
        self.check("playing view", window)

        # The Audio & Subtitles sheet, from its button; Escape closes it.
        problem = self.press("Audio & Subtitles")
        if problem:
            self.fail("audio & subtitles", "opens", problem)
            return
        if not wait_for(lambda: self.shows("push button", "Close")):
            self.fail("audio & subtitles", "opens", "no sheet with its Close came")
            return
        self.check("audio & subtitles", window, over="playing view")
        self.screen.key("Escape")
        if not wait_for(lambda: not self.shows("push button", "Close")):
            self.fail("audio & subtitles", "Escape", "the sheet stayed open")
            return

        # "Library" leaves the playing view: the film's page is read again, its Play with the keyboard.
        problem = self.press("Library")
        if problem:
            self.fail("playing view", "Library", problem)
            return
        play = {part for part in self.seen.get("film page", set()) if part[:2] == ("push button", "Play")}
        if not wait_for(lambda: any((t["role"], t["name"], tuple(t["frame"])) in play for t in self.texts())):
            self.fail("film page", "back from the playing view", "its Play is not read again")
        at = lambda focus: (focus.get("role"), focus.get("name"), tuple(focus.get("frame", ())))
        if not wait_for(lambda: at(self.focus()) in play):
            self.fail("film page", "back from the playing view", "the keyboard is at %s, not at its Play" % self.focus())

    def shows_named(self, words):
        return any(words in t["name"] for t in self.texts())

    def end(self):
        self.program.end()
        for line in sorted(set(self.program.warnings())):
            self.fail("standard error", "no Qt warning", line)
        self.desktop.end()
        if self.keep or self.failures:
            folder = self.keep or self.failed_shots
            os.makedirs(folder, exist_ok=True)
            shutil.copy(self.program.errors_path, os.path.join(folder, "player-%s.stderr" % self.size))
        shutil.rmtree(self.folder, ignore_errors=True)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("tamsel", nargs="?")
    parser.add_argument("--media")
    parser.add_argument("--size", action="append")
    parser.add_argument("--keep", help="a folder for every grab and the player's standard error")
    parser.add_argument("--failures", default=os.path.join(tempfile.gettempdir(), "tamsel-player-failures"),
                        help="a folder for the grabs and standard error of a failed run")
    parser.add_argument("--frames", nargs="+", metavar=("PID", "NAME"))
    arguments = parser.parse_args(argv[1:])
    if arguments.frames:
        print(json.dumps(frames(int(arguments.frames[0]), set(arguments.frames[1:]))))
        return 0
    for program in ("Xvfb", "openbox", "dbus-daemon", "gdbus", "/usr/libexec/at-spi-bus-launcher", "playerctl", "ffmpeg"):
        if shutil.which(program) is None:
            print("the check needs %s (scripts/desktop installs it)" % program)
            return 77
    media = tempfile.mkdtemp(prefix="tamsel-player-media-")
    failures = []
    try:
        library = make_bright_media(os.path.join(media, "media"), arguments.media)
        for size in arguments.size or ["1600x1000", "1024x600"]:
            failures += take(PlayerTour(arguments.tamsel, size, library, os.path.join(media, "media"), arguments.keep,
                                        arguments.failures), size)
    finally:
        shutil.rmtree(media, ignore_errors=True)
    return report(failures, KNOWN)

if __name__ == "__main__":
    sys.exit(main(sys.argv))
