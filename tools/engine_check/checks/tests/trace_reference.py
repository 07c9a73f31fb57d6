#!/usr/bin/python3
"""Reference for a decoder layer trace: torch recomputes every stage of every layer in float64 from the
trace's own previous stage (so each stage is checked on its own, its error not carried into the next),
with RMSNorm, rotary embedding at the ring's logical positions, masked grouped-query attention and the
SwiGLU MLP written out here, and compares each with the traced array.

    /usr/bin/python3 trace_reference.py decoder.safetensors capture.safetensors trace.safetensors heads kv_heads eps theta
"""
import json
import os
import struct
import sys

import numpy as np
import torch

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "..", "tools", "testing"))
import safetensors_file  # noqa: E402


def load(path):
    arrays, meta = safetensors_file.read_safetensors(path)
    return arrays, meta


def stored_types(path):
    """The safetensors dtype tag of every tensor of the file (the reader gives BF16 as float32 values)."""
    with open(path, "rb") as f:
        (n,) = struct.unpack("<Q", f.read(8))
        header = json.loads(f.read(n))
    return {name: entry["dtype"] for name, entry in header.items() if name != "__metadata__"}


def rounded(a, tag):
    """float32 values rounded to the cache's type, to nearest even, as float64."""
    a = np.asarray(a, dtype=np.float32)
    if tag == "BF16":
        bits = a.view(np.uint32).astype(np.uint64)
        bits = ((bits + 0x7FFF + ((bits >> 16) & 1)) >> 16) << 16
        return bits.astype(np.uint32).view(np.float32).astype(np.float64)
    return a.astype({"F16": np.float16, "F32": np.float32}[tag]).astype(np.float64)


def f64(a):
    return torch.from_numpy(np.asarray(a).astype(np.float64))


def rms_norm(x, weight, eps):
    return x * torch.rsqrt((x * x).mean(-1, keepdim=True) + eps) * weight


def rope(x, positions, theta):  # x [B, H, L, D]; pairs (i, i + D/2) turned by position · θ^(−2i/D)
    d = x.shape[-1]
    half = d // 2
    freqs = theta ** (-torch.arange(0, half, dtype=torch.float64) * 2.0 / d)
    angles = positions.to(torch.float64)[:, None] * freqs[None, :]
    cos, sin = torch.cos(angles), torch.sin(angles)
    a, b = x[..., :half], x[..., half:]
    return torch.cat([a * cos - b * sin, b * cos + a * sin], dim=-1)


def main():
    weights, capture, trace = (load(p)[0] for p in sys.argv[1:4])
    types = stored_types(sys.argv[2])
    traced_types = stored_types(sys.argv[3])
    heads, kv_heads, eps, theta = int(sys.argv[4]), int(sys.argv[5]), float(sys.argv[6]), float(sys.argv[7])
    w = {k: f64(v) for k, v in weights.items()}
    t = {k: f64(v) for k, v in trace.items()}
    log_map = torch.from_numpy(capture["log_map"].astype(np.int64))
    slots = torch.from_numpy(capture["write_slots"].astype(np.int64))
    live = torch.nonzero(log_map >= 0).flatten()
    live = live[torch.argsort(log_map[live])]
    query_pos, key_pos = log_map[slots], log_map[live]
    checks = []

    def check(name, want):
        got = t[name]
        if tuple(got.shape) != tuple(want.shape):
            print(f"{name}: shape {tuple(got.shape)} against {tuple(want.shape)}")
            sys.exit(1)
        checks.append((name, got, want))

    layers = sum(1 for k in t if k.endswith(".input") and k.startswith("layer."))
    check("layer.00.input", f64(capture["input_embeds"]))
    for i in range(layers):
        p, lw = f"layer.{i:02d}.", f"layers.{i}."
        s = {k[len(p):]: v for k, v in t.items() if k.startswith(p)}
        b, rows, _ = s["input"].shape
        check(p + "input_norm", rms_norm(s["input"], w[lw + "input_layernorm.weight"], eps))
        for proj in ("q", "k", "v"):
            check(p + proj + "_proj", s["input_norm"] @ w[lw + f"self_attn.{proj}_proj.weight"].T)
        d = w[lw + "self_attn.q_norm.weight"].shape[0]
        for proj, n in (("q", heads), ("k", kv_heads)):
            x = s[proj + "_proj"].reshape(b, rows, n, d)
            check(p + proj + "_norm", rms_norm(x, w[lw + f"self_attn.{proj}_norm.weight"], eps).transpose(1, 2))
        check(p + "q_rope", rope(s["q_norm"], query_pos, theta))
        # The cache before the forward with this forward's keys and values written at its slots, in the
        # cache's own type.
        kind = types[f"before_keys_{i}"]
        keys = capture[f"before_keys_{i}"].astype(np.float64)
        values = capture[f"before_values_{i}"].astype(np.float64)
        keys[:, :, slots.numpy()] = rounded(trace[p + "k_norm"], kind)
        values[:, :, slots.numpy()] = rounded(trace[p + "v_proj"].reshape(b, rows, kv_heads, d).transpose(0, 2, 1, 3), kind)
        check(p + "k_gather", f64(keys)[:, :, live])
        check(p + "v_gather", f64(values)[:, :, live])
        check(p + "k_rope", rope(s["k_gather"], key_pos, theta))
        group = heads // kv_heads
        k = s["k_rope"].repeat_interleave(group, dim=1)
        v = s["v_gather"].repeat_interleave(group, dim=1)
        scores = s["q_rope"] @ k.transpose(-1, -2) / np.sqrt(d)
        scores = scores.masked_fill(key_pos[None, :] > query_pos[:, None], float("-inf"))
        check(p + "attention_context", torch.softmax(scores, dim=-1) @ v)
        merged = s["attention_context"].transpose(1, 2).reshape(b, rows, heads * d)
        check(p + "attention_output", merged @ w[lw + "self_attn.o_proj.weight"].T)
        check(p + "attention_residual", s["input"] + s["attention_output"])
        check(p + "post_attention_norm", rms_norm(s["attention_residual"], w[lw + "post_attention_layernorm.weight"], eps))
        y = s["post_attention_norm"]
        gate, up = y @ w[lw + "mlp.gate_proj.weight"].T, y @ w[lw + "mlp.up_proj.weight"].T
        check(p + "mlp_down", (torch.nn.functional.silu(gate) * up) @ w[lw + "mlp.down_proj.weight"].T)
        check(p + "output", s["attention_residual"] + s["mlp_down"])
        if i + 1 < layers:
            check(f"layer.{i + 1:02d}.input", s["output"])
    check("final_norm", rms_norm(t[f"layer.{layers - 1:02d}.output"], w["norm.weight"], eps))
    check("logits", t["final_norm"] @ w["embed_tokens.weight"].T)

    # Each within 1e-4 of its scale: float32 sums of up to a few hundred terms, each within a few hundred
    # ulps (3e-5 of their magnitude). A stage the decoder keeps in the cache's half type (the rotated keys)
    # is also rounded to it once: half an ulp of each value more.
    half_ulp = {"BF16": 2.0 ** -8, "F16": 2.0 ** -11}
    failed = False
    for name, got, want in checks:
        scale = want.abs().max().item()
        bound = 1e-4 * max(1.0, scale) + half_ulp.get(traced_types[name], 0.0) * want.abs()
        excess = ((got - want).abs() - bound).max().item()
        if not excess <= 0:
            print(f"{name}: max error {(got - want).abs().max().item():.3g} (largest value {scale:.3g})")
            failed = True
    print(f"{len(checks)} stages checked")
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
