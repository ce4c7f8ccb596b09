#!/usr/bin/env python3
"""Includes point one way, and both builds hold them to it: a file of one
folder that includes a header of a folder above it (or of one beside it, or
of the simulated firmware) does not compile, in the host build as in the
firmware build, while the headers of its own folder, of efi/ and of every
folder below it do.

Each case compiles a one-line probe, `#include "FOLDER/Header.h"`, with the
exact command a build uses for a source of the including folder: the host
build's from its compile_commands.json, the firmware build's as firmware.mk
prints it (into a scratch output folder, so build/aa64 stays untouched).

Needs the host build: TOLVAR_HOST_BUILD names the build folder (ctest sets
it), else build/host; and the firmware toolchain (scripts/setup.sh).
Runs standalone: python3 tests/tools/test_include_layers.py
"""

import concurrent.futures
import json
import os
import shlex
import subprocess
import tempfile
import unittest
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
BUILD = Path(os.environ.get("TOLVAR_HOST_BUILD", REPO / "build" / "host"))

# The one-way order, from the bottom up; folders on one rung do not see
# each other. efi/ is beneath them all; sim/ is the host's firmware, which
# only efi/ and sim/ itself may see.
ORDER = [["core"], ["config"], ["platform", "guard"], ["boot"], ["ui"], ["app"]]
APP_FOLDERS = [folder for rung in ORDER for folder in rung]


def allowed(includer, included):
    if included in ("efi", includer):
        return True
    if includer in ("efi", "sim") or included == "sim":
        return False
    rung = next(i for i, folders in enumerate(ORDER) if includer in folders)
    return any(included in folders for folders in ORDER[:rung])


def probe_header(folder):
    # The smallest header of the folder: every header compiles on its own.
    return min(sorted((REPO / folder).glob("*.h")), key=lambda path: path.stat().st_size).relative_to(REPO)


def probe_command(command, source, probe):
    """The command that compiled source, compiling probe for syntax only."""
    words = shlex.split(command)
    out = []
    skip = False
    for word in words:
        if skip:
            skip = False
            continue
        if word in ("-o", "-MF", "-MT", "-MQ"):
            skip = True
            continue
        if word in ("-MMD", "-MD", "-MP"):
            continue
        out.append(str(probe) if word == str(source) else word)
    return out + ["-fsyntax-only"]


class IncludeLayersTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory()
        cls.probes = {}
        for folder in ["efi", "sim", *APP_FOLDERS]:
            header = probe_header(folder)
            probe = Path(cls.scratch.name) / f"Probe_{folder}.cpp"
            probe.write_text(f'#include "{header}"\n')
            cls.probes[folder] = (probe, header)

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    def check_build(self, name, commands):
        """commands: the including folder -> (working folder, argument list with PROBE)."""
        cases = [(includer, included) for includer in commands for included in self.probes]

        def compile_probe(case):
            includer, included = case
            cwd, arguments = commands[includer]
            probe, _ = self.probes[included]
            words = [str(probe) if word == "PROBE" else word for word in arguments]
            return subprocess.run(words, cwd=cwd, capture_output=True, text=True, timeout=120)

        with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
            results = dict(zip(cases, pool.map(compile_probe, cases)))
        for (includer, included), result in results.items():
            header = self.probes[included][1]
            with self.subTest(build=name, includer=includer, included=included):
                if allowed(includer, included):
                    self.assertEqual(result.returncode, 0, f"{includer}/ cannot include {header}:\n{result.stderr}")
                else:
                    self.assertNotEqual(result.returncode, 0, f"{includer}/ may include {header}")
                    self.assertIn(f"'{header}' file not found", result.stderr)

    def test_host_build(self):
        database = BUILD / "compile_commands.json"
        if not database.is_file():
            raise AssertionError(f"{database} is missing: configure the host build first (scripts/test.sh)")
        commands = {}
        for entry in json.loads(database.read_text()):
            source = Path(entry["file"])
            if source.parent.parent != REPO or source.suffix != ".cpp":
                continue
            folder = source.parent.name
            if folder in self.probes and folder not in commands:
                commands[folder] = (entry["directory"], probe_command(entry["command"], source, "PROBE"))
        self.assertEqual(sorted(commands), sorted(self.probes))
        self.check_build("host", commands)

    def test_firmware_build(self):
        with tempfile.TemporaryDirectory() as out:
            make = ["make", "-s", "-f", "firmware.mk", f"OUT={out}", "V=1"]
            folders = ["efi", *APP_FOLDERS]
            links = [f"{out}/layers/{folder}/{folder}" for folder in folders]
            subprocess.run(make + links, cwd=REPO, check=True, capture_output=True, timeout=120)
            commands = {}
            for folder in folders:
                source = min(sorted((REPO / folder).glob("*.cpp"))).relative_to(REPO)
                target = f"{out}/obj/{source.with_suffix('.o')}"
                printed = subprocess.run(make + ["-n", "-W", str(source), target], cwd=REPO, check=True,
                                         capture_output=True, text=True, timeout=120).stdout
                compile_line = next(line for line in printed.splitlines() if f"-c {source}" in line)
                commands[folder] = (REPO, probe_command(compile_line, source, "PROBE"))
            self.check_build("firmware", commands)


if __name__ == "__main__":
    unittest.main()
