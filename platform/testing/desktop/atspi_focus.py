#!/usr/bin/env python3
"""The real-desktop lane's view of where another program's keyboard focus is, through AT-SPI (as a
screen reader sees it): finds the shown accessible with the focused state in the application with
process id PID and prints one JSON line
  {"role": R, "name": N, "frame": [x, y, w, h]}   (R as AT-SPI names roles: "push button", "text"...;
                                                   the frame in root pixels tells two parts apart)
or {"error": WHY}, so that a test presses a key once the key's target has the focus, instead of
after a pause that is long enough on a machine that is fast enough.
  atspi_focus.py PID
"""
import json
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

from atspi_apps import application  # noqa: E402


# Qt marks a view's current cell focused whether or not the view has the keyboard: a cell counts
# only where nothing else is focused.
cells = {"table cell", "list item", "tree item"}


def focused(accessible, found, depth=0):
    """Appends each focused part's role, name and frame: a part gone while it is read (a view that
    rebuilt its rows) is not there."""
    if accessible is None or depth > 60:
        return
    try:
        states = accessible.get_state_set()
        if depth > 0 and not states.contains(Atspi.StateType.SHOWING):
            return
        if states.contains(Atspi.StateType.FOCUSED):
            extents = accessible.get_extents(Atspi.CoordType.SCREEN)
            found.append({"role": accessible.get_role_name(), "name": accessible.get_name(),
                          "frame": [extents.x, extents.y, extents.width, extents.height]})
        for index in range(accessible.get_child_count()):
            focused(accessible.get_child_at_index(index), found, depth + 1)
    except GLib.Error:
        return


def main():
    if len(sys.argv) != 2 or not sys.argv[1].isdigit():
        print(json.dumps({"error": "usage: atspi_focus.py PID"}))
        return 2
    app = application(int(sys.argv[1]))
    if app is None:
        print(json.dumps({"error": "no accessible application with that pid"}))
        return 1
    windows = [app.get_child_at_index(index) for index in range(app.get_child_count())]
    windows = [window for window in windows if window is not None]
    # The active window's focus first: a window behind it may still mark its last focused part.
    windows.sort(key=lambda window: not window.get_state_set().contains(Atspi.StateType.ACTIVE))
    parts = []
    for window in windows:
        focused(window, parts)
        if parts:
            break
    parts.sort(key=lambda part: part["role"] in cells)
    if not parts:
        print(json.dumps({"error": "nothing of the application has the focus"}))
        return 1
    print(json.dumps(parts[0], ensure_ascii=False))
    return 0


if __name__ == "__main__":
    sys.exit(main())
