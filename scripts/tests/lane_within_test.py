#!/usr/bin/env python3
"""A CI lane that outgrows the time left is ended with everything it started, and counts as cut only
when nothing it printed had failed (.ci/lane_within.py)."""
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", ".ci", "lane_within.py")


def lane(seconds, command, folder):
    """(status, output) of the lane script on a bash COMMAND, its log in FOLDER."""
    done = subprocess.run([sys.executable, SCRIPT, "--grace", "2", str(seconds), os.path.join(folder, "log"), "bash", "-c", command],
                          capture_output=True, text=True, timeout=120)
    return done.returncode, done.stdout


class LaneWithin(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp()

    def tearDown(self):
        subprocess.run(["rm", "-rf", self.folder])

    def test_a_lane_that_ends_in_time_keeps_its_status_and_output(self):
        for command, status in [("echo fine", 0), ("echo broken; exit 3", 3), ("kill -TERM $$", 128 + 15)]:
            with self.subTest(command=command):
                code, output = lane(60, command, self.folder)
                self.assertEqual(code, status, output)
                with open(os.path.join(self.folder, "log")) as log:
                    self.assertEqual(log.read(), output)

    def test_a_cut_lane_is_cut_or_failed_by_what_it_printed(self):
        for printed, status in [("  3/9 Test  #3: Pool.Runs ....   Passed    0.10 sec", 124),
                                ("  4/9 Test  #4: Pool.Waits ....***Failed    0.20 sec", 1),
                                ("  5/9 Test  #5: Pool.Ends ....***Timeout  60.00 sec", 1),
                                ("FAILED: mx/CMakeFiles/mx.dir/pool.cpp.o", 1)]:
            with self.subTest(printed=printed):
                code, output = lane(1, f"echo '{printed}'; sleep 100", self.folder)
                self.assertEqual(code, status, output)
                self.assertIn(printed, output)

    def test_a_cut_ends_what_the_lane_started_even_when_it_ignores_the_gentle_signal(self):
        pid_file = os.path.join(self.folder, "pid")
        # A test's own child that outlives its parent and ignores TERM, as a stuck one can.
        code, _ = lane(1, f"bash -c 'trap \"\" TERM; echo $$ > {pid_file}; exec sleep 300' & sleep 300", self.folder)
        self.assertEqual(code, 124)
        with open(pid_file) as f:
            pid = int(f.read())
        # Gone, or a zombie that init is about to reap: never a live sleeper.
        try:
            with open(f"/proc/{pid}/stat") as f:
                state = f.read().rsplit(")", 1)[1].split()[0]
        except FileNotFoundError:
            state = ""
        self.assertIn(state, ("", "Z", "X"))


if __name__ == "__main__":
    unittest.main()
