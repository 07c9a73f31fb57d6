#!/usr/bin/python3
"""Reference for the forced aligner's pass: torch (float64) embeds the prompt ids, puts the aligner's
encoder rows in place of the pads (rows 1 … n), runs the causal decoder, applies the timestamp head at
the marker positions only and takes each arg-max × 80 ms. It checks the aligner's logits and raw stamps.

    /usr/bin/python3 aligner_reference.py case.safetensors

The file holds the decoder's parameters under "w.", the encoder rows "audio" [n, hidden], the prompt
"ids", the head weight "head" [5000, hidden], the aligner's "logits" [2W, 5000] and "raw_ms" [2W];
metadata "heads", "kv_heads", "eps", "theta", "layers".
"""
import os
import sys

import torch

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
sys.path.insert(0, os.path.join(here, "..", "..", "decoder", "tests"))
from attention_reference import read_safetensors  # noqa: E402
from offline_prefill_reference import forward  # noqa: E402

MARKER = 151705


def main():
    t, meta = read_safetensors(sys.argv[1])
    args = (int(meta["heads"]), int(meta["kv_heads"]), float(meta["eps"]), float(meta["theta"]), int(meta["layers"]))
    w = {k[2:]: v.double() for k, v in t.items() if k.startswith("w.")}
    ids = t["ids"].long()
    audio = t["audio"].double()
    n = audio.shape[0]
    x = w["embed_tokens.weight"][ids].clone()
    x[1:1 + n] = audio
    length = x.shape[0]
    mask = torch.triu(torch.full((length, length), float("-inf"), dtype=torch.float64), diagonal=1)
    hidden = forward(w, [{}], x[None], mask[None], *args)[0]
    markers = (ids == MARKER).nonzero().flatten()
    logits = hidden[markers] @ t["head"].double().T
    got = t["logits"].double()
    err = (got - logits).abs().max().item()
    scale = logits.abs().max().item()
    failed = not err <= 1e-4 * max(1.0, scale)
    print(f"timestamp logits: max error {err:.3g} (largest {scale:.3g}) over {len(markers)} markers")
    for row, stamp in enumerate(t["raw_ms"].long().tolist()):
        chosen = stamp // 80
        # A class within the logits' error bound of the maximum is a tie float32 may break either way.
        if stamp % 80 or logits[row, chosen].item() < logits[row].max().item() - 1e-3 * max(1.0, scale):
            print(f"marker {row}: stamp {stamp}, reference class {logits[row].argmax().item()}")
            failed = True
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
