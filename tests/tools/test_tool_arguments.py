#!/usr/bin/env python3
"""Every command of tolvarctl and tolvar-guard given bad arguments: each ends
with a clean message on standard error and a non-zero exit, never a signal,
an unhandled exception or a sanitizer report.

Needs the host build: TOLVAR_HOST_BUILD names the build folder (ctest sets
it), else build/host. Runs standalone:
python3 tests/tools/test_tool_arguments.py
"""

import os
import subprocess
import tempfile
import unittest
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
BUILD = Path(os.environ.get("TOLVAR_HOST_BUILD", REPO / "build" / "host"))

CONFIG = """version = 1
[[entry]]
id = "linux"
title = "Linux"
type = "linux"
path = "/vmlinuz"
dtb = "board.dtb"
"""

# (tool, arguments, text the message must hold). ESP is a folder with a
# configuration, DIR an empty folder, FILE a regular file, MISSING nothing.
CASES = [
    # Options no command knows, named as such.
    *[("tolvarctl", [command, "--bogus"], "unknown option '--bogus'")
      for command in ("check", "dt", "install", "is-installed", "preview", "run", "status", "toml")],
    ("tolvarctl", ["--bogus"], "unknown option '--bogus'"),
    ("tolvarctl", ["bogus"], "unknown command 'bogus'"),
    ("tolvarctl", ["help", "bogus"], "unknown command 'bogus'"),
    ("tolvar-guard", ["--bogus"], "unknown option '--bogus'"),
    # A folder where a file is wanted.
    ("tolvarctl", ["toml", "DIR"], "is a folder"),
    ("tolvarctl", ["check", "--fdt", "DIR", "ESP"], "is a folder"),
    ("tolvarctl", ["dt", "ESP", "--entry", "linux", "--fdt", "DIR", "-o", "DIR/out.dtb"], "is a folder"),
    ("tolvarctl", ["preview", "ESP", "--size", "320x240", "--fdt", "DIR", "-o", "DIR/menu.png"], "is a folder"),
    ("tolvarctl", ["dt", "ESP", "--entry", "linux", "-o", "DIR"], "tolvarctl dt:"),
    ("tolvarctl", ["run", "ESP", "--pmic", "DIR"], "does not hold 4 bytes"),
    ("tolvarctl", ["run", "ESP", "--ramdisk", "DIR"], "not a regular file"),
    ("tolvarctl", ["run", "ESP", "--disk", "DIR"], "not a regular file"),
    ("tolvarctl", ["run", "ESP", "--fdt", "DIR"], "tolvarctl run:"),
    ("tolvarctl", ["preview", "ESP", "--size", "320x240", "-o", "DIR"], "cannot write"),
    ("tolvarctl", ["install", "DIR", "--image", "DIR"], "is a folder"),
    ("tolvar-guard", ["--nvmem", "DIR", "status"], "tolvar-guard:"),
    # A file or nothing where a folder is wanted.
    *[("tolvarctl", [command, where, *rest], "tolvarctl " + command)
      for where in ("FILE", "MISSING", "")
      for command, rest in (("check", []), ("dt", ["--entry", "linux", "-o", "DIR/out.dtb"]),
                            ("preview", ["--size", "320x240", "-o", "DIR/menu.png"]), ("run", []),
                            ("install", []), ("status", []))],
    ("tolvarctl", ["toml", "MISSING"], "cannot read"),
    ("tolvarctl", ["install", "DIR", "--image", "MISSING"], "cannot read"),
    ("tolvarctl", ["install", "DIR", "--image", "FILE"], "not a Tolvar image"),
    ("tolvar-guard", ["--nvmem", "MISSING", "status"], "cannot open"),
    # Options without their values, or with values out of range.
    ("tolvarctl", ["check", "ESP", "--fdt"], "needs a value"),
    ("tolvarctl", ["check", "ESP", "--size", "0x0"], "--size"),
    ("tolvarctl", ["dt", "ESP", "--entry"], "needs a value"),
    ("tolvarctl", ["dt", "ESP", "--entry", "linux"], "missing -o OUT.dtb"),
    ("tolvarctl", ["dt", "--entry", "linux", "-o", "DIR/out.dtb"], "missing ESP_DIR"),
    ("tolvarctl", ["preview", "ESP", "-o", "DIR/m.png"], "missing --size WxH"),
    ("tolvarctl", ["install", "ESP", "--image"], "needs a value"),
    ("tolvarctl", ["install", "ESP", "--disk", "/dev/null"], "--disk"),
    ("tolvarctl", ["install", "ESP", "--apply", "--no-boot-option"], "contradict each other"),
    ("tolvarctl", ["preview", "ESP", "--size"], "needs a value"),
    ("tolvarctl", ["preview", "ESP", "--size", "99999999999999999999x1", "-o", "DIR/m.png"], "bad size"),
    ("tolvarctl", ["preview", "ESP", "--size", "320x240", "--console", "serial", "-o", "DIR/m.png"], "--console"),
    ("tolvarctl", ["run", "ESP", "--keys"], "needs"),
    ("tolvarctl", ["run", "ESP", "--size", "abc"], "--size"),
    ("tolvarctl", ["run", "ESP", "--pmic-fault", "bogus"], "--pmic-fault"),
    ("tolvarctl", ["status", "ESP", "ESP"], "usage"),
    ("tolvarctl", ["toml", "FILE", "FILE"], "usage"),
    ("tolvarctl", ["help", "check", "extra"], "one COMMAND"),
    ("tolvar-guard", ["--nvmem"], "needs a value"),
    ("tolvar-guard", ["--offset", "-1", "status"], "bad offset"),
    ("tolvar-guard", ["--offset", "99999999999999999999", "status"], "bad offset"),
    ("tolvar-guard", [], "usage"),
    # A name longer than the system takes.
    ("tolvarctl", ["check", "x" * 5000], "tolvarctl check"),
    ("tolvarctl", ["toml", "x" * 5000], "cannot read"),
    ("tolvarctl", ["install", "x" * 5000], "tolvarctl install"),
]

FAULT_MARKS = ("terminate called", "AddressSanitizer", "runtime error", "Traceback", "Aborted")


class BadArgumentsTest(unittest.TestCase):
    def setUp(self):
        scratch = tempfile.TemporaryDirectory(prefix="tolvar-arguments-")
        self.addCleanup(scratch.cleanup)
        root = Path(scratch.name)
        esp = root / "esp"
        (esp / "EFI" / "Tolvar").mkdir(parents=True)
        (esp / "EFI" / "Tolvar" / "tolvar.toml").write_text(CONFIG)
        (root / "dir").mkdir()
        (root / "file").write_text("not what was asked for\n")
        self.places = {"ESP": str(esp), "DIR": str(root / "dir"), "FILE": str(root / "file"),
                       "MISSING": str(root / "missing")}

    def place(self, argument):
        for word, path in self.places.items():
            if argument == word or argument.startswith(word + "/"):
                return path + argument[len(word):]
        return argument

    def test_every_command_refuses_bad_arguments_with_a_message(self):
        for tool, arguments, expected in CASES:
            command = [str(BUILD / tool), *map(self.place, arguments)]
            with self.subTest(tool=tool, arguments=[a[:40] for a in arguments]):
                result = subprocess.run(command, capture_output=True, text=True, errors="replace", timeout=60,
                                        stdin=subprocess.DEVNULL)
                self.assertGreater(result.returncode, 0, f"exit {result.returncode}\n{result.stderr}")
                for mark in FAULT_MARKS:
                    self.assertNotIn(mark, result.stderr)
                self.assertIn(expected, result.stderr)


if __name__ == "__main__":
    unittest.main()
