#!/usr/bin/python3
"""Reference for one decoder layer: torch computes causal grouped-query attention with per-head RMS norms
and non-interleaved rotary embedding over the logical sequence, and compares it with the rows the C++
test computed through the ring cache ("general": every row, "kernel": the last rows). A file holding
"block" is a whole pre-norm layer (attention and SwiGLU MLP, parameters under "self_attn." and "mlp.").

    /usr/bin/python3 attention_reference.py case.safetensors
"""
import os
import sys

import numpy as np
import torch

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tools", "testing"))
import safetensors_file  # noqa: E402


def read_safetensors(path):
    """(tensors as float64 torch arrays, metadata) of the test's file."""
    arrays, meta = safetensors_file.read_safetensors(path)
    return {name: torch.from_numpy(a.astype(np.float64)) for name, a in arrays.items()}, meta


def report(checks):
    """Prints each check's largest error and exits 1 unless every one is within 1e-4 of its scale: the
    float32 layers' sums of up to 512 terms are each within 512 ulps (3e-5) of their magnitudes, which the
    norms carry at about unit size; 1e-4 leaves room for the few sums in a row, not for a wrong term."""
    failed = False
    for name, got, want in checks:
        err = (got - want).abs().max().item()
        scale = want.abs().max().item()
        print(f"{name}: max error {err:.3g} (largest value {scale:.3g})")
        if not err <= 1e-4 * max(1.0, scale):
            failed = True
    sys.exit(1 if failed else 0)


def rms_norm(x, weight, eps):
    return x * torch.rsqrt((x * x).mean(-1, keepdim=True) + eps) * weight


def rope(x, theta):  # x [B, H, L, D], positions 0 … L−1, pairs (i, i + D/2)
    d = x.shape[-1]
    half = d // 2
    freqs = theta ** (-torch.arange(0, half, dtype=torch.float64) * 2.0 / d)
    angles = torch.arange(x.shape[-2], dtype=torch.float64)[:, None] * freqs[None, :]
    cos, sin = torch.cos(angles), torch.sin(angles)
    a, b = x[..., :half], x[..., half:]
    return torch.cat([a * cos - b * sin, b * cos + a * sin], dim=-1)


def attention(t, x, heads, kv_heads, eps, theta):
    b, length, _ = x.shape
    d = t["q_norm.weight"].shape[0]
    q = (x @ t["q_proj.weight"].T).reshape(b, length, heads, d)
    k = (x @ t["k_proj.weight"].T).reshape(b, length, kv_heads, d)
    v = (x @ t["v_proj.weight"].T).reshape(b, length, kv_heads, d).transpose(1, 2)
    q = rope(rms_norm(q, t["q_norm.weight"], eps).transpose(1, 2), theta)
    k = rope(rms_norm(k, t["k_norm.weight"], eps).transpose(1, 2), theta)
    group = heads // kv_heads
    k = k.repeat_interleave(group, dim=1)
    v = v.repeat_interleave(group, dim=1)
    scores = q @ k.transpose(-1, -2) / np.sqrt(d)
    causal = torch.ones(length, length, dtype=torch.bool).tril()
    scores = scores.masked_fill(~causal, float("-inf"))
    out = torch.softmax(scores, dim=-1) @ v
    out = out.transpose(1, 2).reshape(b, length, heads * d)
    return out @ t["o_proj.weight"].T


def block(t, heads, kv_heads, eps, theta):
    x = t["x"]
    attn = {k[len("self_attn."):]: v for k, v in t.items() if k.startswith("self_attn.")}
    h = x + attention(attn, rms_norm(x, t["input_layernorm.weight"], eps), heads, kv_heads, eps, theta)
    y = rms_norm(h, t["post_attention_layernorm.weight"], eps)
    gate, up = y @ t["mlp.gate_proj.weight"].T, y @ t["mlp.up_proj.weight"].T
    return h + (torch.nn.functional.silu(gate) * up) @ t["mlp.down_proj.weight"].T


def main():
    t, meta = read_safetensors(sys.argv[1])
    args = (int(meta["heads"]), int(meta["kv_heads"]), float(meta["eps"]), float(meta["theta"]))
    if "block" in t:
        checks = [("block", t["block"], block(t, *args))]
    else:
        expected = attention(t, t["x"], *args)
        start = int(meta["kernel_from"])
        checks = [("general", t["general"], expected), ("kernel", t["kernel"], expected[:, start:])]
    report(checks)


if __name__ == "__main__":
    main()
