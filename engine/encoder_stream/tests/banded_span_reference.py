"""Torch reference of a banded span pass of the audio encoder, for the streaming encoder tests.

usage: banded_span_reference.py TENSORS.safetensors OUT.f32 CONFIG_JSON
TENSORS: the encoder's parameters under their own names and "input.chunks" [1, N, melBins, 100].
CONFIG_JSON: nHeads, nLayers, dModel, nWindow, nWindowInfer, "last_chunk_frames" (null for none) and
"band" [left, right]. Writes the pass's rows [1, R, outputDim], computed in float64, as little-endian float32.
"""
import json
import os
import sys

import torch

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "encoder", "tests"))
from encoder_reference import Encoder, gelu, load_safetensors  # noqa: E402


def band_mask(rows_per_chunk, left, right):
    chunk_of = [c for c, rows in enumerate(rows_per_chunk) for _ in range(rows)]
    total = len(chunk_of)
    mask = torch.zeros((total, total), dtype=torch.float64)
    for i in range(total):
        for j in range(total):
            if not (chunk_of[i] - left <= chunk_of[j] <= chunk_of[i] + right):
                mask[i, j] = float("-inf")
    return mask


def main():
    tensors = load_safetensors(sys.argv[1])
    cfg = json.loads(sys.argv[3])
    encoder = Encoder(tensors, cfg)
    chunks = tensors["input.chunks"]
    n = chunks.shape[1]
    last = cfg["last_chunk_frames"]
    with torch.no_grad():
        x = encoder.frontend(chunks, last)
        rows = [13] * (n - 1) + [x.shape[1] - 13 * (n - 1)]
        mask = band_mask(rows, *cfg["band"])
        for i in range(cfg["nLayers"]):
            p = f"layers.{i}."
            h = x + encoder.attention(p + "self_attn.", encoder.norm(p + "self_attn_layer_norm", x), mask)
            x = h + encoder.linear(p + "fc2", gelu(encoder.linear(p + "fc1", encoder.norm(p + "final_layer_norm", h))))
        x = encoder.norm("ln_post", x)
        out = encoder.linear("proj2", gelu(encoder.linear("proj1", x)))
    out.numpy().astype("<f4").tofile(sys.argv[2])


if __name__ == "__main__":
    main()
