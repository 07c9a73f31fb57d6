"""Reference audio encoder in torch, written from the encoder's definition, for the encoder tests.

usage: encoder_reference.py TENSORS.safetensors OUT_DIR CONFIG_JSON
TENSORS holds the encoder's parameters under their own names (conv weights [out, 3, 3, in]) and the
inputs: "input.mel" [1, melBins, T] for the whole-clip pass and "input.chunks" [B, N, melBins, 100] for
the front end. CONFIG_JSON: the configuration fields plus "window_rows" (null for the default) and
"last_chunk_frames" (null for none). Writes OUT_DIR/rows.f32 and OUT_DIR/frontend.f32 (float32).
It computes in float64: torch's float32 erf, exp and products take other SIMD paths on other CPUs, and the
tests bound the error of our float32 encoder against the exact result. The benchmarks time it in float32
(Encoder's dtype), as torch eager would run.
"""
import json
import math
import struct
import sys

import numpy as np
import torch
import torch.nn.functional as F


def load_safetensors(path):
    with open(path, "rb") as f:
        n = struct.unpack("<Q", f.read(8))[0]
        header = json.loads(f.read(n))
        body = f.read()
    out = {}
    for name, entry in header.items():
        if name == "__metadata__":
            continue
        assert entry["dtype"] == "F32", entry["dtype"]
        start, end = entry["data_offsets"]
        out[name] = torch.from_numpy(np.frombuffer(body[start:end], dtype="<f4").reshape(entry["shape"]).copy())
    return out


def gelu(x):
    return x * (1 + torch.erf(x / math.sqrt(2))) / 2


def positions(max_len, d):
    half = d // 2
    inc = math.log(10000.0) / (half - 1)
    inv = torch.exp(-inc * torch.arange(half, dtype=torch.float64))
    angles = torch.arange(max_len, dtype=torch.float64)[:, None] * inv[None, :]
    return torch.cat([torch.sin(angles), torch.cos(angles)], dim=1)


class Encoder:
    def __init__(self, w, cfg, dtype=torch.float64):
        self.dtype = dtype
        self.w, self.cfg = {name: value.to(dtype) for name, value in w.items()}, cfg
        self.pos = positions((2 * cfg["nWindow"] - 1) // 8 + 101, cfg["dModel"]).to(dtype)

    def linear(self, name, x, bias=True):
        y = x @ self.w[name + ".weight"].T
        return y + self.w[name + ".bias"] if bias else y

    def norm(self, name, x):
        return F.layer_norm(x, x.shape[-1:], self.w[name + ".weight"], self.w[name + ".bias"], 1e-5)

    def conv(self, name, x):  # x [N, C, H, W] (torch layout); weights stored [out, kh, kw, in]
        weight = self.w[name + ".weight"].permute(0, 3, 1, 2)
        return F.conv2d(x, weight, self.w[name + ".bias"], stride=2, padding=1)

    def conv_stack(self, images):  # [n, melBins, 100] -> [n, 13, C*16]
        x = images[:, None, :, :]
        for name in ("conv2d1", "conv2d2", "conv2d3"):
            x = gelu(self.conv(name, x))
        n, c, f, t = x.shape  # [n, C, 16, 13]
        return x.permute(0, 3, 1, 2).reshape(n, t, c * f)

    def frontend(self, chunks, last_chunk_frames):
        chunks = chunks.to(self.dtype)
        b, n, bins, frames = chunks.shape
        rows = self.linear("conv_out", self.conv_stack(chunks.reshape(b * n, bins, frames)), bias=False)
        rows = rows + self.pos[: rows.shape[1]]
        per_chunk = rows.shape[1]
        rows = rows.reshape(b, n * per_chunk, -1)
        if last_chunk_frames is not None and last_chunk_frames < frames:
            rows = rows[:, : per_chunk * (n - 1) + (last_chunk_frames - 1) // 8 + 1]
        return rows

    def attention(self, prefix, x, mask):
        b, l, d = x.shape
        h = self.cfg["nHeads"]
        hd = d // h
        q, k, v = (self.linear(prefix + p, x).reshape(b, l, h, hd).transpose(1, 2) for p in ("q_proj", "k_proj", "v_proj"))
        scores = (q @ k.transpose(2, 3)) * (hd ** -0.5) + mask
        out = (torch.softmax(scores, dim=-1) @ v).transpose(1, 2).reshape(b, l, d)
        return self.linear(prefix + "out_proj", out)

    def whole_clip(self, mel, window_rows):
        mel = mel.to(self.dtype)
        frames = mel.shape[2]
        chunk = 2 * self.cfg["nWindow"]
        n = -(-frames // chunk)
        width = frames if n == 1 else chunk  # a lone chunk keeps its length, as the official code has it
        padded = F.pad(mel[0], (0, n * width - frames))
        images = padded.reshape(mel.shape[1], n, width).permute(1, 0, 2)
        steps = self.conv_stack(images)
        rows = self.linear("conv_out", steps, bias=False) + self.pos[:steps.shape[1]]
        lengths = [(min(chunk, frames - i * chunk) - 1) // 8 + 1 for i in range(n)]
        x = torch.cat([rows[i, :lengths[i]] for i in range(n)])[None]
        total = x.shape[1]
        window = window_rows if window_rows is not None else max(lengths) * (self.cfg["nWindowInfer"] // chunk)
        mask = torch.full((total, total), float("-inf"), dtype=self.dtype)
        for s in range(0, total, window):
            e = min(total, s + window)
            mask[s:e, s:e] = 0
        for i in range(self.cfg["nLayers"]):
            p = f"layers.{i}."
            h = x + self.attention(p + "self_attn.", self.norm(p + "self_attn_layer_norm", x), mask)
            x = h + self.linear(p + "fc2", gelu(self.linear(p + "fc1", self.norm(p + "final_layer_norm", h))))
        x = self.norm("ln_post", x)
        return self.linear("proj2", gelu(self.linear("proj1", x)))


def main():
    tensors = load_safetensors(sys.argv[1])
    out = sys.argv[2]
    cfg = json.loads(sys.argv[3])
    encoder = Encoder(tensors, cfg)
    with torch.no_grad():
        encoder.whole_clip(tensors["input.mel"], cfg["window_rows"]).numpy().astype("<f4").tofile(f"{out}/rows.f32")
        encoder.frontend(tensors["input.chunks"], cfg["last_chunk_frames"]).numpy().astype("<f4").tofile(
            f"{out}/frontend.f32")


if __name__ == "__main__":
    main()
