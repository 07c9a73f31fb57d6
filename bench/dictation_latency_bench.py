#!/usr/bin/env python3
"""Dictation latency as a user feels it, end to end on the simulated desktop: the desktop, Tamsel and
TamselInput run as in scripts/dictate, a spoken WAV plays through the file-backed capture device, and
tamsel-simdesk-drive holds the dictation key again and again. From the field's history (the desktop's own
notices, CLOCK_MONOTONIC):
  first text  key down -> the first marked text that is more than placeholders and spaces
  commit      key up -> the committed text
and from Tamsel's log the stages after the release (end -> drain -> final text -> terminal operation), the
tokens decoded after it (left at the release), the final pass's stages and the rewound tokens that the pulse
which rewound them wrote otherwise, over the dictation (revised), and from the field the whole words of the
provisional text that a later one replaced (revised while shown: a revised last word, never whole on screen
before the next one follows it, is not among them). The key's hold is spread over one pulse
(--spread), so that the releases fall at every phase of it. Each figure as p50 and p95 over --runs dictations, once
on an idle machine and once beside a competing load the benchmark starts and stops itself (stress-ng --cpu
on half the CPUs it may use). Every commit is checked against the engine's final text (its length, which the
log gives, and for a constructed pack its words): a mismatch fails the run.

The model (--case):
  growing       (the default) a constructed pack whose text grows with the speech it hears, 3.2 words a
                second of speech and none for silence, each once its speech is heard, a guess for a word
                nearly heard that the next pulse revises (tools/growing_pack.py), as trained weights write:
                the speech after the last pulse is still due at the release; encoder bfloat16, decoder 8-bit
                (the pulse bench's precision); its commits checked as its words, the last perhaps its guess
  growing-8bit  the same with the default pack's 8-bit encoder
  default       the default pack (tools/default_pack.py): "hello world" whatever it hears, so its text is
                final long before the release; once the audio it wrote it over leaves the decoder's ring
                (8.32 s), the road decodes the newer audio from no text and the pack writes it again, joined
                without a space ("hello worldhello world" on a 10 s hold): checked as its text 1 to
                1 + ⌊hold ÷ 8.32 s⌋ times
  random        the random 0.6B checkpoint (tools/published_checkpoint.py --values random, the pulse bench's
                shapes, as a model cache): a decoder that keeps writing and revising, the finish's upper bound
The packs and the checkpoint are made once into a folder of their own (--models, by default
$XDG_CACHE_HOME/tamsel/latency-bench). --pack DIR runs another pack (its commits checked by length).

usage: dictation_latency_bench [--runs N] [--hold S] [--spread S] [--seed N] [--pause S] [--threads N]
                               [--cpus LIST] [--loads idle,loaded] [--wav FILE] [--case NAME | --pack DIR]
                               [--models DIR] [--setting KEY=VALUE] [--keep]
  --hold S      the shortest hold of the key (default 2.5)
  --spread S    each dictation's hold is --hold plus a value drawn evenly from [0, S) (default 0.32, one
                pulse's length), so that the releases fall across the pulse rather than at one phase of it;
                0 holds every dictation --hold
  --seed N      the seed of those draws (default 1): the same seed gives the same holds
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
import random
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
PULSE_SECONDS = 0.32  # the streaming road's pulse: where in it the key goes up moves the wait
RING_SECONDS = 104 * 0.08  # the decoder's audio ring: text older than its audio leaves the view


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
        env.update(args.model_env)
        self.env = env
        os.makedirs(f"{self.dir}/config/tamsel", mode=0o700)
        suite = f"{self.dir}/config/tamsel/{self.app_group}.json"
        with open(suite, "w") as f:
            json.dump({**args.model_settings, **args.settings}, f)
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
        self.wait_for(30, "the input method's attach", lambda: self.log_holds("APP: INPUT LINK: imeAttach"))

    def step(self, command, what):
        self.drive.stdin.write(command + "\n")
        self.drive.stdin.flush()
        answer = self.drive.stdout.readline().strip()
        if not answer.startswith("ok"):
            raise SystemExit(f"dictation_latency: {what} failed: {answer or 'the driver ended'} (files in {self.dir})")
        return answer

    def dictate(self, hold):
        self.step(f"hold {hold:.3f}", "dictation key")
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


def utf16_length(text):
    return len(text.encode("utf-16-le")) // 2


def dictations(history_path):
    """Per dictation (key down .. next key down): first text after the key-down, commit after the key-up, and
    the text the commit added to the field."""
    entries = [json.loads(line) for line in open(history_path) if line.strip()]
    found, current, before = [], None, ""
    for e in entries:
        kind = e.get("kind")
        if kind == "keyDown":
            current = {"down": e["time"], "up": None, "first": None, "commit": None, "committed": None,
                       "shown": [], "revised": 0}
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
                # The text is revealed a letter at a time: its last word is whole only before a space.
                words = shown.replace(PLACEHOLDER, "").split()
                if not shown.endswith(" "):
                    words = words[:-1]
                if words:
                    # A word of the provisional text that a later one replaces is a revision the user sees.
                    last = current["shown"]
                    overlap = min(len(last), len(words))
                    same = next((i for i in range(overlap) if last[i] != words[i]), overlap)
                    current["revised"] += overlap - same
                    current["shown"] = words
            elif (current["up"] is not None and current["commit"] is None and value.strip() and
                  marked.get("location", NS_NOT_FOUND) == NS_NOT_FOUND):
                # The marked text gone, not emptied: between two pulses the provisional text is
                # cleared to an empty range at the caret, which beside earlier dictations' text is
                # not the commit.
                current["commit"] = e["time"]
                current["committed"] = utf16_slice(value, utf16_length(before), utf16_length(value))
                before = value
    return found


TERMINAL_LENGTH = re.compile(r"APP: SESSION: finishIME start id=\S+ mode=commit len=(\d+) ")


def check_commits(found, lines, text, repeats=None, guesses=None):
    """Each commit against the engine's final text: the field gained that text and the separating space (its
    length the terminal operation's log line gives), and with a constructed pack's text, a prefix of its
    words (guesses: the pack's guess of each, which may end its text). repeats: per dictation, how many times at most the pack's whole text may stand in its commit (a
    pack that writes its text whatever it hears writes it again in each ring of audio): its text that many
    times, joined as written, else once. The mismatches, described."""
    lengths = [int(m.group(1)) for line in lines if (m := TERMINAL_LENGTH.search(line))]
    problems = []
    for i, d in enumerate(found):
        committed = d["committed"]
        if committed is None:
            problems.append(f"dictation {i + 1}: nothing committed")
            continue
        if i >= len(lengths):
            problems.append(f"dictation {i + 1}: no final text in the log")
            continue
        final = committed[:-1] if committed.endswith(" ") else committed
        if utf16_length(final) != lengths[i] or not committed.endswith(" "):
            problems.append(f"dictation {i + 1}: committed {utf16_length(committed)} units, the engine's final text "
                            f"{lengths[i]} and a space")
        elif repeats is not None:
            if final not in [text * k for k in range(1, repeats[i] + 1)]:
                problems.append(f"dictation {i + 1}: committed {final!r}, not the pack's text 1 to {repeats[i]} times")
        elif text is not None and not pack_words(final, text, guesses):
            problems.append(f"dictation {i + 1}: committed {final!r}, not the pack's words")
    return problems


def pack_words(final, text, guesses):
    """Whether final is what a constructed pack writes: its text's first words, the last of them perhaps its
    guess of that word (a pack with guesses writes one for a word whose speech is not wholly heard)."""
    words, said = text.split(" "), final.split(" ") if final else []
    if said[:-1] != words[:len(said) - 1] or len(said) > len(words):
        return False
    return not said or said[-1] == words[len(said) - 1] or (guesses is not None and
                                                             said[-1] == guesses.split(" ")[len(said) - 1])


# Tamsel's log lines after the release, in the order a dictation passes them.
RELEASE = re.compile(r"APP: HOTKEY: key .* up, ")
MARKS = [("drain", re.compile(r"APP: SESSION drain: ")),
         ("engine finish", re.compile(r"ENGINE: finish session=")),
         ("terminal start", re.compile(r"APP: SESSION: finishIME start ")),
         ("terminal done", re.compile(r"APP: SESSION: finishIME done "))]
ENGINE_FINISH = re.compile(r"waited (\d+) ms behind the feeds, ran (\d+) ms \((\d+) pulses\)")
FINAL_PASS = re.compile(r"(-?\d+) tokens written after the end was asked; final pass: encoder (\d+) rows \((\d+) "
                        r"handed\) (\d+) ms, decoder (\d+) prefill rows, (\d+) one-row steps, (\d+) heads (\d+) ms, "
                        r"drain (\d+) rounds \((\d+) tokens\) (\d+) ms; (\d+) rewound tokens revised in the dictation")
# The final pass's figures, in the order of FINAL_PASS's groups: (name, seconds or a count).
FINAL_FIGURES = [("tokens left at the release", False), ("final pass: encoder rows", False),
                 ("final pass: rows handed", False), ("(final pass: encoder)", True), ("final pass: prefill rows", False),
                 ("final pass: one-row steps", False), ("final pass: heads", False), ("(final pass: decoder)", True),
                 ("final pass: drain rounds", False), ("final pass: drain tokens", False), ("(final pass: drain)", True),
                 ("rewound tokens revised", False)]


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
                if name == "engine finish" and (m := FINAL_PASS.search(line)):
                    for (figure, seconds), value in zip(FINAL_FIGURES, m.groups()):
                        current[figure] = int(value) / 1000.0 if seconds else int(value)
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
    # The stage that follows the engine: its final text handed to the input method and committed.
    values = [d["terminal done"] - d["engine finish"] for d in found if "terminal done" in d and "engine finish" in d]
    if values:
        rows.append(("  (hand-off: final text -> committed)", values))
    counts = []
    for figure, seconds in FINAL_FIGURES:
        values = [d[figure] for d in found if figure in d]
        if values:
            (rows if seconds else counts).append((f"  {figure}" if seconds else figure, values))
    return rows, counts


def cpu_model():
    """The CPU's model name as /proc/cpuinfo gives it."""
    for line in open("/proc/cpuinfo"):
        if line.startswith("model name"):
            return line.split(":", 1)[1].strip()
    return "unknown CPU"


def python():
    return os.environ.get("TAMSEL_PYTHON", sys.executable)


def constructed_pack(script, name, extra=()):
    """A pack of a constructing script in the models folder (the script leaves a current one alone): its
    settings, environment, text (the words it writes, from its stamp) and guesses (its guess of each word, or
    none)."""
    def make(models):
        folder = os.path.join(models, name)
        os.makedirs(models, mode=0o700, exist_ok=True)
        subprocess.run([python(), f"{SOURCE}/tools/{script}", folder, *extra], check=True, stdout=sys.stderr)
        stamp = next(f for f in os.listdir(folder) if f.endswith("-pack.json"))
        made = json.load(open(os.path.join(folder, stamp)))
        return {"tamsel.asr.pack": folder}, {}, made["text"], made.get("guesses")
    return make


def random_checkpoint(models):
    """The random 0.6B checkpoint as a model cache (HF_HOME), made once; no text to check but its length."""
    home = os.path.join(models, "random-checkpoint-0.6B")
    made = os.path.join(home, "made")
    if not os.path.exists(made):
        shutil.rmtree(home, ignore_errors=True)
        os.makedirs(home, mode=0o700)
        subprocess.run([python(), f"{SOURCE}/tools/published_checkpoint.py", home, "--values", "random"], check=True)
        open(made, "w").close()
    return {"tamsel.asr.checkpointModel": "Qwen/Qwen3-ASR-0.6B"}, {"HF_HOME": home}, None, None


CASES = {"growing": constructed_pack("growing_pack.py", "growing-bf16", ["--encoder", "bf16"]),
         "growing-8bit": constructed_pack("growing_pack.py", "growing-8bit", ["--encoder", "8"]),
         "default": constructed_pack("default_pack.py", "default"),
         "random": random_checkpoint}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.environ.get("TAMSEL_BUILD_DIR", os.path.join(SOURCE, "build")))
    parser.add_argument("--runs", type=int, default=10)
    parser.add_argument("--hold", type=float, default=2.5)
    parser.add_argument("--spread", type=float, default=PULSE_SECONDS)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--pause", type=float, default=1.0)
    parser.add_argument("--threads", type=int, default=0)
    parser.add_argument("--cpus", default="")
    parser.add_argument("--loads", default="idle,loaded")
    parser.add_argument("--wav", default="")
    parser.add_argument("--case", choices=sorted(CASES), default="growing")
    parser.add_argument("--pack", default="")
    parser.add_argument("--models", default=os.path.join(os.environ.get("XDG_CACHE_HOME") or
                                                         os.path.expanduser("~/.cache"), "tamsel", "latency-bench"))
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
    args.model_env, case, text, guesses = {}, args.case, None, None
    if args.pack:
        case = "pack " + os.path.abspath(args.pack)
        args.model_settings = {"tamsel.asr.pack": os.path.abspath(args.pack)}
    else:
        args.model_settings, args.model_env, text, guesses = CASES[args.case](os.path.abspath(args.models))
    cpus = int(subprocess.run(["taskset", "-c", args.cpus, "nproc"], capture_output=True, text=True, check=True).stdout
               ) if args.cpus else len(os.sched_getaffinity(0))
    speech = float(subprocess.run(["soxi", "-D", args.wav], capture_output=True, text=True, check=True).stdout)
    # The same holds for the idle and the loaded run, so that the two differ only by the load.
    draws = random.Random(args.seed)
    holds = [args.hold + draws.uniform(0.0, args.spread) if args.spread > 0 else args.hold for _ in range(args.runs)]
    held = (f"the key held {args.hold:.2f} s + [0, {args.spread:.2f}) s (seed {args.seed}: "
            f"{', '.join(f'{h:.3f}' for h in holds)})" if args.spread > 0 else f"the key held {args.hold:.2f} s")
    print(f"dictation latency ({case}): {args.runs} dictations of {speech:.2f} s speech, {held}; "
          f"{cpu_model()}, {cpus} CPUs{' (' + args.cpus + ')' if args.cpus else ''} of {os.cpu_count()}; "
          f"machine load {open('/proc/loadavg').read().split()[0]} (1 min) before the start"
          f"{''.join(f'; {k}={json.dumps(v)}' for k, v in args.settings.items())}")
    env_extra = {"TAMSEL_MX_THREADS": str(args.threads)} if args.threads else {}
    rows = []
    for load in args.loads.split(","):
        machine = open("/proc/loadavg").read().split()[0]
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
        load_text += f", machine load {machine} (1 min) before it"
        run = Run(args, build, env_extra)
        try:
            run.up()
            for hold in holds:
                run.dictate(hold)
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
        stages, counts = stage_times(lines)
        counts.append(("words revised while shown", [d["revised"] for d in found]))
        stalls = sum("KEY WATCH GUARD tripped: mainStalled" in line for line in lines)
        # The default pack writes its text whatever it hears: once the audio it wrote it over leaves the
        # ring, the road decodes the newer audio from no text and the pack writes it again.
        repeats = [1 + int(hold / RING_SECONDS) for hold in holds] if args.case == "default" and not args.pack else None
        problems = check_commits(found, lines, text, repeats, guesses)
        if repeats is not None:
            counts.append(("the pack's text committed (times)",
                           [d["committed"].count(text) if d["committed"] else 0 for d in found]))
        rows.append((load_text, setup, first, commit, stages, counts, len(found), stalls, problems))
        if args.keep:
            print(f"  files of the {load} run: {run.dir}")
        else:
            shutil.rmtree(run.dir, ignore_errors=True)
    shutil.rmtree(scratch, ignore_errors=True)
    failed = False
    for load_text, setup, first, commit, stages, counts, count, stalls, problems in rows:
        print(f"\n{load_text}: {setup}")
        print(f"  {'':38} {'p50':>8} {'p95':>8} {'max':>8}   ({count} dictations, {stalls} main-thread stalls)")
        for name, values in [("key down -> first text", first), ("key up -> commit", commit)] + stages:
            if values:
                print(f"  {name:38} {percentile(values, 50):8.3f} {percentile(values, 95):8.3f} "
                      f"{max(values):8.3f}   s")
        for name, values in counts:
            print(f"  {name:38} {percentile(values, 50):8.1f} {percentile(values, 95):8.1f} {max(values):8d}")
        print(f"  committed text: {'the engine' + chr(39) + 's final text in every dictation' if not problems else 'MISMATCH'}")
        for problem in problems:
            print(f"    {problem}")
        failed = failed or bool(problems) or count < args.runs
    if failed:
        sys.exit("dictation_latency: a commit differs from the engine's final text (or a dictation did not commit)")



if __name__ == "__main__":
    main()
