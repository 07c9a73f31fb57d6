"""A client of an IBus daemon for the tests, as a desktop's own would be: makes an input context
named NAME on the daemon's bus at ADDRESS and focuses it, printing "focused"; at a line on its
standard input it reports its caret, in the screen's coordinates (SetCursorLocation) or its
window's (SetCursorLocationRelative), then sends one key (a), so that the engine has had the report
once it has the key, and prints "reported". It holds the context until its standard input closes.

  ibus_caret_client.py ADDRESS NAME screen|relative X Y WIDTH HEIGHT
"""
import sys

from gi.repository import Gio, GLib

CAPABILITIES = 1 | 8  # preedit text, focus
KEY_A, KEYCODE_A = 0x61, 30  # the keysym and the evdev code of a


def main():
    address, name, kind = sys.argv[1:4]
    x, y, width, height = (int(v) for v in sys.argv[4:8])
    bus = Gio.DBusConnection.new_for_address_sync(
        address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
        None, None)

    def call(path, interface, method, arguments=None, reply=None):
        return bus.call_sync("org.freedesktop.IBus", path, interface, method, arguments,
                             GLib.VariantType(reply) if reply else None, Gio.DBusCallFlags.NONE, 5000, None)

    path = call("/org/freedesktop/IBus", "org.freedesktop.IBus", "CreateInputContext",
                GLib.Variant("(s)", (name,)), "(o)").unpack()[0]
    context = "org.freedesktop.IBus.InputContext"
    call(path, context, "SetCapabilities", GLib.Variant("(u)", (CAPABILITIES,)))
    call(path, context, "FocusIn")
    print("focused", flush=True)
    sys.stdin.readline()
    method = "SetCursorLocation" if kind == "screen" else "SetCursorLocationRelative"
    call(path, context, method, GLib.Variant("(iiii)", (x, y, width, height)))
    call(path, context, "ProcessKeyEvent", GLib.Variant("(uuu)", (KEY_A, KEYCODE_A, 0)), "(b)")
    print("reported", flush=True)
    sys.stdin.read()


if __name__ == "__main__":
    main()
