#!/usr/bin/env python3
"""Independent checks of the capture engine's 16 kHz output (numpy).

  capture_reference.py sine FILE HERTZ SKIP
      Fits one sine of HERTZ (least squares: sine, cosine, offset) to the float32 samples of FILE
      at 16 kHz, leaving out the first SKIP samples; prints the residual power relative to the
      signal in dB. A gap, a duplicate or a shift anywhere in the stream is a phase jump, which
      leaves a large residual.
  capture_reference.py bands OURS REFERENCE
      Prints, per octave band below 7 kHz, the level difference in dB between two float32 streams
      of white noise at 16 kHz (ours minus the reference).
"""
import sys

import numpy as np


def sine(path, hertz, skip):
    x = np.fromfile(path, dtype=np.float32).astype(np.float64)
    t = np.arange(len(x)) / 16000.0
    keep = slice(int(skip), None)
    design = np.stack([np.sin(2 * np.pi * hertz * t), np.cos(2 * np.pi * hertz * t), np.ones_like(t)], axis=1)[keep]
    coefficients, *_ = np.linalg.lstsq(design, x[keep], rcond=None)
    residual = x[keep] - design @ coefficients
    print(f"{10 * np.log10(np.mean(residual ** 2) / np.mean(x[keep] ** 2)):.2f}")


def band_levels(x):
    spectrum = np.abs(np.fft.rfft(x * np.hanning(len(x)))) ** 2
    freqs = np.fft.rfftfreq(len(x), 1 / 16000.0)
    edges = [62.5, 125, 250, 500, 1000, 2000, 4000, 7000]
    return [10 * np.log10(spectrum[(freqs >= lo) & (freqs < hi)].mean()) for lo, hi in zip(edges, edges[1:])]


def bands(ours, reference):
    a = np.fromfile(ours, dtype=np.float32).astype(np.float64)
    b = np.fromfile(reference, dtype=np.float32).astype(np.float64)
    n = min(len(a), len(b))
    print(" ".join(f"{x - y:.3f}" for x, y in zip(band_levels(a[:n]), band_levels(b[:n]))))


if __name__ == "__main__":
    if sys.argv[1] == "sine":
        sine(sys.argv[2], float(sys.argv[3]), sys.argv[4])
    else:
        bands(sys.argv[2], sys.argv[3])
