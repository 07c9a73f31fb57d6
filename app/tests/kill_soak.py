#!/usr/bin/env python3
"""Tamsel and TamselInput killed with SIGKILL at random points through many dictations and settings
changes on the simulated desktop, then the accounting: every dictation Tamsel finished (typed into
its field, or kept for the user) is in its field or in the Scratchpad, every dictation Tamsel was
killed with after the key's release and before the input method said it had the text ("cut") is in
the next start's Scratchpad, and no other is, no field got a dictation twice, every store (the settings suites, the personal vocabulary, the usage statistics, the
Scratchpad) reads back whole with the last saved state or the one before, and every start after a
kill comes up clean (the model loads, TamselInput attaches, nothing is set aside as malformed).

    kill_soak.py [--dictations N] [--seed S] [--keep]

The schedule is drawn from the seed (printed first; a failure replays with --seed). Each dictation
goes into a field of its own, so a dictation's text is found where it belongs. The default pack
writes "hello world" whatever is said. TAMSEL_BUILD_DIR names the build folder.
"""
import argparse
import fcntl
import glob
import json
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "platform", "sim"))
from simdesk import SimDesk, SimDeskError  # noqa: E402

TEXT = "hello world"
KEY_CODE, KEY_DOWN_FLAGS = 61, 0x80040  # the right Option key (AltGr), the default dictation key


class Failure(Exception):
    pass


def within(seconds, check, what, every=0.05):
    deadline = time.monotonic() + seconds
    while True:
        value = check()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure(f"{what}: not within {seconds} s")
        time.sleep(every)


class Run:
    def __init__(self, build, folder, seed):
        self.build, self.folder = build, folder
        self.bin = os.path.join(build, "bin")
        info = json.load(open(os.path.join(self.bin, "tamsel-info.json")))
        self.group, self.prefix = info["TamselAppGroup"], info["TamselIDPrefix"]
        self.input_method = info["TamselInputBundleIdentifier"]
        self.random = random.Random(seed)
        self.tamsel = None
        self.starts = 0
        self.procs = []
        self.env = dict(os.environ)
        for name in ("config", "data", "run", "state", "cache"):
            os.makedirs(self.path(name), mode=0o700)
        self.env.update(XDG_CONFIG_HOME=self.path("config"), XDG_DATA_HOME=self.path("data"),
                        XDG_RUNTIME_DIR=self.path("run"), XDG_STATE_HOME=self.path("state"),
                        XDG_CACHE_HOME=self.path("cache"), TAMSEL_DESKTOP="sim",
                        TAMSEL_SIMDESK=self.path("run", "simdesk.sock"))
        self.env.pop("DESKTOP_AUTOSTART_ID", None)
        self.suites = self.path("config", "tamsel")
        os.makedirs(self.suites, mode=0o700)
        self.settings_written = []  # the test's own setting's values, in order
        self.words_saved = []       # vocabulary words seen in the file after their add
        self.words_added = 0

    def path(self, *parts):
        return os.path.join(self.folder, *parts)

    def spawn(self, argv, name, **kw):
        out = open(self.path(name + ".out"), "wb")
        err = open(self.path(name + ".err"), "wb")
        proc = subprocess.Popen(argv, env=self.env, stdout=out, stderr=err, **kw)
        self.procs.append(proc)
        return proc

    # --- the desktop and the programs -------------------------------------------------------------
    def start_desktop(self):
        subprocess.run(["espeak-ng", "-v", "en-us", "-s", "170", "-w", self.path("spoken.wav"), "Send the report today."],
                       check=True)
        subprocess.run(["sox", "-V1", self.path("spoken.wav"), "-r", "16000", "-c", "1", "-b", "16",
                        self.path("speech.wav")], check=True)
        self.env["TAMSEL_AUDIO_INPUT"] = "file:" + self.path("speech.wav")
        pack = os.path.join(self.build, "default-pack")
        subprocess.run([os.environ.get("TAMSEL_PYTHON", "/usr/bin/python3"), os.path.join(ROOT, "tools", "default_pack.py"),
                        pack], check=True, stdout=subprocess.DEVNULL)
        self.write_suite(self.group, {"tamsel.asr.pack": pack})
        # This user finished the setup before and enabled the input method, which the desktop
        # remembers: Tamsel's main window then shows the Scratchpad, not the setup.
        self.write_suite(self.prefix, {"onboarding.completed": True})
        registry = self.path("data", "tamsel-simdesk", "input-methods")
        os.makedirs(registry, mode=0o700)
        with open(os.path.join(registry, self.input_method + ".json"), "w") as out:
            json.dump({"bundleID": self.input_method, "enableCapable": True, "enabled": True, "name": "TamselInput",
                       "executable": os.path.join(self.bin, "TamselInput"), "selectCapable": True,
                       "sourceID": self.input_method}, out)
        # A private session bus: the vocabulary's entry (add-to-vocabulary) is served there.
        bus = subprocess.run(["dbus-daemon", "--session", "--fork", "--print-address=1", "--print-pid=1",
                              "--address=unix:path=" + self.path("run", "bus")],
                             env=self.env, check=True, capture_output=True, text=True).stdout.split()
        self.env["DBUS_SESSION_BUS_ADDRESS"], self.bus_pid = bus[0], int(bus[1])
        self.desktop = self.spawn([os.path.join(self.bin, "tamsel-simdesk"), "--socket", self.env["TAMSEL_SIMDESK"],
                                   "--registry", registry, "--stop-with-stdin"], "desktop", stdin=subprocess.PIPE)
        within(20, lambda: open(self.path("desktop.out")).read().startswith("ready "), "the desktop")
        self.desk = SimDesk(self.env["TAMSEL_SIMDESK"], timeout=20)
        self.desk.request("hello", role="driver")
        self.editor = self.desk.launch("org.example.editor", "Editor")
        self.window = self.desk.add_window(self.editor, "Draft")
        # TamselInput attaches to Tamsel once it serves a focused field.
        self.desk.focus(self.desk.add_field(self.window, frame={"x": 700, "y": 60, "width": 80, "height": 24}))

    def log(self):
        found = glob.glob(self.path("data", "**", "tamsel.log"), recursive=True)
        return open(found[0], errors="replace").read() if found else ""

    def count(self, text):
        return self.log().count(text)

    def start_tamsel(self, attach=True):
        self.starts += 1
        attached = self.count("APP: INPUT LINK: imeAttach")
        ready = self.count("APP: ENGINE: loaded ")
        name = f"tamsel-{self.starts}"
        self.tamsel = self.spawn([os.path.join(self.bin, "Tamsel")], name)
        err = self.path(name + ".err")

        def loaded():
            if self.tamsel.poll() is not None:
                raise Failure(f"start {self.starts}: Tamsel ended with {self.tamsel.returncode}: {open(err).read()[-800:]}")
            return "InferenceService: loaded" in open(err).read()
        within(120, loaded, f"start {self.starts}: the model")
        # The engine's line comes before the coordinator takes the model as ready (a hop to the main
        # actor later); a press in between is refused as "still loading", as it is for a user.
        within(30, lambda: self.count("APP: ENGINE: loaded ") > ready, f"start {self.starts}: the model ready")
        if self.starts == 1:
            descriptor = os.path.join(self.path("data", "tamsel-simdesk", "input-methods"), self.input_method + ".json")
            within(60, lambda: os.path.getsize(descriptor) > 0 if os.path.exists(descriptor) else False, "the descriptor")
            values = json.load(open(descriptor))
            values["enabled"] = True
            with open(descriptor + ".new", "w") as out:
                json.dump(values, out)
            os.replace(descriptor + ".new", descriptor)
            self.select_input_method()
        # A TamselInput that outlived the last Tamsel connects again by itself.
        if attach:
            within(60, lambda: self.count("APP: INPUT LINK: imeAttach") > attached, f"start {self.starts}: TamselInput attached")
        self.check_start_clean()

    def select_input_method(self):
        # Right after an input method dies one selection may be refused; a user tries again.
        def selected():
            return subprocess.run([os.path.join(self.bin, "Tamsel"), "input-method-select"], env=self.env,
                                  capture_output=True).returncode == 0
        within(15, selected, "input-method-select")

    def input_method_pid(self):
        lines = [line for line in open(self.path("desktop.err")).read().splitlines()
                 if f"started input method {self.input_method} (pid " in line]
        return int(lines[-1].split("(pid ")[1].split(")")[0]) if lines else None

    def quit_tamsel(self):
        self.tamsel.send_signal(signal.SIGTERM)
        try:
            status = self.tamsel.wait(timeout=5)
        except subprocess.TimeoutExpired:
            raise Failure(f"start {self.starts}: Tamsel still runs 5 s after SIGTERM")
        if status != 0:
            raise Failure(f"start {self.starts}: Tamsel exited with status {status}")

    def kill_tamsel(self):
        self.tamsel.kill()
        self.tamsel.wait()
        # What the killed program left, before anything else writes: every store whole.
        problems = check_stores(self, clean=False)
        if problems:
            raise Failure("after a kill: " + "\n  ".join(problems))

    def kill_input_method(self):
        attached = self.count("APP: INPUT LINK: imeAttach")
        pid = self.input_method_pid()
        if pid is None:
            raise Failure("no pid of TamselInput")
        os.kill(pid, signal.SIGKILL)
        within(10, lambda: f"(pid {pid}) exited" in open(self.path("desktop.err")).read(), "TamselInput's end")
        return attached

    def bring_back_input_method(self, attached):
        # The desktop starts no dead input method by itself, and selecting the selected source again
        # changes nothing: it is opened again, as the desktop's switcher would.
        self.desk.request("tis.open", executable=os.path.join(self.bin, "TamselInput"))
        within(60, lambda: self.count("APP: INPUT LINK: imeAttach") > attached, "TamselInput attached again")

    def awaiting_delivery(self):
        return glob.glob(self.path("data", "**", "awaiting-delivery", "*.txt"), recursive=True)

    def check_start_clean(self):
        bad = glob.glob(self.path("**", "*.bad"), recursive=True)
        if bad:
            raise Failure(f"start {self.starts}: set aside as malformed: {bad}")
        # The start kept what the last one left awaiting delivery; no dictation runs yet.
        awaiting = glob.glob(self.path("data", "**", "awaiting-delivery", "*"), recursive=True)
        if awaiting:
            raise Failure(f"start {self.starts}: still awaiting delivery: {awaiting}")

    # --- the stores ----------------------------------------------------------------------------
    def write_suite(self, suite, values):
        """Sets keys of a suite as another program of this user does: under the suite's lock,
        read, merge, replace."""
        file = os.path.join(self.suites, suite + ".json")
        with open(os.path.join(self.suites, "." + suite + ".json.lock"), "a") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            stored = json.load(open(file)) if os.path.exists(file) else {}
            stored.update(values)
            with open(file + ".soak", "w") as out:
                json.dump(stored, out)
            os.chmod(file + ".soak", 0o600)
            os.replace(file + ".soak", file)

    def change_setting(self):
        step = len(self.settings_written) + 1
        self.write_suite(self.group, {"tamsel.indicator.fieldRing": step % 2 == 1, "soak.step": step})
        self.settings_written.append(step)

    def vocabulary_file(self):
        found = glob.glob(self.path("**", "vocabulary.json"), recursive=True)
        return found[0] if found else None

    def vocabulary_words(self):
        file = self.vocabulary_file()
        if not file:
            return []
        return [entry["spelling"] for entry in json.load(open(file))["entries"]]

    def add_word(self, wait):
        """Adds a word through the running Tamsel; with `wait`, until the file holds it (saved)."""
        self.words_added += 1
        word = f"Zorblat{self.words_added}"
        done = subprocess.run([os.path.join(self.bin, "Tamsel"), "add-to-vocabulary", word], env=self.env,
                              capture_output=True, text=True, timeout=30)
        if done.returncode != 0:
            raise Failure(f"add-to-vocabulary {word}: {done.stderr.strip()}")
        if wait:
            within(10, lambda: word in self.vocabulary_words(), f"{word} in the vocabulary file")
            self.words_saved.append(word)

    # --- one dictation -----------------------------------------------------------------------
    def key(self, down):
        self.desk.key(KEY_CODE, "flagsChanged", KEY_DOWN_FLAGS if down else 0)

    def marked(self, field):
        marked = self.desk.field(field)["marked"]
        return marked and marked["length"] > 0

    def outcome_counts(self):
        # The last: commits the input method said it had, logged before their entry leaves the
        # journal of texts awaiting delivery.
        log = self.log()
        return (log.count("SESSION: finishIME done"), log.count("ime=committed"), log.count("UNDELIVERED: kept"),
                log.count(" in the field: out of the journal"), log.count("SESSION: text awaiting delivery id="))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dictations", type=int, default=12)
    parser.add_argument("--seed", type=int, default=None)
    parser.add_argument("--keep", action="store_true")
    parser.add_argument("--input-method-kills", type=float, default=None,
                        help="share of dictations whose TamselInput dies while its marked text shows "
                             "(each waits for the ending's 30 s)")
    args = parser.parse_args()
    seed = args.seed if args.seed is not None else random.SystemRandom().randrange(1 << 31)
    print(f"kill soak: seed {seed}, {args.dictations} dictations", flush=True)
    build = os.path.realpath(os.environ.get("TAMSEL_BUILD_DIR", os.path.join(ROOT, "build")))
    folder = tempfile.mkdtemp(prefix="tamsel-kill-soak-")
    run = Run(build, folder, seed)
    started = time.monotonic()
    try:
        soak(run, args)
    except Failure as failure:
        print(f"kill soak: FAILED (seed {seed}): {failure}", flush=True)
        print(f"  the run's files are in {folder}")
        args.keep = True
        return 1
    finally:
        end(run)
        if not args.keep:
            shutil.rmtree(folder, ignore_errors=True)
    print(f"kill soak: ok in {time.monotonic() - started:.1f} s (seed {seed})")
    return 0


def soak(run, args):
    rnd = run.random
    run.start_desktop()
    run.start_tamsel()
    mid_input_share = args.input_method_kills if args.input_method_kills is not None else (0.04 if args.dictations >= 50 else 0)
    fields = []         # (field, what became of its dictation)
    kills = {"tamsel": 0, "input": 0, "held": 0}
    for number in range(1, args.dictations + 1):
        # Between dictations: a settings change or a vocabulary word, sometimes with Tamsel killed
        # right after, while it may be writing.
        between = rnd.random()
        kill_after = between < 0.45 and rnd.random() < 0.3
        if between < 0.3:
            run.change_setting()
        elif between < 0.45:
            run.add_word(wait=not kill_after)
        if kill_after:
            time.sleep(rnd.uniform(0, 0.05))
            run.kill_tamsel()
            kills["tamsel"] += 1
            run.start_tamsel()
        # A short run still kills each program at least once.
        last = number == args.dictations
        if rnd.random() < 0.08 or (last and kills["input"] == 0):
            attached = run.kill_input_method()
            kills["input"] += 1
            run.bring_back_input_method(attached)

        field = run.desk.add_field(run.window, frame={"x": 20, "y": 20 + 30 * (number % 18), "width": 600, "height": 24})
        run.desk.focus(field)
        before = run.outcome_counts()
        plan = rnd.random()
        forced = number == args.dictations - 1 and kills["tamsel"] == 0
        if forced:
            plan = 0.1 + mid_input_share  # Tamsel killed in the ending, once its text awaits delivery
        run.key(True)
        within(30, lambda: run.marked(field), f"dictation {number}: marked text")
        if number == 1:
            # The first dictation's delivery held: TamselInput stopped (SIGSTOP) before the release, so
            # no commit reaches the field; Tamsel killed once the final text awaits delivery on disk,
            # then TamselInput. The next start keeps the text in the Scratchpad with the notice.
            time.sleep(rnd.uniform(0.6, 1.2))
            held = run.input_method_pid()
            os.kill(held, signal.SIGSTOP)
            run.key(False)
            within(30, lambda: any(open(entry, errors="replace").read().endswith("\n" + TEXT)
                                   for entry in run.awaiting_delivery()), f"dictation {number}: the final text on disk")
            run.kill_tamsel()
            attached = run.kill_input_method()
            kills["held"] += 1  # apart: the short form still kills each program at random once
            noticed = run.count("UNDELIVERED: kept")
            run.start_tamsel(attach=False)
            if run.count("was awaiting delivery when Tamsel ended") != 1 or run.count("UNDELIVERED: kept") != noticed + 1:
                raise Failure(f"dictation {number}: the next start did not keep its text awaiting delivery once")
            run.bring_back_input_method(attached)
            fields.append((field, "cut"))
            continue
        if plan < 0.1:
            # Tamsel killed while the key is held: nothing was finished, so nothing is owed.
            time.sleep(rnd.uniform(0, 0.8))
            run.kill_tamsel()
            kills["tamsel"] += 1
            run.key(False)
            run.start_tamsel()
            fields.append((field, "unfinished"))
            continue
        if plan < 0.1 + mid_input_share:
            # TamselInput killed while its marked text shows: the text is kept once the ending has waited.
            attached = run.kill_input_method()
            kills["input"] += 1
            time.sleep(0.5)
            run.key(False)
            if rnd.random() < 0.5:
                # Or Tamsel quits while the text waits: it is kept all the same.
                time.sleep(rnd.uniform(0.5, 3))
                run.quit_tamsel()
                run.start_tamsel(attach=False)
            within(60, lambda: run.outcome_counts()[2] > before[2], f"dictation {number}: kept for the user")
            fields.append((field, "kept"))
            run.bring_back_input_method(attached)
            continue
        time.sleep(rnd.uniform(0.6, 1.6))
        run.key(False)
        if plan < 0.2 + mid_input_share:
            # Tamsel killed at a random moment of the ending: the text is typed (and logged), kept, in
            # the field with the ending unfinished ("delivered"), or still awaiting delivery ("cut"),
            # which the next start keeps in the Scratchpad.
            if forced or rnd.random() < 0.3:
                # Right as the text is on disk awaiting delivery, often before the input method has it. A
                # text that is final at the release may leave the journal within tens of milliseconds,
                # between two looks: then the kill follows its delivery.
                within(10, lambda: run.awaiting_delivery() or run.outcome_counts()[3] > before[3],
                       f"dictation {number}: its text awaiting delivery", every=0.005)
            else:
                time.sleep(rnd.uniform(0, 0.6))
            run.kill_tamsel()
            kills["tamsel"] += 1
            after = run.outcome_counts()
            # "early": killed before the release reached the session, so no text was owed yet (the kill
            # may still have followed its first write to disk).
            fields.append((field, "committed" if after[1] > before[1] else "kept" if after[2] > before[2]
                           else "delivered" if after[3] > before[3] else "cut" if after[4] > before[4] else "early"))
            run.start_tamsel()
            continue
        within(60, lambda: run.outcome_counts()[0] > before[0], f"dictation {number}: the ending")
        after = run.outcome_counts()
        fields.append((field, "committed" if after[1] > before[1] else "kept" if after[2] > before[2] else "none"))
    # Moving the focus commits a field's marked text, as a user leaving the last field would.
    run.desk.focus(run.desk.add_field(run.window, frame={"x": 700, "y": 20, "width": 80, "height": 24}))
    run.kills = kills
    account(run, fields)


def account(run, fields):
    texts = {field: run.desk.text(field) for field, _ in fields}
    problems = []
    kept = cut = early = 0
    for index, (field, outcome) in enumerate(fields, 1):
        text = texts[field]
        if os.environ.get("TAMSEL_SOAK_VERBOSE"):
            print(f"  dictation {index}: {outcome}: {text!r}")
        if text.count(TEXT) > 1:
            problems.append(f"dictation {index} ({outcome}): its field holds the text twice: {text!r}")
        if outcome in ("committed", "delivered") and TEXT not in text:
            problems.append(f"dictation {index}: committed, but its field holds {text!r}")
        if outcome == "none":
            problems.append(f"dictation {index}: nothing was killed, yet its text was neither typed nor kept: {text!r}")
        kept += outcome == "kept"
        cut += outcome == "cut"
        early += outcome == "early"
    # An orderly end, then the next start: the Scratchpad (read through the desktop, in Tamsel's own
    # window) holds every kept dictation, and the stores read back.
    run.tamsel.send_signal(signal.SIGTERM)
    try:
        status = run.tamsel.wait(timeout=5)
    except subprocess.TimeoutExpired:
        raise Failure("Tamsel still runs 5 s after SIGTERM")
    if status != 0:
        problems.append(f"Tamsel exited with status {status}")
    run.start_tamsel()
    scratchpad = read_scratchpad(run)
    # Each kept and each cut dictation once; none the input method had (a cut one may have reached
    # its field just before the kill, unacknowledged: that one is in both).
    if not kept + cut <= scratchpad.count(TEXT) <= kept + cut + early:
        problems.append(f"{kept} dictations kept for the user and {cut} cut, the Scratchpad holds "
                        f"{scratchpad.count(TEXT)}: {scratchpad!r}")
    problems += check_stores(run)
    outcomes = [outcome for _, outcome in fields]
    print(f"kill soak: {len(fields)} dictations: " +
          ", ".join(f"{name} {outcomes.count(name)}" for name in ("committed", "kept", "unfinished", "delivered", "cut", "early", "none")) +
          f"; {run.kills['tamsel']} kills of Tamsel, {run.kills['input']} of TamselInput, {run.kills['held']} of both "
          f"with the delivery held, {run.starts} starts; "
          f"{len(run.settings_written)} settings changes, {run.words_added} words added ({len(run.words_saved)} seen saved)", flush=True)
    if problems:
        raise Failure("\n  ".join(problems))


def read_scratchpad(run):
    """The Scratchpad's text, read through the desktop: its view is a field of Tamsel's window there."""
    tamsel = within(30, lambda: [a["pid"] for a in run.desk.applications() if a["bundleID"] == run.prefix and a["connected"]],
                    "Tamsel on the desktop")[0]

    def field():
        for number in range(run.desk.add_field(run.window) - 1, 0, -1):
            try:
                found = run.desk.field(number)
            except SimDeskError:
                continue
            if found["pid"] == tamsel:
                return found
        return None
    return within(30, field, "the Scratchpad's field")["value"]


def check_stores(run, clean=True):
    """What is wrong with the stores on disk; `clean` after an orderly start, which has cleared what
    writers killed mid-write left beside the suites."""
    problems = []
    for file in glob.glob(os.path.join(run.suites, "*.json")):
        try:
            values = json.load(open(file))
            if not isinstance(values, dict):
                problems.append(f"{file}: not an object")
        except ValueError as error:
            problems.append(f"{file}: does not read: {error}")
    leftovers = [name for name in os.listdir(run.suites) if name.endswith(".tmp")]
    if clean and leftovers:
        problems.append(f"temporary files left beside the suites after a clean start: {leftovers}")
    if run.settings_written:
        stored = json.load(open(os.path.join(run.suites, run.group + ".json"))).get("soak.step")
        if stored not in run.settings_written[-2:]:
            problems.append(f"the settings suite holds step {stored}, the last written were {run.settings_written[-2:]}")
    try:
        words = run.vocabulary_words()
        missing = [word for word in run.words_saved if word not in words]
        if missing:
            problems.append(f"saved words missing from the vocabulary: {missing}")
    except ValueError as error:
        problems.append(f"{run.vocabulary_file()}: does not read: {error}")
    for file in glob.glob(run.path("data", "**", "usage-stats.json"), recursive=True):
        try:
            json.load(open(file))
        except ValueError as error:
            problems.append(f"{file}: does not read: {error}")
    for file in glob.glob(run.path("data", "**", "scratchpad.txt"), recursive=True):
        try:
            open(file, encoding="utf-8").read()
        except ValueError as error:
            problems.append(f"{file}: not UTF-8 text: {error}")
    return problems


def end(run):
    if run.tamsel and run.tamsel.poll() is None:
        run.tamsel.send_signal(signal.SIGTERM)
        try:
            run.tamsel.wait(timeout=5)
        except subprocess.TimeoutExpired:
            run.tamsel.kill()
    desktop = getattr(run, "desktop", None)
    if desktop:
        desktop.stdin.close()
        try:
            desktop.wait(timeout=10)
        except subprocess.TimeoutExpired:
            desktop.kill()
    if getattr(run, "bus_pid", None):
        try:
            os.kill(run.bus_pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
    for proc in run.procs:
        if proc.poll() is None:
            proc.kill()
            proc.wait()


if __name__ == "__main__":
    sys.exit(main())
