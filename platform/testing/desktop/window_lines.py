"""What the lanes' test windows share: their JSON lines on standard output and the JSON commands,
one a line, they read from standard input."""
import json
import os
import sys


def emit(record):
    sys.stdout.write(json.dumps(record, ensure_ascii=False) + "\n")
    sys.stdout.flush()


class Commands:
    """Hands each command read from standard input to `handle`, which returns False to stop."""

    def __init__(self, handle):
        self.handle = handle
        self.pending = b""

    def readable(self):
        """Reads what came; False once standard input has ended or a command said to stop."""
        # From the descriptor itself: a buffered readline would keep a second command that came with
        # the first in its buffer, where no watch sees it.
        data = os.read(sys.stdin.fileno(), 65536)
        if not data:
            return False
        self.pending += data
        while b"\n" in self.pending:
            line, self.pending = self.pending.split(b"\n", 1)
            line = line.decode("utf-8", "replace")
            try:
                order = json.loads(line)
            except ValueError:
                emit({"event": "error", "line": line.strip()})
                continue
            if not self.handle(order):
                return False
        return True


def gtk_entry_command(order, window, entries):
    """Carries out a command that GTK 3's and GTK 4's windows take alike (focus, set, select, purpose);
    False when `order` is none of those."""
    if "focus" in order:
        window.present()
        entries[order["focus"]].grab_focus()
        emit({"event": "focused", "entry": order["focus"]})
    elif "set" in order:
        entry = entries[order["set"]]
        entry.set_text(order.get("text", ""))
        entry.set_position(order.get("caret", -1))
    elif "select" in order:
        entries[order["select"]].select_region(order["start"], order["end"])
    elif "purpose" in order:
        gi_input_purpose = type(entries[order["purpose"]].get_input_purpose())
        entries[order["purpose"]].set_input_purpose(getattr(gi_input_purpose, order["value"].upper()))
    else:
        return False
    return True
