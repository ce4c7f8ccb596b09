#!/usr/bin/env python3
"""The tools users run and install, build/release/tolvarctl and
build/release/tolvar-guard (scripts/build-tools.sh): built without
sanitizers from the same sources as the tested build, installed by
and installed by `cmake --install` with DESTDIR. How fast they are next to
fdtput is measured by bench/tool_speed.py (scripts/bench.sh).

TOLVAR_RELEASE_BUILD names the release build folder, else build/release;
TOLVAR_HOST_BUILD the sanitized one (ctest sets it), else build/host.
Runs standalone: python3 tests/tools/test_release_tools.py
"""

import os
import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
RELEASE = Path(os.environ.get("TOLVAR_RELEASE_BUILD", REPO / "build" / "release"))
HOST = Path(os.environ.get("TOLVAR_HOST_BUILD", REPO / "build" / "host"))
TOOLS = ("tolvarctl", "tolvar-guard")
SANITIZER_MARKS = ("__asan_", "__ubsan_", "__sanitizer_", "libasan", "libubsan", "libclang_rt")


def output(*command, **options):
    return subprocess.run(list(map(str, command)), capture_output=True, text=True, check=True, timeout=120,
                          **options).stdout


class ReleaseToolsTestCase(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        for tool in TOOLS:
            if not (RELEASE / tool).is_file():
                raise AssertionError(f"{RELEASE / tool} is missing: run scripts/build-tools.sh first")


class ReleaseBuildTest(ReleaseToolsTestCase):
    def test_no_sanitizer_runtime_is_linked(self):
        for tool in TOOLS:
            with self.subTest(tool=tool):
                linked = output("ldd", RELEASE / tool) + output("nm", "-D", RELEASE / tool)
                # clang links its sanitizer runtimes statically: their
                # symbols would be in the program's own table.
                symbols = output("nm", RELEASE / tool)
                for mark in SANITIZER_MARKS:
                    self.assertNotIn(mark, linked + symbols)
        # The check finds them where they are.
        self.assertIn("__asan_", output("nm", HOST / "tolvarctl"))

    def test_the_same_sources_as_the_tested_build(self):
        for arguments in (["--version"], ["--help"], ["help", "install"], ["help", "dt"]):
            with self.subTest(arguments=arguments):
                self.assertEqual(output(RELEASE / "tolvarctl", *arguments), output(HOST / "tolvarctl", *arguments))
        self.assertEqual(output(RELEASE / "tolvar-guard", "--help"), output(HOST / "tolvar-guard", "--help"))


class CmakeInstallTest(ReleaseToolsTestCase):
    def test_install_with_destdir(self):
        with tempfile.TemporaryDirectory(prefix="tolvar-destdir-") as scratch:
            destdir = Path(scratch)
            subprocess.run(["cmake", "--install", str(RELEASE), "--prefix", "/usr"], check=True, capture_output=True,
                           env=dict(os.environ, DESTDIR=str(destdir)), timeout=120)
            usr = destdir / "usr"
            installed = sorted(str(p.relative_to(usr)) for p in usr.rglob("*") if p.is_file())
            for needed in ("bin/tolvarctl", "bin/tolvar-guard", "share/tolvar/tolvar.efi", "share/man/man1/tolvarctl.1",
                           "share/man/man8/tolvar-guard.8", "share/doc/tolvar/README.md"):
                self.assertIn(needed, installed)
            if (REPO / "docs" / "tolvar.toml.sample").is_file():
                self.assertIn("share/tolvar/tolvar.toml.sample", installed)
            self.assertEqual((usr / "share/tolvar/tolvar.efi").read_bytes(),
                             (REPO / "build/aa64/tolvar.efi").read_bytes())
            page = (usr / "share/man/man1/tolvarctl.1").read_text()
            for command in ("CHECK", "DT", "INSTALL", "PREVIEW", "RUN", "STATUS", "TOML"):
                self.assertIn(f'.SH "TOLVARCTL {command}"', page)
            self.assertIn(".SH SYNOPSIS", (usr / "share/man/man8/tolvar-guard.8").read_text())

            # The installed tolvarctl installs the image installed beside it.
            esp = destdir / "esp"
            esp.mkdir()
            result = subprocess.run([str(usr / "bin/tolvarctl"), "install", str(esp)], capture_output=True, text=True,
                                    timeout=60)
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertEqual((esp / "EFI/Tolvar/tolvar.efi").read_bytes(), (usr / "share/tolvar/tolvar.efi").read_bytes())


if __name__ == "__main__":
    unittest.main()
