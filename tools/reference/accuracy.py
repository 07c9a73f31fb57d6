#!/usr/bin/env python3
"""The word-error lane (scripts/accuracy): fixed sentences spoken by two espeak-ng voices and two Piper
voices (rhasspy/piper-voices from the model hub), each clean and with white noise at 20 dB signal to noise,
recognised by Tamsel through the streaming road and whole-clip, scored with jiwer after the normalisation
below; prints a table of word error rate, real-time factor and time to the final text.

The model: REPOSITORY from the model cache or fetched by name with the standard client. When the hub
refuses it, the lane prints the hub's answer and the repository and runs on the random-weight reference
checkpoint of the same shapes (tools/reference/checkpoint.py): the table's word error rates then say
nothing of recognition (shown as meaningless), but every step of the lane runs.

usage: accuracy.py WORK --repository ID --engine-check PROGRAM --pack-tool PROGRAM
"""
import argparse
import json
import os
import re
import subprocess
import sys
import wave

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import published_configs  # noqa: E402

SENTENCES = [
    "Please send the quarterly report to the finance team before Friday.",
    "The train to Edinburgh leaves from platform 4 at 7 in the morning.",
    "Can you remind me to call the dentist tomorrow afternoon?",
    "Our new office is on the third floor, next to the library.",
    "She ordered 2 coffees and a slice of lemon cake.",
    "Turn left at the next junction and keep going for 300 metres.",
    "The meeting has been moved to Wednesday because of the holiday.",
    "I would like to book a table for 6 people at 8 tonight.",
]
ESPEAK_VOICES = ["en-us", "en-gb"]
PIPER_VOICES = {  # name: path in rhasspy/piper-voices
    "en_US-ljspeech-medium": "en/en_US/ljspeech/medium/en_US-ljspeech-medium.onnx",
    "en_GB-cori-high": "en/en_GB/cori/high/en_GB-cori-high.onnx",
}
SNR_DB = 20.0
ONES = ["zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine", "ten", "eleven", "twelve",
        "thirteen", "fourteen", "fifteen", "sixteen", "seventeen", "eighteen", "nineteen"]
TENS = ["", "", "twenty", "thirty", "forty", "fifty", "sixty", "seventy", "eighty", "ninety"]


def number_words(n):
    if n < 20:
        return ONES[n]
    if n < 100:
        return TENS[n // 10] + ("" if n % 10 == 0 else " " + ONES[n % 10])
    if n < 1000:
        return ONES[n // 100] + " hundred" + ("" if n % 100 == 0 else " " + number_words(n % 100))
    if n < 1000000:
        return number_words(n // 1000) + " thousand" + ("" if n % 1000 == 0 else " " + number_words(n % 1000))
    return " ".join(ONES[int(d)] for d in str(n))


def normalise(text):
    """The written normalisation: lower case; whole numbers (with thousands commas) as English words;
    every character that is not a letter, digit, apostrophe or space becomes a space; apostrophes
    dropped; white space collapsed."""
    text = text.lower()
    text = re.sub(r"\d{1,3}(?:,\d{3})+|\d+", lambda m: " " + number_words(int(m.group(0).replace(",", ""))) + " ", text)
    text = re.sub(r"[^\w' ]+", " ", text).replace("'", "")
    return " ".join(text.split())


def to_16k(source, target):
    subprocess.run(["sox", "-G", "-D", source, "-r", "16000", "-b", "16", "-c", "1", target], check=True)


def read(path):
    with wave.open(path) as w:
        return np.frombuffer(w.readframes(w.getnframes()), "<i2").astype(np.float64) / 32768.0


def write(path, samples):
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(16000)
        w.writeframes(np.clip(np.round(samples * 32767), -32768, 32767).astype("<i2").tobytes())


def with_noise(samples, seed):
    """White Gaussian noise at SNR_DB below the clip's mean power, seeded per clip."""
    power = np.mean(samples ** 2)
    noise = np.random.default_rng(seed).normal(0.0, np.sqrt(power / 10 ** (SNR_DB / 10)), samples.shape)
    return samples + noise


def clips(work, count):
    """(voice, noisy, sentence index, path) of the first `count` sentences' clips, made into WORK/clips."""
    from huggingface_hub import hf_hub_download
    from piper import PiperVoice

    folder = os.path.join(work, "clips")
    os.makedirs(folder, exist_ok=True)
    made = []
    voices = {v: None for v in ESPEAK_VOICES}
    for name, path in PIPER_VOICES.items():
        hf_hub_download("rhasspy/piper-voices", path + ".json")
        voices[name] = PiperVoice.load(hf_hub_download("rhasspy/piper-voices", path))
    for vi, (voice, piper) in enumerate(voices.items()):
        for si, sentence in enumerate(SENTENCES[:count]):
            raw, clean = os.path.join(folder, f"{voice}-{si}.raw.wav"), os.path.join(folder, f"{voice}-{si}.wav")
            if piper is None:
                subprocess.run(["espeak-ng", "-v", voice, "-w", raw, sentence], check=True)
            else:
                with wave.open(raw, "wb") as w:
                    piper.synthesize_wav(sentence, w)
            to_16k(raw, clean)
            os.remove(raw)
            noisy = os.path.join(folder, f"{voice}-{si}.noise.wav")
            write(noisy, with_noise(read(clean), seed=1000 * vi + si))
            made += [(voice, False, si, clean), (voice, True, si, noisy)]
    return made


def model(work, repository):
    """(checkpoint folder, meaningful): the named repository, else the reference checkpoint."""
    from huggingface_hub import HfApi, snapshot_download
    try:
        return snapshot_download(repository), True
    except Exception as refusal:
        # snapshot_download hides the hub's answer behind "not in the local cache": ask for it directly.
        answer = f"{type(refusal).__name__}: {refusal}"
        try:
            HfApi().model_info(repository)
        except Exception as hub:  # the hub's answer, whatever its kind
            answer = f"{type(hub).__name__}: {hub}"
        print(f"accuracy: the model hub refused {repository}: {' '.join(answer.split())}", flush=True)
    size = "1.7B" if "1.7B" in repository else "0.6B"
    home = os.path.join(work, "reference-hf")
    subprocess.run([sys.executable, os.path.join(HERE, "checkpoint.py"), home, "--config", size], check=True)
    repo = os.path.join(home, "hub", "models--" + published_configs.REPOSITORIES[size].replace("/", "--"))
    with open(os.path.join(repo, "refs", "main")) as f:
        snapshot = os.path.join(repo, "snapshots", f.read().strip())
    print(f"accuracy: running on the random-weight reference checkpoint {snapshot} instead (word error rates "
          "meaningless)", flush=True)
    return snapshot, False


def lines(command):
    done = subprocess.run(command, check=True, capture_output=True, text=True)
    return [json.loads(line) for line in done.stdout.splitlines() if line.startswith("{")]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("work")
    parser.add_argument("--repository", default="Qwen/Qwen3-ASR-0.6B")
    parser.add_argument("--engine-check", required=True)
    parser.add_argument("--pack-tool", required=True)
    args = parser.parse_args()
    import jiwer

    work = os.path.abspath(args.work)
    os.makedirs(work, exist_ok=True)
    checkpoint, meaningful = model(work, args.repository)
    pack = os.path.join(work, "pack")
    if not os.path.isdir(pack):
        subprocess.run([args.pack_tool, "convert", checkpoint, pack], check=True)
    # Random weights rarely stop before the decoding limit, so the reference checkpoint's run takes two
    # sentences: enough to run every road, voice and noise.
    made = clips(work, len(SENTENCES) if meaningful else 2)
    paths = [path for _, _, _, path in made]
    results = {}
    for road, command in {
        "whole-clip": [args.engine_check, "vortel", "probe", "transcribe", "--pack", pack],
        "streaming": [args.engine_check, "stream", "--pack", pack],
    }.items():
        wavs = [a for path in paths for a in ("--wav", path)]
        for line in lines(command + wavs):
            results[(road, line["wav"])] = line
    rows = []
    for road in ("streaming", "whole-clip"):
        for voice in list(ESPEAK_VOICES) + list(PIPER_VOICES):
            for noisy in (False, True):
                chosen = [(si, path) for v, n, si, path in made if v == voice and n == noisy]
                refs, hyps, audio, seconds, final = [], [], 0.0, 0.0, []
                for si, path in chosen:
                    r = results.get((road, path))
                    if r is None:
                        continue
                    refs.append(normalise(SENTENCES[si]))
                    hyps.append(normalise(r.get("text", "")) or "<empty>")
                    audio += len(read(path)) / 16000.0
                    # The streaming line's own work seconds; whole-clip: the recogniser's work, all of it
                    # after the audio's end.
                    work = (float(r["seconds"]) if road == "streaming" else
                            sum(float(r.get(k, 0.0)) for k in ("encoderSeconds", "prefillSeconds", "decodeSeconds")))
                    seconds += work
                    final.append(float(r["final_seconds"]) if road == "streaming" else work)
                if not refs:
                    continue
                rows.append((road, voice, "20 dB" if noisy else "clean", jiwer.wer(refs, hyps), seconds / audio,
                             sum(final) / len(final), len(refs)))
    note = "" if meaningful else " (meaningless: random weights)"
    print(f"\nmodel: {checkpoint}{note}")
    print(f"{'road':<11} {'voice':<22} {'noise':<6} {'WER':>8} {'RTF':>6} {'final s':>8} clips")
    for road, voice, noise, wer, rtf, final, count in rows:
        shown = f"{wer:8.3f}" if meaningful else f"{'(' + format(wer, '.2f') + ')':>8}"
        print(f"{road:<11} {voice:<22} {noise:<6} {shown} {rtf:6.2f} {final:8.2f} {count}")
    if not meaningful:
        print("WER in parentheses: random weights, meaningless; the table shows that the lane runs.")


if __name__ == "__main__":
    main()
