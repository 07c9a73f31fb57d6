#!/usr/bin/env python3
"""Tamsel beside the recognisers a Linux user would pick instead, on the same clips and the same two cores.

Clips: English sentences spoken by two espeak-ng voices and two Piper voices (rhasspy/piper-voices from the
model hub, piper-tts in the peers' environment), each clean and with white noise mixed in by sox (about
20 dB below the speech). Engines, each pinned with taskset to the same cores (--cpus, two by
default: the machine's last two):
  faster-whisper (PyPI, pinned in a virtual environment of its own under the build folder): int8 on the
    CPU, beam 5 and greedy, the tiny, base and small models converted from the served openai/whisper-*
    with CTranslate2's converter, English forced;
  Tamsel's streaming road (streaming_pulse_bench --wav on the clips): the 0.6B shapes with random
    weights, so speed only, fed in 20 ms blocks as fast as it goes; and its whole-clip road over the same
    towers (the clip encoded and decoded at once after its end, held to 4 tokens a second of audio since
    random weights never end a text).
For each: real-time factor (compute over audio), time to the final text after the end of speech (p50,
p95 over the clips: a whole-clip engine starts at the end; the streaming road's is its finish, or the
backlog it would have built in real time where it is slower than the audio), CPU seconds per audio
second, peak resident memory, and word error (jiwer, clean and noisy) where the weights are real.
Prints the CPU, the cores, the load before and after, and the date, then the table in Markdown.

usage: peers_bench [--cpus LIST] [--models tiny,base,small] [--beams 5,1] [--build DIR] [--keep-clips]
       peers_bench --worker MODEL_DIR BEAM THREADS CLIPS.json   (inside the environment: one engine)
"""
import argparse
import datetime
import json
import os
import re
import resource
import statistics
import subprocess
import sys
import time

from dictation_latency_bench import percentile  # one interpolation for every bench table

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# The peers' environment: faster-whisper and what its converter needs (transformers over Debian's torch,
# which the environment sees through --system-site-packages); CTranslate2 4.5 is the last whose
# converter passes transformers 4.44 its dtype by the old name.
PINS = ["faster-whisper==1.2.1", "ctranslate2==4.5.0", "transformers==4.44.2", "jiwer==4.0.0", "piper-tts==1.8.0"]
SENTENCES = [
    "The quick brown fox jumps over the lazy dog.",
    "Please send the report to the team before the meeting on Friday.",
    "It is going to rain this afternoon, so take an umbrella with you.",
    "Dictation turns speech into text while you talk.",
    "The train to the city leaves at half past seven every morning, and it is usually on time.",
]
VOICES = ["en-us", "en-gb"]
PIPER_VOICES = {  # name: path in rhasspy/piper-voices (the accuracy lane's two)
    "en_US-ljspeech-medium": "en/en_US/ljspeech/medium/en_US-ljspeech-medium.onnx",
    "en_GB-cori-high": "en/en_GB/cori/high/en_GB-cori-high.onnx",
}


def normalise(text):
    return " ".join(re.sub(r"[^a-z0-9' ]+", " ", text.lower()).split())


def worker(model_dir, beam, threads, clips_file):
    """One faster-whisper model in this process: one JSON line per clip."""
    import jiwer
    from faster_whisper import WhisperModel

    clips = json.load(open(clips_file))
    model = WhisperModel(model_dir, device="cpu", compute_type="int8", cpu_threads=int(threads))
    model.transcribe(clips[0]["path"], language="en", beam_size=int(beam))  # warm-up, not counted

    def cpu():
        u = resource.getrusage(resource.RUSAGE_SELF)
        return u.ru_utime + u.ru_stime

    for clip in clips:
        c0, t0 = cpu(), time.monotonic()
        segments, _ = model.transcribe(clip["path"], language="en", beam_size=int(beam))
        text = "".join(segment.text for segment in segments)
        wall = time.monotonic() - t0
        words = jiwer.process_words(normalise(clip["text"]), normalise(text) or "-")
        errors = words.substitutions + words.deletions + words.insertions
        print(json.dumps({"path": clip["path"], "text": text, "wall": wall, "cpu": cpu() - c0, "errors": errors,
                          "words": len(normalise(clip["text"]).split())}), flush=True)
    print(json.dumps({"peak": resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024}), flush=True)


def speak(jobs_file):
    """Inside the environment: the Piper voices' clips, [[voice path, sentence, out.wav], ...]."""
    import wave

    from huggingface_hub import hf_hub_download
    from piper import PiperVoice

    loaded = {}
    for path, sentence, out in json.load(open(jobs_file)):
        if path not in loaded:
            hf_hub_download("rhasspy/piper-voices", path + ".json")
            loaded[path] = PiperVoice.load(hf_hub_download("rhasspy/piper-voices", path))
        with wave.open(out, "wb") as w:
            loaded[path].synthesize_wav(sentence, w)


def make_clips(folder, venv):
    os.makedirs(folder, exist_ok=True)
    spoken = lambda i, voice: os.path.join(folder, f"s{i}-{voice}-spoken.wav")
    jobs = [[path, sentence, spoken(i, voice)] for voice, path in PIPER_VOICES.items()
            for i, sentence in enumerate(SENTENCES)]
    json.dump(jobs, open(os.path.join(folder, "piper.json"), "w"))
    subprocess.run([os.path.join(venv, "bin", "python"), os.path.abspath(__file__), "--speak",
                    os.path.join(folder, "piper.json")], check=True)
    clips = []
    for i, sentence in enumerate(SENTENCES):
        for voice in VOICES + list(PIPER_VOICES):
            clean = os.path.join(folder, f"s{i}-{voice}-clean.wav")
            noise = os.path.join(folder, f"s{i}-{voice}-noise.wav")
            noisy = os.path.join(folder, f"s{i}-{voice}-noisy.wav")
            if voice in VOICES:
                subprocess.run(["espeak-ng", "-v", voice, "-w", spoken(i, voice), sentence], check=True)
            subprocess.run(["sox", "-D", spoken(i, voice), "-r", "16000", "-b", "16", "-c", "1", clean], check=True)
            length = subprocess.run(["soxi", "-D", clean], check=True, capture_output=True, text=True).stdout.strip()
            subprocess.run(["sox", "-n", "-r", "16000", "-b", "16", "-c", "1", noise, "synth", length, "whitenoise",
                            "vol", "0.03"], check=True)
            subprocess.run(["sox", "-m", clean, noise, noisy], check=True)
            for path, kind in ((clean, "clean"), (noisy, "noisy")):
                seconds = float(subprocess.run(["soxi", "-D", path], check=True, capture_output=True,
                                               text=True).stdout)
                clips.append({"path": path, "text": sentence, "kind": kind, "seconds": seconds})
    return clips


def environment(build):
    venv = os.path.join(build, "peers-venv")
    python = os.path.join(venv, "bin", "python")
    stamp = os.path.join(venv, "pins.txt")
    if not os.path.exists(stamp) or open(stamp).read().split() != PINS:
        if not os.path.exists(python):
            subprocess.run(["/usr/bin/python3", "-m", "venv", "--system-site-packages", venv], check=True)
        subprocess.run([python, "-m", "pip", "install", "-q", *PINS], check=True)
        open(stamp, "w").write("\n".join(PINS) + "\n")
    return venv


def converted(venv, build, name):
    out = os.path.join(build, "peers", f"whisper-{name}-ct2")
    if not os.path.exists(os.path.join(out, "model.bin")):
        subprocess.run([os.path.join(venv, "bin", "ct2-transformers-converter"), "--model", f"openai/whisper-{name}",
                        "--output_dir", out, "--copy_files", "tokenizer.json", "preprocessor_config.json"],
                       check=True)
    return out


def pinned(cpus, command):
    return ["taskset", "-c", cpus, *command]


def row(name, clips, results, peak, weights_real):
    """One table row from per-clip results {path: (wall, final_after_end, cpu, (word errors, words))}."""
    audio = sum(c["seconds"] for c in clips)
    walls = sum(results[c["path"]][0] for c in clips)
    finals = [results[c["path"]][1] for c in clips]
    cpu = sum(results[c["path"]][2] for c in clips)
    wer = {}
    if weights_real:  # the corpus's word error (jiwer's counts per clip, summed)
        for kind in ("clean", "noisy"):
            chosen = [results[c["path"]][3] for c in clips if c["kind"] == kind]
            wer[kind] = 100 * sum(e for e, _ in chosen) / max(1, sum(w for _, w in chosen))
    werText = f"{wer['clean']:.1f} / {wer['noisy']:.1f}" if wer else "n/a (random weights)"
    return (f"| {name} | {walls / audio:.3f} | {percentile(finals, 50):.2f} | {percentile(finals, 95):.2f} | "
            f"{cpu / audio:.3f} | {peak / 2**20:.0f} | {werText} |")


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--worker":
        return worker(*sys.argv[2:6])
    if len(sys.argv) > 1 and sys.argv[1] == "--speak":
        return speak(sys.argv[2])
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.environ.get("TAMSEL_BUILD_DIR", os.path.join(SOURCE, "build")))
    n = os.cpu_count() or 2
    parser.add_argument("--cpus", default=f"{max(n - 2, 0)},{n - 1}" if n >= 2 else "0")
    parser.add_argument("--models", default="tiny,base,small")
    parser.add_argument("--beams", default="5,1")
    args = parser.parse_args()
    threads = len(args.cpus.split(","))
    model_name = next((l.split(":", 1)[1].strip() for l in open("/proc/cpuinfo") if l.startswith("model name")), "?")
    load_before = os.getloadavg()
    print(f"{datetime.datetime.utcnow():%Y-%m-%d %H:%M} UTC; CPU {model_name}, {n} cores; cores used {args.cpus} "
          f"({threads} threads); load before {load_before[0]:.1f}", flush=True)
    venv = environment(args.build)
    clips = make_clips(os.path.join(args.build, "peers", "clips"), venv)
    json.dump(clips, open(os.path.join(args.build, "peers", "clips.json"), "w"))
    print(f"{len(clips)} clips ({len(VOICES)} espeak-ng and {len(PIPER_VOICES)} Piper voices), "
          f"{sum(c['seconds'] for c in clips):.1f} s of audio "
          f"({min(c['seconds'] for c in clips):.1f} to {max(c['seconds'] for c in clips):.1f} s each)", flush=True)
    rows = []
    for name in args.models.split(","):
        model = converted(venv, args.build, name)
        for beam in args.beams.split(","):
            out = subprocess.run(pinned(args.cpus, [os.path.join(venv, "bin", "python"), os.path.abspath(__file__),
                                                    "--worker", model, beam, str(threads),
                                                    os.path.join(args.build, "peers", "clips.json")]),
                                 check=True, capture_output=True, text=True).stdout
            results, peak = {}, 0
            for line in out.splitlines():
                r = json.loads(line)
                if "peak" in r:
                    peak = r["peak"]
                else:
                    results[r["path"]] = (r["wall"], r["wall"], r["cpu"], (r["errors"], r["words"]))
            rows.append(row(f"faster-whisper {name} int8, {'greedy' if beam == '1' else 'beam ' + beam}", clips,
                            results, peak, True))
            print(rows[-1], flush=True)
    bench = os.path.join(args.build, "bench", "streaming_pulse_bench")
    if os.path.exists(bench):
        out = subprocess.run(pinned(args.cpus, [bench, f"--threads={threads}", "--no-torch",
                                                "--wav=" + ",".join(c["path"] for c in clips)]),
                             check=True, capture_output=True, text=True).stdout
        streaming, whole, peak = {}, {}, 0
        for line in out.splitlines():
            m = re.match(r"clip (.*): audio ([\d.]+) s, wall ([\d.]+) s, .* finish ([\d.]+) ms, cpu ([\d.]+) s", line)
            if m:
                audio, wall, finish = float(m.group(2)), float(m.group(3)), float(m.group(4)) / 1000
                streaming[m.group(1)] = (wall, max(finish, wall - audio), float(m.group(5)), (0, 0))
            m = re.match(r"whole (.*): audio [\d.]+ s, wall ([\d.]+) s, .* cpu ([\d.]+) s", line)
            if m:  # all of its work comes after the end of the clip
                whole[m.group(1)] = (float(m.group(2)), float(m.group(2)), float(m.group(3)), (0, 0))
            m = re.match(r"peak resident (\d+) MiB", line)
            if m:
                peak = int(m.group(1)) * 2**20
        for name, results in (("streaming", streaming), ("whole-clip", whole)):
            rows.append(row(f"Tamsel {name} road, 0.6B shapes (random weights, 8-bit decoder)", clips, results, peak,
                            False))
            print(rows[-1], flush=True)
    else:
        print(f"left out Tamsel's streaming road: {bench} is not built (scripts/bench streaming_pulse_bench)")
    print("left out the official Qwen3-ASR code on torch: the random-weight 0.6B reference checkpoint it needs "
          "is not in this tree")
    load_after = os.getloadavg()
    print(f"\nload {load_before[0]:.1f} before, {load_after[0]:.1f} after\n")
    print("| engine | real-time factor | final text after end, p50 (s) | p95 (s) | CPU s per audio s | "
          "peak RSS (MiB) | WER % clean / noisy |")
    print("|---|---|---|---|---|---|---|")
    for r in rows:
        print(r)


if __name__ == "__main__":
    sys.exit(main())
