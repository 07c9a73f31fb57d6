#!/usr/bin/python3
"""Reference for a lane's pulses: torch runs the decoder causally (the layers of the decoder's own
attention_reference.py, in float64) over the lane's logical rows (prefix, resident audio, bridge, task prefix,
visible text, given as input embeddings) of every case "caseN." and checks the hidden rows the pulse loop reported at the given
positions, and that every token the pulse decided is the greedy choice of the row before it.

    /usr/bin/python3 pulse_loop_reference.py case.safetensors
"""
import os
import sys

import torch

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "decoder", "tests"))
from attention_reference import block, read_safetensors, rms_norm  # noqa: E402


def forward(t, x, heads, kv_heads, eps, theta, layers):
    """The final-normed hidden rows of inputs x [batch, rows, hidden] through the causal decoder."""
    for i in range(layers):
        prefix = f"layers.{i}."
        layer = {k[len(prefix):]: v for k, v in t.items() if k.startswith(prefix)}
        layer["x"] = x
        x = block(layer, heads, kv_heads, eps, theta)
    return rms_norm(x, t["norm.weight"], eps)


def compare(t, name, hidden):
    """Checks case `name` against its hidden rows [rows, hidden]; True when it fails."""
    logits = hidden @ t["embed_tokens.weight"].T
    failed = False
    # float32 layers against float64: each of the few sums per row is within 1e-4 of its scale (see
    # attention_reference.report).
    rows = t[name + "rows"].long()
    want = hidden[rows]
    err = (t[name + "got"] - want).abs().max().item()
    scale = want.abs().max().item()
    failed |= not err <= 1e-4 * max(1.0, scale)
    choice_rows, choices = t[name + "choiceRows"].long(), t[name + "choices"].long()
    for r, c in zip(choice_rows.tolist(), choices.tolist()):
        row = logits[r]
        best = row.max().item()
        # A choice within the logits' error bound of the maximum is a tie the float32 run may break either way.
        if row[c].item() < best - 1e-3 * max(1.0, row.abs().max().item()):
            print(f"{name} row {r}: chose {c} ({row[c].item():.6g}), greedy {row.argmax().item()} ({best:.6g})")
            failed = True
    print(f"{name}: hidden rows max error {err:.3g} (largest value {scale:.3g}), {len(choices)} choices")
    return failed


def check(t, name, heads, kv_heads, eps, theta, layers):
    return compare(t, name, forward(t, t[name + "inputs"], heads, kv_heads, eps, theta, layers)[0])


def main():
    t, meta = read_safetensors(sys.argv[1])
    args = (int(meta["heads"]), int(meta["kv_heads"]), float(meta["eps"]), float(meta["theta"]), int(meta["layers"]))
    names = sorted({k[: k.index(".") + 1] for k in t if k.startswith("case")})
    failed = [check(t, name, *args) for name in names]
    sys.exit(1 if any(failed) else 0)


if __name__ == "__main__":
    main()
