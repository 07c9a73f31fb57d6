"""Independent encoder for the protocol's cross-check: builds a handful of messages as plain
Python values and prints each one's whole frame (length prefix, kind byte, JSON) as hex, one
"name<TAB>hex" line per message. The test compares these bytes with the C++ encoder's."""
import json
import struct


def wire_json(value):
    text = json.dumps(value, sort_keys=True, separators=(",", ":"), ensure_ascii=False)
    return text.replace("/", "\\/")


def message_frame(value):
    body = b"\x00" + wire_json(value).encode("utf-8")
    return struct.pack(">I", len(body)) + body


def audio_frame(stream, first_sample, samples):
    body = b"\x01" + struct.pack(">QQ", stream, first_sample) + struct.pack("<%df" % len(samples), *samples)
    return struct.pack(">I", len(body)) + body


JOB = {"rawValue": "0A1B2C3D-0000-4000-8000-000000000001"}
LIMITS = {"initialAudioCreditBytes": 4194304, "maximumFrameBytes": 16777216, "maximumStreams": 8}

FRAMES = {
    "hello": message_frame({"hello": {"_0": {
        "minimumVersion": 1, "maximumVersion": 3, "kind": "commandLine",
        "name": "tamsel-cli/ß \"quoted\" 😀", "build": "2.0 (b/7)\n"}}}),
    "welcome": message_frame({"welcome": {"_0": {
        "version": 3, "level": "transcription", "capabilities": ["status", "liveTranscription", "mods"],
        "limits": LIMITS, "serverName": "Tamsel on Ösel", "serverBuild": "1.0 b7"}}}),
    "refused": message_frame({"refused": {"_0": {"reason": "version", "message": "speaks 1…3 / not 9"}}}),
    "error": message_frame({"error": {"_0": {
        "code": "unknownJob", "message": "no job \\ here", "request": 18446744073709551615,
        "stream": 0, "job": JOB}}}),
    "audio": audio_frame(7, 1600, [0.25, -1.0, 0.0]),
}

if __name__ == "__main__":
    for name, frame in FRAMES.items():
        print(name + "\t" + frame.hex())
