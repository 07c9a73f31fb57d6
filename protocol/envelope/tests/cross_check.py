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
    "status": message_frame({"status": {"_0": 7}}),
    "jobAttachAudio": message_frame({"jobAttachAudio": {"_0": JOB, "stream": 5}}),
    "jobGet": message_frame({"jobGet": {"_0": 9, "_1": JOB, "afterWindow": 3}}),
    "jobStart": message_frame({"jobStart": {"_0": 10, "_1": {
        "source": {"path": {"_0": "/Users/ö/Talk \"1\".m4a"}}, "words": "aligned", "clientJobKey": "ключ"}}}),
    "captionStart": message_frame({"captionStart": {"_0": {
        "stream": 6, "from": 0, "to": 160000, "count": 9223372036854775807, "targets": ["de", "zh-Hans"],
        "engine": "streaming", "streamingSettings": {"player.streaming.textSlots": "256",
                                                     "player.streaming.brannet": "1"}}}}),
    "chooseMod": message_frame({"chooseMod": {"_0": 12, "_1": {}}}),
    "captionAccepted": message_frame({"captionAccepted": {"_0": 3, "readThrough": 480000}}),
    "captionDone": message_frame({"captionDone": {"_0": 3}}),
    "liveTranscript": message_frame({"liveTranscript": {"_0": {
        "stream": 3, "revision": 2, "text": "Grüße, 世界 😀", "isFinal": False, "frozenUTF16": 4}}}),
    "mods": message_frame({"mods": {"_0": 12, "_1": {
        "packTitle": "Vesk", "chosen": "older/slang", "otherPacks": 2, "entries": [
            {"id": "registry:legal", "title": "Legal", "section": "download", "sizeMB": 40},
            {"id": "older/slang", "title": "slang", "section": "older"}]}}}),
    "jobWindow": message_frame({"jobWindow": {"_0": JOB, "_1": {
        "index": 0, "range": {"start": {"value": 0, "timescale": 16000}, "end": {"value": 32000, "timescale": 16000}},
        "language": "English", "text": "hi there", "tokens": [6023, -1],
        "words": [{"index": 0, "text": "hi", "start": {"value": 1, "timescale": 2},
                   "end": {"value": 900000, "timescale": 1000000}}],
        "retimed": [], "advance": "committedWordEnd"}}}),
}

if __name__ == "__main__":
    for name, frame in FRAMES.items():
        print(name + "\t" + frame.hex())
