"""Test driver for the simulated desktop (tamsel-simdesk), for scripts and tests.

    from simdesk import SimDesk
    desk = SimDesk()                      # $TAMSEL_SIMDESK, else $XDG_RUNTIME_DIR/tamsel/simdesk.sock
    pid = desk.launch("org.example.editor", "Editor")
    window = desk.add_window(pid, "Document")
    field = desk.add_field(window)
    desk.focus(field)
    desk.type("hello")
    desk.press(36)                        # Return: recorded as a submission
    assert desk.text(field) == "hello"

Requests wait for their answers; calls the broker makes (a tap's event, an input method's key) go
to the handlers set with on_call; events of a subscription queue up for next_event. The protocol
is in README.md beside this file.
"""
import json
import os
import queue
import socket
import threading

NS_NOT_FOUND = 2**63 - 1
KEY_DOWN_MASK = 1 << 10
KEY_UP_MASK = 1 << 11
FLAGS_CHANGED_MASK = 1 << 12


class SimDeskError(Exception):
    pass


def default_socket_path():
    named = os.environ.get("TAMSEL_SIMDESK")
    if named:
        return named
    return os.path.join(os.environ["XDG_RUNTIME_DIR"], "tamsel", "simdesk.sock")


class SimDesk:
    def __init__(self, path=None, timeout=5.0):
        self.timeout = timeout
        self._socket = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self._socket.connect(path or default_socket_path())
        self._lock = threading.Lock()
        self._next_id = 1
        self._waiting = {}
        self._handlers = {}
        self.events = queue.Queue()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    # --- the wire -----------------------------------------------------------------------------
    def send_line(self, text):
        """Sends one raw line (tests use it for malformed input)."""
        with self._lock:
            self._socket.sendall(text.encode("utf-8") + b"\n")

    def _send(self, message):
        self.send_line(json.dumps(message, separators=(",", ":"), ensure_ascii=False))

    def request(self, op, **fields):
        with self._lock:
            ident = self._next_id
            self._next_id += 1
            slot = self._waiting[ident] = queue.Queue(maxsize=1)
        self._send(dict(fields, id=ident, op=op))
        try:
            answer = slot.get(timeout=self.timeout)
        except queue.Empty:
            raise SimDeskError(f"{op}: no answer in time")
        finally:
            with self._lock:
                self._waiting.pop(ident, None)
        if answer is None:
            raise SimDeskError(f"{op}: connection lost")
        if not answer.get("ok"):
            raise SimDeskError(f"{op}: {answer.get('error')}")
        return answer

    def on_call(self, method, handler):
        """handler(call) -> dict of reply fields. It runs on the reader thread, so it must not make
        requests itself (their answers would wait behind it)."""
        self._handlers[method] = handler

    def subscribe(self):
        self.request("subscribe")

    def next_event(self, name=None, timeout=None):
        """The next event (of that name, others are dropped)."""
        while True:
            event = self.events.get(timeout=timeout or self.timeout)
            if name is None or event.get("event") == name:
                return event

    def close(self):
        try:
            self._socket.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self._socket.close()

    def _read(self):
        buffer = b""
        while True:
            try:
                chunk = self._socket.recv(65536)
            except OSError:
                chunk = b""
            if not chunk:
                break
            buffer += chunk
            while b"\n" in buffer:
                line, buffer = buffer.split(b"\n", 1)
                self._dispatch(json.loads(line))
        with self._lock:
            for slot in self._waiting.values():
                slot.put(None)

    def _dispatch(self, message):
        if "id" in message:
            with self._lock:
                slot = self._waiting.get(message["id"])
            if slot is not None:
                slot.put(message)
        elif "call" in message:
            handler = self._handlers.get(message["method"])
            reply = handler(message) if handler else {"error": "no handler"}
            if message["call"] != 0:
                self._send(dict(reply or {}, reply=message["call"]))
        elif "event" in message:
            self.events.put(message)

    # --- driving the desktop -----------------------------------------------------------------------
    def launch(self, bundle_id, name=""):
        return self.request("launch", bundleID=bundle_id, name=name)["pid"]

    def terminate(self, pid):
        return self.request("terminate", pid=pid)

    def activate(self, pid):
        return self.request("activate", pid=pid)["activated"]

    def frontmost(self):
        return self.request("applications").get("frontmost")

    def applications(self):
        return self.request("applications")["applications"]

    def add_window(self, pid, title="", frame=None):
        frame = frame or {"x": 0, "y": 0, "width": 800, "height": 600}
        return self.request("addWindow", pid=pid, title=title, frame=frame)["window"]

    def add_field(self, window, **spec):
        return self.request("addField", window=window, **spec)["field"]

    def focus(self, field):
        self.request("focus", field=field)

    def click(self, x, y, button=0):
        self.request("click", x=x, y=y, button=button)

    def type(self, text):
        return self.request("type", text=text)["deliveries"]

    def key(self, key_code, type="keyDown", flags=0, characters="", user_data=0, autorepeat=False):
        event = {"type": type, "keyCode": key_code, "flags": flags, "characters": characters,
                 "userData": user_data, "autorepeat": autorepeat}
        return self.request("key", event=event)["delivery"]

    def press(self, key_code, flags=0, characters="", user_data=0):
        delivery = self.key(key_code, "keyDown", flags, characters, user_data)
        self.key(key_code, "keyUp", flags, "", user_data)
        return delivery

    def flags(self, key_code, flags):
        return self.key(key_code, "flagsChanged", flags)

    def field(self, field):
        return self.request("field", field=field)["field"]

    def text(self, field):
        return self.field(field)["value"]
