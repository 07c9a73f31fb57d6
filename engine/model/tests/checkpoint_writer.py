"""Writes a tiny checkpoint folder in the published Qwen3-ASR layout, and what loading it must give.

usage: checkpoint_writer.py LAYOUT_JSON OUT_DIR
LAYOUT_JSON: {"decoder": {key: shape}, "encoder": {key: shape}, ["head": [vocab, hidden],] "config": {nHeads, nLayers, dModel, nWindow,
nWindowInfer}, "mel_frames": T}, shapes as the modules hold them (conv weights [out, kh, kw, in]).
Writes into OUT_DIR:
  checkpoint/model-00001-of-00002.safetensors, checkpoint/model-00002-of-00002.safetensors: the decoder
    under "thinker.model." in bfloat16, the encoder under "thinker.audio_tower." in float32 with conv
    weights [out, in, kh, kw], with "head" "thinker.lm_head.weight" (an untied head, bfloat16); "thinker.model.norm.weight" is in both shards,
    the second shard's copy is the one that counts;
  checkpoint/weights.SAFETENSORS: a file that must not be read (its key names no parameter);
  mel.f32 [1, 128, T], head.f32 (with "head": the head as float32), decoder.f32 (every decoder array as float32, keys in LAYOUT order), rows.f32 (the torch
  encoder's whole-clip output for mel).
"""
import json
import os
import struct
import sys

import numpy as np
import torch

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "encoder", "tests"))
from encoder_reference import Encoder  # noqa: E402


def write_safetensors(path, tensors):
    header, blobs, offset = {}, [], 0
    for name in sorted(tensors):
        t = tensors[name].contiguous()
        if t.dtype == torch.bfloat16:
            tag, data = "BF16", t.view(torch.int16).numpy().astype("<i2").tobytes()
        else:
            tag, data = "F32", t.numpy().astype("<f4").tobytes()
        header[name] = {"dtype": tag, "shape": list(t.shape), "data_offsets": [offset, offset + len(data)]}
        blobs.append(data)
        offset += len(data)
    text = json.dumps(header).encode()
    with open(path, "wb") as f:
        f.write(struct.pack("<Q", len(text)) + text + b"".join(blobs))


def is_conv_weight(key, shape):
    return "conv2d" in key and key.endswith(".weight") and len(shape) == 4


def main():
    layout = json.load(open(sys.argv[1]))
    out = sys.argv[2]
    os.makedirs(f"{out}/checkpoint", exist_ok=True)
    g = torch.Generator().manual_seed(5)

    def values(key, shape):
        x = torch.randn(shape, generator=g) * 0.1
        return x + 1 if "norm" in key and key.endswith(".weight") else x

    decoder = {k: values(k, s).to(torch.bfloat16) for k, s in layout["decoder"].items()}
    encoder_own = {}   # the encoder's own layout, for the reference
    published = {}     # the checkpoint's keys and layout
    for k, s in layout["encoder"].items():
        if is_conv_weight(k, s):
            o, kh, kw, i = s
            w = values(k, [o, i, kh, kw])
            published["thinker.audio_tower." + k] = w
            encoder_own[k] = w.permute(0, 2, 3, 1).contiguous()
        else:
            encoder_own[k] = published["thinker.audio_tower." + k] = values(k, s)
    for k, v in decoder.items():
        published["thinker.model." + k] = v
    head = None
    if "head" in layout:  # untied embeddings: the decoder's own head
        head = values("lm_head.weight", layout["head"]).to(torch.bfloat16)
        published["thinker.lm_head.weight"] = head

    names = sorted(published)
    first = {k: published[k] for k in names[::2]}
    second = {k: published[k] for k in names[1::2]}
    shared = "thinker.model.norm.weight"
    first[shared] = torch.zeros_like(published[shared])  # stale: the later shard replaces it
    second[shared] = published[shared]
    # Written second-shard first, so that listing order is not what decides.
    write_safetensors(f"{out}/checkpoint/model-00002-of-00002.safetensors", second)
    write_safetensors(f"{out}/checkpoint/model-00001-of-00002.safetensors", first)
    write_safetensors(f"{out}/checkpoint/weights.SAFETENSORS", {"thinker.model.not_a_parameter": torch.ones([2])})

    with open(f"{out}/decoder.f32", "wb") as f:
        for k in layout["decoder"]:
            f.write(decoder[k].to(torch.float32).numpy().astype("<f4").tobytes())
    if head is not None:
        head.to(torch.float32).numpy().astype("<f4").tofile(f"{out}/head.f32")
    mel = torch.randn([1, 128, layout["mel_frames"]], generator=g)
    mel.numpy().astype("<f4").tofile(f"{out}/mel.f32")
    with torch.no_grad():
        rows = Encoder(encoder_own, layout["config"]).whole_clip(mel, None)
    rows.numpy().astype("<f4").tofile(f"{out}/rows.f32")


if __name__ == "__main__":
    main()
