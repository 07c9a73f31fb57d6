#!/usr/bin/env python3
"""The lanes' GTK 4 test window: a plain entry, a `Gtk.PasswordEntry` ("password"), an entry with a
placeholder and a hidden entry of the PIN purpose ("pin"). It speaks test_window.py's lines and commands (focus, set,
select, purpose, quit; no geometry): one JSON line on standard output for every change of an entry
(text, preedit, caret and selection in code points), every key that reaches the window and every
activation, and one JSON command a line on standard input. The first line is {"event": "ready", ...}
once the window is active with the plain entry focused and, on X11, the window manager names it
_NET_ACTIVE_WINDOW; on Wayland its "window" is 0.
"""
import faulthandler
import json
import os
import subprocess
import sys

import gi

gi.require_version("Gtk", "4.0")
gi.require_version("Gdk", "4.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

from window_lines import Commands, emit, gtk_entry_command  # noqa: E402

WAYLAND = os.environ.get("GDK_BACKEND") == "wayland"
if not WAYLAND:
    gi.require_version("GdkX11", "4.0")
    from gi.repository import GdkX11  # noqa: E402

faulthandler.dump_traceback_later(12, repeat=True, file=sys.stderr)


def active_window():
    # GTK 4 has no view of other windows: the window manager's own property, as other programs read it.
    run = subprocess.run(["xprop", "-root", "_NET_ACTIVE_WINDOW"], capture_output=True, text=True, timeout=5)
    try:
        return int(run.stdout.rsplit(" ", 1)[-1], 16)
    except ValueError:
        return None


class TestWindow:
    def __init__(self):
        self.loop = GLib.MainLoop()
        self.window = Gtk.Window(title="Tamsel GTK 4 test window")
        self.window.set_default_size(480, 140)
        box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL, spacing=8)
        for side in ("top", "bottom", "start", "end"):
            getattr(box, "set_margin_" + side)(12)
        self.window.set_child(box)
        self.entries = {}
        self.preedit = {}
        for name in ("plain", "password", "placeholder", "pin"):
            if name == "password":
                entry = Gtk.PasswordEntry()
            else:
                entry = Gtk.Entry()
            if name == "placeholder":
                entry.set_placeholder_text("Search the archive")
            if name == "pin":
                entry.set_visibility(False)
                entry.set_input_purpose(Gtk.InputPurpose.PIN)
            entry.set_name(name)
            entry.update_property([Gtk.AccessibleProperty.LABEL], [name])
            entry.connect("changed", self.changed, name)
            entry.connect("notify::cursor-position", self.changed_property, name)
            entry.connect("notify::selection-bound", self.changed_property, name)
            # The marked text lives in the entry's text widget, which both kinds of entry delegate to.
            entry.get_delegate().connect("preedit-changed", self.preedit_changed, name)
            entry.connect("activate", self.activated, name)
            box.append(entry)
            self.entries[name] = entry
            self.preedit[name] = ""
        keys = Gtk.EventControllerKey()
        keys.set_propagation_phase(Gtk.PropagationPhase.CAPTURE)
        keys.connect("key-pressed", self.key, "down")
        keys.connect("key-released", self.key, "up")
        self.window.add_controller(keys)
        self.window.connect("close-request", self.quit)
        GLib.timeout_add(50, self.maybe_ready)
        self.window.present()
        self.entries["plain"].grab_focus()
        self.commands = Commands(self.run)
        GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.PRIORITY_DEFAULT,
                          GLib.IOCondition.IN | GLib.IOCondition.HUP, self.command)

    def quit(self, *_):
        self.loop.quit()
        return False

    def focused(self, name):
        focus = self.window.get_focus()
        entry = self.entries[name]
        return focus is not None and (focus == entry or focus.is_ancestor(entry))

    def maybe_ready(self):
        if not self.window.is_active() or not self.focused("plain"):
            return True
        xid = 0
        if not WAYLAND:
            xid = GdkX11.X11Surface.get_xid(self.window.get_surface())
            if active_window() != xid:
                return True
        faulthandler.cancel_dump_traceback_later()
        emit({"event": "ready", "pid": os.getpid(), "window": xid})
        return False

    def state(self, name):
        entry = self.entries[name]
        bounds = entry.get_selection_bounds()
        caret = entry.get_position()
        # PyGObject gives (start, end) or (), or (selected, start, end): the selection either way.
        if len(bounds) == 3:
            bounds = bounds[1:] if bounds[0] else ()
        start, end = (min(bounds), max(bounds)) if bounds else (caret, caret)
        return {"entry": name, "text": entry.get_text(), "preedit": self.preedit[name],
                "caret": caret, "selection": [start, end]}

    def changed(self, entry, name):
        emit({"event": "change", **self.state(name)})

    def changed_property(self, entry, _spec, name):
        emit({"event": "change", **self.state(name)})

    def preedit_changed(self, _text, preedit, name):
        self.preedit[name] = preedit
        emit({"event": "change", **self.state(name)})

    def activated(self, entry, name):
        emit({"event": "activate", **self.state(name)})

    def key(self, _controller, keyval, keycode, _state, kind):
        emit({"event": "key", "kind": kind, "keyval": Gdk.keyval_name(keyval) or "", "keycode": keycode})
        return False

    def command(self, channel, condition):
        if self.commands.readable():
            return True
        self.loop.quit()
        return False

    def run(self, order):
        if gtk_entry_command(order, self.window, self.entries):
            return True
        if not order.get("quit"):
            emit({"event": "error", "line": json.dumps(order)})
            return True
        return False


if __name__ == "__main__":
    TestWindow().loop.run()
