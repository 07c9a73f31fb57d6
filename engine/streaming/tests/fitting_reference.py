#!/usr/bin/python3
"""Torch reference of on-device fitting: the tiny decoder's plain causal pass (written here: torch 1.13
has no fused attention or RMS norm), its tied head, the mean cross-entropy with the copy penalty, the
context-row generators, Adam with global-norm clipping and the SplitMix64 example order, in float64.

The file holds the decoder's weights dequantised ("w.<path>") and the config in the metadata, then:
- "fit": history-row fitting from "fit.start" over examples "fit.e<i>.*" ("ids", "targets", "companion"
  when present; "first" in the metadata); the C++ losses "fit.losses" and rows "fit.rows";
- "train": context-row training of a generator of kind meta["train.kind"] from "train.p<i>" over examples
  "train.e<i>.*" ("speech", "context", "text", "copy"), the C++ losses "train.losses" and parameters
  "train.out<i>".

    /usr/bin/python3 fitting_reference.py case.safetensors
"""
import json
import os
import sys

import numpy as np
import torch

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tools", "testing"))
import safetensors_file  # noqa: E402

tensors, meta = safetensors_file.read_safetensors(sys.argv[1])
T = {k: torch.from_numpy(np.array(v)) for k, v in tensors.items()}
cfg = json.loads(meta["config"])
W = {k[2:]: v.double() for k, v in T.items() if k.startswith("w.")}
PREFIX = [151644, 872, 198, 151669]
BRIDGE = [151670, 151645, 198, 151644, 77091, 198]


def rms(x, w, eps):
    return w * x * torch.rsqrt((x * x).mean(dim=-1, keepdim=True) + eps)


def rope(x):
    d = x.shape[-1]
    half = d // 2
    inv = torch.tensor([cfg["theta"] ** (-2.0 * i / d) for i in range(half)], dtype=torch.float64)
    theta = torch.arange(x.shape[-2], dtype=torch.float64)[:, None] * inv[None, :]
    c, s = torch.cos(theta), torch.sin(theta)
    x1, x2 = x[..., :half], x[..., half:]
    return torch.cat([x1 * c - x2 * s, x1 * s + x2 * c], dim=-1)


def quantised(x, w):
    """x @ w.t() for the decoder's 8-bit weights (dequantised in w) as mx's product takes it: on the
    VNNI forms (avx512bf16, avx2-vnni) a product of up to 64 rows rounds x to int8 per row and group of
    64 (each row a unit 2^E from its max, each group the step max|x_g|·2^-E/127 in float32, q rounded
    half to even), and its gradient is the float product's, so the rounding passes the gradient straight through."""
    K = x.shape[-1]
    rows = x.reshape(-1, K)
    if meta.get("kernel_path") not in ("avx512bf16", "avx2-vnni") or rows.shape[0] > 64:
        return x @ w.t()
    f = rows.detach().float().reshape(rows.shape[0], K // 64, 64)
    m = f.abs().amax(dim=-1)
    top = m.amax(dim=-1, keepdim=True)
    _, e = torch.frexp(top)
    e = torch.where(top > 0, e.clamp(-100, 126), torch.zeros_like(e))
    one = torch.ones_like(top)
    down, unit = torch.ldexp(one, -e), torch.ldexp(one, e)
    step = torch.maximum(m * down / 127, torch.tensor(2.0**-126, dtype=torch.float32))
    q = torch.round(f * down[..., None] * (1 / step)[..., None])
    rounded = (q.double() * (step * unit).double()[..., None]).reshape(x.shape)
    return (x + (rounded - x).detach()) @ w.t()


def decoder(x):
    eps, nh, nkv, hd = cfg["eps"], cfg["heads"], cfg["kvHeads"], cfg["headDim"]
    b, n, _ = x.shape
    h = x
    for layer in range(cfg["layers"]):
        p = f"layers.{layer}."
        y = rms(h, W[p + "input_layernorm.weight"], eps)
        q = quantised(y, W[p + "self_attn.q_proj.weight"]).reshape(b, n, nh, hd)
        k = quantised(y, W[p + "self_attn.k_proj.weight"]).reshape(b, n, nkv, hd)
        v = quantised(y, W[p + "self_attn.v_proj.weight"]).reshape(b, n, nkv, hd).transpose(1, 2)
        q = rope(rms(q, W[p + "self_attn.q_norm.weight"], eps).transpose(1, 2))
        k = rope(rms(k, W[p + "self_attn.k_norm.weight"], eps).transpose(1, 2))
        k, v = k.repeat_interleave(nh // nkv, dim=1), v.repeat_interleave(nh // nkv, dim=1)
        s = (q @ k.transpose(-1, -2)) * hd ** -0.5
        s = s.masked_fill(torch.ones(n, n, dtype=torch.bool).triu(1), float("-inf"))
        a = (torch.softmax(s, dim=-1) @ v).transpose(1, 2).reshape(b, n, nh * hd)
        h = h + quantised(a, W[p + "self_attn.o_proj.weight"])
        y = rms(h, W[p + "post_attention_layernorm.weight"], eps)
        g = quantised(y, W[p + "mlp.gate_proj.weight"])
        u = quantised(y, W[p + "mlp.up_proj.weight"])
        h = h + quantised(torch.nn.functional.silu(g) * u, W[p + "mlp.down_proj.weight"])
    return rms(h, W["norm.weight"], eps)


def embed(ids):
    return W["embed_tokens.weight"][torch.tensor(ids, dtype=torch.long)][None]


def sequence_loss(rows, first, targets, copy=(), penalty_from=0, c=0.0):
    j = len(targets)
    logits = quantised(decoder(rows)[0, first:first + j], W["embed_tokens.weight"])
    loss = torch.nn.functional.cross_entropy(logits, torch.tensor(targets, dtype=torch.long))
    if c > 0 and len(copy):
        p = torch.softmax(logits[penalty_from:], dim=-1)[:, torch.tensor(copy, dtype=torch.long)].sum(-1)
        loss = loss + c * -torch.log(torch.clamp(1 - p, min=1e-6)).mean()
    return loss


def adam(params, loss_of, steps, lr):
    params = [p.clone().requires_grad_(True) for p in params]
    m = [torch.zeros_like(p) for p in params]
    v = [torch.zeros_like(p) for p in params]
    b1, b2 = np.float32(0.9), np.float32(0.999)
    losses = []
    for t in range(1, max(steps, 1) + 1):
        loss = loss_of(params, t)
        grads = torch.autograd.grad(loss, params)
        norm = torch.sqrt(sum((g * g).sum() for g in grads))
        scale = min(1.0, 1.0 / (norm.item() + 1e-6))
        with torch.no_grad():
            for i, g in enumerate(grads):
                g = g * scale
                m[i] = float(b1) * m[i] + float(np.float32(1) - b1) * g
                v[i] = float(b2) * v[i] + float(np.float32(1) - b2) * g * g
                mh = m[i] / float(np.float32(1) - b1 ** np.float32(t))
                vh = v[i] / float(np.float32(1) - b2 ** np.float32(t))
                params[i] -= lr * mh / (torch.sqrt(vh) + 1e-8)
        losses.append(loss.item())
    return losses, [p.detach() for p in params]


def ints(name):
    return [int(v) for v in T[name].reshape(-1).tolist()] if name in T else []


failures = []


def compare(label, ours, theirs, tolerance):
    error = (ours.double() - theirs).abs().max().item() / max(1.0, theirs.abs().max().item())
    print(f"{label}: relative error {error:.3g}")
    if error > tolerance:
        failures.append(label)


if "fit.start" in T:
    examples = []
    for i in range(int(meta["fit.count"])):
        e = f"fit.e{i}."
        examples.append((T.get(e + "companion"), ints(e + "ids"), ints(e + "targets"), int(meta[e + "first"])))

    def fit_loss(params, t):
        total = 0
        for companion, ids, targets, first in examples:
            pieces = [embed(PREFIX), params[0]] + ([companion.double()] if companion is not None else []) + [embed(ids)]
            total = total + sequence_loss(torch.cat(pieces, dim=1), first, targets)
        return total / len(examples) if meta["fit.companions"] == "1" else total

    losses, rows = adam([T["fit.start"].double()], fit_loss, int(meta["fit.steps"]), float(meta["fit.lr"]))
    compare("fit losses", T["fit.losses"], torch.tensor(losses, dtype=torch.float64), 1e-4)
    compare("fit rows", T["fit.rows"], rows[0], 1e-4)

if "train.p0" in T:
    kind, r, hidden = meta["train.kind"], int(meta["train.r"]), int(meta["train.hidden"])
    index = {t: i + 1 for i, t in enumerate(ints("train.ids"))}
    norm = float(meta["train.norm"]) if "train.norm" in meta else None
    n = int(meta["train.count"])
    header = ints("train.header")
    c = float(meta["train.penalty"])

    def generator_rows(params, context):
        if kind == "table":
            y = params[0][torch.tensor([index.get(t, 0) for t in context], dtype=torch.long)]
        else:
            e = W["embed_tokens.weight"][torch.tensor(context, dtype=torch.long)]
            y = e @ params[0] + params[1]
            if kind == "mlp":
                y = torch.nn.functional.gelu(y) @ params[2] + params[3]
        y = y.reshape(1, len(context) * r, hidden)
        if norm is not None:
            y = y * norm / (torch.sqrt((y * y).sum(-1, keepdim=True)) + 1e-6)
        return y

    state = int(meta["train.seed"])
    mask = (1 << 64) - 1

    def draw():
        global state
        state = (state + 0x9E3779B97F4A7C15) & mask
        z = state
        z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & mask
        z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & mask
        return z ^ (z >> 31)

    order, visits = [], []
    for _ in range(max(int(meta["train.steps"]), 1)):
        if not order:
            order = list(range(n))
            for m in range(n, 1, -1):
                j = (draw() % (2 ** 63 - 1)) % m
                if j != m - 1:
                    order[m - 1], order[j] = order[j], order[m - 1]
        visits.append(order.pop())

    def train_loss(params, t):
        e = f"train.e{visits[t - 1]}."
        context, text, copy = ints(e + "context"), ints(e + "text"), ints(e + "copy")
        rows = generator_rows(params, context)
        seq = torch.cat([embed(PREFIX), rows, T[e + "speech"].double(), embed(BRIDGE + header + text)], dim=1)
        first = 4 + rows.shape[1] + T[e + "speech"].shape[1] + 6 + len(header) - 1
        return sequence_loss(seq, first, text, copy, len(context), c)

    count = sum(1 for k in T if k.startswith("train.p"))
    losses, params = adam([T[f"train.p{i}"].double() for i in range(count)], train_loss, int(meta["train.steps"]),
                          float(meta["train.lr"]))
    compare("train losses", T["train.losses"], torch.tensor(losses, dtype=torch.float64), 1e-4)
    for i, p in enumerate(params):
        compare(f"train parameter {i}", T[f"train.out{i}"], p, 1e-4)

if failures:
    print("mismatches: " + ", ".join(failures))
    sys.exit(1)
