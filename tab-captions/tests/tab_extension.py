#!/usr/bin/python3
"""The browser extension's side of the tab socket, written independently of the server: the WebSocket
on python3-websockets, the handshake and the sealed channel on the primitives of trust_peer.py.

  tab_extension.py URL ORIGIN SCENARIO [WAV]     (ORIGIN "-": no Origin header)

Prints one JSON object. {"refused": status} when the upgrade is answered without switching
protocols; otherwise "status" (the verdict byte of m4, or null), and per scenario:
  captions  hello, then the WAV (16 kHz mono) in 0.1 s PCMFrames; "messages": the host messages
            received until both a "cues" and a "live" message came (or 20 s), in order: the two lanes
            run side by side, so either may come first
  limit     a sealed record of exactly 1,048,640 bytes (its JSON is no tab message, so the host answers
            "bad message: …"), then one of 1,048,641; "answer", "closed" (the close code)
  text      a text message after the handshake; "closed"
  stall     stops reading after the handshake (prints {"stalled": true} first)
  configure sends a configure message for French live captions, then stalls
  silent    sends nothing at all; "closed"
The extension's identity key is new on every run, or the raw scalar in hexadecimal in
TAB_EXTENSION_IDENTITY.
"""
import asyncio
import json
import os
import struct
import sys
import wave

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "trust", "tests"))
import websockets  # noqa: E402
from cryptography.hazmat.primitives.asymmetric import ec  # noqa: E402
from trust_peer import (AP_C2S, AP_S2C, CLIENT_SIGN, HS_C2S, HS_S2C, SERVER_SIGN, agree, expand, point,  # noqa: E402
                        seal, sha, sign, unseal, verify)

LIMIT = 1_048_640
TAB_MESSAGE, TAB_AUDIO = 0x80, 0x81


class Channel:
    def __init__(self, ws, sending, receiving):
        self.ws, self.sending, self.receiving, self.sent, self.received = ws, sending, receiving, 0, 0

    def sealed(self, kind, body):
        record = seal(self.sending, self.sent, struct.pack(">IB", 1 + len(body), kind) + body, b"")
        self.sent += 1
        return record

    async def send(self, kind, body):
        await self.ws.send(self.sealed(kind, body))

    async def receive(self):
        plain = unseal(self.receiving, self.received, await self.ws.recv(), b"")
        self.received += 1
        assert plain[4] == TAB_MESSAGE, plain[4]
        return json.loads(plain[5:])


def identity_key():
    fixed = os.environ.get("TAB_EXTENSION_IDENTITY")
    if fixed:
        return ec.derive_private_key(int(fixed, 16), ec.SECP256R1())
    return ec.generate_private_key(ec.SECP256R1())


async def handshake(ws):
    identity, ephemeral = identity_key(), ec.generate_private_key(ec.SECP256R1())
    m1 = b"\x01\x01" + os.urandom(32) + point(ephemeral)
    await ws.send(m1)
    m2 = await ws.recv()
    head = m2[:98]
    prk = agree(ephemeral, head[33:])
    digest = sha(m1, head)
    s2c, c2s = expand(prk, HS_S2C, digest), expand(prk, HS_C2S, digest)
    proof = unseal(s2c, 0, m2[98:], head)
    verify(proof[:65], proof[65:], SERVER_SIGN + sha(m1, head, proof[:65]))
    m3 = b"\x03" + seal(c2s, 0, point(identity) + sign(identity, CLIENT_SIGN + sha(m1 + m2, point(identity))), b"\x03")
    await ws.send(m3)
    status = unseal(s2c, 1, (await ws.recv())[1:], b"\x04")[0]
    digest = sha(m1, m2, m3)
    return status, Channel(ws, expand(prk, AP_C2S, digest), expand(prk, AP_S2C, digest))


async def closed(ws, seconds=30):
    try:
        while True:
            await asyncio.wait_for(ws.recv(), seconds)
    except websockets.ConnectionClosed as close:
        return close.rcvd.code if close.rcvd else -1
    except asyncio.TimeoutError:
        return None


def frames(path):
    with wave.open(path) as wav:
        assert wav.getframerate() == 16000 and wav.getnchannels() == 1 and wav.getsampwidth() == 2
        pcm = struct.unpack("<%dh" % wav.getnframes(), wav.readframes(wav.getnframes()))
    for start in range(0, len(pcm), 1600):
        yield start / 16.0, [s / 32768.0 for s in pcm[start:start + 1600]]


async def captions(channel, wav):
    await channel.send(TAB_MESSAGE, json.dumps({"type": "hello", "version": 2, "sampleRate": 16000,
                                                 "userAgent": "tab_extension.py"}).encode())
    base = 1.7e12
    await channel.send(TAB_MESSAGE, json.dumps({"type": "media", "wall": base, "reason": "play", "videoId": "v1",
                                                 "mediaTime": 3.0, "playing": True, "rate": 1.0,
                                                 "ad": False}).encode())
    for offset, samples in frames(wav):
        await channel.send(TAB_AUDIO, struct.pack("<d%df" % len(samples), base + offset, *samples))
    messages = []
    try:
        while not {"cues", "live"} <= {m["type"] for m in messages}:
            messages.append(await asyncio.wait_for(channel.receive(), 20))
    except asyncio.TimeoutError:
        pass
    return {"messages": messages}


async def limit(channel):
    body = b"x" * (LIMIT - 16 - 5)  # AES-GCM's tag and the frame's head make it exactly LIMIT
    await channel.send(TAB_MESSAGE, body)
    answer = await asyncio.wait_for(channel.receive(), 20)
    while answer["type"] == "ready":
        answer = await asyncio.wait_for(channel.receive(), 20)
    await channel.ws.send(channel.sealed(TAB_MESSAGE, body + b"x"))
    return {"answer": answer, "closed": await closed(channel.ws)}


async def scenario(ws, name, rest):
    if name == "silent":
        return {"status": None, "closed": await closed(ws)}
    status, channel = await handshake(ws)
    result = {"status": status}
    if status != 0:
        result["closed"] = await closed(ws)
    elif name == "captions":
        result.update(await captions(channel, *rest))
    elif name == "limit":
        result.update(await limit(channel))
    elif name == "text":
        await ws.send("hello")
        result["closed"] = await closed(ws)
    elif name in ("stall", "configure"):
        if name == "configure":
            await channel.send(TAB_MESSAGE, json.dumps({"type": "configure", "language": "fr",
                                                         "lanes": ["live"]}).encode())
        print(json.dumps({"stalled": True}), flush=True)
        await asyncio.sleep(60)
    return result


async def main(url, origin, name, *rest):
    try:
        async with websockets.connect(url, origin=None if origin == "-" else origin, max_size=None,
                                      open_timeout=20, close_timeout=5, max_queue=1) as ws:
            result = await scenario(ws, name, rest)
    except websockets.InvalidStatusCode as refused:
        result = {"refused": refused.status_code}
    print(json.dumps(result), flush=True)


asyncio.run(main(*sys.argv[1:]))
