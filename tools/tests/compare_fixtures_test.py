#!/usr/bin/env python3
"""The fixtures' comparison on copies of one of the tree's fixtures: the same files pass; what another
CPU may change (tied logits' ids in another order, a float's last bits) passes; ids swapped across
distinct logits, another token in a list, a changed greedy token, a clip's byte or a float beyond its
bound fails, naming the place."""
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
COMPARE = os.path.join(HERE, "..", "reference", "compare_fixtures.py")
FIXTURES = os.path.join(HERE, "..", "testing", "reference")


class CompareFixtures(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="tamsel-fixtures-")
        self.addCleanup(shutil.rmtree, self.root, ignore_errors=True)
        for side in ("fresh", "tree"):
            os.makedirs(os.path.join(self.root, side, "clips"))
            for name in ("short.bfloat16.json", "short.float32.json", "short.features.f32", "clips/short.wav"):
                shutil.copy(os.path.join(FIXTURES, name), os.path.join(self.root, side, name))

    def edit_json(self, name, change):
        path = os.path.join(self.root, "fresh", name)
        with open(path) as f:
            data = json.load(f)
        change(data["prompts"]["language"])
        with open(path, "w") as f:
            json.dump(data, f)

    def edit_bytes(self, name, change):
        path = os.path.join(self.root, "fresh", name)
        with open(path, "rb") as f:
            data = bytearray(f.read())
        change(data)
        with open(path, "wb") as f:
            f.write(data)

    def run_compare(self):
        return subprocess.run([sys.executable, COMPARE, os.path.join(self.root, "fresh"), os.path.join(self.root, "tree")],
                              capture_output=True, text=True)

    def test_the_same_files_pass(self):
        self.assertEqual(self.run_compare().returncode, 0)

    def test_what_another_cpu_may_change_passes(self):
        def swap_a_tie(prompt):
            logits, ids = prompt["step_logits"][0], prompt["step_ids"][0]
            i = next(i for i in range(len(logits) - 1) if logits[i] == logits[i + 1])
            ids[i], ids[i + 1] = ids[i + 1], ids[i]

        def nudge(prompt):
            prompt["top_logits"][5] *= 1 + 2e-6

        self.edit_json("short.bfloat16.json", swap_a_tie)
        self.edit_json("short.float32.json", nudge)

        def last_bit(data):
            data[40] ^= 1

        self.edit_bytes("short.features.f32", last_bit)
        result = self.run_compare()
        self.assertEqual(result.returncode, 0, result.stderr)

    def test_a_real_change_fails_naming_its_place(self):
        def swap_untied(prompt):
            logits, ids = prompt["top_logits"], prompt["top_ids"]
            i = next(i for i in range(len(logits) - 1) if logits[i] - logits[i + 1] > 0.05)
            ids[i], ids[i + 1] = ids[i + 1], ids[i]

        def other_token(prompt):
            prompt["top_ids"][0] = 7

        def greedy(prompt):
            prompt["greedy"][3] += 1

        def beyond(prompt):
            prompt["top_logits"][7] *= 1 + 1e-3

        def wav_byte(data):
            data[-1] ^= 1

        def feature(data):
            value = struct.unpack_from("<f", data, 8)[0]
            struct.pack_into("<f", data, 8, value * 1.01 + 0.01)

        cases = [
            ("short.bfloat16.json", swap_untied, "short.bfloat16.json.prompts.language.top_ids"),
            ("short.float32.json", other_token, "top_ids: token 53682 (logit 1.231917142868042) is listed by the tree alone"),
            ("short.float32.json", greedy, "short.float32.json.prompts.language.greedy[3]"),
            ("short.float32.json", beyond, "short.float32.json.prompts.language.top_logits[7]"),
            ("clips/short.wav", wav_byte, "clips/short.wav: differs byte for byte"),
            ("short.features.f32", feature, "short.features.f32: value 2"),
        ]
        for name, change, place in cases:
            with self.subTest(place=place):
                self.setUp()
                if name.endswith(".json"):
                    self.edit_json(name, change)
                else:
                    self.edit_bytes(name, change)
                result = self.run_compare()
                self.assertEqual(result.returncode, 1)
                self.assertIn(place, result.stderr)

    def test_a_missing_file_fails(self):
        os.remove(os.path.join(self.root, "fresh", "clips", "short.wav"))
        result = self.run_compare()
        self.assertEqual(result.returncode, 1)
        self.assertIn("clips/short.wav: only in the tree", result.stderr)


if __name__ == "__main__":
    unittest.main()
