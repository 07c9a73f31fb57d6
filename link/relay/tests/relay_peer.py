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
"""
import asyncio
import json
import os
import ssl
import sys

import websockets
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey
from cryptography.hazmat.primitives.serialization import Encoding, PublicFormat

CHALLENGE, HELLO, WELCOME, DATAGRAM, BATCH = 1, 2, 3, 4, 6
LABEL = b"tamsel-relay hello v1\n"


def public(key):
    return key.public_key().public_bytes(Encoding.Raw, PublicFormat.Raw)


TLS = None


async def connect(url):
    return await websockets.connect(url, origin="tamsel-link", ssl=TLS)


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


def main():
    global TLS
    url, scenario = sys.argv[1], sys.argv[2]
    if len(sys.argv) > 3:
        TLS = ssl.create_default_context(cafile=sys.argv[3])
    scenarios = {"impostor": impostor, "early": early, "forward": forward, "replaced": replaced, "oversized": oversized}
    result = asyncio.run(scenarios[scenario](url))
    print(json.dumps(result))


if __name__ == "__main__":
    main()
