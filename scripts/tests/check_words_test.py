#!/usr/bin/env python3
"""The word check on a small tree of its own: a clean tree passes; another system's words in a
literal, a log line, a raw string and a README fail with the file and line; comments, identifiers,
test sources, object names and the allowed names in code pass."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "check_words.py")


def write(root, path, text):
    full = os.path.join(root, path)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, "w", encoding="utf-8") as out:
        out.write(text)


class WordCheck(unittest.TestCase):
    def tree(self):
        root = tempfile.mkdtemp(prefix="tamsel-words-")
        self.addCleanup(shutil.rmtree, root, ignore_errors=True)
        write(root, "app/vocabulary/word_row.cpp",
              '// The macOS original said "Use RivodArizo"; this comment may say so.\n'
              'RivodArizoJob job;  // a name in code\n'
              'auto* b = button(tr("Speak it"), "speakItButton");\n'
              "char quote = '\"';\n"
              'log("IME REGISTER: IBus component written, result=" + status);\n'
              'log("keychain: secret service"); icon("arrow.up.forward.app"); id("org.tamsel.inputmethod.app-client");\n')
        write(root, "app/vocabulary/tests/word_row_test.cpp", 'EXPECT_EQ(text, "not on this Mac");\n')
        write(root, "common/dictation_key.cpp", 'Key{"function", "fn"};\n')
        write(root, "app/README.md", "The `RivodArizoJob` runs espeak-ng; a laptop's fn key is shown where reported.\n")
        return root

    def run_check(self, root):
        return subprocess.run([sys.executable, CHECK, "--root", root], capture_output=True, text=True)

    def test_clean_tree_passes(self):
        result = self.run_check(self.tree())
        self.assertEqual(result.returncode, 0, result.stdout)

    def test_each_foreign_word_fails_with_its_place(self):
        cases = [
            ("app/bridge/setup.cpp", 'log("x");\nlog("IME REGISTER: macOS 26 TISEnableInputSource result=");\n',
             ['app/bridge/setup.cpp:2: "macOS"', 'app/bridge/setup.cpp:2: "TIS"']),
            ("app/main_window/keys.cpp", 'tip("Hold fn to dictate");\n', ['app/main_window/keys.cpp:1: "fn"']),
            ("app/main_window/keys.cpp", 'tip(R"(Press \u2318K in Finder)");\n',
             ['app/main_window/keys.cpp:1: "Finder"', 'app/main_window/keys.cpp:1: "\u2318"']),
            ("app/vocabulary/row.cpp", 'label("RivodArizo All");\n', ['app/vocabulary/row.cpp:1: "RivodArizo"']),
            ("app/vocabulary/row.cpp", 'help("on Linux the espeak-ng voice");\n', ['app/vocabulary/row.cpp:1: "on Linux"']),
            ("app/settings/keys.cpp", 'tip("the Option key or the Dock");\n',
             ['app/settings/keys.cpp:1: "Dock"', 'app/settings/keys.cpp:1: "Option key"']),
            ("platform/CMakeLists.txt", "# stand-ins for the macOS interfaces\n", ['platform/CMakeLists.txt:1: "macOS"']),
            ("link/README.md", "This Mac answers.\n", ['link/README.md:1: "Mac"']),
            ("app/link/view.cpp", 'text("No iPhone on your iCloud account yet.");\n',
             ['app/link/view.cpp:1: "iCloud"', 'app/link/view.cpp:1: "iPhone"']),
            ("app/capture/gate.cpp", 'log("AX and the role AXTextArea");\n', ['app/capture/gate.cpp:1: "AX"']),
            ("platform/keychain/log.cpp", 'Logger("org.tamsel", "Keychain");\n', ['platform/keychain/log.cpp:1: "Keychain"']),
            ("app/link/sync.cpp", 'log("iCloud Keychain sharing is off");\n', ['app/link/sync.cpp:1: "iCloud Keychain"']),
            ("input-method/bridge.cpp", 'log("IMK client answers no bundle id");\n',
             ['input-method/bridge.cpp:1: "IMK"', 'input-method/bridge.cpp:1: "a bundle id"']),
            ("app/settings/tips.cpp", 'tip("the Command key, as AppleScript and Spotlight do");\n',
             ['app/settings/tips.cpp:1: "Command key"', 'app/settings/tips.cpp:1: "AppleScript"',
              'app/settings/tips.cpp:1: "Spotlight"']),
            ("app/app/login.cpp", 'log("launchd took the LaunchAgents plist; NSPasteboard read; defaults write x");\n',
             ['app/app/login.cpp:1: "launchd"', 'app/app/login.cpp:1: "LaunchAgents"', 'app/app/login.cpp:1: "NSPasteboard"',
              'app/app/login.cpp:1: "defaults write"']),
            ("app/capture/audio.cpp", 'log("SOCKIPC: listening; TAPGUARD tripped; AudioDeviceID: 3");\n',
             ['app/capture/audio.cpp:1: "SOCKIPC"', 'app/capture/audio.cpp:1: "TAPGUARD"',
              'app/capture/audio.cpp:1: "AudioDeviceID"']),
            ("app/capture/keys.cpp", 'log("HOTKEY EVENT key=%u"); log(" store.synchronize=" + t);\n',
             ['app/capture/keys.cpp:1: "a raw key event"', 'app/capture/keys.cpp:1: "store.synchronize"']),
            ("app/bridge/server.cpp", 'log("outside Tamsel.app: SecCodeCheckValidity failed");\n',
             ['app/bridge/server.cpp:1: "an app bundle"', 'app/bridge/server.cpp:1: "a Security framework call"']),
        ]
        for path, text, expected in cases:
            with self.subTest(path=path, text=text):
                root = self.tree()
                write(root, path, text)
                result = self.run_check(root)
                self.assertEqual(result.returncode, 1)
                for line in expected:
                    self.assertIn(line, result.stdout)
                self.assertEqual(len(result.stdout.splitlines()), len(expected), result.stdout)


class LogWordCheck(unittest.TestCase):
    def test_log_lines_are_held_to_this_desktops_words(self):
        clean = ("2027-01-03T06:11:29Z  INFO APP: LINK LOCAL listening path=/run/user/1000/tamsel/tamsel.sock\n"
                 "2027-01-03T06:11:29Z  INFO APP: DISCOVER cloud unavailable: no shared cloud folder is set up\n"
                 "2027-01-03T06:11:30Z  INFO APP: HOTKEY: dictation key added Left Ctrl: keys [\"AltGr\"]\n"
                 "2027-01-03T06:11:30Z  INFO APP: HOTKEY: key AltGr down, held Alt, from pid 77 (event source 1), 0 ms late\n")
        cases = [
            ("", []),
            ("INFO APP: MACLINK LOCAL listening path=/run/x\n", ['"MACLINK"']),
            ("INFO APP: developer switch: defaults write <bundle id> tabCaptions.enabled -bool true\n",
             ['"defaults write"', '"a bundle id"']),
            ("INFO APP: DISCOVER icloud unavailable: iCloud Keychain sharing is not enabled\n",
             ['"iCloud Keychain"', '"iCloud"']),
            ("INFO IME: IMK server started\n", ['"IMK"']),
            ("INFO IME: ACTIVATE client proxy classes=IBusTextInput < IMKTextInput field=3, bundleIdentifier=x11.Tamsel\n",
             ['"IMK"', '"bundleIdentifier"']),
            ("INFO APP: SETUP: dictation key picked: rightOption\n", ['"a dictation key\'s stored name"']),
            ("INFO APP: CGEvent tap started on this Mac\n", ['"Mac"', '"CGEvent"']),
            ("INFO APP: MAIN WINDOW: menu bar\n", ['"menu bar"']),
            ("INFO APP: HOTKEY EVENT key=61 flags=0x80040 state=1 src=77 lateMs=250\n", ['"a raw key event"']),
            ("INFO APP: WINDOW: tamsel-main shown (visible true, key false, app active false)\n",
             ['"key and app active"']),
            ("INFO APP: LANGUAGE: none the model knows; the multilang header is None\n", ['"None"']),
            ("INFO APP: VOCAB-SYNC started: store.synchronize=true\n", ['"store.synchronize"']),
            ("INFO APP: SOCKIPC: listening at /run/x; TAPGUARD disarmed; AUDIO: (AudioDeviceID: mic)\n",
             ['"SOCKIPC"', '"TAPGUARD"', '"AudioDeviceID"']),
        ]
        folder = tempfile.mkdtemp(prefix="tamsel-log-words-")
        self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
        log = os.path.join(folder, "tamsel.log")
        for added, expected in cases:
            with self.subTest(line=added):
                with open(log, "w", encoding="utf-8") as out:
                    out.write(clean + added)
                result = subprocess.run([sys.executable, CHECK, "--log", log], capture_output=True, text=True)
                self.assertEqual(result.returncode, 1 if expected else 0, result.stdout)
                for name in expected:
                    self.assertIn(f"{log}:5: {name}", result.stdout)
                self.assertEqual(len(result.stdout.splitlines()), len(expected), result.stdout)


if __name__ == "__main__":
    unittest.main()
