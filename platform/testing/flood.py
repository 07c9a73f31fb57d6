#!/usr/bin/env python3
"""A local flood for the servers' tests.

  flood.py TARGET COUNT [PREFIX] [--then BYTES] [--loop SECONDS] [--from HOST[,HOST...]] [--uid UID]

Opens COUNT connections to TARGET (tcp:HOST:PORT, tls:HOST:PORT with no certificate check, or
unix:PATH) and keeps them open. By default the even ones are silent and the odd ones send PREFIX
(Python escapes: "GET / HTTP/1.1\\r\\n") and then one byte a second. With --then every connection
sends PREFIX, waits for the end of the server's answer head ("\\r\\n\\r\\n"), sends BYTES (a first
WebSocket frame) and then reads what comes and never answers it: a peer that ignores the close.
With --loop each of the COUNT connections, once closed, connects again, until SECONDS have passed
(at most 100,000 connects in all): a reconnect loop. --from binds the connections' source
addresses in turn (127.0.0.2 and up: loopback only). --uid switches to that user before the first
connect (the program must run as root for it).

On each line "count" on standard input it prints {"open": N, "closed": M, "closing": C,
"connects": K}: how many the server still holds, how many it has closed (refused at accept, or
closed at a deadline; a connect the kernel refuses counts as closed), how many of the open ones have
had the server's close frame, and how many connects were tried. It ends when standard input closes.
"""
import asyncio
import json
import os
import socket
import ssl
import sys
import time

MOST_CONNECTS = 100_000


def frames_close(data):
    """Whether the server's unmasked frames in `data` include a close frame (opcode 8)."""
    at = 0
    while at + 2 <= len(data):
        opcode, length = data[at] & 0x0F, data[at + 1] & 0x7F
        at += 2
        if length == 126:
            length, at = int.from_bytes(data[at:at + 2], "big"), at + 2
        elif length == 127:
            length, at = int.from_bytes(data[at:at + 8], "big"), at + 8
        if opcode == 8:
            return True
        at += length
    return False


async def main(target, count, prefix, then, loop_seconds, sources, uid):
    if uid is not None:
        os.setgroups([])
        os.setgid(uid)
        os.setuid(uid)
    kind, _, where = target.partition(":")
    state = {"open": 0, "closed": 0, "closing": 0, "connects": 0}
    writers = set()
    until = time.monotonic() + (loop_seconds or 0)
    tls = None
    if kind == "tls":
        tls = ssl.create_default_context()
        tls.check_hostname = False
        tls.verify_mode = ssl.CERT_NONE

    async def connect(index):
        state["connects"] += 1
        if kind == "unix":
            return await asyncio.open_unix_connection(where)
        host, _, port = where.rpartition(":")
        source = (sources[index % len(sources)], 0) if sources else None
        return await asyncio.open_connection(host, int(port), ssl=tls, local_addr=source)

    async def hold_once(index):
        try:
            reader, writer = await connect(index)
        except (OSError, ssl.SSLError):  # refused before accept (a full backlog): closed by the server too
            state["closed"] += 1
            return
        writers.add(writer)
        state["open"] += 1
        trickle = then is None and index % 2 == 1
        closing = False

        async def drip():
            if prefix:
                writer.write(prefix)
            while True:
                await asyncio.sleep(1)
                writer.write(b"x")
        dripping = asyncio.ensure_future(drip()) if trickle else None
        try:
            if then is not None:
                writer.write(prefix)
                head = b""
                while b"\r\n\r\n" not in head:
                    chunk = await reader.read(4096)
                    if not chunk:
                        raise ConnectionError
                    head += chunk
                writer.write(then)
                seen = head.partition(b"\r\n\r\n")[2]
                closing = frames_close(seen)
                if closing:
                    state["closing"] += 1
                while True:
                    chunk = await reader.read(4096)
                    if not chunk:
                        break
                    seen += chunk
                    if not closing and frames_close(seen):
                        closing = True
                        state["closing"] += 1
            else:
                while await reader.read(4096):
                    pass
        except (ConnectionError, OSError, ssl.SSLError):
            pass
        if dripping:
            dripping.cancel()
        if closing:
            state["closing"] -= 1
        writers.discard(writer)
        writer.close()
        state["open"] -= 1
        state["closed"] += 1

    async def hold(index):
        await hold_once(index)
        while loop_seconds and time.monotonic() < until and state["connects"] < MOST_CONNECTS:
            await hold_once(index)

    tasks = []
    for index in range(count):
        tasks.append(asyncio.ensure_future(hold(index)))
        await asyncio.sleep(0)
    loop = asyncio.get_running_loop()
    stdin = asyncio.StreamReader()
    await loop.connect_read_pipe(lambda: asyncio.StreamReaderProtocol(stdin), sys.stdin)
    while True:
        line = await stdin.readline()
        if not line:
            break
        print(json.dumps(state), flush=True)
    for task in tasks:
        task.cancel()
    for writer in list(writers):
        writer.close()


def escaped(text):
    return text.encode().decode("unicode_escape").encode("latin-1")


if __name__ == "__main__":
    arguments, options = [], {}
    given = iter(sys.argv[1:])
    for argument in given:
        if argument in ("--then", "--loop", "--from", "--uid"):
            options[argument] = next(given)
        else:
            arguments.append(argument)
    asyncio.run(main(arguments[0], int(arguments[1]), escaped(arguments[2]) if len(arguments) > 2 else b"",
                     escaped(options["--then"]) if "--then" in options else None,
                     float(options.get("--loop", 0)),
                     options["--from"].split(",") if "--from" in options else [],
                     int(options["--uid"]) if "--uid" in options else None))
