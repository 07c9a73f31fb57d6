#!/usr/bin/env python3
"""A portal backend for the GlobalShortcuts tests: it owns org.freedesktop.impl.portal.TamselTest
on the session bus and implements org.freedesktop.impl.portal.GlobalShortcuts for the real
xdg-desktop-portal (which finds it through the test's XDG_DESKTOP_PORTAL_DIR). Every session is
granted and every shortcut bound as asked. It prints "ready" once it owns its name, "bound
SESSION ID..." for each binding, and reads commands a line on standard input:
  activate ID      the shortcut's Activated signal on the last bound session
  deactivate ID    its Deactivated signal
"""
import sys

from gi.repository import Gio, GLib

NAME = "org.freedesktop.impl.portal.TamselTest"
PATH = "/org/freedesktop/portal/desktop"
XML = """<node>
  <interface name="org.freedesktop.impl.portal.GlobalShortcuts">
    <method name="CreateSession">
      <arg type="o" name="handle" direction="in"/><arg type="o" name="session_handle" direction="in"/>
      <arg type="s" name="app_id" direction="in"/><arg type="a{sv}" name="options" direction="in"/>
      <arg type="u" name="response" direction="out"/><arg type="a{sv}" name="results" direction="out"/>
    </method>
    <method name="BindShortcuts">
      <arg type="o" name="handle" direction="in"/><arg type="o" name="session_handle" direction="in"/>
      <arg type="a(sa{sv})" name="shortcuts" direction="in"/><arg type="s" name="parent_window" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="u" name="response" direction="out"/><arg type="a{sv}" name="results" direction="out"/>
    </method>
    <method name="ListShortcuts">
      <arg type="o" name="handle" direction="in"/><arg type="o" name="session_handle" direction="in"/>
      <arg type="u" name="response" direction="out"/><arg type="a{sv}" name="results" direction="out"/>
    </method>
    <signal name="Activated">
      <arg type="o" name="session_handle"/><arg type="s" name="shortcut_id"/><arg type="t" name="timestamp"/>
      <arg type="a{sv}" name="options"/>
    </signal>
    <signal name="Deactivated">
      <arg type="o" name="session_handle"/><arg type="s" name="shortcut_id"/><arg type="t" name="timestamp"/>
      <arg type="a{sv}" name="options"/>
    </signal>
    <signal name="ShortcutsChanged">
      <arg type="o" name="session_handle"/><arg type="a(sa{sv})" name="shortcuts"/>
    </signal>
    <property name="version" type="u" access="read"/>
  </interface>
</node>"""


class Backend:
    def __init__(self, connection):
        self.connection = connection
        self.session = None
        self.shortcuts = {}
        node = Gio.DBusNodeInfo.new_for_xml(XML)
        connection.register_object(PATH, node.interfaces[0], self.call, self.property, None)

    def property(self, connection, sender, path, interface, name):
        return GLib.Variant("u", 1)

    def call(self, connection, sender, path, interface, method, parameters, invocation):
        if method == "CreateSession":
            self.session = parameters[1]
            invocation.return_value(GLib.Variant("(ua{sv})", (0, {"session_handle": GLib.Variant("s", self.session)})))
        elif method == "BindShortcuts":
            self.session = parameters[1]
            bound = parameters.get_child_value(2)  # kept a variant: its a{sv} goes back as it came
            self.shortcuts[self.session] = bound
            print("bound", self.session, *[shortcut for shortcut, _ in bound.unpack()], flush=True)
            invocation.return_value(GLib.Variant("(ua{sv})", (0, {"shortcuts": bound})))
        elif method == "ListShortcuts":
            bound = self.shortcuts.get(parameters[1], GLib.Variant("a(sa{sv})", []))
            invocation.return_value(GLib.Variant("(ua{sv})", (0, {"shortcuts": bound})))

    def command(self, channel, condition):
        line = sys.stdin.readline()
        if not line:
            GLib.MainLoop.quit(loop)
            return False
        words = line.split()
        if len(words) == 2 and words[0] in ("activate", "deactivate") and self.session:
            signal = "Activated" if words[0] == "activate" else "Deactivated"
            self.connection.emit_signal(None, PATH, "org.freedesktop.impl.portal.GlobalShortcuts", signal,
                                        GLib.Variant("(osta{sv})", (self.session, words[1], 0, {})))
            self.connection.flush_sync(None)
            print("sent", signal, words[1], flush=True)
        return True


loop = GLib.MainLoop()
bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
backend = Backend(bus)
Gio.bus_own_name_on_connection(bus, NAME, Gio.BusNameOwnerFlags.NONE,
                               lambda *_: print("ready", flush=True), lambda *_: loop.quit())
GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.PRIORITY_DEFAULT,
                  GLib.IOCondition.IN | GLib.IOCondition.HUP, backend.command)
loop.run()
