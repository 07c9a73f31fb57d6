#!/usr/bin/env python3
"""A local flood for the pre-trust tests: opens COUNT connections to TARGET (tcp:HOST:PORT or
unix:PATH), the even ones silent, the odd ones sending PREFIX and then one byte a second, and keeps
them open. On each line "count" on standard input it prints {"open": N, "closed": M}: how many the
server still holds and how many it has closed (refused at accept, or closed at a deadline; a
connect the kernel refuses counts as closed). It ends when standard input closes."""
import asyncio
import json
import sys


async def main(target, count, prefix):
    kind, _, where = target.partition(":")
    state = {"open": 0, "closed": 0}
    writers = []

    async def hold(index):
        try:
            if kind == "unix":
                reader, writer = await asyncio.open_unix_connection(where)
            else:
                host, _, port = where.rpartition(":")
                reader, writer = await asyncio.open_connection(host, int(port))
        except OSError:  # refused before accept (a full backlog): closed by the server too
            state["closed"] += 1
            return
        writers.append(writer)
        state["open"] += 1
        trickle = index % 2 == 1
        async def drip():
            if prefix:
                writer.write(prefix)
            while True:
                await asyncio.sleep(1)
                writer.write(b"x")
        dripping = asyncio.ensure_future(drip()) if trickle else None
        try:
            while await reader.read(4096):
                pass
        except (ConnectionError, OSError):
            pass
        if dripping:
            dripping.cancel()
        state["open"] -= 1
        state["closed"] += 1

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
    for writer in writers:
        writer.close()


if __name__ == "__main__":
    asyncio.run(main(sys.argv[1], int(sys.argv[2]), sys.argv[3].encode().decode("unicode_escape").encode("latin-1") if len(sys.argv) > 3 else b""))
