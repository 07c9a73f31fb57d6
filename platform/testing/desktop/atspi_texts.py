#!/usr/bin/env python3
"""The real-desktop lane's list of the text another program shows, through AT-SPI (as a screen reader
finds it): every shown label, button, box and field of the application with process id PID's active
window, with its words and its frame in root pixels, as one JSON line
  {"texts": [{"role": R, "name": N, "frame": [x, y, w, h]}, ...]}   or {"error": WHY}
so that a check measures each one's ink against its ground on the X server's pixels; and the controls
whose drawn shape a user must make out (a button's or field's frame, a box, an icon, a key cap), each
whole on the screen, as "shapes" in the same form, so that a check measures their edges too.
  {"texts": [...], "shapes": [{"role": R, "name": N, "frame": [x, y, w, h]}, ...]}
  atspi_texts.py PID
"""
import json
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

from atspi_apps import application  # noqa: E402

# The roles whose frame holds words drawn by the control itself (a group's or a page's frame holds
# its children's, measured on their own).
ROLES = {"label", "push button", "toggle button", "check box", "radio button", "text", "entry",
         "password text", "combo box", "heading", "link", "static", "spin button", "page tab"}


FIELDS = ("text", "entry", "password text", "spin button")

# The roles whose frame holds a shape drawn for the control (its edge, fill or ring, or an icon).
SHAPES = {"push button", "toggle button", "check box", "radio button", "combo box", "spin button", "entry",
          "password text", "text", "icon", "image"}


def words(accessible, role):
    if role in FIELDS:
        text = accessible.get_text_iface()
        if text is not None:
            shown = text.get_text(0, text.get_character_count()).strip()
            if shown:
                return shown
    return (accessible.get_name() or "").strip()


def within(frame, clip):
    x0, y0 = max(frame[0], clip[0]), max(frame[1], clip[1])
    x1, y1 = min(frame[0] + frame[2], clip[0] + clip[2]), min(frame[1] + frame[3], clip[1] + clip[3])
    return [x0, y0, max(0, x1 - x0), max(0, y1 - y0)]


def collect(accessible, found, shapes, clip, depth=0):
    """`clip`: what the control's ancestors show of the screen (a scroll area's viewport shows a part
    of its page, though the page's controls all count as showing)."""
    if accessible is None or depth > 60:
        return
    try:
        states = accessible.get_state_set()
        if depth > 0 and not (states.contains(Atspi.StateType.SHOWING) and states.contains(Atspi.StateType.VISIBLE)):
            return
        extents = accessible.get_extents(Atspi.CoordType.SCREEN)
        frame = [extents.x, extents.y, extents.width, extents.height]
        shown_frame = within(frame, clip)
        role = accessible.get_role_name()
        # A dimmed control's words are exempt (it takes no input); a control cut by its viewport's
        # edge shows only part of its words.
        if role in ROLES and states.contains(Atspi.StateType.SENSITIVE) and shown_frame[2:] == frame[2:]:
            shown = words(accessible, role)
            if not shown and role in FIELDS:
                # An empty field shows its placeholder, words its user reads too.
                shown = "(empty field%s)" % (": " + accessible.get_description() if accessible.get_description() else "")
            if shown:
                found.append({"role": role, "name": shown[:60], "frame": frame})
        # A read-only text (a document shown) is found by its words, not by a field's frame.
        editable = role not in FIELDS or states.contains(Atspi.StateType.EDITABLE)
        if role in SHAPES and editable and states.contains(Atspi.StateType.SENSITIVE) and shown_frame[2:] == frame[2:]:
            shapes.append({"role": role, "name": (accessible.get_name() or "").strip()[:60], "frame": frame})
        for index in range(accessible.get_child_count()):
            collect(accessible.get_child_at_index(index), found, shapes, shown_frame, depth + 1)
    except Exception:  # a control gone while it was read
        return


def main():
    if len(sys.argv) != 2 or not sys.argv[1].isdigit():
        print(json.dumps({"error": "usage: atspi_texts.py PID"}))
        return 2
    app = application(int(sys.argv[1]))
    if app is None:
        print(json.dumps({"error": "no accessible application with that pid"}))
        return 1
    windows = [app.get_child_at_index(index) for index in range(app.get_child_count())]
    active = [w for w in windows if w is not None and w.get_state_set().contains(Atspi.StateType.ACTIVE)]
    found, shapes = [], []
    for window in active:
        collect(window, found, shapes, [-(1 << 30), -(1 << 30), 1 << 31, 1 << 31])
    print(json.dumps({"texts": found, "shapes": shapes}, ensure_ascii=False))
    return 0


if __name__ == "__main__":
    sys.exit(main())
