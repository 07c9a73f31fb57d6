#!/usr/bin/python3
"""Reference for the offline recogniser's padded prefill and greedy steps: torch (float64) runs the
decoder over the lanes' prompt rows left-padded to the longest, with the pad rows seeing only
themselves, real rows the real rows up to themselves, rotary positions counted from the padded block's
first row, and each lane's low-rank adapter deltas ((x·a)·b on the projections its file names). Each
greedy step reruns the whole sequence with the generated tokens' embeddings appended, which see every
real row. It checks the prefill logits and that every generated token is the greedy choice.

    /usr/bin/python3 offline_prefill_reference.py case.safetensors

The file holds the decoder's parameters under "w.", lane i's prompt rows "lane.i", its adapter factors
"adapter.i.layers.L.<projection>.a"/".b", the recogniser's "prefill_logits" [lanes, vocab] and its
"tokens.i"; metadata "heads", "kv_heads", "eps", "theta", "layers", "lanes".
"""
import os
import sys

import torch

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "decoder", "tests"))
from attention_reference import read_safetensors, rms_norm  # noqa: E402


def rope(x, theta):  # x [B, H, L, D], positions 0 … L−1, pairs (i, i + D/2)
    d = x.shape[-1]
    half = d // 2
    freqs = theta ** (-torch.arange(0, half, dtype=torch.float64) * 2.0 / d)
    angles = torch.arange(x.shape[-2], dtype=torch.float64)[:, None] * freqs[None, :]
    cos, sin = torch.cos(angles), torch.sin(angles)
    a, b = x[..., :half], x[..., half:]
    return torch.cat([a * cos - b * sin, b * cos + a * sin], dim=-1)


def projected(w, adapters, layer, name, weight, x):
    """x · weightᵀ plus each lane's delta for this projection."""
    y = x @ w[weight].T
    for lane, factors in enumerate(adapters):
        a = factors.get(f"layers.{layer}.{name}.a")
        if a is not None:
            y[lane] = y[lane] + (x[lane] @ a) @ factors[f"layers.{layer}.{name}.b"]
    return y


def forward(w, adapters, x, mask, heads, kv_heads, eps, theta, layers):
    """Final-normed hidden rows of x [B, L, hidden] under the additive mask [B, L, L]."""
    b, length, _ = x.shape
    for i in range(layers):
        p = f"layers.{i}."
        n = rms_norm(x, w[p + "input_layernorm.weight"], eps)
        d = w[p + "self_attn.q_norm.weight"].shape[0]
        q = projected(w, adapters, i, "q_proj", p + "self_attn.q_proj.weight", n).reshape(b, length, heads, d)
        k = projected(w, adapters, i, "k_proj", p + "self_attn.k_proj.weight", n).reshape(b, length, kv_heads, d)
        v = projected(w, adapters, i, "v_proj", p + "self_attn.v_proj.weight", n).reshape(b, length, kv_heads, d)
        q = rope(rms_norm(q, w[p + "self_attn.q_norm.weight"], eps).transpose(1, 2), theta)
        k = rope(rms_norm(k, w[p + "self_attn.k_norm.weight"], eps).transpose(1, 2), theta)
        v = v.transpose(1, 2)
        group = heads // kv_heads
        k, v = k.repeat_interleave(group, dim=1), v.repeat_interleave(group, dim=1)
        scores = q @ k.transpose(-1, -2) / d ** 0.5 + mask[:, None]
        out = (torch.softmax(scores, dim=-1) @ v).transpose(1, 2).reshape(b, length, heads * d)
        h = x + projected(w, adapters, i, "o_proj", p + "self_attn.o_proj.weight", out)
        y = rms_norm(h, w[p + "post_attention_layernorm.weight"], eps)
        gate = projected(w, adapters, i, "gate_proj", p + "mlp.gate_proj.weight", y)
        up = projected(w, adapters, i, "up_proj", p + "mlp.up_proj.weight", y)
        act = torch.nn.functional.silu(gate) * up
        x = h + projected(w, adapters, i, "down_proj", p + "mlp.down_proj.weight", act)
    return rms_norm(x, w["norm.weight"], eps)


def padded_mask(pads, length, extra):
    """The prefill mask of the Part, grown by `extra` generated rows that see every real row."""
    total = length + extra
    mask = torch.full((len(pads), total, total), float("-inf"), dtype=torch.float64)
    for lane, pad in enumerate(pads):
        for j in range(total):
            if j < pad:
                mask[lane, j, j] = 0
            else:
                mask[lane, j, pad:j + 1] = 0
    return mask


def main():
    t, meta = read_safetensors(sys.argv[1])
    args = (int(meta["heads"]), int(meta["kv_heads"]), float(meta["eps"]), float(meta["theta"]), int(meta["layers"]))
    lanes = int(meta["lanes"])
    w = {k[2:]: v for k, v in t.items() if k.startswith("w.")}
    adapters = [{k[len(f"adapter.{i}."):]: v for k, v in t.items() if k.startswith(f"adapter.{i}.")} for i in range(lanes)]
    prompts = [t[f"lane.{i}"] for i in range(lanes)]
    tokens = [t[f"tokens.{i}"].long().tolist() for i in range(lanes)]
    length = max(p.shape[0] for p in prompts)
    pads = [length - p.shape[0] for p in prompts]
    x = torch.stack([torch.cat([p.new_zeros(pad, p.shape[1]), p]) for p, pad in zip(prompts, pads)])
    table = w["embed_tokens.weight"]

    hidden = forward(w, adapters, x, padded_mask(pads, length, 0), *args)
    logits = hidden[:, -1] @ table.T
    err = (t["prefill_logits"] - logits).abs().max().item()
    scale = logits.abs().max().item()
    # float32 against float64: every logit is a 64-term sum of unit-scale terms after a few such layers.
    failed = not err <= 1e-4 * max(1.0, scale)
    print(f"prefill logits: max error {err:.3g} (largest {scale:.3g})")

    steps = max(len(s) for s in tokens)
    for step in range(steps):
        row = logits
        for lane in range(lanes):
            if step < len(tokens[lane]):
                c = tokens[lane][step]
                best = row[lane].max().item()
                # A choice within the logits' error bound of the maximum is a tie float32 may break either way.
                if row[lane, c].item() < best - 1e-3 * max(1.0, row[lane].abs().max().item()):
                    print(f"lane {lane} step {step}: chose {c}, greedy {row[lane].argmax().item()}")
                    failed = True
        fed = torch.tensor([[s[step] if step < len(s) else 0 for s in tokens]]).T  # [lanes, 1]
        x = torch.cat([x, table[fed]], dim=1)
        hidden = forward(w, adapters, x, padded_mask(pads, length, step + 1), *args)
        logits = hidden[:, -1] @ table.T
    print(f"{steps} greedy steps over {lanes} lanes checked")
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
