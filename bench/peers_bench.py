#!/usr/bin/env python3
"""Tamsel beside the recognisers a Linux user would pick instead, on the same clips and the same two cores.

Clips: English sentences spoken by two espeak-ng voices and two Piper voices (rhasspy/piper-voices from the
model hub, piper-tts in the peers' environment), each clean and with white noise mixed in by sox (about
20 dB below the speech), made from fixed seeds (sox's -R, the voices' runtime seeded), so runs compare. Engines, each pinned with taskset to the same cores (--cpus, two by
default: the machine's last two):
  faster-whisper (PyPI, pinned in a virtual environment of its own under the build folder): int8 on the
    CPU, beam 5 and greedy, the tiny, base and small models converted from the served openai/whisper-*
    with CTranslate2's converter, English forced;
  Tamsel's streaming road (streaming_pulse_bench --wav on the clips): the 0.6B shapes with random
    weights, so speed only, fed in 20 ms blocks as fast as it goes; and its whole-clip road over the same
    towers (the clip encoded and decoded at once after its end, held to 4 tokens a second of audio since
    random weights never end a text);
  the official Qwen3-ASR code (qwen-asr's Qwen3ASRModel.transcribe on torch, the CPU, float32 by default)
    in the reference environment (scripts/reference: qwen-asr and torch pinned), on the 0.6B configuration
    with seeded random weights (tools/reference/checkpoint.py, made once into a cache folder: speed only),
    held to the same tokens a second as Tamsel's whole-clip road.
For each: real-time factor (compute over audio), time to the final text after the end of speech (p50,
p95 over the clips: a whole-clip engine starts at the end; the streaming road's is its finish, or the
backlog it would have built in real time where it is slower than the audio), CPU seconds per audio
second, peak resident memory, and word error (jiwer, clean and noisy) where the weights are real.
Prints the CPU, the cores, the load before and after, and the date, then the table in Markdown.

usage: peers_bench [--cpus LIST] [--models tiny,base,small] [--beams 5,1] [--official float32|bfloat16|none]
                   [--build DIR] [--cache DIR]
       peers_bench --worker MODEL_DIR BEAM THREADS CLIPS.json   (inside the environment: one engine)
       peers_bench --official SNAPSHOT DTYPE THREADS CLIPS.json (inside the reference environment)
--models "" leaves faster-whisper out; --cache holds the reference checkpoint (default ~/.cache/tamsel).
"""
import argparse
import datetime
import hashlib
import json
import math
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
# converter passes transformers 4.44 its dtype by the old name; faster-whisper 1.2.1 opens audio with
# PyAV's metadata_errors, which PyAV 19 no longer takes.
PINS = ["faster-whisper==1.2.1", "ctranslate2==4.5.0", "transformers==4.44.2", "av==16.0.1", "jiwer==4.0.0",
        "piper-tts==1.8.0"]
SENTENCES = [
    "The quick brown fox jumps over the lazy dog.",
    "Please send the report to the team before the meeting on Friday.",
    "It is going to rain this afternoon, so take an umbrella with you.",
    "Dictation turns speech into text while you talk.",
    "The train to the city leaves at half past seven every morning, and it is usually on time.",
]
VOICES = ["en-us", "en-gb"]
# New tokens a second of audio for the whole-clip rows on random weights, which never write the end token
# (streaming_pulse_bench's kWholeTokensPerSecond: about what speech makes).
WHOLE_TOKENS_PER_SECOND = 4.0
REFERENCE = os.path.join(SOURCE, "tools", "reference")
VOICE_SEED = 214  # the Piper voices' generator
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
    for clip in clips:
        c0, t0 = cpu_seconds(), time.monotonic()
        segments, _ = model.transcribe(clip["path"], language="en", beam_size=int(beam))
        text = "".join(segment.text for segment in segments)
        wall = time.monotonic() - t0
        words = jiwer.process_words(normalise(clip["text"]), normalise(text) or "-")
        errors = words.substitutions + words.deletions + words.insertions
        print(json.dumps({"path": clip["path"], "text": text, "wall": wall, "cpu": cpu_seconds() - c0, "errors": errors,
                          "words": len(normalise(clip["text"]).split())}), flush=True)
    print(json.dumps({"peak": resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024}), flush=True)


def cpu_seconds():
    u = resource.getrusage(resource.RUSAGE_SELF)
    return u.ru_utime + u.ru_stime


def official(snapshot, dtype, threads, clips_file):
    """The official code in this process (the reference environment): one JSON line per clip."""
    from importlib.metadata import version

    import torch
    from qwen_asr import Qwen3ASRModel
    from transformers import AutoModel

    sys.path.insert(0, REFERENCE)
    import fixtures  # the official processor over the test vocabulary, with the reference prompt's template

    torch.set_num_threads(int(threads))
    clips = json.load(open(clips_file))
    model = AutoModel.from_pretrained(snapshot, dtype=getattr(torch, dtype)).eval()
    model.generation_config.pad_token_id = model.generation_config.eos_token_id
    asr = Qwen3ASRModel(backend="transformers", model=model, processor=fixtures.official_processor(),
                        max_inference_batch_size=1)
    # transcribe() renders its messages through the processor's template: the reference prompt's layout.
    assert asr._build_text_prompt(context="", force_language=None) == fixtures.prompt_text("", None)
    made = []  # new tokens of each generate call, to show that the cap held them
    generate = model.generate

    def counted(*args, **kwargs):
        out = generate(*args, **kwargs)
        made.append(out.sequences.shape[1] - kwargs["input_ids"].shape[1])
        return out

    model.generate = counted
    print(json.dumps({"versions": f"qwen-asr {version('qwen-asr')}, torch {torch.__version__.split('+')[0]}"}),
          flush=True)
    cap = lambda clip: max(1, math.ceil(WHOLE_TOKENS_PER_SECOND * clip["seconds"]))
    asr.max_new_tokens = cap(clips[0])
    asr.transcribe(clips[0]["path"])  # warm-up, not counted
    for clip in clips:
        asr.max_new_tokens = cap(clip)
        c0, t0 = cpu_seconds(), time.monotonic()
        text = asr.transcribe(clip["path"])[0].text
        wall = time.monotonic() - t0
        print(json.dumps({"path": clip["path"], "text": text, "wall": wall, "cpu": cpu_seconds() - c0,
                          "tokens": made[-1], "cap": asr.max_new_tokens}), flush=True)
    print(json.dumps({"peak": resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024}), flush=True)


def speak(jobs_file):
    """Inside the environment: the Piper voices' clips, [[voice path, sentence, out.wav], ...]."""
    import wave

    import onnxruntime
    from huggingface_hub import hf_hub_download
    from piper import PiperVoice

    loaded = {}
    for path, sentence, out in json.load(open(jobs_file)):
        if path not in loaded:
            # A voice samples its durations and sound from the runtime's generator, which a session
            # seeds when it is made: the same seed and order, the same clips.
            onnxruntime.set_seed(VOICE_SEED)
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
            # -R: sox's generator (its white noise, its dither) from the same seed on every run.
            subprocess.run(["sox", "-R", "-D", spoken(i, voice), "-r", "16000", "-b", "16", "-c", "1", clean],
                           check=True)
            length = subprocess.run(["soxi", "-D", clean], check=True, capture_output=True, text=True).stdout.strip()
            subprocess.run(["sox", "-R", "-n", "-r", "16000", "-b", "16", "-c", "1", noise, "synth", length,
                            "whitenoise", "vol", "0.03"], check=True)
            subprocess.run(["sox", "-R", "-m", clean, noise, noisy], check=True)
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


def reference_checkpoint(cache):
    """The official model at the 0.6B configuration with seeded random weights, in a Hugging Face cache
    layout under CACHE, made once for each version of the scripts that make it: (reference python, snapshot)."""
    python = os.path.join(subprocess.run([os.path.join(SOURCE, "scripts", "reference"), "venv"], check=True,
                                         capture_output=True, text=True).stdout.strip(), "bin", "python")
    digest = hashlib.sha256(b"".join(open(os.path.join(REFERENCE, name), "rb").read()
                                     for name in ("checkpoint.py", "published_configs.py"))).hexdigest()[:12]
    home = os.path.join(cache, f"reference-checkpoint-0.6B-{digest}")
    repo = os.path.join(home, "hub", "models--Qwen--Qwen3-ASR-0.6B")
    if not os.path.exists(os.path.join(home, "complete")):
        started = time.monotonic()
        subprocess.run([python, os.path.join(REFERENCE, "checkpoint.py"), home, "--config", "0.6B"], check=True)
        open(os.path.join(home, "complete"), "w").close()
        print(f"made the reference checkpoint in {time.monotonic() - started:.0f} s: {home}", flush=True)
    revision = open(os.path.join(repo, "refs", "main")).read().strip()
    return python, os.path.join(repo, "snapshots", revision)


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
    if len(sys.argv) > 1 and sys.argv[1] == "--official":
        return official(*sys.argv[2:6])
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.environ.get("TAMSEL_BUILD_DIR", os.path.join(SOURCE, "build")))
    n = os.cpu_count() or 2
    parser.add_argument("--cpus", default=f"{max(n - 2, 0)},{n - 1}" if n >= 2 else "0")
    parser.add_argument("--models", default="tiny,base,small")
    parser.add_argument("--beams", default="5,1")
    parser.add_argument("--official", default="float32", choices=["float32", "bfloat16", "none"])
    parser.add_argument("--cache", default=os.path.join(os.environ.get("XDG_CACHE_HOME", os.path.expanduser("~/.cache")),
                                                        "tamsel"))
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
    for name in filter(None, args.models.split(",")):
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
            capped = f", held to {WHOLE_TOKENS_PER_SECOND:g} tokens a second" if name == "whole-clip" else ""
            rows.append(row(f"Tamsel {name} road, 0.6B shapes (random weights{capped}, 8-bit decoder)", clips,
                            results, peak, False))
            print(rows[-1], flush=True)
    else:
        print(f"left out Tamsel's streaming road: {bench} is not built (scripts/bench streaming_pulse_bench)")
    if args.official != "none":
        python, snapshot = reference_checkpoint(args.cache)
        out = subprocess.run(pinned(args.cpus, [python, os.path.abspath(__file__), "--official", snapshot, args.official,
                                                str(threads), os.path.join(args.build, "peers", "clips.json")]),
                             check=True, capture_output=True, text=True,
                             env=dict(os.environ, OMP_NUM_THREADS=str(threads))).stdout
        results, peak, versions, ended = {}, 0, "?", 0
        for line in out.splitlines():
            r = json.loads(line)
            if "peak" in r:
                peak = r["peak"]
            elif "versions" in r:
                versions = r["versions"]
            else:
                results[r["path"]] = (r["wall"], r["wall"], r["cpu"], (0, 0))
                ended += r["tokens"] < r["cap"]
        if ended:
            print(f"the official code wrote its end token before the cap on {ended} clips")
        rows.append(row(f"official Qwen3-ASR code ({versions} CPU, {args.official}), 0.6B shapes "
                        f"(random weights, held to {WHOLE_TOKENS_PER_SECOND:g} tokens a second)", clips, results, peak, False))
        print(rows[-1], flush=True)
    load_after = os.getloadavg()
    print(f"\nload {load_before[0]:.1f} before, {load_after[0]:.1f} after\n")
    held = f"{WHOLE_TOKENS_PER_SECOND:g} tokens a second"
    print("| engine | real-time factor | final text after end, p50 (s) | p95 (s) | CPU s per audio s | "
          "peak RSS (MiB) | WER % clean / noisy |")
    print("|---|---|---|---|---|---|---|")
    for r in rows:
        print(r)
    print(f"\nRandom weights: speed only. They never write the end token, so the whole-clip rows are held to {held} "
          "of audio (rounded up), about what speech makes.")


if __name__ == "__main__":
    sys.exit(main())
