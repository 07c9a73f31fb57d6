#!/usr/bin/env python3
"""Replays the examples of platform/sim/README.md against a fresh tamsel-simdesk, then drives a small
session through simdesk.py, the python test driver.

  readme_examples_test.py TAMSEL_SIMDESK_PROGRAM README_PATH
"""
import json
import os
import socket
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from simdesk import SimDesk  # noqa: E402


def examples(readme):
    text = open(readme, encoding="utf-8").read()
    block = text.split("## Examples", 1)[1].split("```", 2)[1]
    return [line for line in block.splitlines() if line.startswith(("->", "<-"))]


def matches(expected, got):
    if expected == "*":
        return True
    if isinstance(expected, dict):
        return isinstance(got, dict) and expected.keys() == got.keys() and all(matches(v, got[k]) for k, v in expected.items())
    if isinstance(expected, list):
        return isinstance(got, list) and len(expected) == len(got) and all(map(matches, expected, got))
    if isinstance(expected, bool) or isinstance(got, bool):
        return type(expected) is type(got) and expected == got
    return expected == got


class Lines:
    def __init__(self, connection):
        self.connection = connection
        self.buffer = b""

    def next(self):
        while b"\n" not in self.buffer:
            chunk = self.connection.recv(65536)
            if not chunk:
                return None
            self.buffer += chunk
        line, self.buffer = self.buffer.split(b"\n", 1)
        return json.loads(line)


def start_broker(program, folder):
    registry = os.path.join(folder, "registry")
    os.makedirs(registry, mode=0o700)
    path = os.path.join(folder, "run", "simdesk.sock")
    broker = subprocess.Popen([program, "--socket", path, "--registry", registry, "--stop-with-stdin"],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    ready = broker.stdout.readline().decode().strip()
    assert ready == "ready " + path, ready
    return broker, path


def replay(path, lines):
    connection = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    connection.settimeout(10)
    connection.connect(path)
    reader = Lines(connection)
    for line in lines:
        body = line[2:].strip()
        if line.startswith("->"):
            connection.sendall(body.encode("utf-8") + b"\n")
        elif body == "(the connection ends)":
            got = reader.next()
            assert got is None, f"the connection stayed open: {got}"
        else:
            got = reader.next()
            assert matches(json.loads(body), got), f"expected {body}\n     got {json.dumps(got)}"
    connection.close()


def drive(path):
    desk = SimDesk(path)
    pid = desk.launch("org.example.notes", "Notes")
    window = desk.add_window(pid, "Notes")
    field = desk.add_field(window, value="ab")
    desk.focus(field)
    assert desk.frontmost() == pid
    desk.type("c😀")
    desk.press(51)  # delete takes the whole emoji (two UTF-16 units)
    desk.press(36, user_data=7)
    state = desk.field(field)
    assert state["value"] == "abc", state
    assert state["submissions"] == [{"userData": 7, "text": "abc"}], state
    desk.subscribe()
    desk.terminate(pid)
    assert desk.next_event("didTerminateApplication")["pid"] == pid
    desk.close()


def main():
    program, readme = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory(prefix="tamsel-simdesk-readme-") as folder:
        os.chmod(folder, 0o700)
        broker, path = start_broker(program, folder)
        try:
            replay(path, examples(readme))
            drive(path)
        finally:
            broker.stdin.close()
            broker.wait(timeout=10)
    print("README examples and driver session passed")


if __name__ == "__main__":
    main()
