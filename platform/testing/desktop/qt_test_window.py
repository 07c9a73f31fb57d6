#!/usr/bin/env python3
"""The lanes' Qt 6 test window (PyQt6): the same lines and commands as test_window.py, for the
fields of a Qt application. Its entries "plain", "password" (echo mode Password, which Qt hands
the input method as a hidden, sensitive field) and "placeholder" are QLineEdits; it prints one JSON line for every
change of an entry (text, preedit, caret and selection in code points) and every activation
(Return), and reads one JSON command a line on standard input:
  {"focus": NAME}                        focus an entry
  {"set": NAME, "text": T, "caret": N}   replace an entry's text, caret at code point N (default: end)
  {"quit": true}
The first line is {"event": "ready", "pid": ..., "window": 0} once the window is active and the
plain entry has the focus. Which road its text comes by is Qt's choice from the environment:
QT_IM_MODULE=ibus (IBus's own protocol), or none on Wayland (the compositor's text-input).
"""
import faulthandler
import os
import sys

from PyQt6.QtCore import QSocketNotifier, QTimer
from PyQt6.QtWidgets import QApplication, QLineEdit, QVBoxLayout, QWidget

from window_lines import Commands, emit

# A window not ready well within its caller's bound says where it is stuck, on standard error.
faulthandler.dump_traceback_later(12, repeat=True, file=sys.stderr)


def code_points(text, utf16_index):
    """Qt counts positions in UTF-16 units; the lines count code points, as the GTK window's do."""
    return len(text.encode("utf-16-le")[: 2 * utf16_index].decode("utf-16-le", "ignore"))


class Entry(QLineEdit):
    def __init__(self, name, window):
        super().__init__()
        self.setObjectName(name)
        self.name = name
        self.window_ = window
        self.preedit = ""
        if name == "password":
            self.setEchoMode(QLineEdit.EchoMode.Password)
        if name == "placeholder":
            self.setPlaceholderText("Search the archive")
        self.textChanged.connect(lambda _: window.changed(self))
        self.cursorPositionChanged.connect(lambda *_: window.changed(self))
        self.selectionChanged.connect(lambda: window.changed(self))
        self.returnPressed.connect(lambda: emit({"event": "activate", **window.state(self)}))

    def inputMethodEvent(self, event):
        # The line edit keeps its preedit to itself: it is read here, as the input method sends it.
        preedit = event.preeditString()
        super().inputMethodEvent(event)
        if preedit != self.preedit or event.commitString():
            self.preedit = preedit
            self.window_.changed(self)


class TestWindow(QWidget):
    def __init__(self):
        super().__init__()
        self.setWindowTitle("Tamsel Qt test window")
        self.resize(480, 120)
        layout = QVBoxLayout(self)
        self.entries = {}
        for name in ("plain", "password", "placeholder"):
            entry = Entry(name, self)
            layout.addWidget(entry)
            self.entries[name] = entry
        self.show()
        self.activateWindow()
        self.entries["plain"].setFocus()
        self.commands = Commands(self.run)
        self.notifier = QSocketNotifier(sys.stdin.fileno(), QSocketNotifier.Type.Read)
        self.notifier.activated.connect(self.command)
        self.waiting = QTimer(interval=20)
        self.waiting.timeout.connect(self.maybe_ready)
        self.waiting.start()

    def maybe_ready(self):
        if not self.isActiveWindow() or not self.entries["plain"].hasFocus():
            return
        self.waiting.stop()
        faulthandler.cancel_dump_traceback_later()
        emit({"event": "ready", "pid": os.getpid(), "window": 0})

    def state(self, entry):
        text = entry.text()
        caret = code_points(text, entry.cursorPosition())
        if entry.hasSelectedText():
            start = code_points(text, entry.selectionStart())
            selection = [start, code_points(text, entry.selectionEnd())]
        else:
            selection = [caret, caret]
        return {"entry": entry.name, "text": text, "preedit": entry.preedit, "caret": caret, "selection": selection}

    def changed(self, entry):
        emit({"event": "change", **self.state(entry)})

    def command(self):
        if not self.commands.readable():
            QApplication.quit()

    def run(self, order):
        if "focus" in order:
            self.activateWindow()
            self.entries[order["focus"]].setFocus()
            emit({"event": "focused", "entry": order["focus"]})
        elif "set" in order:
            entry = self.entries[order["set"]]
            entry.setText(order.get("text", ""))
            caret = order.get("caret", -1)
            # The caret from code points to Qt's UTF-16 units.
            text = entry.text()
            entry.setCursorPosition(len((text if caret < 0 else text[:caret]).encode("utf-16-le")) // 2)
        elif order.get("quit"):
            return False
        return True


if __name__ == "__main__":
    application = QApplication(sys.argv)
    window = TestWindow()
    sys.exit(application.exec())
