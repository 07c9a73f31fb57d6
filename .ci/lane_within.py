#!/usr/bin/env python3
"""Runs one CI lane's command in a session of its own, its output shown and kept in a log, and ends
every process of that session once the time CI has left is spent (TERM, then KILL after a grace), so
that a lane which outgrows its estimate costs its own result, not the whole run's.

  lane_within.py [--grace SECONDS] SECONDS LOG COMMAND...

Exits with the command's status; when it was cut, with 124 if nothing it printed had failed (a test,
a compile), else 1.
"""
import argparse
import os
import re
import signal
import subprocess
import sys
import threading
import time

GRACE_SECONDS = 30
CUT = 124
# ctest's and ninja's words for a case or a compile that failed.
FAILED = re.compile(rb"\*\*\*(Failed|Exception|Timeout)|^FAILED: ", re.M)


def group_alive(child: subprocess.Popen) -> bool:
    child.poll()  # the leader, once ended, is reaped here so it no longer counts
    try:
        os.killpg(child.pid, 0)
        return True
    except ProcessLookupError:
        return False


def end_group(child: subprocess.Popen, grace: float) -> None:
    for sig in (signal.SIGTERM, signal.SIGKILL):
        try:
            os.killpg(child.pid, sig)
        except ProcessLookupError:
            break
        deadline = time.monotonic() + grace
        while group_alive(child) and time.monotonic() < deadline:
            time.sleep(0.1)
        if not group_alive(child):
            break
    child.wait()


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--grace", type=float, default=GRACE_SECONDS)
    parser.add_argument("seconds", type=float)
    parser.add_argument("log")
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    child = subprocess.Popen(args.command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                             start_new_session=True)
    with open(args.log, "wb") as log:
        def copy() -> None:
            for chunk in iter(lambda: child.stdout.read1(65536), b""):
                for out in (sys.stdout.buffer, log):
                    out.write(chunk)
                    out.flush()

        reader = threading.Thread(target=copy, daemon=True)
        reader.start()
        try:
            status = child.wait(timeout=max(args.seconds, 0))
            cut = False
        except subprocess.TimeoutExpired:
            cut = True
            end_group(child, args.grace)
        # A process that left the session may still hold the output open: past a cut, it is not waited for.
        reader.join(args.grace if cut else None)
    if not cut:
        return status if status >= 0 else 128 - status
    with open(args.log, "rb") as log:
        return 1 if FAILED.search(log.read()) else CUT


if __name__ == "__main__":
    sys.exit(main())
