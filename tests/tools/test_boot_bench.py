#!/usr/bin/env python3
"""The boot benchmark's script (bench/boot_bench.py) without booting: its
command line, and the Tolvar configuration it boots, which must load with
three Linux entries, as tolvarctl check shows.

Runs standalone: python3 tests/tools/test_boot_bench.py
"""

import os
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
BENCH = REPO / "bench" / "boot_bench.py"
BUILD = Path(os.environ.get("TOLVAR_HOST_BUILD", REPO / "build" / "host"))
TOLVARCTL = BUILD / "tolvarctl"
sys.path.insert(0, str(BENCH.parent))
import boot_bench  # noqa: E402


def run_bench(*args):
    return subprocess.run([sys.executable, str(BENCH), *args], capture_output=True, text=True, timeout=60)


class CommandLineTest(unittest.TestCase):
    def test_help_names_the_run_count_and_the_managers(self):
        result = run_bench("--help")
        self.assertEqual(result.returncode, 0, result.stderr)
        for word in ("--runs", "--managers", "systemd-boot", "GRUB", "rEFInd", "Tolvar"):
            self.assertIn(word, result.stdout)

    def test_bad_arguments_are_refused_before_anything_boots(self):
        for args, message in [(["--managers", "lilo"], "unknown manager lilo"),
                              (["--runs", "0"], "need at least one manager and one run"),
                              (["--managers", ","], "need at least one manager and one run")]:
            with self.subTest(args=args):
                result = run_bench(*args)
                self.assertEqual(result.returncode, 2)
                self.assertIn(message, result.stderr)
                self.assertEqual(result.stdout, "")


class TolvarConfigurationTest(unittest.TestCase):
    def test_both_variants_load_three_linux_entries(self):
        if not TOLVARCTL.is_file():
            raise AssertionError(f"{TOLVARCTL} is missing: build the host target tolvarctl first")
        for boot_now, timeout in [(True, 0), (False, boot_bench.MENU_TIMEOUT_S)]:
            with self.subTest(boot_now=boot_now), tempfile.TemporaryDirectory(prefix="boot-bench-test-") as scratch:
                config = Path(scratch) / "EFI" / "Tolvar" / "tolvar.toml"
                config.parent.mkdir(parents=True)
                config.write_text(boot_bench.tolvar_config(boot_now))
                (Path(scratch) / "vmlinuz").write_bytes(b"MZ")
                (Path(scratch) / "initrd.gz").write_bytes(b"\x1f\x8b")
                result = subprocess.run([str(TOLVARCTL), "check", scratch], capture_output=True, text=True, timeout=60)
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                self.assertIn("config: loaded \\EFI\\Tolvar\\tolvar.toml", result.stdout)
                self.assertIn("config: 3 entries,", result.stdout)
                for title in boot_bench.TITLES:
                    self.assertIn(title, result.stdout)
                self.assertIn(f"timeout = {timeout}", config.read_text())


if __name__ == "__main__":
    unittest.main()
