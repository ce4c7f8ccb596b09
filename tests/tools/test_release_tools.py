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
import re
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


def manual(page):
    """A manual page as man shows it, without the overstrike of bold."""
    shown = subprocess.run(["man", "-l", str(page)], capture_output=True, text=True, timeout=60,
                           env=dict(os.environ, MANWIDTH="100", LC_ALL="C.UTF-8"))
    return shown.returncode, re.sub(".\b", "", shown.stdout), shown.stderr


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
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        scratch = tempfile.TemporaryDirectory(prefix="tolvar-destdir-")
        cls.addClassCleanup(scratch.cleanup)
        cls.destdir = Path(scratch.name)
        subprocess.run(["cmake", "--install", str(RELEASE), "--prefix", "/usr"], check=True, capture_output=True,
                       env=dict(os.environ, DESTDIR=str(cls.destdir)), timeout=120)
        cls.usr = cls.destdir / "usr"

    def test_install_with_destdir(self):
        destdir, usr = self.destdir, self.usr
        installed = sorted(str(p.relative_to(destdir)) for p in destdir.rglob("*") if p.is_file())
        for needed in ("usr/bin/tolvarctl", "usr/bin/tolvar-guard", "usr/lib/tolvar/tolvar.efi",
                       "usr/share/man/man1/tolvarctl.1", "usr/share/man/man5/tolvar.toml.5",
                       "usr/share/man/man8/tolvar-guard.8", "usr/share/doc/tolvar/README.md",
                       "usr/share/bash-completion/completions/tolvarctl",
                       "usr/share/bash-completion/completions/tolvar-guard",
                       "lib/systemd/system/tolvar-guard-confirm.service"):
            self.assertIn(needed, installed)
        if (REPO / "docs" / "tolvar.toml.sample").is_file():
            self.assertIn("usr/share/tolvar/tolvar.toml.sample", installed)
        self.assertEqual((usr / "lib/tolvar/tolvar.efi").read_bytes(), (REPO / "build/aa64/tolvar.efi").read_bytes())
        page = (usr / "share/man/man1/tolvarctl.1").read_text()
        for command in ("CHECK", "DT", "INSTALL", "IS-INSTALLED", "PREVIEW", "RUN", "STATUS", "TOML"):
            self.assertIn(f'.SH "TOLVARCTL {command}"', page)
        self.assertIn(".SH SYNOPSIS", (usr / "share/man/man8/tolvar-guard.8").read_text())

        # The installed tolvarctl installs the image installed beside it.
        esp = destdir / "esp"
        esp.mkdir()
        result = subprocess.run([str(usr / "bin/tolvarctl"), "install", str(esp), "--no-boot-option"],
                                capture_output=True, text=True, timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual((esp / "EFI/Tolvar/tolvar.efi").read_bytes(), (usr / "lib/tolvar/tolvar.efi").read_bytes())

    def test_the_manual_pages_have_their_sections(self):
        pages = {
            "man1/tolvarctl.1": ["NAME", "SYNOPSIS", "DESCRIPTION", "EXIT STATUS", "FILES", "SEE ALSO"],
            "man8/tolvar-guard.8": ["NAME", "SYNOPSIS", "DESCRIPTION", "EXIT STATUS", "FILES", "SEE ALSO"],
            "man5/tolvar.toml.5": ["NAME", "SYNOPSIS", "DESCRIPTION", "FILES", "SEE ALSO"],
        }
        for page, sections in pages.items():
            with self.subTest(page=page):
                status, text, errors = manual(self.usr / "share/man" / page)
                self.assertEqual(status, 0, errors)
                headings = [line for line in text.splitlines() if line and not line[0].isspace()]
                for section in sections:
                    self.assertIn(section, headings)
        reference = manual(self.usr / "share/man/man5/tolvar.toml.5")[1]
        # The reference's own sections and tables come through.
        for text in ("[boot]", "[[entry]]", "max_failures", "tolvar.toml - the configuration file of the Tolvar boot manager"):
            self.assertIn(text, reference)
        self.assertNotIn("](#", reference, "links keep their text only")
        # Each command's own exit statuses are gathered in EXIT STATUS.
        overview = manual(self.usr / "share/man/man1/tolvarctl.1")[1]
        exits = overview[overview.index("\nEXIT STATUS\n"):overview.index("\nFILES\n")]
        for command in ("check", "install", "is-installed", "status"):
            self.assertIn(f"\n       {command}: 0 when", exits)
        guard = manual(self.usr / "share/man/man8/tolvar-guard.8")[1]
        self.assertIn("tolvar-guard-confirm.service", guard)

    def test_the_confirm_unit_verifies_and_runs_after_boot_complete(self):
        unit = self.destdir / "lib/systemd/system/tolvar-guard-confirm.service"
        text = unit.read_text()
        keys = {}
        section = None
        for line in text.splitlines():
            if line.startswith("["):
                section = line
            elif "=" in line and not line.startswith("#"):
                key, _, value = line.partition("=")
                keys[(section, key)] = value
        self.assertEqual(keys[("[Unit]", "After")], "boot-complete.target")
        self.assertEqual(keys[("[Unit]", "Requires")], "boot-complete.target")
        self.assertEqual(keys[("[Service]", "Type")], "oneshot")
        self.assertEqual(keys[("[Service]", "ExecStart")], "/usr/bin/tolvar-guard confirm --if-found")
        self.assertIn(("[Install]", "WantedBy"), keys)
        if shutil.which("systemd-analyze") is None:
            self.skipTest("systemd-analyze is not installed")
        # systemd-analyze verify in a root of its own: this machine's units
        # and the installed tree, so that the unit's program and manual page
        # are the installed ones.
        with tempfile.TemporaryDirectory(prefix="tolvar-unit-root-") as scratch:
            root = Path(scratch)
            shutil.copytree(self.destdir, root, dirs_exist_ok=True, symlinks=True)
            shutil.copytree("/lib/systemd/system", root / "lib/systemd/system", dirs_exist_ok=True, symlinks=True)
            verified = subprocess.run(["systemd-analyze", "verify", f"--root={root}",
                                       "/lib/systemd/system/tolvar-guard-confirm.service"], capture_output=True,
                                      text=True, timeout=120, env=dict(os.environ, MANPATH=str(root / "usr/share/man")))
            self.assertEqual((verified.returncode, verified.stderr), (0, ""))
            # A fault in the unit is found by the same check.
            broken = root / "lib/systemd/system/tolvar-guard-confirm.service"
            broken.write_text(text.replace("ExecStart=/usr/bin/", "ExecStart=/usr/nonexistent/"))
            failed = subprocess.run(["systemd-analyze", "verify", f"--root={root}",
                                     "/lib/systemd/system/tolvar-guard-confirm.service"], capture_output=True,
                                    text=True, timeout=120, env=dict(os.environ, MANPATH=str(root / "usr/share/man")))
            self.assertNotEqual(failed.returncode, 0)

    def complete(self, line):
        """What the installed bash completion offers for the words of line
        (the last one being completed), with the installed tools on PATH."""
        words = line.split(" ")
        completions = self.usr / "share/bash-completion/completions"
        program = words[0]
        script = (f". {completions / program}\n"
                  f"COMP_WORDS=({' '.join(repr(word) for word in words)})\n"
                  f"COMP_CWORD={len(words) - 1}\n"
                  f"$(complete -p {program} | sed -E 's/.*-F ([^ ]+) .*/\\1/')\n"
                  "printf '%s\\n' \"${COMPREPLY[@]}\"\n")
        result = subprocess.run(["bash", "-c", script], capture_output=True, text=True, timeout=60, cwd=self.destdir,
                                env=dict(os.environ, PATH=f"{self.usr / 'bin'}:{os.environ['PATH']}"))
        self.assertEqual(result.stderr, "")
        return sorted(filter(None, result.stdout.splitlines()))

    def test_bash_completion(self):
        (self.destdir / "esp-a").mkdir(exist_ok=True)
        (self.destdir / "esp-b.txt").write_text("")
        cases = [
            ("tolvarctl i", ["install", "is-installed"]),
            ("tolvarctl help st", ["status"]),
            ("tolvarctl install --no", ["--no-boot-option"]),
            ("tolvarctl install --ef", ["--efivars"]),
            ("tolvarctl status --", ["--json"]),
            ("tolvarctl install esp-", ["esp-a"]),
            ("tolvarctl toml esp-", ["esp-a", "esp-b.txt"]),
            ("tolvarctl check --fdt esp-", ["esp-a", "esp-b.txt"]),
            ("tolvarctl check --vendor x", []),
            ("tolvar-guard ", ["bad", "confirm", "reset", "status"]),
            ("tolvar-guard --nvmem esp-", ["esp-a", "esp-b.txt"]),
            ("tolvar-guard --esp esp-", ["esp-a"]),
            ("tolvar-guard status --j", ["--json"]),
            ("tolvar-guard confirm --if", ["--if-found"]),
        ]
        for line, expected in cases:
            with self.subTest(line=line):
                self.assertEqual(self.complete(line), expected)


if __name__ == "__main__":
    unittest.main()
