"""Reference log-mel spectrogram for the mel front-end tests, written in numpy from the front end's
definition and checked against torch.stft (center, reflect padding, periodic Hann) on the way.

usage: mel_reference.py SAMPLES.f32 OUT_DIR FROM:COUNT... --filters=BANK.f32
(--filters: the front end's bank, [201, 128] float32, taken exact as stored; the bank itself is checked
bit for bit against the official feature extractor's elsewhere)
writes OUT_DIR/whole.f32 (normalised, trailing frame dropped, [128, T]) and per range frames_FROM.f32
(raw log10 values of frames FROM .. FROM+COUNT-1, zero-filled past the end, [COUNT, 128]), each with a .bounds.f64 file beside it: for every value, a bound on the error of the front
end's float32 computation of it (the products in float64 stand for the exact ones).
"""
import sys

import numpy as np
import torch

SR, NFFT, HOP, NMELS = 16000, 400, 160, 128
NFREQS = NFFT // 2 + 1
f32 = np.float32


def tables():
    """The front end's float32 window and DFT tables: float32 arguments, their cos and sin correctly rounded
    to float32 through float64 (numpy's own float32 cos and sin take other SIMD paths on other CPUs)."""
    def rounded(fn, x):
        return fn(x.astype(np.float64)).astype(f32)
    k = np.arange(NFREQS, dtype=f32)[:, None]
    n = np.arange(NFFT, dtype=f32)[None, :]
    theta = ((k * f32(-6.2831855)) / f32(NFFT)) * n
    hann = f32(0.5) * (f32(1) - rounded(np.cos, f32(6.2831855) * np.arange(NFFT, dtype=f32) / f32(NFFT)))
    return hann.astype(f32), rounded(np.cos, theta).astype(np.float64), rounded(np.sin, theta).astype(np.float64)


EPS = 2.0 ** -24  # float32 unit roundoff
FLOOR = 1e-10


def log_mel(windows, bank):
    """(log10 mel [frames, 128], power [frames, 201], bound of each log10 value's float32 error). The bound
    follows the front end's steps: any float32 sum of K products is within K·EPS of its terms' magnitudes
    (in any order, with or without FMA); the tables and window add an ulp each; powers, the filterbank and
    log10 add theirs."""
    hann, cos_m, sin_m = tables()
    w = (windows * hann).astype(np.float64)
    re, im = w @ cos_m.T, w @ sin_m.T
    power = re ** 2 + im ** 2
    mel = power @ bank.astype(np.float64)
    # DFT: 400 roundings of the sum plus the window's and the tables' own ulps, on Σ|w| (|cos|, |sin| ≤ 1).
    e = (NFFT + 4) * EPS * np.abs(w).sum(axis=1, keepdims=True)
    dpower = 2 * (np.abs(re) + np.abs(im)) * e + 2 * e * e + 3 * EPS * power
    # Filterbank product (the weights exact as the front end holds them): 201 roundings on the magnitudes,
    # and the powers' errors.
    dmel = dpower @ bank + NFREQS * EPS * ((power + dpower) @ bank)
    clamped = np.maximum(mel, FLOOR)
    values = np.log10(clamped)
    # log10 of a value within dmel, clamped at the floor, plus log10f's own rounding.
    moved = np.maximum(np.log10(clamped / np.maximum(mel - dmel, FLOOR)), np.log10(np.maximum(mel + dmel, FLOOR) / clamped))
    bound = moved + 2 * EPS * np.abs(values)
    return values, power, bound


def normalised_with_bounds(values, bound):
    """The front end's clip at the top value − 8 and scaling to about [−1, 1], with each value's bound: the
    top comes from values near it, which no far lower value can overtake, and the clip moves no value by
    more than its own error or the top's."""
    top = values.max()
    near = values >= top - 1
    dtop = bound[near].max()
    assert np.all(values[~near] + bound[~near] < top - dtop), "a value far below the top could become it"
    floor = top - 8
    clipped_both = values + bound < floor - dtop  # clipped in both computations: the floor's error only
    dclip = np.where(clipped_both, dtop, np.maximum(bound, dtop))
    normalised = (np.maximum(values, floor) + 4) * 0.25
    return normalised, dclip * 0.25 + EPS * (np.abs(values) + abs(top) + 12)


def main():
    given = [a.split("=", 1)[1] for a in sys.argv[1:] if a.startswith("--filters=")]
    sys.argv = [a for a in sys.argv if not a.startswith("--filters=")]
    samples = np.fromfile(sys.argv[1], dtype="<f4")
    out = sys.argv[2]
    if len(given) != 1:
        sys.exit("mel_reference.py: --filters=BANK.f32 is required")
    bank = np.fromfile(given[0], dtype="<f4").astype(np.float64).reshape(NFREQS, NMELS)

    n = len(samples)
    pad = NFFT // 2
    padded = np.concatenate([samples[[min(n - 1, pad - k) for k in range(pad)]], samples,
                             samples[[max(0, n - 2 - i) for i in range(pad)]]])
    frames = (n + 2 * pad - NFFT) // HOP + 1 - 1
    windows = np.stack([padded[t * HOP:t * HOP + NFFT] for t in range(frames)])
    values, power, value_bounds = log_mel(windows, bank)

    # The DFT tables must agree with an FFT of the same frames.
    spec = torch.stft(torch.from_numpy(samples.astype(np.float64)), NFFT, HOP, window=torch.hann_window(NFFT, dtype=torch.float64),
                      center=True, pad_mode="reflect", return_complex=True)
    fft_power = (spec.abs() ** 2).numpy().T[:frames]
    assert np.allclose(power, fft_power, rtol=1e-4, atol=1e-6 * fft_power.max()), "DFT tables disagree with torch.stft"

    normalised, normalised_bounds = normalised_with_bounds(values, value_bounds)
    normalised.T.astype("<f4").tofile(f"{out}/whole.f32")
    normalised_bounds.T.tofile(f"{out}/whole.bounds.f64")

    for spec in sys.argv[3:]:
        first, count = (int(x) for x in spec.split(":"))
        index = np.arange(count)[:, None] * HOP + first * HOP + np.arange(NFFT)[None, :] - NFFT // 2
        reflected = samples[np.minimum(n - 1, np.abs(index))]
        windows = np.where(index >= n, 0, reflected).astype(f32)
        raw, _, raw_bounds = log_mel(windows, bank)
        raw.astype("<f4").tofile(f"{out}/frames_{first}.f32")
        raw_bounds.tofile(f"{out}/frames_{first}.bounds.f64")


if __name__ == "__main__":
    main()
