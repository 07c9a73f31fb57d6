#!/usr/bin/env python3
"""The real-desktop lane's reader of another program's multi-line text view through AT-SPI (the
screen reader's view of it, not the program's own): finds the first shown, editable, multi-line accessible of
the application with process id PID and prints one JSON line
  {"text": T, "caret": N, "focused": B, "frame": [x, y, w, h]}   (caret in characters, frame in root pixels)
or {"error": WHY}. With --focus it first asks the view to take the focus (Component.GrabFocus), as a
click into it would.
  atspi_text.py PID [--focus]
"""
import json
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

from atspi_apps import application  # noqa: E402


def text_view(accessible, depth=0):
    if accessible is None or depth > 40:
        return None
    states = accessible.get_state_set()
    if states.contains(Atspi.StateType.EDITABLE) and states.contains(Atspi.StateType.MULTI_LINE) \
            and states.contains(Atspi.StateType.SHOWING) and accessible.get_text_iface() is not None:
        return accessible
    for index in range(accessible.get_child_count()):
        found = text_view(accessible.get_child_at_index(index), depth + 1)
        if found is not None:
            return found
    return None


def main():
    if len(sys.argv) < 2 or not sys.argv[1].isdigit():
        print(json.dumps({"error": "usage: atspi_text.py PID [--focus]"}))
        return 2
    app = application(int(sys.argv[1]))
    if app is None:
        print(json.dumps({"error": "no accessible application with that pid"}))
        return 1
    view = text_view(app)
    if view is None:
        print(json.dumps({"error": "no shown editable multi-line text in the application"}))
        return 1
    if "--focus" in sys.argv[2:]:
        view.get_component_iface().grab_focus()
    text = view.get_text_iface()
    extents = view.get_component_iface().get_extents(Atspi.CoordType.SCREEN)
    print(json.dumps({"text": text.get_text(0, text.get_character_count()), "caret": text.get_caret_offset(),
                      "focused": view.get_state_set().contains(Atspi.StateType.FOCUSED),
                      "frame": [extents.x, extents.y, extents.width, extents.height]}, ensure_ascii=False))
    return 0


if __name__ == "__main__":
    sys.exit(main())
