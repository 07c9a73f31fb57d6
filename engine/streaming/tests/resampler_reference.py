#!/usr/bin/env python3
"""The windowed-sinc resampler to 16 kHz over a whole signal, written from the formula with numpy.

usage: resampler_reference.py IN_RATE INPUT_F32 OUTPUT_F32
Output n sits at p = n * IN_RATE / 16000 input samples for every p below the input length; it is the
weighted mean of the inputs k within 32 of floor(p), weight sinc(cutoff (k - p)) * cutoff times a raised
cosine reaching zero at |k - p| = 33, cutoff = 16000 / IN_RATE.
"""
import sys

import numpy as np


def main():
    rate = int(sys.argv[1])
    x = np.fromfile(sys.argv[2], dtype="<f4").astype(np.float64)
    cutoff = min(16000 / rate, 1.0)
    out = []
    n = 0
    while True:
        p = n * rate / 16000
        if int(p) >= len(x):
            break
        c = int(p)
        k = np.arange(max(0, c - 32), min(len(x) - 1, c + 32) + 1)
        d = k - p
        sinc = cutoff * np.sinc(cutoff * d)
        window = np.where(np.abs(d) / 33 >= 1, 0.0, (np.cos(np.pi * d / 33) + 1) * 0.5)
        w = sinc * window
        out.append(np.sum(w * x[k]) / np.sum(w) if np.sum(w) > 1e-10 else 0.0)
        n += 1
    np.asarray(out, dtype="<f4").tofile(sys.argv[3])


if __name__ == "__main__":
    main()
