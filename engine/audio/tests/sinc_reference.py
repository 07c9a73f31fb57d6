#!/usr/bin/python3
"""The windowed-sinc resampler written from its formula with numpy (float64), checked against the
engine's output.

    /usr/bin/python3 sinc_reference.py case.safetensors

The file holds "input" and "output" (float32) for each case "<k>.input"/"<k>.output"; metadata "cases"
and "<k>.rates" = "from to quality".
"""
import math
import os
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "decoder", "tests"))
from attention_reference import read_safetensors  # noqa: E402


def resample(x, src, dst, q):
    ratio = dst / src
    m = math.ceil(ratio * len(x))
    g = min(ratio, 1.0)
    y = np.zeros(m)
    for i in range(m):
        h = i / ratio
        c = math.floor(h)
        j = np.arange(max(0, c - q), min(len(x) - 1, c + q) + 1)
        d = j - h
        s = np.where(np.abs(g * np.pi * d) < 1e-10, g, np.sin(g * np.pi * d) / np.where(d == 0, 1, np.pi * d))
        u = d / (q + 1)
        w = np.where(np.abs(u) < 1, 0.5 * (1 + np.cos(np.pi * u)), 0.0)
        total = np.sum(s * w)
        y[i] = np.sum(s * w * x[j]) / total if total > 1e-10 else 0.0
    return y


def main():
    t, meta = read_safetensors(sys.argv[1])
    failed = False
    for k in range(int(meta["cases"])):
        src, dst, q = (int(v) for v in meta[f"{k}.rates"].split())
        x = t[f"{k}.input"].double().numpy()
        got = t[f"{k}.output"].double().numpy()
        want = resample(x, src, dst, q)
        if got.shape != want.shape:
            print(f"{src} -> {dst}: {got.shape[0]} samples, reference {want.shape[0]}")
            failed = True
            continue
        err = float(np.max(np.abs(got - want))) if len(want) else 0.0
        print(f"{src} -> {dst} q{q}: {len(want)} samples, max error {err:.3g}")
        failed |= not err <= 1e-5
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
