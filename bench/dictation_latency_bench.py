#!/usr/bin/env python3
"""Dictation latency as a user feels it, end to end on the simulated desktop: the desktop, Tamsel (the
default pack unless --pack) and TamselInput run as in scripts/dictate, a spoken WAV plays through the
file-backed capture device, and tamsel-simdesk-drive holds the dictation key again and again. From the
field's history (the desktop's own notices, CLOCK_MONOTONIC):
  first text  key down -> the first marked text that is more than placeholders and spaces
  commit      key up -> the committed text
and from Tamsel's log the stages after the release (end -> drain -> final text -> terminal operation).
Each figure as p50 and p95 over --runs dictations, once on an idle machine and once beside a competing
load the benchmark starts and stops itself (stress-ng --cpu on half the CPUs it may use).

usage: dictation_latency_bench [--runs N] [--hold S] [--pause S] [--threads N] [--cpus LIST]
                               [--loads idle,loaded] [--wav FILE] [--pack DIR] [--setting KEY=VALUE] [--keep]
  --pause S     the quiet time between a commit and the next key-down (default 1)
  --cpus LIST   runs everything (the programs and the load) under taskset -c LIST
  --threads N   TAMSEL_MX_THREADS for Tamsel (else its default)
  --setting KEY=VALUE  stores a JSON value in Tamsel's defaults (tamsel.asr.catchUp=1: one decode over several pulses when the road is behind
                its audio); repeatable
"""
import argparse
import datetime
import json
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(SOURCE, "platform", "sim"))
from simdesk import NS_NOT_FOUND  # noqa: E402  (a range's location when the field has no marked text)

PLACEHOLDER = "\u2b22"  # the input method's placeholder before any text


def percentile(values, q):
    """The q-th percentile (0..100) by linear interpolation between order statistics."""
    s = sorted(values)
    if not s:
        return float("nan")
    at = (len(s) - 1) * q / 100.0
    lo = int(at)
    hi = min(lo + 1, len(s) - 1)
    return s[lo] + (s[hi] - s[lo]) * (at - lo)


def utf16_slice(text, start, length):
    """text[start:start+length] in UTF-16 units, as the desktop counts its ranges."""
    units = text.encode("utf-16-le")
    return units[2 * start:2 * (start + length)].decode("utf-16-le", errors="replace")


class Run:
    """One Tamsel on one simulated desktop under a private XDG tree."""

    def __init__(self, args, build, env_extra):
        self.args = args
        self.bin = os.path.join(build, "bin")
        info = json.load(open(os.path.join(self.bin, "tamsel-info.json")))
        self.app_group = info["TamselAppGroup"]
        self.input_method = info["TamselInputBundleIdentifier"]
        self.dir = tempfile.mkdtemp(prefix="tamsel-latency-")
        self.procs = []
        self.prefix = ["taskset", "-c", args.cpus] if args.cpus else []
        env = dict(os.environ)
        for name in ("config", "data", "run", "state", "cache"):
            os.makedirs(os.path.join(self.dir, name), mode=0o700)
        env.update(XDG_CONFIG_HOME=f"{self.dir}/config", XDG_DATA_HOME=f"{self.dir}/data",
                   XDG_RUNTIME_DIR=f"{self.dir}/run", XDG_STATE_HOME=f"{self.dir}/state",
                   XDG_CACHE_HOME=f"{self.dir}/cache", TAMSEL_DESKTOP="sim",
                   TAMSEL_SIMDESK=f"{self.dir}/run/simdesk.sock", TAMSEL_AUDIO_INPUT=f"file:{args.wav}")
        env.pop("DESKTOP_AUTOSTART_ID", None)
        env.update(env_extra)
        self.env = env
        os.makedirs(f"{self.dir}/config/tamsel", mode=0o700)
        suite = f"{self.dir}/config/tamsel/{self.app_group}.json"
        with open(suite, "w") as f:
            json.dump({"tamsel.asr.pack": args.pack, **args.settings}, f)
        os.chmod(suite, 0o600)

    def start(self, what, argv, **kw):
        p = subprocess.Popen(self.prefix + argv, env=self.env, **kw)
        self.procs.append(p)
        return p

    def wait_for(self, seconds, what, check):
        deadline = time.monotonic() + seconds
        while not check():
            if time.monotonic() > deadline:
                raise SystemExit(f"dictation_latency: {what} not within {seconds} s (files in {self.dir})")
            time.sleep(0.05)

    def log_path(self):
        for root, _, files in os.walk(f"{self.dir}/data"):
            if "tamsel.log" in files:
                return os.path.join(root, "tamsel.log")
        return None

    def log_holds(self, text):
        path = self.log_path()
        return path is not None and text in open(path, errors="replace").read()

    def up(self):
        d = self.dir
        registry = f"{d}/data/tamsel-simdesk/input-methods"
        broker_out = open(f"{d}/broker.out", "w")
        self.broker = self.start("desktop", [f"{self.bin}/tamsel-simdesk", "--socket", self.env["TAMSEL_SIMDESK"],
                                             "--registry", registry, "--stop-with-stdin"],
                                 stdin=subprocess.PIPE, stdout=broker_out, stderr=open(f"{d}/broker.err", "w"))
        self.wait_for(20, "the desktop", lambda: "ready " in open(f"{d}/broker.out").read())
        self.tamsel = self.start("Tamsel", [f"{self.bin}/Tamsel"], stdout=open(f"{d}/tamsel.out", "w"),
                                 stderr=open(f"{d}/tamsel.err", "w"))
        self.drive = self.start("driver", [f"{self.bin}/tamsel-simdesk-drive", "session", "--history",
                                           f"{d}/field.jsonl"],
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1)
        self.step("open", "field")
        self.wait_for(120, "the model", lambda: "InferenceService: loaded" in open(f"{d}/tamsel.err").read())
        descriptor = f"{registry}/{self.input_method}.json"
        self.wait_for(60, "the input method's descriptor", lambda: os.path.getsize(descriptor) > 0
                      if os.path.exists(descriptor) else False)
        data = json.load(open(descriptor))
        data["enabled"] = True
        with open(descriptor + ".new", "w") as f:
            json.dump(data, f)
        os.replace(descriptor + ".new", descriptor)
        self.wait_for(10, "the input method's selection", lambda: subprocess.run(
            self.prefix + [f"{self.bin}/Tamsel", "input-method-select"], env=self.env,
            capture_output=True).returncode == 0)
        self.step(f"wait 60 serving {self.input_method}", "input method")
        self.wait_for(30, "the input method's attach", lambda: self.log_holds("APP: SOCKIPC: imeAttach"))

    def step(self, command, what):
        self.drive.stdin.write(command + "\n")
        self.drive.stdin.flush()
        answer = self.drive.stdout.readline().strip()
        if not answer.startswith("ok"):
            raise SystemExit(f"dictation_latency: {what} failed: {answer or 'the driver ended'} (files in {self.dir})")
        return answer

    def dictate(self):
        self.step(f"hold {self.args.hold:.2f}", "dictation key")
        self.step("wait 60 committed", "commit")
        # A pause between dictations, as a user leaves (--pause 0.2 presses the key again as soon as the
        # text is in); the main-thread stalls in the figures count the times the key's tap went unanswered.
        self.step(f"wait 10 quiet {self.args.pause:g}", "quiet field")

    def down(self):
        try:
            if self.drive.poll() is None:
                self.drive.stdin.write("end\n")
                self.drive.stdin.close()
        except OSError:
            pass
        for p in (self.tamsel, self.drive):
            if p.poll() is None:
                p.send_signal(signal.SIGTERM)
        for p in (self.tamsel, self.drive):
            try:
                p.wait(10)
            except subprocess.TimeoutExpired:
                p.kill()
        self.broker.stdin.close()
        try:
            self.broker.wait(10)
        except subprocess.TimeoutExpired:
            self.broker.kill()
        for p in self.procs:
            if p.poll() is None:
                p.kill()
                p.wait()


def dictations(history_path):
    """Per dictation (key down .. next key down): first text after the key-down, commit after the key-up."""
    entries = [json.loads(line) for line in open(history_path) if line.strip()]
    found, current = [], None
    for e in entries:
        kind = e.get("kind")
        if kind == "keyDown":
            current = {"down": e["time"], "up": None, "first": None, "commit": None}
            found.append(current)
        elif kind == "keyUp" and current:
            current["up"] = e["time"]
        elif kind == "change" and current:
            marked = e.get("marked") or {}
            value = e.get("value", "")
            if marked.get("location") is not None and marked.get("length", 0) > 0:
                shown = utf16_slice(value, marked["location"], marked["length"])
                if current["first"] is None and shown.replace(PLACEHOLDER, "").strip():
                    current["first"] = e["time"]
            elif (current["up"] is not None and current["commit"] is None and value.strip() and
                  marked.get("location", NS_NOT_FOUND) == NS_NOT_FOUND):
                # The marked text gone, not emptied: between two pulses the provisional text is
                # cleared to an empty range at the caret, which beside earlier dictations' text is
                # not the commit.
                current["commit"] = e["time"]
    return found


# Tamsel's log lines after the release, in the order a dictation passes them.
RELEASE = re.compile(r"APP: HOTKEY EVENT .* flags=0x0 ")
MARKS = [("drain", re.compile(r"APP: SESSION drain: ")),
         ("engine finish", re.compile(r"ENGINE: finish session=")),
         ("terminal start", re.compile(r"APP: SESSION: finishIME start ")),
         ("terminal done", re.compile(r"APP: SESSION: finishIME done "))]
ENGINE_FINISH = re.compile(r"waited (\d+) ms behind the feeds, ran (\d+) ms \((\d+) pulses\)")


def log_time(line):
    try:
        return datetime.datetime.fromisoformat(line.split(" ", 1)[0]).timestamp()
    except ValueError:
        return None


def stage_times(lines):
    """From Tamsel's log, per dictation: the time from the release to each mark after it (in order), and
    the engine's own figures of its finish (fed after the drain, waited behind the feeds, ran)."""
    found = []
    for line in lines:
        at = log_time(line)
        if at is None:
            continue
        if RELEASE.search(line):
            found.append({"release": at})
            continue
        if not found:
            continue
        current = found[-1]
        for name, pattern in MARKS:
            if name not in current and pattern.search(line):
                current[name] = at
                if name == "engine finish" and (m := ENGINE_FINISH.search(line)):
                    current["engine waited"] = int(m.group(1)) / 1000.0
                    current["engine ran"] = int(m.group(2)) / 1000.0
                    # What the recognition stage still fed (the pulse under way at the drain and
                    # those over the audio queued behind it) before it asked for the finish.
                    if "drain" in current:
                        current["engine fed"] = max(0.0, at - current["drain"] - current["engine waited"] -
                                                    current["engine ran"])
    rows = []
    previous = "release"
    for name, _ in MARKS:
        values = [d[name] - d[previous] for d in found if name in d and previous in d]
        if values:
            rows.append((f"  {previous} -> {name}", values))
            previous = name
    for name in ("engine fed", "engine waited", "engine ran"):
        values = [d[name] for d in found if name in d]
        if values:
            rows.append((f"  ({name})", values))
    return rows


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.environ.get("TAMSEL_BUILD_DIR", os.path.join(SOURCE, "build")))
    parser.add_argument("--runs", type=int, default=10)
    parser.add_argument("--hold", type=float, default=2.5)
    parser.add_argument("--pause", type=float, default=1.0)
    parser.add_argument("--threads", type=int, default=0)
    parser.add_argument("--cpus", default="")
    parser.add_argument("--loads", default="idle,loaded")
    parser.add_argument("--wav", default="")
    parser.add_argument("--pack", default="")
    parser.add_argument("--setting", action="append", default=[])
    parser.add_argument("--keep", action="store_true")
    args = parser.parse_args()
    args.settings = {}
    for setting in args.setting:
        key, _, value = setting.partition("=")
        args.settings[key] = json.loads(value)
    build = os.path.abspath(args.build)
    scratch = tempfile.mkdtemp(prefix="tamsel-latency-speech-")
    if not args.wav:
        # A short utterance, about a second, as the user dictated.
        subprocess.run(["espeak-ng", "-v", "en-us", "-s", "150", "-w", f"{scratch}/spoken.wav", "hello world"],
                       check=True)
        subprocess.run(["sox", f"{scratch}/spoken.wav", "-r", "16000", "-c", "1", "-b", "16", f"{scratch}/speech.wav"],
                       check=True)
        args.wav = f"{scratch}/speech.wav"
    args.wav = os.path.abspath(args.wav)
    if not args.pack:
        args.pack = os.path.join(build, "default-pack")
        subprocess.run([os.environ.get("TAMSEL_PYTHON", sys.executable), f"{SOURCE}/tools/default_pack.py", args.pack],
                       check=True, stdout=sys.stderr)
    args.pack = os.path.abspath(args.pack)
    cpus = int(subprocess.run(["taskset", "-c", args.cpus, "nproc"], capture_output=True, text=True, check=True).stdout
               ) if args.cpus else len(os.sched_getaffinity(0))
    speech = float(subprocess.run(["soxi", "-D", args.wav], capture_output=True, text=True, check=True).stdout)
    print(f"dictation latency: {args.runs} dictations of {speech:.2f} s speech, the key held {args.hold:.2f} s; "
          f"{cpus} CPUs{' (' + args.cpus + ')' if args.cpus else ''} of {os.cpu_count()}; "
          f"machine load {open('/proc/loadavg').read().split()[0]} (1 min) before the start"
          f"{''.join(f'; {k}={json.dumps(v)}' for k, v in args.settings.items())}")
    env_extra = {"TAMSEL_MX_THREADS": str(args.threads)} if args.threads else {}
    rows = []
    for load in args.loads.split(","):
        stress = None
        load_text = "idle"
        if load == "loaded":
            workers = max(1, cpus // 2)
            if not shutil.which("stress-ng"):
                raise SystemExit("dictation_latency: stress-ng is missing (scripts/bench installs it)")
            stress = subprocess.Popen((["taskset", "-c", args.cpus] if args.cpus else []) +
                                      ["stress-ng", "--cpu", str(workers), "--cpu-method", "matrixprod", "--quiet"],
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            load_text = f"stress-ng --cpu {workers}"
        run = Run(args, build, env_extra)
        try:
            run.up()
            for _ in range(args.runs):
                run.dictate()
        finally:
            run.down()
            if stress:
                stress.send_signal(signal.SIGTERM)
                stress.wait()
        setup = "?"
        log = run.log_path()
        lines = open(log, errors="replace").read().splitlines() if log else []
        for line in lines:
            if "ENGINE: mx " in line:
                setup = line.split("ENGINE: ", 1)[1]
                break
        found = [d for d in dictations(f"{run.dir}/field.jsonl") if d["up"] is not None]
        first = [d["first"] - d["down"] for d in found if d["first"] is not None]
        commit = [d["commit"] - d["up"] for d in found if d["commit"] is not None]
        stages = stage_times(lines)
        stalls = sum("TAPGUARD tripped: mainStalled" in line for line in lines)
        rows.append((load_text, setup, first, commit, stages, len(found), stalls))
        if args.keep:
            print(f"  files of the {load} run: {run.dir}")
        else:
            shutil.rmtree(run.dir, ignore_errors=True)
    shutil.rmtree(scratch, ignore_errors=True)
    for load_text, setup, first, commit, stages, count, stalls in rows:
        print(f"\n{load_text}: {setup}")
        print(f"  {'':36} {'p50':>8} {'p95':>8} {'max':>8}   ({count} dictations, {stalls} main-thread stalls)")
        for name, values in [("key down -> first text", first), ("key up -> commit", commit)] + stages:
            if values:
                print(f"  {name:36} {percentile(values, 50):8.3f} {percentile(values, 95):8.3f} "
                      f"{max(values):8.3f}   s")



if __name__ == "__main__":
    main()
