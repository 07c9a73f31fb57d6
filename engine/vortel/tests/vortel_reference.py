#!/usr/bin/python3
"""Reference for the Vortel reconstruction: numpy recomputes every weight in float32, one rounded step
at a time, (scale * (q - mean_q)) + mean_x, rounds it to bfloat16 to nearest with ties to even in
32-bit unsigned arithmetic, and compares the patterns bit for bit with the host ("host_bits") and the
kernel ("kernel_bits") reconstructions of the C++ test; hashlib checks the SHA-256 digest ("digest").

    /usr/bin/python3 vortel_reference.py case.safetensors
"""
import hashlib
import os
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tools", "testing"))
from safetensors_file import read_safetensors  # noqa: E402


def reconstruct(codes, scale, mean_q, mean_x):
    rows, width = codes.shape
    q = np.empty((rows, 2 * width), dtype=np.float32)
    q[:, 0::2] = (codes & 15).astype(np.float32)
    q[:, 1::2] = (codes >> 4).astype(np.float32)
    group = np.arange(2 * width) // 128
    s = scale.reshape(rows, -1)[:, group]
    mq = mean_q.reshape(rows, -1)[:, group]
    mx = mean_x.reshape(rows, -1)[:, group]
    t0 = np.subtract(q, mq, dtype=np.float32)
    t1 = np.multiply(s, t0, dtype=np.float32)
    t2 = np.add(t1, mx, dtype=np.float32)
    u = t2.view(np.uint32).astype(np.uint64)
    return (((u + 0x7FFF + ((u >> 16) & 1)) & 0xFFFFFFFF) >> 16).astype(np.uint16)


def main():
    t, meta = read_safetensors(sys.argv[1])
    expected = reconstruct(t["codes"], t["scale"], t["mean_q"], t["mean_x"])
    failed = False
    for name in ("host_bits", "kernel_bits"):
        got = t[name].reshape(expected.shape)
        wrong = np.flatnonzero(got != expected)
        if wrong.size:
            i = wrong[0]
            print(f"{name}: {wrong.size} patterns differ, first at {i}: {got.flat[i]:#06x} != {expected.flat[i]:#06x}")
            failed = True
    digest = hashlib.sha256(expected.astype("<u2").tobytes()).hexdigest()
    if digest != meta["digest"]:
        print(f"digest {meta['digest']} != hashlib {digest}")
        failed = True
    sys.exit(1 if failed else 0)


main()
