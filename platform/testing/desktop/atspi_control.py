#!/usr/bin/env python3
"""The real-desktop lane's hand on another program's controls through AT-SPI (as an assistive
technology presses them, not the program itself): finds the first shown accessible of the
application with process id PID whose name is NAME and, with --press, does its first action (a
button's press). Prints one JSON line
  {"name": NAME, "role": R, "pressed": B}   or   {"error": WHY}
and exits 0 when found (and pressed), 1 when not.
  atspi_control.py PID NAME [--press]
"""
import json
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

from atspi_apps import application  # noqa: E402


def named(accessible, name, depth=0):
    if accessible is None or depth > 60:
        return None
    if accessible.get_name() == name and accessible.get_state_set().contains(Atspi.StateType.SHOWING):
        return accessible
    for index in range(accessible.get_child_count()):
        found = named(accessible.get_child_at_index(index), name, depth + 1)
        if found is not None:
            return found
    return None


def main():
    if len(sys.argv) < 3 or not sys.argv[1].isdigit():
        print(json.dumps({"error": "usage: atspi_control.py PID NAME [--press]"}))
        return 2
    app = application(int(sys.argv[1]))
    if app is None:
        print(json.dumps({"error": "no accessible application with that pid"}))
        return 1
    control = named(app, sys.argv[2])
    if control is None:
        print(json.dumps({"error": "nothing shown is named " + sys.argv[2]}, ensure_ascii=False))
        return 1
    pressed = False
    if "--press" in sys.argv[3:]:
        action = control.get_action_iface()
        if action is None or action.get_n_actions() == 0:
            print(json.dumps({"error": sys.argv[2] + " has no action"}, ensure_ascii=False))
            return 1
        pressed = action.do_action(0)
    print(json.dumps({"name": sys.argv[2], "role": control.get_role_name(), "pressed": pressed}, ensure_ascii=False))
    return 0


if __name__ == "__main__":
    sys.exit(main())
