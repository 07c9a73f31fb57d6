"""Reference log-mel spectrogram for the mel front-end tests, written in numpy from the front end's
definition and checked against torch.stft (center, reflect padding, periodic Hann) on the way.

usage: mel_reference.py SAMPLES.f32 OUT_DIR FROM:COUNT...
writes OUT_DIR/filters.f64 [201, 128] (float64) with filter_bounds.f64 (the float32 error bound of each weight), whole.f32 (normalised, trailing frame dropped, [128, T]) and per
range frames_FROM.f32 (raw log10 values of frames FROM .. FROM+COUNT-1, zero-filled past the end,
[COUNT, 128]).
"""
import sys

import numpy as np
import torch

SR, NFFT, HOP, NMELS = 16000, 400, 160, 128
NFREQS = NFFT // 2 + 1
f32 = np.float32


def filters():
    """The filterbank in float64, which stands for the exact one, and for each weight a bound on the error of
    the front end's float32 computation of it (band edges through powf, then two differences and a ratio)."""
    eps = 2.0 ** -24  # float32 unit roundoff
    mel_max = 2595 * np.log10(1 + (SR / 2) / 700)
    i = np.arange(NMELS + 2, dtype=np.float64)
    t = (mel_max * i / (NMELS + 1)) / 2595
    p = np.power(10.0, t)
    hz = 700 * (p - 1)
    # float32 edge error, relative: t carries ~7 roundings (log10f, four products and quotients), powf adds
    # 2 and multiplies t's error by ln(10)·t, p − 1 magnifies it by p / (p − 1), two more roundings follow;
    # doubled for margin.
    with np.errstate(divide="ignore", invalid="ignore"):
        rel = np.where(i > 0, 2 * ((p / (p - 1)) * (2 + np.log(10) * t * 7) + 2) * eps, 0)
    edge_error = np.abs(hz) * rel
    f = SR * np.arange(NFREQS, dtype=np.float64) / NFFT  # exact in float32 as well (multiples of 40)
    bank = np.zeros((NFREQS, NMELS))
    bound = np.zeros((NFREQS, NMELS))
    for m in range(NMELS):
        lo, c, hi = hz[m], hz[m + 1], hz[m + 2]
        dlo, dc, dhi = edge_error[m], edge_error[m + 1], edge_error[m + 2]
        enorm = 2 / (hi - lo)
        width = (dhi + dlo) / (hi - lo)
        rising = (lo <= f) & (f <= c) & (lo < c)
        falling = ~rising & (c < f) & (f <= hi) & (c < hi)
        # Near an edge both formulas of a weight meet, so a branch taken the other way stays within the bound.
        share = (f[rising] - lo) / (c - lo)
        bank[rising, m] = enorm * share
        bound[rising, m] = enorm * (dlo / (c - lo) + share * ((dc + dlo) / (c - lo) + width + 6 * eps))
        share = (hi - f[falling]) / (hi - c)
        bank[falling, m] = enorm * share
        bound[falling, m] = enorm * (dhi / (hi - c) + share * ((dhi + dc) / (hi - c) + width + 6 * eps))
    return bank, bound


def tables():
    k = np.arange(NFREQS, dtype=f32)[:, None]
    n = np.arange(NFFT, dtype=f32)[None, :]
    theta = ((k * f32(-6.2831855)) / f32(NFFT)) * n
    hann = f32(0.5) * (f32(1) - np.cos(f32(6.2831855) * np.arange(NFFT, dtype=f32) / f32(NFFT)))
    return hann.astype(f32), np.cos(theta).astype(np.float64), np.sin(theta).astype(np.float64)


def log_mel(windows, bank):
    hann, cos_m, sin_m = tables()
    w = (windows * hann).astype(np.float64)
    power = (w @ cos_m.T) ** 2 + (w @ sin_m.T) ** 2
    mel = power @ bank.astype(np.float64)
    return np.log10(np.maximum(mel, 1e-10)), power


def main():
    samples = np.fromfile(sys.argv[1], dtype="<f4")
    out = sys.argv[2]
    bank, bound = filters()
    bank.tofile(f"{out}/filters.f64")
    bound.tofile(f"{out}/filter_bounds.f64")

    n = len(samples)
    pad = NFFT // 2
    padded = np.concatenate([samples[[min(n - 1, pad - k) for k in range(pad)]], samples,
                             samples[[max(0, n - 2 - i) for i in range(pad)]]])
    frames = (n + 2 * pad - NFFT) // HOP + 1 - 1
    windows = np.stack([padded[t * HOP:t * HOP + NFFT] for t in range(frames)])
    values, power = log_mel(windows, bank)

    # The DFT tables must agree with an FFT of the same frames.
    spec = torch.stft(torch.from_numpy(samples.astype(np.float64)), NFFT, HOP, window=torch.hann_window(NFFT, dtype=torch.float64),
                      center=True, pad_mode="reflect", return_complex=True)
    fft_power = (spec.abs() ** 2).numpy().T[:frames]
    assert np.allclose(power, fft_power, rtol=1e-4, atol=1e-6 * fft_power.max()), "DFT tables disagree with torch.stft"

    top = values.max()
    normalised = (np.maximum(values, top - 8) + 4) * 0.25
    normalised.T.astype("<f4").tofile(f"{out}/whole.f32")

    for spec in sys.argv[3:]:
        first, count = (int(x) for x in spec.split(":"))
        index = np.arange(count)[:, None] * HOP + first * HOP + np.arange(NFFT)[None, :] - NFFT // 2
        reflected = samples[np.minimum(n - 1, np.abs(index))]
        windows = np.where(index >= n, 0, reflected).astype(f32)
        raw, _ = log_mel(windows, bank)
        raw.astype("<f4").tofile(f"{out}/frames_{first}.f32")


if __name__ == "__main__":
    main()
