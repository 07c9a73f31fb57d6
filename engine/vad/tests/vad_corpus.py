#!/usr/bin/python3
"""Voice-activity corpus, scorer measurement and the logistic fit of the default frame scorer.

  vad_corpus.py corpus OUT [--small]   write a labelled corpus into OUT (the tests read it)
  vad_corpus.py measure PROBE [DIR]    figures per condition for both candidate scorers
  vad_corpus.py fit PROBE [DIR]        fit the logistic and print the C++ coefficient block
(DIR keeps the full corpus between runs: written when it holds none, read when it does.)

Clips: espeak-ng sentences in several voices and speeds, scaled to a speaking level and padded
with silence: a quiet microphone's self-noise (-80 dBFS white) in "clean", exact zeros in
"clean, zeros" (a synthetic case: digital silence tells the scorer nothing of the noise floor, so
speech that starts with a weak consonant right after it is found a few frames late); the same mixed with white, pink and brown noise at 20, 10 and 5 dB SNR (speech power
over its labelled frames against the noise power); noise-only, silence-only and 50/60 Hz hum clips.
Labels come from the clean rendering: a 256-sample frame is speech when its level is within 40 dB of
the clip's loudest frame, with gaps of up to 6 frames (96 ms: stop closures, short word joins)
filled. PROBE is the vad_probe program of the build (feature values and both scores per frame).
The fit uses the "fit" clips; every figure is measured on the held-out "check" clips (other sentences,
other noise draws and levels).
"""
import os
import subprocess
import sys
import tempfile

import numpy as np

RATE = 16000
FRAME = 256
FIT_SENTENCES = [
    "The quick brown fox jumps over the lazy dog.",
    "Please schedule the meeting for half past nine tomorrow morning.",
    "She sells sea shells by the sea shore every summer.",
    "Dictation works best when you speak at a steady pace.",
    "Turn left at the second light and park behind the bakery.",
    "Seven hundred and forty two people signed the petition.",
    "How much wood would a woodchuck chuck if it could?",
    "Remind me to call the dentist after lunch on Friday.",
]
CHECK_SENTENCES = [
    "Send the quarterly report to everyone on the finance team.",
    "Thanks for the lovely dinner, we should do this again soon.",
    "The train to the airport leaves from platform six at noon.",
    "Could you check whether the printer on the third floor works?",
]
VOICES = ["en-us", "en-gb", "en-us+f3", "en-gb-scotland+m3"]
SPEEDS = [130, 175, 230]
LEVELS_DB = [-30.0, -20.0, -12.0]  # speech RMS over its labelled frames, dB full scale
SELF_NOISE_DB = -80.0  # the clean clips' silence
NOISES = ["white", "pink", "brown"]
SNRS_DB = [20, 10, 5]


def frame_db(x):
    n = len(x) // FRAME
    ms = np.mean(x[: n * FRAME].reshape(n, FRAME).astype(np.float64) ** 2, axis=1)
    return 10 * np.log10(ms + 1e-10)


def labels_of(clean):
    db = frame_db(clean)
    speech = db >= db.max() - 40.0
    idx = np.flatnonzero(speech)
    for a, b in zip(idx[:-1], idx[1:]):
        if 1 < b - a <= 7:
            speech[a:b] = True
    return speech.astype(np.uint8)


def speak(text, voice, speed):
    wav = subprocess.run(["espeak-ng", "-v", voice, "-s", str(speed), "--stdout", text],
                         check=True, capture_output=True).stdout
    raw = subprocess.run(["sox", "-t", "wav", "-", "-r", str(RATE), "-e", "floating-point", "-b", "32",
                          "-t", "raw", "-"], input=wav, check=True, capture_output=True).stdout
    return np.frombuffer(raw, dtype=np.float32).astype(np.float64)


def noise(kind, n, rng):
    white = rng.standard_normal(n)
    if kind == "white":
        return white
    spectrum = np.fft.rfft(white)
    f = np.fft.rfftfreq(n, 1.0 / RATE)
    f[0] = f[1]
    shape = 1.0 / np.sqrt(f) if kind == "pink" else 1.0 / f
    shape[f < 20.0] = 0.0  # no sub-audio drift
    x = np.fft.irfft(spectrum * shape, n)
    return x / np.sqrt(np.mean(x ** 2))


def hum(n, hz, harmonics):
    t = np.arange(n) / RATE
    return sum(np.sin(2 * np.pi * hz * k * t) / k for k in range(1, harmonics + 1))


def scaled(x, rms_db):
    return x * (10 ** (rms_db / 20) / np.sqrt(np.mean(x ** 2) + 1e-20))


def make_clips(small):
    """Yields (name, kind, condition, samples float32, labels uint8)."""
    rng = np.random.default_rng(29)
    sentences = CHECK_SENTENCES[:2] if small else FIT_SENTENCES + CHECK_SENTENCES
    voices = VOICES[:2] if small else VOICES
    speeds = [175] if small else SPEEDS
    snrs = [10] if small else SNRS_DB
    k = 0
    for s, text in enumerate(sentences):
        split = "check" if text in CHECK_SENTENCES else "fit"
        for voice in voices:
            for speed in speeds:
                k += 1
                speech = speak(text, voice, speed)
                lead, tail = int(RATE * (0.4 + 0.3 * (k % 3))), int(RATE * (0.5 + 0.2 * (k % 2)))
                clean = np.concatenate([np.zeros(lead), speech, np.zeros(tail)])
                clean = clean[: len(clean) // FRAME * FRAME]
                lab = labels_of(clean)
                active = np.repeat(lab.astype(bool), FRAME)
                level = LEVELS_DB[k % len(LEVELS_DB)]
                clean *= 10 ** (level / 20) / np.sqrt(np.mean(clean[active] ** 2))
                base = f"{split}-s{s}-{voice.replace('+', '_')}-{speed}"
                if not small:
                    yield base + "-zeros", split, "clean, zeros", clean, lab
                p_speech = np.mean(clean[active] ** 2)
                # A quiet microphone's own noise: what silence looks like to the capture path.
                clean = clean + scaled(rng.standard_normal(len(clean)), SELF_NOISE_DB)
                yield base + "-clean", split, "clean", clean, lab
                for kind in NOISES:
                    n = noise(kind, len(clean), rng)
                    for snr in snrs:
                        mixed = clean + n * np.sqrt(p_speech / 10 ** (snr / 10))
                        yield f"{base}-{kind}{snr}", split, f"{kind} {snr} dB", mixed, lab
    n = 3 * RATE // FRAME * FRAME
    zero = np.zeros(n // FRAME, dtype=np.uint8)
    # Clips without speech, in their own fit and check sets (other levels, other noise draws).
    sets = {"check": ([-35.0], [(50, 1, -20.0), (50, 5, -20.0)], -35.0)} if small else {
        "fit": ([-50.0, -30.0], [(50, 3, -25.0), (60, 1, -30.0), (50, 5, -45.0)], -40.0),
        "check": ([-55.0, -35.0, -20.0], [(50, 1, -20.0), (50, 5, -20.0), (60, 5, -35.0), (50, 5, -50.0)], -45.0)}
    for split, (levels, hums, padded_level) in sets.items():
        for kind in NOISES:
            for level in levels:
                yield (f"{split}-noise-{kind}{int(-level)}", split, "noise only", scaled(noise(kind, n, rng), level),
                       zero)
            # After digital silence, as clip analysis pads every take.
            pad = np.zeros(4864)
            padded = np.concatenate([pad, scaled(noise(kind, n - 2 * len(pad), rng), padded_level), pad])
            yield f"{split}-silence-then-{kind}", split, "noise only", padded, zero
        yield f"{split}-silence-zero", split, "silence", np.zeros(n), zero
        if not small:
            dither = scaled(rng.standard_normal(n), -90.0 if split == "check" else -80.0)
            yield f"{split}-silence-dither", split, "silence", dither, zero
        for hz, harmonics, level in hums:
            yield f"{split}-hum-{hz}x{harmonics}-{int(-level)}", split, "hum", scaled(hum(n, hz, harmonics), level), zero


def write_corpus(out, small):
    os.makedirs(out, exist_ok=True)
    with open(os.path.join(out, "corpus.tsv"), "w") as index:
        for name, split, condition, samples, lab in make_clips(small):
            samples.astype(np.float32).tofile(os.path.join(out, name + ".f32"))
            lab.tofile(os.path.join(out, name + ".lab"))
            index.write(f"{name}\t{split}\t{condition}\n")


def probe(program, out):
    """{name: (split, condition, features [F, 8], own [F], speex [F], labels [F])} for a corpus in out."""
    rows = [line.rstrip("\n").split("\t") for line in open(os.path.join(out, "corpus.tsv"))]
    text = subprocess.run([program] + [os.path.join(out, r[0] + ".f32") for r in rows],
                          check=True, capture_output=True, text=True).stdout
    blocks, current = {}, None
    for line in text.splitlines():
        if line.startswith("# "):
            current = os.path.basename(line[2:])[:-4]
            blocks[current] = []
        else:
            blocks[current].append([float(v) for v in line.split()])
    result = {}
    for name, split, condition in rows:
        values = np.array(blocks[name])
        lab = np.fromfile(os.path.join(out, name + ".lab"), dtype=np.uint8)[: len(values)]
        result[name] = (split, condition, values[:, :8], values[:, 8], values[:, 9], lab)
    return result


def tracker(scores, threshold=0.5):
    """(confirmation frame or None, first voiced frame of the confirming window, last voiced frame)."""
    voiced = scores >= threshold
    for f in range(len(voiced)):
        window = voiced[max(0, f - 11): f + 1]
        if window.sum() >= 5:
            first = max(0, f - 11) + int(np.argmax(window))
            return f, first, int(np.flatnonzero(voiced)[-1])
    return None, None, None


def figures(clips, which):
    """Prints one line per condition for the scorer `which` (4: own, 5: speex) on the check split."""
    conditions = {}
    for name, (split, condition, _, own, speex, lab) in clips.items():
        if split == "check":
            conditions.setdefault(condition, []).append((own if which == 4 else speex, lab))
    print(f"{'condition':14} {'clips':>5} {'frame acc':>9} {'onset err':>9} {'offset err':>10} "
          f"{'confirm s':>9} {'late max s':>10} {'confirmed':>9}")
    for condition in sorted(conditions, key=lambda c: (c != "clean", c)):
        cases = conditions[condition]
        correct = total = confirmed = 0
        onsets, offsets, delays = [], [], []
        for scores, lab in cases:
            correct += int(np.sum((scores >= 0.5) == lab.astype(bool)))
            total += len(lab)
            at, first, last = tracker(scores)
            if at is None:
                continue
            confirmed += 1
            if lab.any():
                speech = np.flatnonzero(lab)
                onsets.append(first - speech[0])
                offsets.append(last - speech[-1])
                delays.append((at + 1 - speech[0]) * FRAME / RATE)
        def mean_abs(v):
            return f"{np.mean(np.abs(v)):.2f}" if v else "-"
        print(f"{condition:14} {len(cases):5d} {100.0 * correct / total:8.1f}% {mean_abs(onsets):>9} "
              f"{mean_abs(offsets):>10} {(f'{np.mean(delays):.3f}' if delays else '-'):>9} "
              f"{(f'{np.max(delays):.3f}' if delays else '-'):>10} {confirmed:5d}/{len(cases)}")
    print("frame acc: frames on the right side of 0.5; onset/offset err: mean |frames| between the first voiced\n"
          "frame of the confirming window (last voiced frame) and the first (last) labelled frame; confirm s:\n"
          "mean seconds from the labelled onset to speechConfirmed (negative: confirmed on the noise before the\n"
          "speech began); confirmed: clips that confirmed at all.")


def fit(clips):
    """Logistic regression (Newton steps, L2) on the fit split; negatives of noise-only clips weigh more."""
    xs, ys, ws = [], [], []
    for name, (split, condition, features, _, _, lab) in clips.items():
        if split == "fit":
            xs.append(features)
            ys.append(lab.astype(np.float64))
            ws.append(np.full(len(lab), 4.0 if condition in ("noise only", "hum") else 1.0))
    x, y, w = np.concatenate(xs), np.concatenate(ys), np.concatenate(ws)
    mean, scale = x.mean(axis=0), x.std(axis=0) + 1e-6
    z = np.hstack([np.ones((len(x), 1)), (x - mean) / scale])
    beta = np.zeros(z.shape[1])
    for _ in range(30):
        p = 1.0 / (1.0 + np.exp(-z @ beta))
        gradient = z.T @ (w * (p - y)) + 1e-3 * beta
        hessian = (z * (w * p * (1 - p))[:, None]).T @ z + 1e-3 * np.eye(len(beta))
        beta -= np.linalg.solve(hessian, gradient)
    return beta[0], mean, scale, beta[1:]


def main():
    if len(sys.argv) >= 3 and sys.argv[1] == "corpus":
        write_corpus(sys.argv[2], "--small" in sys.argv)
        return
    if len(sys.argv) not in (3, 4) or sys.argv[1] not in ("measure", "fit"):
        sys.exit(__doc__)
    if len(sys.argv) == 4:
        if not os.path.exists(os.path.join(sys.argv[3], "corpus.tsv")):
            write_corpus(sys.argv[3], small=False)
        clips = probe(sys.argv[2], sys.argv[3])
    else:
        with tempfile.TemporaryDirectory(prefix="tamsel-vad-corpus-") as out:
            write_corpus(out, small=False)
            clips = probe(sys.argv[2], out)
    if sys.argv[1] == "fit":
        bias, mean, scale, weight = fit(clips)
        row = lambda v: ", ".join(f"{x:.6g}f" for x in v)
        print(f"    .bias = {bias:.6g}f,\n    .mean = {{{row(mean)}}},\n    .scale = {{{row(scale)}}},\n"
              f"    .weight = {{{row(weight)}}},")
        return
    print("Default scorer (LogisticFrameScorer), held-out sentences:")
    figures(clips, 4)
    print("\nspeexdsp speech probability (SPEEX_PREPROCESS_GET_PROB), same clips:")
    figures(clips, 5)


if __name__ == "__main__":
    main()
