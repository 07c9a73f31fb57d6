#!/usr/bin/python3
"""Torch autograd reference of mx's gradients: for every case named in the metadata ("cases"), the value
sum(op(inputs) * cot) and the gradients of the inputs the C++ test differentiated ("<case>.grad<i>") must
equal torch's, in float64. Torch 1.13 has no fused attention or RMS norm, so both are written here.

    /usr/bin/python3 grad_reference.py case.safetensors
"""
import math
import os
import sys

import numpy as np
import torch

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "testing"))
import safetensors_file  # noqa: E402


def rope(x, dims, base, offset):
    half = dims // 2
    inv = torch.tensor([base ** (-2.0 * i / dims) for i in range(half)], dtype=torch.float64)
    pos = torch.arange(x.shape[-2], dtype=torch.float64) + offset
    theta = pos[:, None] * inv[None, :]
    c, s = torch.cos(theta), torch.sin(theta)
    x1, x2, rest = x[..., :half], x[..., half:dims], x[..., dims:]
    return torch.cat([x1 * c - x2 * s, x1 * s + x2 * c, rest], dim=-1)


def attention(q, k, v, scale, causal):
    group = q.shape[1] // k.shape[1]
    k = k.repeat_interleave(group, dim=1)
    v = v.repeat_interleave(group, dim=1)
    s = scale * q @ k.transpose(-1, -2)
    if causal:
        lq, lk = q.shape[2], k.shape[2]
        keep = torch.arange(lk)[None, :] <= torch.arange(lq)[:, None] + (lk - lq)
        s = s.masked_fill(~keep, float("-inf"))
    return torch.softmax(s, dim=-1) @ v


def rms_norm(x, w, eps):
    return w * x * torch.rsqrt((x * x).mean(dim=-1, keepdim=True) + eps)


def bf16(x):
    return x + (x.to(torch.bfloat16).to(torch.float64) - x).detach()


OPS = {
    "add": lambda x: x[0] + x[1],
    "subtract": lambda x: x[0] - x[1],
    "multiply": lambda x: x[0] * x[1],
    "divide": lambda x: x[0] / x[1],
    "maximum": lambda x: torch.maximum(x[0], x[1]),
    "log": lambda x: torch.log(x[0]),
    "sqrt": lambda x: torch.sqrt(x[0]),
    "square": lambda x: x[0] * x[0],
    "silu": lambda x: torch.nn.functional.silu(x[0]),
    "gelu": lambda x: torch.nn.functional.gelu(x[0]),
    "shape": lambda x: x[0].reshape(6, 4).t()[1:3, :],
    "slice_concat_astype": lambda x: torch.cat([x[0][:, 1:4], bf16(x[1])], dim=1).expand(3, 2, 6),
    "sum_mean": lambda x: x[0].sum(dim=1) + x[0].mean(dim=(1, 2), keepdim=True),
    "softmax": lambda x: torch.softmax(x[0], dim=-1),
    "cross_entropy": lambda x: torch.nn.functional.cross_entropy(x[0].reshape(-1, x[0].shape[-1]), x[1].reshape(-1).long()),
    "take_rows": lambda x: x[0][x[1].long()],
    "take_last_axis": lambda x: x[0][:, x[1].long()],
    "matmul": lambda x: x[0] @ x[1],
    "quantized_matmul": lambda x: x[0] @ x[1].t(),
    "rms_norm": lambda x: rms_norm(x[0], x[1], 1e-6),
    "rope": lambda x: rope(x[0], 16, 1e6, 3),
    "rope_partial": lambda x: rope(x[0], 8, 1e4, 0),
    "attention_causal": lambda x: attention(x[0], x[1], x[2], 0.35, True),
    "attention_causal_longer_keys": lambda x: attention(x[0], x[1], x[2], 0.35, True),
    "attention_unmasked": lambda x: attention(x[0], x[1], x[2], 0.35, False),
    "row_norm": lambda x: 5.0 * x[0] / (torch.sqrt((x[0] * x[0]).sum(dim=-1, keepdim=True)) + 1e-6),
    "copy_penalty": lambda x: -torch.log(torch.clamp(1 - torch.softmax(x[0], -1)[:, x[1].long()].sum(-1), min=1e-6)).mean(),
}

# Cases that pass through bfloat16 carry its rounding in the value; float32 cases agree to 2e-5.
TOLERANCE = {"slice_concat_astype": 1e-2}


# The vector paths multiply 8-bit codes with each row of x quantised to 16 bits, every element within
# max|x_r|/32767 of its own: the value may move by Σ |cot|·δ_r·Σ_k |w| more (relative to max(1, |value|)).
# The VNNI forms (avx512bf16, avx2-vnni) quantise x to int8 per row and group of 64 instead, each element
# within e_g = s_g·(1/2 + 2⁻¹⁵), s_g ≤ max(max|x_g|/127·(1 + 2⁻²²), 2^(E−126)) with 2^E the row's unit: the
# value may move by Σ |cot|·Σ_g e_g·Σ_{k∈g} |w| more.
def quantized_matmul_slack(inputs, cot):
    x, w = inputs[0].detach(), inputs[1].detach()
    if meta.get("kernel_path") not in ("avx512bf16", "avx2-vnni"):
        delta = x.abs().amax(dim=-1, keepdim=True) / 32767
        return float((cot.abs() * delta * w.abs().sum(dim=-1)).sum())
    group = 64
    xg = x.abs().reshape(*x.shape[:-1], -1, group)  # [..., G, group]
    _, e = torch.frexp(x.abs().amax(dim=-1, keepdim=True))
    floor = torch.ldexp(torch.ones_like(e, dtype=x.dtype), e.clamp(-100, 126) - 126)
    step = torch.maximum(xg.amax(dim=-1) / 127 * (1 + 2.0**-22), floor)  # [..., G]
    err = step * (0.5 + 2.0**-15)
    wg = w.abs().reshape(w.shape[0], -1, group).sum(dim=-1)  # [O, G]
    return float((cot.abs() * (err @ wg.t())).sum())


VALUE_SLACK = {"quantized_matmul": quantized_matmul_slack}

tensors, meta = safetensors_file.read_safetensors(sys.argv[1])
worst, failed = 0.0, []
for name in meta["cases"].split(","):
    count = sum(1 for k in tensors if k.startswith(name + ".in"))
    inputs = []
    for i in range(count):
        a = tensors[f"{name}.in{i}"]
        t = torch.from_numpy(np.array(a))
        if t.is_floating_point():
            t = t.double().requires_grad_(f"{name}.grad{i}" in tensors)
        inputs.append(t)
    cot = torch.from_numpy(np.array(tensors[f"{name}.cot"])).double()
    value = (OPS[name](inputs) * cot).sum()
    value.backward()
    slack = VALUE_SLACK[name](inputs, cot) if name in VALUE_SLACK else 0.0
    errors = [max(0.0, abs(value.item() - float(tensors[f"{name}.value"])) - slack) / max(1.0, abs(value.item()))]
    for i, t in enumerate(inputs):
        key = f"{name}.grad{i}"
        if key in tensors:
            ours = torch.from_numpy(np.array(tensors[key], dtype=np.float64))
            errors.append(((ours - t.grad).abs().max() / max(1.0, t.grad.abs().max().item())).item())
    error = max(errors)
    worst = max(worst, error)
    if error > TOLERANCE.get(name, 2e-5):
        failed.append(f"{name} (relative error {error:.3g})")
print(f"gradients: {len(meta['cases'].split(','))} cases, worst relative error {worst:.3g}")
if failed:
    print("mismatches: " + ", ".join(failed))
    sys.exit(1)
