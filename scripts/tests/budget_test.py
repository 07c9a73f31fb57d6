#!/usr/bin/env python3
"""CI's time budget: which lanes run, given their costs, the cores, the time spent and the cache."""
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import budget  # noqa: E402

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "budget.py")
CCACHE_SH = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", ".ci", "ccache.sh")
ORDER = ["reference", "benchmarks", "netns", "browser", "kill-soak", "peers", "sanitize", "fuzz", "thread", "thread-engine"]


def plan(cores, elapsed, hit_rate, built=()):
    """The lanes .ci/run runs in its order, each taking its estimate off the time left."""
    ran = []
    for lane in ORDER:
        run, need, _ = budget.decide(lane, cores, elapsed, hit_rate, set(ran), set(built))
        if run:
            ran.append(lane)
            elapsed += need
    return ran


class Budget(unittest.TestCase):
    def test_which_lanes_run(self):
        cold = ["reference", "benchmarks", "netns", "browser"]
        cases = [
            # cores, minutes spent by the README's test command, hit rate, lanes built before, lanes that run
            (2, 60, 0.0, (), cold),  # cold: the sanitized build does not fit
            (2, 60, 0.0, ORDER, cold),  # marks of earlier builds, but the cache missed: still cold
            # Warm: the sanitizer and fuzz lanes, the kill lane yielding to them; after them neither thread
            # lane fits.
            (2, 25, 0.95, ORDER, cold + ["sanitize", "fuzz"]),
            # Earlier: the engine's thread lane; on two cores the two thread lanes never fit together.
            (2, 9, 0.95, ORDER, cold + ["sanitize", "fuzz", "thread-engine"]),
            # Earlier still: the other thread lane; the kill and peers lanes still yield.
            (2, 3, 0.95, ORDER, cold + ["sanitize", "fuzz", "thread"]),
            # The sanitized build never made here: the kill lane leaves room for the lanes after it, of
            # which the fuzz lane, building only its targets, fits.
            (2, 25, 0.95, cold, cold + ["fuzz"]),
            (2, 81, 0.0, (), []),  # nothing left
            (15, 80, 0.0, (), ORDER),  # six cores or more: every lane, whatever the estimate
            (6, 85, 0.0, (), ORDER),
        ]
        for cores, minutes, hit, built, lanes in cases:
            with self.subTest(cores=cores, minutes=minutes, hit=hit, built=built):
                self.assertEqual(plan(cores, minutes * 60, hit, built), lanes)

    def test_a_shared_build_counts_once(self):
        alone = budget.estimate("fuzz", 2, 0.0, set())
        after = budget.estimate("fuzz", 2, 0.0, {"sanitize"})
        self.assertGreater(alone, after + budget.LANES["fuzz"].compile / 2 * 0.9)
        self.assertEqual(budget.estimate("thread", 2, 0.0, {"sanitize"}), budget.estimate("thread", 2, 0.0, set()))
        # The sanitizer lane's mark stands for the fuzz lane's build too.
        self.assertLess(budget.estimate("fuzz", 2, 0.9, set(), {"sanitize"}), alone / 2)

    def test_the_cache_and_cores_shorten_only_what_they_can(self):
        lane = budget.LANES["sanitize"]
        warm = budget.estimate("sanitize", 2, 1.0, set(), {"sanitize"})
        self.assertAlmostEqual(warm, budget.SAFETY * (lane.wall + lane.work / 2))
        self.assertGreaterEqual(budget.estimate("fuzz", 1000, 0.0, set()), budget.SAFETY * budget.LANES["fuzz"].wall)

    def test_command_line(self):
        def decide(*args):
            return subprocess.run([sys.executable, SCRIPT, "decide", *args], check=True,
                                  capture_output=True, text=True).stdout.split()
        verdict = decide("sanitize", "--cores", "2", "--elapsed", "3600")
        self.assertEqual(verdict[0], "skip")
        self.assertEqual(int(verdict[2]), budget.LIMIT_SECONDS - 3600)
        self.assertEqual(decide("netns", "--cores", "2", "--elapsed", "0")[0], "run")
        self.assertEqual(decide("sanitize", "--cores", "2", "--elapsed", "1500", "--hit-rate", "0.95",
                                "--built", "fuzz,netns")[0], "run")
        refused = subprocess.run([sys.executable, SCRIPT, "decide", "nosuchlane", "--cores", "2", "--elapsed", "0"],
                                 capture_output=True, text=True)
        self.assertNotEqual(refused.returncode, 0)


    def test_the_hit_rate_that_ci_passes_is_a_number(self):
        import tempfile
        for lines, rate in [("", 0.0), ("cache_miss\ndirect_cache_hit\npreprocessed_cache_hit\ncache_miss\n", 0.5)]:
            with tempfile.NamedTemporaryFile("w", suffix=".log") as log, tempfile.TemporaryDirectory() as folder:
                log.write(lines)
                log.flush()
                printed = subprocess.run(["bash", "-c", f"source '{CCACHE_SH}'; CCACHE_STATSLOG='{log.name}' ccache_hit_rate"],
                                         cwd=folder, check=True, capture_output=True, text=True).stdout
                self.assertAlmostEqual(float(printed), rate)
                self.assertEqual(os.listdir(folder), [])  # nothing written beside it


if __name__ == "__main__":
    unittest.main()
