#!/usr/bin/env python3
"""tools/demo.py (scripts/demo.sh after its build) given what is not there:
one line that names it and exit 1, never a traceback. Booting a folder is
tests/e2e/test_install.py. Runs standalone: python3 tests/tools/test_demo.py
"""

import os
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]


class DemoArgumentsTest(unittest.TestCase):
    def test_a_missing_file_or_folder_is_one_line(self):
        with tempfile.TemporaryDirectory(prefix="tolvar-demo-test-") as scratch:
            file = Path(scratch) / "file"
            file.write_text("version = 1\n")
            cases = [
                (["--config", f"{scratch}/missing.toml"], f"demo: {scratch}/missing.toml: no such file"),
                (["--config", scratch], f"demo: {scratch}: no such file"),
                (["--esp", f"{scratch}/missing"], f"demo: {scratch}/missing: no such folder"),
                (["--esp", str(file)], f"demo: {file}: no such folder"),
            ]
            for arguments, line in cases:
                with self.subTest(arguments=arguments):
                    result = subprocess.run([sys.executable, str(REPO / "tools/demo.py"), *arguments],
                                            capture_output=True, text=True, timeout=60, stdin=subprocess.DEVNULL)
                    self.assertEqual(result.returncode, 1)
                    self.assertEqual(result.stderr, line + "\n")


class DemoDisplayTest(unittest.TestCase):
    def run_demo(self, scratch, **display):
        """The demo with a stand-in for QEMU that records its arguments."""
        record = Path(scratch) / "qemu-arguments"
        qemu = Path(scratch) / "qemu"
        qemu.write_text(f"#!/bin/sh\nprintf '%s\\n' \"$@\" > {record}\n")
        qemu.chmod(0o755)
        env = {key: value for key, value in os.environ.items() if key not in ("DISPLAY", "WAYLAND_DISPLAY")}
        env.update(display, TOLVAR_QEMU=str(qemu))
        result = subprocess.run([sys.executable, str(REPO / "tools/demo.py")], capture_output=True, text=True,
                                timeout=120, stdin=subprocess.DEVNULL, env=env)
        self.assertEqual(result.returncode, 0, result.stderr)
        return result.stdout, record.read_text().splitlines()

    def test_without_a_display_it_runs_headless_and_says_so(self):
        if not (REPO / "build/aa64/tolvar.efi").is_file():
            self.fail("build/aa64/tolvar.efi is missing: make -f firmware.mk")
        with tempfile.TemporaryDirectory(prefix="tolvar-demo-test-") as scratch:
            out, arguments = self.run_demo(scratch)
            self.assertIn("demo: no display (DISPLAY and WAYLAND_DISPLAY are not set): running headless, "
                          "the menu on the serial console below\n", out)
            self.assertNotIn("ramfb", arguments)
            self.assertEqual(arguments[arguments.index("-display") + 1], "none")
            for display in ({"DISPLAY": ":7"}, {"WAYLAND_DISPLAY": "wayland-1"}):
                with self.subTest(display=display):
                    out, arguments = self.run_demo(scratch, **display)
                    self.assertNotIn("no display", out)
                    self.assertIn("ramfb", arguments)
                    self.assertEqual(arguments[arguments.index("-display") + 1], "default")


if __name__ == "__main__":
    unittest.main()
