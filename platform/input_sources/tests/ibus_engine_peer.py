#!/usr/bin/env python3
"""An input method program of its own for the IBus input-source tests: registers a component with
one engine (argv[1], component argv[2]) on the daemon that IBUS_ADDRESS names, serves it, prints
"ready" and runs until its standard input closes."""
import sys

import gi

gi.require_version("IBus", "1.0")
from gi.repository import GLib, IBus  # noqa: E402

engine_name, component_name = sys.argv[1], sys.argv[2]
IBus.init()
bus = IBus.Bus()
if not bus.is_connected():
    sys.exit("no IBus daemon")
factory = IBus.Factory.new(bus.get_connection())
factory.add_engine(engine_name, IBus.Engine)
component = IBus.Component(name=component_name, description="peer", version="1", license="", author="",
                           homepage="", command_line="", textdomain="")
component.add_engine(IBus.EngineDesc(name=engine_name, longname="Peer engine", description="", language="other",
                                     license="", author="", icon="", layout="default"))
bus.register_component(component)
loop = GLib.MainLoop()
GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.PRIORITY_DEFAULT,
                  GLib.IOCondition.IN | GLib.IOCondition.HUP, lambda *_: loop.quit() or False)
print("ready", flush=True)
loop.run()
