#!/usr/bin/env python3
"""An independent node for the relay's tests (python3-websockets, python3-cryptography).

  relay_peer.py URL SCENARIO [CA]

With CA (a PEM file), a wss:// relay's certificate must chain to it and name the URL's host.

Prints one JSON object with what it saw. Scenarios:
  impostor  signs the nonce with its own key but names another id: the close code it gets
  early     sends a datagram before proving its id: the close code it gets
  forward   two proved nodes: their welcomes, a datagram to an id nobody holds, then one to the
            other node, and what that node receives; then a batch of two datagrams, and what
            arrives of it
  replaced  a node connects again under its id: how its first connection ends, and which of the
            two gets a datagram sent to it afterwards
  oversized a proved node sends a message one byte past the largest batch: the close code it gets
  upgrade   one node proves its id: the seconds from its connect to the relay's welcome
  nodes N [SOURCES]  N nodes (from SOURCES, loopback addresses separated by ",", in turn), eight at
            a time, each proving its id and staying: how many were welcomed and how many refused
            (1008), or closed otherwise
  race N [SOURCE]  N rounds of the second-hello race: a node proves its id, connects again under it,
            and sends the second connection's hello and its first connection's hello again at once
            (in turn in either order); then it closes both. How the rounds' connections ended
  idle      a node proves its id (printing {"welcome": true}) and then sends nothing, but a ping
            for each line "ping" on standard input (printing {"pong": true}); at the end, how
            its connection ended ({"closed": code or null})
"""
import asyncio
import json
import os
import ssl
import sys
import time

import websockets
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey
from cryptography.hazmat.primitives.serialization import Encoding, PublicFormat

CHALLENGE, HELLO, WELCOME, DATAGRAM, BATCH = 1, 2, 3, 4, 6
LABEL = b"tamsel-relay hello v1\n"


def public(key):
    return key.public_key().public_bytes(Encoding.Raw, PublicFormat.Raw)


TLS = None
SOURCES = []


async def connect(url, source=None, **options):
    source = source or (SOURCES[0] if SOURCES else None)
    if source:
        options["local_addr"] = (source, 0)
    return await websockets.connect(url, origin="tamsel-link", ssl=TLS, **options)


async def hello(ws, key, claimed=None):
    challenge = await ws.recv()
    assert challenge[0] == CHALLENGE and len(challenge) == 33, challenge
    signature = key.sign(LABEL + challenge[1:])
    await ws.send(bytes([HELLO]) + (claimed or public(key)) + signature)


async def close_code(ws):
    try:
        await asyncio.wait_for(ws.recv(), 20)
        return None
    except websockets.ConnectionClosed as closed:
        return closed.rcvd.code if closed.rcvd else None


async def impostor(url):
    ws = await connect(url)
    await hello(ws, Ed25519PrivateKey.generate(), claimed=public(Ed25519PrivateKey.generate()))
    return {"closed": await close_code(ws)}


async def early(url):
    ws = await connect(url)
    await ws.recv()
    await ws.send(bytes([DATAGRAM]) + os.urandom(32) + b"too soon")
    return {"closed": await close_code(ws)}


async def forward(url):
    a_key, b_key = Ed25519PrivateKey.generate(), Ed25519PrivateKey.generate()
    a, b = await connect(url), await connect(url)
    await hello(a, a_key)
    await hello(b, b_key)
    welcomes = [await a.recv(), await b.recv()]
    await a.send(bytes([DATAGRAM]) + os.urandom(32) + b"to nobody")
    await a.send(bytes([DATAGRAM]) + public(b_key) + b"to b")
    received = await asyncio.wait_for(b.recv(), 20)
    batch = b"".join(len(d).to_bytes(2, "big") + d for d in (b"one", b"three"))
    await a.send(bytes([BATCH]) + public(b_key) + batch)
    batched = await asyncio.wait_for(b.recv(), 20)
    await a.close()
    await b.close()
    return {
        "welcome": [w[0] == WELCOME for w in welcomes],
        "observed": welcomes[0][1:].decode(),
        "kind": received[0],
        "from_a": received[1:33] == public(a_key),
        "payload": received[33:].decode(),
        "batch_kind": batched[0],
        "batch_from_a": batched[1:33] == public(a_key),
        "batch_intact": batched[33:] == batch,
    }


async def replaced(url):
    key, other_key = Ed25519PrivateKey.generate(), Ed25519PrivateKey.generate()
    first, other = await connect(url), await connect(url)
    await hello(first, key)
    await hello(other, other_key)
    await first.recv()
    await other.recv()
    second = await connect(url)
    await hello(second, key)
    await second.recv()
    first_closed = await close_code(first)
    await other.send(bytes([DATAGRAM]) + public(key) + b"to the second")
    received = await asyncio.wait_for(second.recv(), 20)
    await other.close()
    await second.close()
    return {"first_closed": first_closed, "second_got": received[33:].decode()}


async def oversized(url):
    key = Ed25519PrivateKey.generate()
    ws = await connect(url)
    await hello(ws, key)
    await ws.recv()
    await ws.send(bytes([BATCH]) + public(key) + bytes(16 * 1024 + 1))
    return {"closed": await close_code(ws)}


async def upgrade(url):
    started = time.monotonic()
    ws = await connect(url)
    await hello(ws, Ed25519PrivateKey.generate())
    welcome = await asyncio.wait_for(ws.recv(), 20)
    seconds = time.monotonic() - started
    await ws.close()
    return {"welcome": welcome[0] == WELCOME, "seconds": seconds}


async def nodes(url, count):
    result = {"welcomed": 0, "refused": 0, "other": 0}
    held = []
    gate = asyncio.Semaphore(8)

    async def one(k):
        async with gate:
            try:
                ws = await connect(url, SOURCES[k % len(SOURCES)] if SOURCES else None, ping_interval=None)
                await hello(ws, Ed25519PrivateKey.generate())
                answer = await asyncio.wait_for(ws.recv(), 20)
                result["welcomed" if answer[0] == WELCOME else "other"] += 1
                held.append(ws)
            except websockets.ConnectionClosed as closed:
                result["refused" if closed.rcvd and closed.rcvd.code == 1008 else "other"] += 1
            except (OSError, asyncio.TimeoutError, websockets.InvalidHandshake):
                result["other"] += 1
    await asyncio.gather(*(one(k) for k in range(count)))
    for ws in held:
        await ws.close()
    return result


def signed_hello(key, challenge):
    return bytes([HELLO]) + public(key) + key.sign(LABEL + challenge[1:])


async def race(url, rounds):
    result = {"second_welcomed": 0, "second_refused": 0, "first_closed": 0}
    for k in range(rounds):
        key = Ed25519PrivateKey.generate()
        first = await connect(url, ping_interval=None)
        first_hello = signed_hello(key, await first.recv())
        await first.send(first_hello)
        await asyncio.wait_for(first.recv(), 20)
        second = await connect(url, ping_interval=None)
        sends = [second.send(signed_hello(key, await second.recv())), first.send(first_hello)]
        await asyncio.gather(*(sends if k % 2 == 0 else reversed(sends)), return_exceptions=True)
        try:
            answer = await asyncio.wait_for(second.recv(), 20)
            result["second_welcomed"] += answer[0] == WELCOME
        except websockets.ConnectionClosed as closed:
            result["second_refused"] += bool(closed.rcvd and closed.rcvd.code == 1008)
        result["first_closed"] += await close_code(first) is not None
        await second.close()
    return result


async def idle(url):
    ws = await connect(url, ping_interval=None)
    await hello(ws, Ed25519PrivateKey.generate())
    await ws.recv()
    print(json.dumps({"welcome": True}), flush=True)
    loop = asyncio.get_running_loop()
    while True:
        line = await loop.run_in_executor(None, sys.stdin.readline)
        if line.strip() != "ping":
            break
        try:
            await asyncio.wait_for(await ws.ping(), 20)
            print(json.dumps({"pong": True}), flush=True)
        except (websockets.ConnectionClosed, asyncio.TimeoutError):
            print(json.dumps({"pong": False}), flush=True)
    try:
        await asyncio.wait_for(ws.recv(), 20)
        return {"closed": None}
    except websockets.ConnectionClosed as closed:
        return {"closed": closed.rcvd.code if closed.rcvd else 1006}


def main():
    global TLS, SOURCES
    url, scenario = sys.argv[1], sys.argv[2]
    rest = sys.argv[3:]
    if scenario in ("nodes", "race"):
        count = int(rest.pop(0))
        if rest and not rest[0].endswith(".pem"):
            SOURCES = rest.pop(0).split(",")
    if rest:
        TLS = ssl.create_default_context(cafile=rest[0])
    scenarios = {"impostor": impostor, "early": early, "forward": forward, "replaced": replaced, "oversized": oversized,
                 "upgrade": upgrade, "nodes": lambda url: nodes(url, count), "race": lambda url: race(url, count), "idle": idle}
    result = asyncio.run(scenarios[scenario](url))
    print(json.dumps(result))


if __name__ == "__main__":
    main()
