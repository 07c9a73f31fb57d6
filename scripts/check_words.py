#!/usr/bin/env python3
"""Fails on a word of another desktop in a text a user reads or a log line a user sends.

Walks every string literal of the product's sources (not their tests) and every folder README, and
prints "file:line: ..." for each one that names another system's keys, apps or services ("Mac",
"macOS", "Finder", "Dock", "⌘", "⌥", "fn", "TIS", "Option key", "Command key", "iCloud", "iCloud Keychain",
"Keychain", "iPhone", "AX", "IMK", "defaults write", "NSPasteboard", "AppleScript", "Spotlight", "launchd",
"LaunchAgents", a Security framework call, an app bundle, a bundle id) or a product the Linux program does
not run (the voice clone's name). Names in code stay: identifiers are no literals, and the few
literals that are names in code (a translation context, a stored setting's raw value, the keycap of
a laptop's Fn key shown only where the desktop reports one) are listed in ALLOWED by file and text.
Exits 1 on a violation.

With --log it reads log files instead (what "Tamsel logs" prints, which users paste into reports):
every line is held to the words above and to the other system's names its log lines carried (its
link service's tag, its settings command, its cloud, input-method and event frameworks, its
application ids, the stored raw names of the dictation keys and its menu bar, which is the tray here;
the settings' search words keep "menu bar" for those who look for it by that name). The words of its
log that name its own parts (its audio device id, raw key events, window states, tags and calls) are
refused in the log and in the product's literals alike.

  check_words.py [--root DIR] [PATH...]   (PATH: files or folders to walk instead of the tree's)
  check_words.py --log FILE...
"""
import argparse
import os
import re
import sys

SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc")
FOLDERS = ("app", "common", "platform", "protocol", "ime-model", "engine", "link", "tab-captions",
           "input-method", "swipe", "tools", "scripts")
SKIPPED = {"build", ".git", "tests", "testing", "third_party"}

WORDS = [
    (re.compile(r"iCloud Keychain"), "iCloud Keychain"),
    (re.compile(r"iCloud(?! Keychain)"), "iCloud"),
    (re.compile(r"(?<!iCloud )\bKeychain\b"), "Keychain"),
    (re.compile(r"\bIMK"), "IMK"),
    (re.compile(r"defaults write"), "defaults write"),
    (re.compile(r"NSPasteboard"), "NSPasteboard"),
    (re.compile(r"AppleScript"), "AppleScript"),
    (re.compile(r"\bSpotlight\b"), "Spotlight"),
    (re.compile(r"\blaunchd\b"), "launchd"),
    (re.compile(r"LaunchAgents?\b"), "LaunchAgents"),
    (re.compile(r"\bCommand key", re.I), "Command key"),
    (re.compile(r"\bSec[A-Z][a-z]+[A-Z]"), "a Security framework call"),
    (re.compile(r"\b[A-Z]\w*\.app\b(?![-.])"), "an app bundle"),
    (re.compile(r"\bbundle id\b", re.I), "a bundle id"),
    (re.compile(r"iPhone"), "iPhone"),
    (re.compile(r"\bAX\b"), "AX"),
    (re.compile(r"\bMac\b"), "Mac"),
    (re.compile(r"macOS"), "macOS"),
    (re.compile(r"\bFinder\b"), "Finder"),
    (re.compile(r"\bDock\b"), "Dock"),
    (re.compile("\u2318"), "⌘"),
    (re.compile("\u2325"), "⌥"),
    (re.compile(r"(?<![\w.%\\-])fn(?![\w-])"), "fn"),
    (re.compile(r"\bTIS"), "TIS"),
    (re.compile(r"\bOption key", re.I), "Option key"),
    (re.compile(r"RivodArizo|Rivod Arizo"), "RivodArizo"),
    (re.compile(r"\b[Oo]n Linux\b"), "on Linux"),
]
# Prose (READMEs, build files) explains this program's Linux parts and may name a laptop's Fn key or
# the platform it runs on; it must not describe them as another system's.
PROSE_SKIPPED = {"fn", "on Linux", "RivodArizo"}

LOG_WORDS = [
    (re.compile(r"MACLINK"), "MACLINK"),
    (re.compile(r"icloud", re.I), "iCloud"),
    (re.compile(r"CGEvent"), "CGEvent"),
    (re.compile(r"bundleIdentifier"), "bundleIdentifier"),
    (re.compile(r"\b(?:rightOption|rightCommand|leftControl)\b"), "a dictation key's stored name"),
    (re.compile(r"\bmenu bar\b"), "menu bar"),
]

# The other system's words its log lines carried, held to the log and to the product's literals that
# write it: its audio device id, its raw key events (a key code and a flag mask for the key's name and
# state), its window words ("key" window, "app active"), a language-runtime "None", the tags of its
# key watch guard and its input method socket, its cloud store's call.
OTHER_LOG_WORDS = [
    (re.compile(r"AudioDeviceID"), "AudioDeviceID"),
    (re.compile(r"HOTKEY EVENT|\bkey=\d+ flags=0x"), "a raw key event"),
    (re.compile(r"\bkey (?:true|false), app active\b"), "key and app active"),
    (re.compile(r"\bis None\b"), "None"),
    (re.compile(r"TAPGUARD"), "TAPGUARD"),
    (re.compile(r"SOCKIPC"), "SOCKIPC"),
    (re.compile(r"store\.synchronize"), "store.synchronize"),
]

# (file, literal) pairs that are names in code or the one legend of a key some laptops report.
ALLOWED = {
    # Translation contexts: a widget class's name.
    ("app/vocabulary/voice/views/rivod_arizo_panel.cpp", "RivodArizoPanel"),
    # The keycap legend printed on a laptop's Fn key; shown only where the desktop reports the key.
    ("common/dictation_key.cpp", "fn"),
    ("app/main_window/key_cap.cpp", "fn"),
    ("app/reports/views/report_controls.cpp", "fn"),
    # The walk over the screens' texts: its own list of the words it refuses.
    ("app/snapshots/screen_texts.cpp", "Mac"), ("app/snapshots/screen_texts.cpp", "macOS"),
    ("app/snapshots/screen_texts.cpp", "Finder"), ("app/snapshots/screen_texts.cpp", "Dock"),
    ("app/snapshots/screen_texts.cpp", "\u2318"), ("app/snapshots/screen_texts.cpp", "\u2325"),
    ("app/snapshots/screen_texts.cpp", "fn"), ("app/snapshots/screen_texts.cpp", "TIS"),
    ("app/snapshots/screen_texts.cpp", "Option key"), ("app/snapshots/screen_texts.cpp", "RivodArizo"),
    # Distributed notifications' names, which both programs post and observe as they stand.
    ("platform/input_sources/input_sources.h", "com.apple.Carbon.TISNotifyEnabledNonKeyboardInputSourcesChanged"),
    ("platform/input_sources/input_sources.h", "com.apple.Carbon.TISNotifyEnabledKeyboardInputSourcesChanged"),
    ("platform/input_sources/input_sources.h", "com.apple.Carbon.TISNotifySelectedKeyboardInputSourceChanged"),
    # A phone's audio device is told apart by its model id, which names the phone.
    ("app/capture/silent_inputs.cpp", "iPhone"), ("app/settings/views/rows/microphone_row.cpp", "iPhone"),
    ("app/state/input_device_info.cpp", "iPhone"),
    # The prefix of the accessibility layer's role names, which its log words take off.
    ("platform/accessibility/accessibility.cpp", "AX"),
    # The simulated desktop's driver, a developer tool, names its own command's argument.
    ("tools/simdesk_drive/desk_drive_session.cpp", "own BUNDLE-ID SECONDS: no bundle id or no number of seconds"),
}

LITERAL = re.compile(r'''(?P<comment>//[^\n]*|/\*.*?\*/)|(?P<char>'(?:\\.|[^'\\\n])*')|'''
                     r'''(?P<raw>R"(?P<delim>[^(\s]*)\((?P<body>.*?)\)(?P=delim)")|'''
                     r'''(?P<string>"(?P<text>(?:\\.|[^"\\\n])*)")''', re.S)


def literals(source):
    """Yields (line, text) for each string literal of a C++ source, comments and chars skipped."""
    for match in LITERAL.finditer(source):
        if match.group("comment") or match.group("char"):
            continue
        text = match.group("body") if match.group("raw") else match.group("text")
        yield source.count("\n", 0, match.start()) + 1, text


def violations_in(text, words=WORDS):
    return [name for pattern, name in words if pattern.search(text)]


def walk(root, paths):
    starts = paths or [os.path.join(root, folder) for folder in FOLDERS]
    for start in starts:
        if os.path.isfile(start):
            yield start
            continue
        for folder, subfolders, files in os.walk(start):
            subfolders[:] = sorted(name for name in subfolders if name not in SKIPPED)
            for name in sorted(files):
                if name.endswith(SOURCE_SUFFIXES) or name == "README.md" or name == "CMakeLists.txt":
                    yield os.path.join(folder, name)


def check(root, paths):
    found = []
    for path in walk(root, paths):
        relative = os.path.relpath(path, root)
        with open(path, encoding="utf-8", errors="replace") as file:
            source = file.read()
        if path.endswith(SOURCE_SUFFIXES):
            for line, text in literals(source):
                if (relative, text) in ALLOWED:
                    continue
                for name in violations_in(text, WORDS + OTHER_LOG_WORDS):
                    found.append(f'{relative}:{line}: "{name}" in "{text}"')
        else:
            # READMEs and build files: prose, where names in code are written in backticks.
            for number, line in enumerate(source.splitlines(), 1):
                prose = re.sub(r"`[^`]*`", "", line)
                for name in violations_in(prose):
                    if name in PROSE_SKIPPED:
                        continue
                    found.append(f"{relative}:{number}: \"{name}\" in {line.strip()!r}")
    return found


def check_logs(paths):
    found = []
    for path in paths:
        with open(path, encoding="utf-8", errors="replace") as file:
            for number, line in enumerate(file, 1):
                # A word both lists refuse (iCloud in any case) is named once a line.
                names = dict.fromkeys(name for pattern, name in WORDS + LOG_WORDS + OTHER_LOG_WORDS if pattern.search(line))
                found.extend(f"{path}:{number}: \"{name}\" in {line.strip()!r}" for name in names)
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", default=os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    parser.add_argument("--log", action="store_true", help="the paths are log files")
    parser.add_argument("paths", nargs="*")
    arguments = parser.parse_args()
    if arguments.log:
        found = check_logs(arguments.paths)
    else:
        found = check(arguments.root, [os.path.abspath(path) for path in arguments.paths])
    for line in found:
        print(line)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
