#!/usr/bin/python3
"""Reference for the whole decoder: torch embeds the token ids, runs every pre-norm layer (the layer of
attention_reference.py: grouped-query attention with q/k norms and rotary embedding, SwiGLU MLP), the final
norm and the tied output head (the embedding matrix), in float64, and compares the hidden states and
logits the C++ test computed.

    /usr/bin/python3 decoder_reference.py case.safetensors
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from attention_reference import block, read_safetensors, report, rms_norm  # noqa: E402


def decoder(t, ids, layers, heads, kv_heads, eps, theta):
    x = t["embed_tokens.weight"][ids]
    for i in range(layers):
        prefix = f"layers.{i}."
        layer = {k[len(prefix):]: v for k, v in t.items() if k.startswith(prefix)}
        layer["x"] = x
        x = block(layer, heads, kv_heads, eps, theta)
    hidden = rms_norm(x, t["norm.weight"], eps)
    return hidden, hidden @ t["embed_tokens.weight"].T


def main():
    t, meta = read_safetensors(sys.argv[1])
    hidden, logits = decoder(t, t["ids"].long(), int(meta["layers"]), int(meta["heads"]), int(meta["kv_heads"]),
                             float(meta["eps"]), float(meta["theta"]))
    report([("hidden", t["hidden"], hidden), ("logits", t["logits"], logits)])


if __name__ == "__main__":
    main()
