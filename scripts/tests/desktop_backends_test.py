#!/usr/bin/env python3
"""The configure step's check of the desktop backends' libraries (cmake/desktop_backends.cmake).

Each case configures a probe project that includes the check, in a scratch folder, with pkg-config
reading a copy of this machine's .pc folders that lacks one module's file: the configure must fail
naming that module, the Debian package that brings it and the setup command. With every file there,
it passes (the machine has what scripts/setup installs).
"""
import os
import pathlib
import subprocess
import sys
import tempfile
import unittest

ROOT = pathlib.Path(__file__).resolve().parents[2]
CHECK = ROOT / "cmake" / "desktop_backends.cmake"

# module -> the Debian package the message names
MODULES = {
    "x11": "libx11-dev",
    "xi": "libxi-dev",
    "xtst": "libxtst-dev",
    "xrandr": "libxrandr-dev",
    "atspi-2": "libatspi2.0-dev",
    "ibus-1.0": "libibus-1.0-dev",
    "wayland-client": "libwayland-dev",
    "wayland-protocols": "wayland-protocols",
}


def pc_folders():
    out = subprocess.run(["pkg-config", "--variable", "pc_path", "pkg-config"], check=True,
                         capture_output=True, text=True).stdout.strip()
    return [pathlib.Path(p) for p in out.split(":") if p and pathlib.Path(p).is_dir()]


class DesktopBackendsCheck(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory(prefix="tamsel-backends-")
        cls.root = pathlib.Path(cls.scratch.name)
        cls.probe = cls.root / "probe"
        cls.probe.mkdir()
        (cls.probe / "CMakeLists.txt").write_text(
            "cmake_minimum_required(VERSION 3.25)\n"
            "project(desktop_backends_probe C)\n"
            f'include("{CHECK}")\n')

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    def configure(self, without):
        """Configures the probe with pkg-config reading copies of the .pc folders, less `without`.pc."""
        name = without or "all"
        folders = []
        for i, folder in enumerate(pc_folders()):
            copy = self.root / name / f"pc{i}"
            copy.mkdir(parents=True)
            for pc in folder.glob("*.pc"):
                if pc.name != f"{without}.pc":
                    (copy / pc.name).symlink_to(pc)
            folders.append(str(copy))
        env = {k: v for k, v in os.environ.items() if not k.startswith("PKG_CONFIG")}
        env["PKG_CONFIG_LIBDIR"] = ":".join(folders)
        return subprocess.run(["cmake", "-S", str(self.probe), "-B", str(self.root / name / "build")],
                              env=env, capture_output=True, text=True)

    def test_every_backend_found(self):
        result = self.configure(None)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def test_a_missing_module_names_itself_its_package_and_the_setup(self):
        for module, package in MODULES.items():
            with self.subTest(module=module):
                result = self.configure(module)
                self.assertNotEqual(result.returncode, 0, f"configured without {module}.pc")
                # cmake wraps a message's lines: compare without the breaks.
                message = " ".join(result.stderr.split())
                self.assertIn(f"need {module},", message)
                self.assertIn(package, message)
                self.assertIn("bash scripts/setup", message)
                # Only the module taken away is named as missing.
                for other in MODULES:
                    if other != module:
                        self.assertNotIn(f"need {other},", message)


if __name__ == "__main__":
    sys.exit(unittest.main())
