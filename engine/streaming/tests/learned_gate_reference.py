"""Torch reference of the learned pulse's speak-or-wait gate, for the commit-mode tests.

usage: learned_gate_reference.py TENSORS.safetensors OUT.f32 CASES
TENSORS: the gate's eight tensors under their own keys and, for each case i < CASES, "live.i" (the live
audio rows [1, n, 2048], absent for no live audio) and "hidden.i" [1, 1, 2048]. Writes each case's gate
output, computed in float64, as little-endian float32.
"""
import os
import sys

import numpy as np
import torch

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "encoder", "tests"))
from encoder_reference import gelu, load_safetensors  # noqa: E402


def main():
    t = {k: v.double() for k, v in load_safetensors(sys.argv[1]).items()}
    out = []
    for i in range(int(sys.argv[3])):
        rows = t.get(f"live.{i}", torch.zeros((1, 0, 2048), dtype=torch.float64))[0]
        last = rows[-4:] if rows.shape[0] else rows
        block = torch.cat([torch.zeros((4 - last.shape[0], 2048), dtype=torch.float64), last], dim=0).reshape(1, -1)
        a = gelu(block @ t["encoder_projection.0.weight"].T + t["encoder_projection.0.bias"])
        d = t[f"hidden.{i}"].reshape(1, 2048) @ t["decoder_projection.weight"].T + t["decoder_projection.bias"]
        h = gelu(torch.cat([d, a], dim=1) @ t["classifier.0.weight"].T + t["classifier.0.bias"])
        g = h @ t["classifier.2.weight"].T + t["classifier.2.bias"]
        out.append(float(g.reshape(-1)[0]))
    np.asarray(out, dtype="<f4").tofile(sys.argv[2])


if __name__ == "__main__":
    main()
