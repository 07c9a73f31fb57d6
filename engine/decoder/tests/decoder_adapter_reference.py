#!/usr/bin/python3
"""Reference for decoder adapters: writes one small adapter in each file form with random torch weights,
and torch's delta (x·Aᵀ)·Bᵀ·scale for random inputs x of every stored pair.

    /usr/bin/python3 decoder_adapter_reference.py OUT_DIR

writes OUT_DIR/own/adapter.safetensors (own form: three pairs, three section rows, base metadata),
OUT_DIR/peft/adapter_config.json with adapter_model.safetensors (two pairs in float16, lora_alpha 6 over
r 4), and OUT_DIR/reference.safetensors holding x.<form>.<layer>.<projection> [2, 3, in] and the matching
delta.<…> [2, 3, out], both float32 (the deltas computed in float64).

The decoder shape: hidden 8, two query heads and one key/value head of width 4, MLP width 12, 3 layers.
"""
import json
import os
import sys

import numpy as np
import torch

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tools", "testing"))
import safetensors_file  # noqa: E402

WIDTHS = {"q_proj": (8, 8), "k_proj": (8, 4), "v_proj": (8, 4), "o_proj": (8, 8),
          "gate_proj": (8, 12), "up_proj": (8, 12), "down_proj": (12, 8)}
MODULE = {p: ("mlp" if p in ("gate_proj", "up_proj", "down_proj") else "self_attn") for p in WIDTHS}


def main():
    out = sys.argv[1]
    torch.manual_seed(3)
    reference = {}

    def check(form, layer, projection, a, b, scale):
        """a [r, in], b [out, r] as stored; the delta of rows x is (x·aᵀ)·bᵀ·scale."""
        x = torch.randn(2, 3, WIDTHS[projection][0], dtype=torch.float64)
        delta = (x @ torch.from_numpy(a.astype(np.float64)).T) @ torch.from_numpy(b.astype(np.float64)).T * scale
        reference[f"x.{form}.{layer}.{projection}"] = x.numpy().astype(np.float32)
        reference[f"delta.{form}.{layer}.{projection}"] = delta.numpy().astype(np.float32)

    own = {}
    for layer, projection, rank in [(0, "q_proj", 3), (1, "v_proj", 2), (2, "down_proj", 3)]:
        n_in, n_out = WIDTHS[projection]
        a = torch.randn(rank, n_in).numpy()
        b = (torch.randn(n_out, rank) * 0.5).numpy()
        stem = f"layers.{layer}.{MODULE[projection]}.{projection}"
        own[stem + ".A"], own[stem + ".B"] = a, b
        check("own", layer, projection, a, b, 1.0)
    own["layers.1.self_attn.k_proj.B"] = torch.randn(4, 2).numpy()  # a B without its A is not examined
    own["sections.ids"] = np.array([151706, 151707, 151706], dtype=np.int64)  # the later 151706 wins
    own["sections.rows"] = torch.randn(3, 8).numpy()
    os.makedirs(f"{out}/own", exist_ok=True)
    safetensors_file.write_safetensors(f"{out}/own/adapter.safetensors", own, {
        "tamsel_base_pack": "mlx-q4", "tamsel_base_weights_sha256": "ab" * 32})

    r, alpha = 4, 6.0
    peft = {}
    for layer, projection in [(0, "k_proj"), (1, "gate_proj")]:
        n_in, n_out = WIDTHS[projection]
        a = torch.randn(r, n_in).numpy().astype(np.float16)
        b = torch.randn(n_out, r).numpy().astype(np.float16)
        stem = f"base_model.model.model.layers.{layer}.{MODULE[projection]}.{projection}"
        peft[stem + ".lora_A.weight"], peft[stem + ".lora_B.weight"] = a, b
        check("peft", layer, projection, a, b, alpha / r)
    os.makedirs(f"{out}/peft", exist_ok=True)
    safetensors_file.write_safetensors(f"{out}/peft/adapter_model.safetensors", peft)
    with open(f"{out}/peft/adapter_config.json", "w") as f:
        json.dump({"peft_type": "LORA", "r": r, "lora_alpha": alpha, "bias": "none", "use_dora": False,
                   "modules_to_save": None, "rank_pattern": {}, "target_modules": ["k_proj", "gate_proj"]}, f)

    safetensors_file.write_safetensors(f"{out}/reference.safetensors", reference)


if __name__ == "__main__":
    main()
