#!/usr/bin/env python3
"""A lesson as its user meets it on running_windows.py's plain X11 desktop (Xvfb, openbox, no
compositor, the session and accessibility buses, the settings portal), with an IBus daemon of its own:
the real Tamsel with the default pack (tools/default_pack.py, made once per run) set in the group's
settings. Tamsel Input is turned on from setup and setup left by "Back to Tamsel"; once the model has
loaded ("Start Lesson" in Settings → Lessons takes a press) the first lesson starts. The main window
must then show "Lesson 1 of 7" and the lesson's bar, and after Stop the lesson nudge: each grabbed
from the X server, painted, whole on the screen, its words at 4.5:1 and its graphics (the nudge's ×,
the Stop button's edge) at 3:1 on the grabbed pixels, every Tab press moving the focus to a control in
view and named. Stop is typed (Tab to it, Return) and pressed through AT-SPI. Qt prints no warning meanwhile.
  running_lessons.py TAMSEL [--keep FOLDER] [--failures FOLDER]
At 1600x1000 light and 1024x600 dark. The exit status is 1 when any check failed.
"""
import argparse
import collections
import json
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.realpath(__file__))
sys.path.insert(0, HERE)
sys.dont_write_bytecode = True  # the source folder stays as it is
from running_windows import (BOUND, LINEAR, Desktop, Program, Tour, crop, ink_contrast, report, take,  # noqa: E402
                             wait_for)
from running_player import PlayerTour  # noqa: E402

DEFAULT_PACK = os.path.join(HERE, "..", "..", "tools", "default_pack.py")

# The runs: a size with its palette (each palette once).
RUNS = [("1600x1000", "light"), ("1024x600", "dark")]

# Graphics a user must make out (an icon, a control's edge) stand at 3:1 against what lies beside them.
ICON_CONTRAST = 3.0

# Loading the pack is the longest wait: the bound of "Start Lesson" turning enabled.
MODEL_BOUND = 90.0

# Faults of the running program that are known and being mended elsewhere: (view, check, words in the
# failure). A known fault is reported, not failed on; one that no longer shows is reported too.
KNOWN = [
]


class LessonDesktop(Desktop):
    """running_windows.py's desktop with an IBus daemon of its own, which reads the components that
    turning Tamsel Input on writes in the desktop's data folder."""

    def __init__(self, folder, size, palette):
        super().__init__(folder, size, palette)
        address = "unix:path=" + os.path.join(folder, "ibus")
        self.environment.update({"IBUS_ADDRESS": address, "QT_IM_MODULE": "ibus",
                                 "IBUS_COMPONENT_PATH": os.path.join(folder, "data", "ibus", "component") +
                                 ":/usr/share/ibus/component"})
        self.start(["ibus-daemon", "--panel=disable", "--emoji-extension=disable", "--cache=none", "--address=" + address])
        if not wait_for(lambda: "xkb" in self.run(["ibus", "list-engine"])):
            raise RuntimeError("ibus-daemon never listed its engines")


class LessonProgram(Program):
    """Tamsel with `pack` as its speech model, set where its user's choice is kept (the group's
    settings, private to the user)."""

    def __init__(self, tamsel, desktop, pack):
        with open(os.path.join(os.path.dirname(os.path.realpath(tamsel)), "tamsel-info.json")) as info:
            group = json.load(info)["TamselAppGroup"]
        folder = os.path.join(desktop.folder, "config", "tamsel")
        os.makedirs(folder, mode=0o700, exist_ok=True)
        with os.fdopen(os.open(os.path.join(folder, group + ".json"), os.O_WRONLY | os.O_CREAT, 0o600), "w") as out:
            json.dump({"tamsel.asr.pack": pack}, out)
        super().__init__(tamsel, desktop)


class LessonTour(PlayerTour):
    """One run at one size in one palette, through the main window's lesson views. The player's tour
    lends its measures: words in frames narrowed to their columns, glyph-sized controls at 3:1, and
    the walk that reads each Tab stop's focus through AT-SPI (the main window's field blinks a caret)."""

    desktop_class = LessonDesktop
    folder_prefix = "tamsel-lessons-"

    def __init__(self, tamsel, size, palette, pack, keep, failures):
        self.pack = pack
        Tour.__init__(self, tamsel, size, palette, keep, failures)  # not the player's: no media server
        self.seen = {}

    def start_program(self, tamsel):
        return LessonProgram(tamsel, self.desktop, self.pack)

    def glyphs(self, name, parts, shot=None):
        """Each part's glyph against its ground at 3:1, in the grabbed pixels (the ring and frame at a
        control's edge left out)."""
        shot, size = shot or self.settled(), self.screen.screen_size()
        for part in parts:
            x, y, w, h = part["frame"]
            inset = part.get("inset", 3)
            ratio = ink_contrast(w - 2 * inset, h - 2 * inset, crop(shot, *size, [x + inset, y + inset, w - 2 * inset, h - 2 * inset]))
            if ratio is None or ratio < ICON_CONTRAST:
                self.fail(name, "icon contrast", "%s %r %s:1 against its ground at %s" %
                          (part["role"], part["name"], "no ink" if ratio is None else "%.2f" % ratio, part["frame"]))

    def tightened(self, text, shot):
        """The player's narrowing to the words' columns, after a field's frame is cut to its first line
        of words: the main window's field holds the keyboard's picture under its placeholder, whose
        keycaps the narrowing would otherwise keep (and measure as the field's words)."""
        if text["role"] == "text":
            text = dict(text, frame=self.first_line(text["frame"], shot))
        return PlayerTour.tightened(self, text, shot)

    def first_line(self, frame, shot):
        """The frame's band of rows from its first row holding anything but the ground to the next row
        holding nothing (its rounded corners, 12 pixels at each side, left out); the frame where none."""
        x, y, w, h = frame
        inset, corner = 3, 12
        width, height = w - 2 * inset, h - 2 * inset
        pixels = crop(shot, *self.screen.screen_size(), [x + inset, y + inset, width, height])
        if width <= 2 * corner or height < 6 or len(pixels) != width * height * 4:
            return frame
        ground = collections.Counter(pixels[at:at + 3] for at in range(0, len(pixels), 4)).most_common(1)[0][0]
        inked = [any(pixels[(row * width + column) * 4:(row * width + column) * 4 + 3] != ground
                     for column in range(corner, width - corner)) for row in range(height)]
        if True not in inked:
            return frame
        first = inked.index(True)
        last = inked.index(False, first) if False in inked[first:] else height
        # Tour insets the frame again: the inset is given back round the band.
        return [x, y + first, w, last - first + 2 * inset]

    def edge(self, name, role, words):
        """A push button's edge or fill against the ground round it at 3:1: the median contrast of the
        pixels of its frame's outermost ring (where a border lies, its words never do)
        against the commonest colour of a ring 3 to 5 pixels outside."""
        part = next((t for t in self.texts() if t["role"] == role and t["name"] == words), None)
        if part is None:
            self.fail(name, "edge contrast", "no showing %s %r" % (role, words))
            return
        x, y, w, h = part["frame"]
        size = self.screen.screen_size()
        shot = self.settled()

        def pixels(rect):
            data = crop(shot, *size, rect)
            return [data[at:at + 3] for at in range(0, len(data), 4)]

        def ring(left, top, width, height, thickness):
            return (pixels([left, top, width, thickness]) + pixels([left, top + height - thickness, width, thickness]) +
                    pixels([left, top + thickness, thickness, height - 2 * thickness]) +
                    pixels([left + width - thickness, top + thickness, thickness, height - 2 * thickness]))

        outside = collections.Counter(ring(x - 5, y - 5, w + 10, h + 10, 3)).most_common(1)[0][0]
        edge = ring(x, y, w, h, 1)

        def lum(p):
            return 0.2126 * LINEAR[p[2]] + 0.7152 * LINEAR[p[1]] + 0.0722 * LINEAR[p[0]]
        ground = lum(outside)
        ratios = sorted((max(lum(p), ground) + 0.05) / (min(lum(p), ground) + 0.05) for p in edge)
        ratio = ratios[len(ratios) // 2]
        if ratio < ICON_CONTRAST:
            self.fail(name, "edge contrast", "%s %r's edge %.2f:1 against its ground at %s" % (role, words, ratio, part["frame"]))

    def active(self):
        return next(iter(self.screen._longs(self.screen.root, "_NET_ACTIVE_WINDOW")), None)

    def named(self, words, role=None):
        return next((t for t in self.texts() if words in t["name"] and (role is None or t["role"] == role)), None)

    def check_view(self, name, window):
        self.settled()
        self.look(name, window)
        self.contrast(name, window)

        def named_stop(_, now):
            # A control reached by Tab that a screen reader reads without a name tells its user nothing.
            if now["role"] != "text" and not now["name"].strip():
                self.fail(name, "a name on every Tab stop", "%s at %s has no accessible name" % (now["role"], now["frame"]))
            return False
        self.walk(name, window, until=named_stop)

    def stop(self, name, window, typed):
        """Stops the lesson, typed (Tab to Stop, Return) or pressed through AT-SPI; the nudge follows."""
        if typed:
            focus = self.tab_to(lambda f: f.get("role") == "push button" and f.get("name") == "Stop")
            if focus.get("name") != "Stop":
                self.fail(name, "Stop by Return", "Tab never reached Stop (the focus stayed on %s)" % focus)
                return False
            self.screen.key("Return")
        else:
            problem = self.press("Stop")
            if problem:
                self.fail(name, "Stop pressed", problem)
                return False
        if not wait_for(lambda: self.named("Lesson 1 of 7") is None):
            self.fail(name, "Stop by Return" if typed else "Stop pressed", "the lesson still shows")
            return False
        return True

    def run(self):
        main = self.titled(r"^Tamsel$")
        if main is None:
            self.fail("main window", "opens", "no main window at the start")
            return
        # Setup, as its user finishes it: Tamsel Input turned on (it shows "On"), then back to the main view.
        problem = self.press("Turn on Tamsel Input")
        if problem or not wait_for(lambda: self.named("\u2713 On", "label")):
            self.fail("setup", "Tamsel Input turns on", problem or "its row never said it is on")
            return
        problem = self.press("Back to Tamsel")
        if problem or not wait_for(lambda: self.named("No vocabulary", "push button")):
            self.fail("setup", "Back to Tamsel", problem or "the main view never came")
            return
        # The first lesson, once the model has loaded: until then its button shows disabled.
        self.program.open_link("/lessons")
        settings = self.titled(r"Settings")
        presses = []
        if not wait_for(lambda: presses.append(self.press("Start Lesson")) or presses[-1] == "", MODEL_BOUND):
            self.fail("lessons", "Start Lesson", "%s after %.0f s" % (presses[-1], MODEL_BOUND))
            return
        if not wait_for(lambda: self.named("Lesson 1 of 7") and self.named("Stop", "push button")):
            self.fail("lesson bar", "shows", "the main window never showed \"Lesson 1 of 7\" with Stop")
            return
        if settings is not None:
            # The page's words and glyphs, its buttons now enabled. The lesson brings the main window
            # forward: the settings are made the active window again (as a click on them would) before
            # the key that closes them.
            self.look("lessons page", settings)
            self.contrast("lessons page", settings)
            self.program.open_link("/lessons")
            if not wait_for(lambda: self.active() == settings["id"]):
                self.fail("settings", "comes forward", "the settings window never became the active window")
            if not self.close("settings", settings, "Control_L+w"):
                return
        main = self.titled(r"^Tamsel$")
        self.edge("lesson bar", "push button", "Stop")
        self.check_view("lesson bar", main)
        if not self.stop("lesson bar", main, typed=True):
            return
        # The nudge in the lesson's place: the next lesson, how many are learned and its ×.
        if not wait_for(lambda: self.named("Not now", "push button") and self.named("of 7 learned")):
            self.fail("lesson nudge", "shows", "no nudge with \"Not now\" and \"of 7 learned\" after Stop")
            return
        self.check_view("lesson nudge", main)
        # The nudge starts the lesson again; Stop pressed as an assistive tool presses it ends it.
        problem = self.press("Start Lesson")
        if problem or not wait_for(lambda: self.named("Lesson 1 of 7")):
            self.fail("lesson nudge", "Start Lesson", problem or "the lesson never started again")
            return
        self.stop("lesson bar", main, typed=False)

    def end(self):
        Tour.end(self)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("tamsel")
    parser.add_argument("--keep", help="a folder for every grab, the program's standard error and log")
    parser.add_argument("--failures", default=os.path.join(tempfile.gettempdir(), "tamsel-lessons-failures"),
                        help="a folder for the grabs, standard error and log of a failed run")
    arguments = parser.parse_args(argv[1:])
    for program in ("Xvfb", "openbox", "dbus-daemon", "gdbus", "/usr/libexec/at-spi-bus-launcher", "ibus-daemon", "ibus"):
        if shutil.which(program) is None:
            print("the check needs %s (scripts/desktop installs it)" % program)
            return 77
    if not os.path.exists(os.path.join(os.path.dirname(os.path.realpath(arguments.tamsel)), "TamselInput")):
        print("the check needs TamselInput beside %s" % arguments.tamsel)
        return 1
    packs = tempfile.mkdtemp(prefix="tamsel-lessons-pack-")
    failures = []
    try:
        pack = os.path.join(packs, "pack")
        subprocess.run([sys.executable, DEFAULT_PACK, pack], check=True, stdout=subprocess.DEVNULL, timeout=BOUND * 15)
        for size, palette in RUNS:
            failures += take(LessonTour(arguments.tamsel, size, palette, pack, arguments.keep, arguments.failures),
                             "%s %s" % (size, palette))
    finally:
        shutil.rmtree(packs, ignore_errors=True)
    return report(failures, KNOWN)

if __name__ == "__main__":
    sys.exit(main(sys.argv))
