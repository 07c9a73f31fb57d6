#!/usr/bin/env python3
"""The independent WebSocket client of the server's tests (python3-websockets).

  websocket_client.py URL ORIGIN SCENARIO [CA]      (ORIGIN "-": no Origin header)

With CA (a PEM file), a wss:// URL's certificate must chain to it and name the URL's host.

Prints one JSON object: the scenario's observations, or {"refused": status} when the upgrade is
answered without switching protocols. Scenarios:
  exchange  a text and a binary message (the server answers each with how it saw it), a ping
  limit     a message of 1,048,640 bytes, then one of 1,048,641 (the close code it ends with)
  burst     asks for N messages and counts them
  guard     a message of 65,536 bytes, then one of 65,537 (the close code it ends with)
"""
import asyncio
import json
import ssl
import sys

import websockets

LIMIT = 1_048_640


async def exchange(ws):
    await ws.send("hello")
    text_reply = await ws.recv()
    await ws.send(b"\x00\x01\x02")
    binary_reply = await ws.recv()
    pong = await ws.ping(b"are you there")
    await asyncio.wait_for(pong, 20)
    return {"text": text_reply, "binary": binary_reply, "pong": True}


async def limit(ws, size=LIMIT):
    await ws.send(b"x" * size)
    largest = await ws.recv()
    await ws.send(b"x" * (size + 1))
    try:
        await asyncio.wait_for(ws.recv(), 20)
        return {"largest": largest, "closed": None}
    except websockets.ConnectionClosed as closed:
        return {"largest": largest, "closed": closed.rcvd.code if closed.rcvd else None}


async def burst(ws):
    await ws.send("burst 50")
    sizes = [len(await ws.recv()) for _ in range(50)]
    await ws.send("done")
    await ws.recv()
    return {"count": len(sizes), "sizes": sorted(set(sizes))}


async def main(url, origin, scenario, ca=None):
    tls = ssl.create_default_context(cafile=ca) if ca else None
    try:
        async with websockets.connect(url, origin=None if origin == "-" else origin, max_size=None,
                                      open_timeout=20, close_timeout=5, ssl=tls) as ws:
            result = await {"exchange": exchange, "limit": limit, "burst": burst,
                             "guard": lambda ws: limit(ws, 65_536)}[scenario](ws)
    except websockets.InvalidStatusCode as refused:
        result = {"refused": refused.status_code}
    print(json.dumps(result))


asyncio.run(main(*sys.argv[1:5]))
