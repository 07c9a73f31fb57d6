#!/usr/bin/env python3
"""The real-desktop lane's GTK 3 test window: a plain entry, a password entry, an entry with a
placeholder and a visible PIN entry (input purpose PASSWORD, which GTK hands to the input method,
unlike the hidden password entry). It prints one JSON line on standard output for every change of
an entry (text, preedit, caret and selection in code points), every key that reaches it and every
activation (Return), and reads one JSON command a line on standard input:
  {"focus": NAME}                        focus an entry
  {"set": NAME, "text": T, "caret": N}   replace an entry's text, caret at code point N (default: end)
  {"select": NAME, "start": A, "end": B} select code points A..B
  {"purpose": NAME, "value": P}          set an entry's input purpose ("password", "pin": a
                                         Gtk.InputPurpose name)
  {"geometry": NAME}                     print the entry's frame and the rectangle of each character
                                         of its text, in root-window pixels (top-left origin)
  {"quit": true}
Entry names: "plain", "password", "placeholder", "pin". The first line is {"event": "ready", ...}
once the window is mapped, active (the window manager focused it and named it _NET_ACTIVE_WINDOW)
and the plain entry has the focus. On a Wayland display (the Wayland lane) it is ready once GTK
sees the window active, and its "window" is 0: no client knows another's windows there.
"""
import faulthandler
import os
import subprocess
import sys
import time

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GLib, Gtk, Pango  # noqa: E402,F401

from window_lines import Commands, emit, gtk_entry_command  # noqa: E402

WAYLAND = os.environ.get("GDK_BACKEND") == "wayland"
if not WAYLAND:
    gi.require_version("GdkX11", "3.0")
    from gi.repository import GdkX11  # noqa: E402,F401

PLACEHOLDER = "Search the archive"

# A window that is not ready well within its caller's bound says where it is stuck, on standard
# error (which the test's output keeps): every thread's stack, and what the readiness check sees.
STARTED = time.monotonic()
faulthandler.dump_traceback_later(12, repeat=True, file=sys.stderr)


class TestWindow:
    def __init__(self):
        self.window = Gtk.Window(title="Tamsel desktop test window")
        self.window.set_default_size(480, 160)
        self.window.move(40, 40)
        box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL, spacing=8)
        box.set_border_width(12)
        self.window.add(box)
        self.entries = {}
        self.preedit = {}
        for name in ("plain", "password", "placeholder", "pin"):
            entry = Gtk.Entry()
            entry.set_name(name)
            entry.get_accessible().set_name(name)
            if name == "password":
                entry.set_visibility(False)
                entry.set_input_purpose(Gtk.InputPurpose.PASSWORD)
            if name == "placeholder":
                entry.set_placeholder_text(PLACEHOLDER)
            if name == "pin":
                entry.set_input_purpose(Gtk.InputPurpose.PASSWORD)
            entry.connect("changed", self.changed, name)
            entry.connect("notify::cursor-position", self.changed_property, name)
            entry.connect("notify::selection-bound", self.changed_property, name)
            entry.connect("preedit-changed", self.preedit_changed, name)
            entry.connect("activate", self.activated, name)
            box.pack_start(entry, False, False, 0)
            self.entries[name] = entry
            self.preedit[name] = ""
        self.window.connect("key-press-event", self.key, "down")
        self.window.connect("key-release-event", self.key, "up")
        self.window.connect("destroy", lambda *_: Gtk.main_quit())
        self.report_after = 10
        GLib.timeout_add(20, self.maybe_ready)
        self.window.show_all()
        self.entries["plain"].grab_focus()
        self.window.present()
        self.commands = Commands(self.run)
        GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.PRIORITY_DEFAULT,
                          GLib.IOCondition.IN | GLib.IOCondition.HUP, self.command)

    def maybe_ready(self):
        # GTK may see the focus before the window manager names the window active
        # (_NET_ACTIVE_WINDOW), which is what the backends read: look until both hold.
        if WAYLAND:
            if not self.window.is_active() or not self.entries["plain"].has_focus():
                return True
            faulthandler.cancel_dump_traceback_later()
            emit({"event": "ready", "pid": os.getpid(), "window": 0})
            return False
        active = Gdk.Screen.get_default().get_active_window()
        own = self.window.get_window()
        if not self.window.is_active() or active is None or own is None or active.get_xid() != own.get_xid():
            waited = time.monotonic() - STARTED
            if waited > self.report_after:
                self.report_after = waited + 5
                self.report_not_ready(waited, active, own)
            return True
        faulthandler.cancel_dump_traceback_later()
        emit({"event": "ready", "pid": os.getpid(), "window": self.window.get_window().get_xid()})
        return False

    def report_not_ready(self, waited, active, own):
        sys.stderr.write("test window: not ready after %.0f s: active in GTK %s, mapped %s, "
                         "_NET_ACTIVE_WINDOW %s, own window %s\n" % (
                             waited, self.window.is_active(), self.window.get_mapped(),
                             active.get_xid() if active else None, own.get_xid() if own else None))
        if waited > 15:
            return
        # The display as other programs see it (is a window manager there?), and every openbox
        # on this machine with the display it manages.
        for command in (["xprop", "-root", "_NET_ACTIVE_WINDOW", "_NET_SUPPORTING_WM_CHECK"],
                        ["xwininfo", "-root", "-tree"]):
            run = subprocess.run(command, capture_output=True, text=True, timeout=5)
            sys.stderr.write("test window: %s:\n%s%s" % (" ".join(command), run.stdout, run.stderr))
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open("/proc/%s/cmdline" % pid, "rb") as f:
                    if not f.read().startswith(b"openbox\0"):
                        continue
                with open("/proc/%s/environ" % pid, "rb") as f:
                    environment = dict(e.split(b"=", 1) for e in f.read().split(b"\0") if b"=" in e)
                sys.stderr.write("test window: openbox %s on %s (this window's %s)\n" % (
                    pid, environment.get(b"DISPLAY", b"?").decode(), os.environ.get("DISPLAY")))
            except OSError:
                pass

    def state(self, name):
        entry = self.entries[name]
        bounds = entry.get_selection_bounds()
        start, end = (bounds if bounds else (entry.get_position(), entry.get_position()))
        return {"entry": name, "text": entry.get_text(), "preedit": self.preedit[name],
                "caret": entry.get_position(), "selection": [start, end]}

    def changed(self, entry, name):
        emit({"event": "change", **self.state(name)})

    def changed_property(self, entry, _spec, name):
        emit({"event": "change", **self.state(name)})

    def preedit_changed(self, entry, preedit, name):
        self.preedit[name] = preedit
        emit({"event": "change", **self.state(name)})

    def activated(self, entry, name):
        emit({"event": "activate", **self.state(name)})

    def key(self, _widget, event, kind):
        emit({"event": "key", "kind": kind, "keyval": Gdk.keyval_name(event.keyval) or "",
              "keycode": event.hardware_keycode})
        return False

    def geometry(self, name):
        entry = self.entries[name]
        gdk_window = entry.get_window()
        _, origin_x, origin_y = gdk_window.get_origin()
        allocation = entry.get_allocation()
        # The entry draws on its parent's window: its allocation is relative to that window.
        frame = [origin_x + allocation.x, origin_y + allocation.y, allocation.width, allocation.height]
        layout = entry.get_layout()
        offset_x, offset_y = entry.get_layout_offsets()  # widget coordinates: from the allocation
        offset_x += allocation.x
        offset_y += allocation.y
        text = layout.get_text()
        characters = []
        index = 0
        for character in text:
            rect = layout.index_to_pos(index)
            characters.append([origin_x + offset_x + Pango.units_to_double(rect.x) if rect.width >= 0
                               else origin_x + offset_x + Pango.units_to_double(rect.x + rect.width),
                               origin_y + offset_y + Pango.units_to_double(rect.y),
                               abs(Pango.units_to_double(rect.width)), Pango.units_to_double(rect.height)])
            index += len(character.encode("utf-8"))
        emit({"event": "geometry", "entry": name, "frame": frame, "characters": characters})

    def command(self, channel, condition):
        if self.commands.readable():
            return True
        Gtk.main_quit()
        return False

    def run(self, order):
        if gtk_entry_command(order, self.window, self.entries):
            pass
        elif "geometry" in order:
            self.geometry(order["geometry"])
        elif order.get("quit"):
            return False
        return True


if __name__ == "__main__":
    TestWindow()
    Gtk.main()
