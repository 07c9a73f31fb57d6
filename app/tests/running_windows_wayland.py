#!/usr/bin/env python3
"""The running program's windows as a user sees them on a Wayland desktop: a headless sway (each view
floating, as windows stack on the X11 check's desktop) with a session bus, the accessibility bus and
the stand-in settings portal for the light or dark preference. The real Tamsel, on Qt's Wayland
platform, opens the windows and sheets running_windows.py opens on X11, the same way (settings links,
AT-SPI presses, keys typed through a virtual keyboard); each is grabbed from the compositor with grim
by its place in sway's tree and must be painted, whole on the output, its words at 4.5:1 against
their ground (their frames read through AT-SPI, which Qt gives within their window here), show a
change at every Tab press with the focused control in view, and go on its key. Qt prints no warning
on the program's standard error meanwhile.
  running_windows_wayland.py TAMSEL [--size WxH]... [--palette light|dark]... [--keep FOLDER] [--failures FOLDER]
By default one tour a palette: 1600x1000 light and 1024x600 dark (every size with every palette
given where --size is).
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.realpath(__file__)))
import running_windows  # noqa: E402
from running_windows import BOUND, Desktop, Tour, report, take, wait_for  # noqa: E402

# Faults that show on sway alone, being looked into: (window, check, words in the failure). Reported, not
# failed on; one that no longer shows is reported too.
KNOWN = []

# wtype's names for the modifiers of the X11 check's chords.
MODIFIERS = {"Control_L": "ctrl", "Shift_L": "shift", "Alt_L": "alt", "Super_L": "logo"}


class Output:
    """sway's one output as the X11 check's Screen: the program's views as sway's tree holds them, grabs
    of the output's pixels through grim, and keys typed through wtype's virtual keyboard."""

    def __init__(self, environment):
        self.environment = environment
        self.places = {}  # each view's place at the last reading of sway's tree

    def message(self, kind, *payload):
        answer = subprocess.run(["swaymsg", "-t", kind, "--raw", *payload], env=self.environment, stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, timeout=BOUND)
        return json.loads(answer.stdout.decode() or "null")

    def windows(self):
        """The shown views: [{"id", "title", "class", "rect": [x, y, w, h], "frame": [x, y, w, h]}], rect
        the surface's area on the output, frame with sway's border (its title bar lies above)."""
        found = []

        def walk(node):
            outer, inner, drawn = node.get("rect"), node.get("window_rect"), node.get("geometry") or {}
            # A view shows once its surface has taken the size sway gave it and two readings agree on
            # its place (a window that resizes itself as it opens is placed anew meanwhile).
            place = (json.dumps(outer), json.dumps(inner), json.dumps(drawn))
            settled, self.places[node.get("id")] = self.places.get(node.get("id")) == place, place
            if node.get("pid") and node.get("visible") and settled and \
                    (drawn.get("width"), drawn.get("height")) == (inner["width"], inner["height"]):
                found.append({"id": node["id"], "title": node.get("name") or "",
                              "class": node.get("app_id") or (node.get("window_properties") or {}).get("class", ""),
                              "rect": [outer["x"] + inner["x"], outer["y"] + inner["y"], inner["width"], inner["height"]],
                              "frame": [outer["x"], outer["y"], outer["width"], outer["height"]]})
            for child in node.get("nodes", []) + node.get("floating_nodes", []):
                walk(child)
        walk(self.message("get_tree") or {})
        return found

    def focused(self):
        """The view that has sway's focus, or None."""
        def walk(node):
            if node.get("pid") and node.get("focused"):
                return node
            return next((f for c in node.get("nodes", []) + node.get("floating_nodes", []) if (f := walk(c))), None)
        return walk(self.message("get_tree") or {})

    def active(self):
        """The view that has sway's focus, by its id, or 0."""
        return (self.focused() or {}).get("id", 0)

    def focus(self, view):
        """Focuses a view as a click on it does."""
        self.message("command", "[con_id=%d] focus" % view)

    def screen_size(self):
        outputs = [o for o in self.message("get_outputs") or [] if o.get("active")]
        return (outputs[0]["rect"]["width"], outputs[0]["rect"]["height"]) if outputs else (0, 0)

    def grab(self, rect):
        """The output's pixels in `rect` (clipped to the output) as (width, height, BGRX bytes), read as
        grim's PPM."""
        screen_w, screen_h = self.screen_size()
        x0, y0 = max(0, rect[0]), max(0, rect[1])
        x1, y1 = min(screen_w, rect[0] + rect[2]), min(screen_h, rect[1] + rect[3])
        if x1 <= x0 or y1 <= y0:
            return 0, 0, b""
        shot = subprocess.run(["grim", "-t", "ppm", "-g", "%d,%d %dx%d" % (x0, y0, x1 - x0, y1 - y0), "-"],
                              env=self.environment, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=BOUND)
        if shot.returncode != 0:
            raise RuntimeError("grim: " + shot.stderr.decode().strip())
        # "P6\n<width> <height>\n255\n" and the RGB rows.
        header, rest = shot.stdout.split(b"\n", 1)
        sizes, rest = rest.split(b"\n", 1)
        _, rgb = rest.split(b"\n", 1)
        width, height = (int(v) for v in sizes.split())
        if header != b"P6" or len(rgb) != width * height * 3:
            raise RuntimeError("grim gave no %dx%d PPM" % (width, height))
        bgrx = bytearray(width * height * 4)
        bgrx[0::4], bgrx[1::4], bgrx[2::4] = rgb[2::3], rgb[1::3], rgb[0::3]
        return width, height, bytes(bgrx)

    def key(self, names):
        """Types a chord ("Escape", "Control_L+w", "Tab"): the modifiers held round the last key."""
        *held, last = names.split("+")
        argv = ["wtype"]
        for name in held:
            argv += ["-M", MODIFIERS[name]]
        argv += ["-k", last]
        for name in reversed(held):
            argv += ["-m", MODIFIERS[name]]
        subprocess.run(argv, env=self.environment, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=BOUND, check=True)


class Compositor(Desktop):
    """A headless sway of the size asked (in a user namespace of its own where the check runs as root:
    sway refuses root), a seat keyboard, the session bus, the accessibility bus and the settings
    portal, in `folder`; every program ended with the desktop."""

    kind = "wayland"  # what the program is told its desktop is

    def __init__(self, folder, size, palette):
        self.folder = folder
        self.programs = []
        for sub in ("runtime", "config", "cache", "data", "state"):
            os.makedirs(os.path.join(folder, sub), mode=0o700, exist_ok=True)
        self.environment = {k: v for k, v in os.environ.items()
                            if not k.startswith(("XDG_", "DBUS_", "WAYLAND", "QT_", "SWAYSOCK", "WLR_"))}
        self.environment.pop("DISPLAY", None)
        self.environment.update({"XDG_%s_HOME" % s.upper(): os.path.join(folder, s) for s in ("config", "cache", "data", "state")})
        try:
            self.start_all(size, palette)
        except BaseException:
            self.end()  # what started before the failure ends with it (sway would outlive the check)
            raise

    def start_all(self, size, palette):
        folder = self.folder
        runtime = os.path.join(folder, "runtime")
        self.environment.update({"XDG_RUNTIME_DIR": runtime, "GSETTINGS_BACKEND": "memory",
                                 "TAMSEL_RENDERER_SEARCH": "off", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
                                 "NO_AT_BRIDGE": "0", "WLR_BACKENDS": "headless", "WLR_RENDERER": "pixman",
                                 "WLR_LIBINPUT_NO_DEVICES": "1", "XDG_CURRENT_DESKTOP": "sway",
                                 "QT_QPA_PLATFORM": "wayland", "SWAYSOCK": os.path.join(runtime, "sway-ipc.sock")})
        config = os.path.join(folder, "sway.config")
        with open(config, "w") as out:
            # Each view floats, stacked as on the X11 check's desktop, at the size the program gives it.
            out.write("xwayland disable\noutput HEADLESS-1 mode --custom %s\nfor_window [app_id=.*] floating enable\n"
                      "exec echo sway-ready\n" % size)
        argv = ["sway", "--config", config]
        if os.geteuid() == 0:
            argv = ["unshare", "--user", "--map-user=1000", "--map-group=1000"] + argv
        self.launch(argv, "sway")
        sockets = [n for n in os.listdir(runtime) if n.startswith("wayland-") and not n.endswith(".lock")]
        if not sockets:
            raise RuntimeError("sway: no Wayland socket")
        self.environment["WAYLAND_DISPLAY"] = sockets[0]
        self.screen = Output(self.environment)
        # A keyboard on the seat from the start, so that each view takes the keyboard focus as it opens.
        self.start(["wtype", "-s", "86400000"])
        width, height = (int(v) for v in size.split("x"))
        if not wait_for(lambda: self.screen.screen_size() == (width, height) and
                        "keyboard" in json.dumps(self.screen.message("get_inputs"))):
            raise RuntimeError("sway's output never came to %s with a keyboard" % size)
        bus = self.launch(["dbus-daemon", "--session", "--nofork", "--address=unix:path=" + os.path.join(folder, "bus"),
                           "--print-address=1"], "the session bus")
        self.environment["DBUS_SESSION_BUS_ADDRESS"] = bus
        self.start(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"])
        self.run(["gdbus", "wait", "--session", "--timeout", str(int(BOUND)), "org.a11y.Bus"])
        self.launch([sys.executable, running_windows.__file__, "--portal", palette], "the settings portal")
        self.launch([sys.executable, running_windows.__file__, "--watcher"], "the tray's watcher")


class WaylandTour(Tour):
    """The X11 check's tour on sway: only the desktop differs."""

    desktop_class = Compositor
    folder_prefix = "tamsel-wayland-windows-"

    def __init__(self, tamsel, size, palette, keep, failures):
        super().__init__(tamsel, size, palette, keep, failures, label="wayland %s %s" % (size, palette))

    def reader(self, script):
        """An AT-SPI reader's answer with its frames on the output: Qt knows no place of its windows on a
        Wayland output and gives each part's frame within its window, the active one (sway's focused view)."""
        answer = super().reader(script)
        view = self.screen.focused()
        if view is None or "error" in answer:
            return answer
        dx, dy = view["rect"]["x"] + view["window_rect"]["x"], view["rect"]["y"] + view["window_rect"]["y"]
        for part in answer.get("texts", [answer]) + answer.get("shapes", []):
            if "frame" in part:
                part["frame"] = [part["frame"][0] + dx, part["frame"][1] + dy, *part["frame"][2:]]
        return answer

    def now(self, window):
        """The view where it lies now: sway centres a floating view anew when its size changes, which
        a window does as its content settles after it shows."""
        return wait_for(lambda: next((w for w in self.screen.windows() if w["id"] == window["id"]), None), 5) or window

    def look(self, name, window, behind=None):
        super().look(name, self.now(window), behind)

    def walk(self, name, window, stops=8):
        super().walk(name, self.now(window), stops)

    def focus_in_view(self, name, window, stop):
        super().focus_in_view(name, self.now(window), stop)

    def contrast(self, name, window):
        """The words' contrast where the window lies on the output: sway may place a view larger than
        the output partly off it (the check of the window inside the output fails it), where no grab
        holds its pixels."""
        screen_w, screen_h = self.screen.screen_size()
        x, y, w, h = self.now(window)["rect"]
        seen = [max(0, x), max(0, y), min(screen_w, x + w), min(screen_h, y + h)]
        super().contrast(name, dict(window, rect=[seen[0], seen[1], seen[2] - seen[0], seen[3] - seen[1]]))

    def setup(self):
        """Setup from the settings' "Run setup again": on Wayland the compositor's input method is on
        already, so it opens at its welcome, and goes on to the languages by its button."""
        self.program.open_link("?q=setup%20again")
        languages = ("What languages do you speak most?", "*")
        def opened():
            # The program raises its main window; sway gives that request no focus (no launcher's token),
            # so the user clicks it, as close() does.
            problem = self.press("Open…")
            main = self.titled(r"^Tamsel$")
            if not problem and main is not None:
                self.screen.focus(main["id"])
            return problem
        if self.revisit("setup welcome", r"^Tamsel$", opened, ("Let's get it done", "push button")) is None:
            return
        if self.revisit("setup languages", r"^Tamsel$", lambda: self.press("Let's get it done"), languages) is None:
            return
        problem = self.press("Back to Tamsel")
        if problem:
            self.fail("setup", "Back to Tamsel", problem)

    def close(self, name, window, keys):
        """Its user's keys go to the window they look at: a view not focused is clicked first (sway gives
        a program's own request for the focus nothing, without a launcher's token)."""
        if (self.screen.focused() or {}).get("id") != window["id"]:
            self.screen.focus(window["id"])
            if not wait_for(lambda: (self.screen.focused() or {}).get("id") == window["id"]):
                self.fail(name, keys, "sway never focused it")
                return False
        return super().close(name, window, keys)


def main(argv):
    import argparse
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("tamsel")
    parser.add_argument("--size", action="append")
    parser.add_argument("--palette", action="append", choices=["light", "dark"])
    parser.add_argument("--keep")
    parser.add_argument("--failures", default=os.path.join(tempfile.gettempdir(), "tamsel-wayland-windows-failures"))
    arguments = parser.parse_args(argv[1:])
    for program in ("sway", "swaymsg", "grim", "wtype", "dbus-daemon", "gdbus", "/usr/libexec/at-spi-bus-launcher"):
        if shutil.which(program) is None:
            print("the check needs %s (scripts/wayland installs it)" % program)
            return 77
    if os.geteuid() == 0 and shutil.which("unshare") is None:
        print("the check needs unshare to run sway as root")
        return 77
    tours = [(s, p) for s in arguments.size for p in arguments.palette or ["light", "dark"]] if arguments.size else \
        [(s, p) for s, p in [("1600x1000", "light"), ("1024x600", "dark")] if p in (arguments.palette or [p])]
    failures = []
    for size, palette in tours:
        failures += take(WaylandTour(arguments.tamsel, size, palette, arguments.keep, arguments.failures),
                         "%s %s" % (size, palette))
    return report(failures, KNOWN)

if __name__ == "__main__":
    sys.exit(main(sys.argv))
