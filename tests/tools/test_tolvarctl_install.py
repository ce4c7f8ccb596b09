#!/usr/bin/env python3
"""tolvarctl install and status, --version and help: what they write on an
ESP folder (and what they leave alone), what they print and how they exit.

Needs the host build's tolvarctl and the firmware build's tolvar.efi, which
install takes by default (build/aa64/tolvar.efi, next to the build folder).
TOLVAR_HOST_BUILD names the host build folder (ctest sets it), else
build/host. Runs standalone: python3 tests/tools/test_tolvarctl_install.py
"""

import hashlib
import os
import re
import resource
import signal
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
BUILD = Path(os.environ.get("TOLVAR_HOST_BUILD", REPO / "build" / "host"))
TOLVARCTL = BUILD / "tolvarctl"
IMAGE = REPO / "build" / "aa64" / "tolvar.efi"
SAMPLE = REPO / "docs" / "tolvar.toml.sample"
RELEASE = re.search(r'#define TOLVAR_VERSION "([^"]+)"', (REPO / "core" / "Version.h").read_text()).group(1)
MARKER = "tolvar:firmware\0".encode("utf-16-le")

USER_CONFIG = """# mine
version = 1
[boot]
default = "linux"
[[entry]]
id = "linux"
type = "linux"
path = "/EFI/Linux/vmlinuz"
"""
# Another boot manager: a PE image without Tolvar's version tag.
OTHER_LOADER = b"MZ" + b"\0" * 62 + b"another boot manager" + bytes(range(256)) * 8


def fake_tolvar(release):
    """An image that carries Tolvar's version tag, as an older release does."""
    return b"MZ" + b"\0" * 126 + b"tolvar-version " + release.encode() + b"\0" + b"\xff" * 300


def run(*args, env=None, preexec_fn=None):
    return subprocess.run([str(TOLVARCTL), *map(str, args)], capture_output=True, text=True, timeout=60,
                          env=env, preexec_fn=preexec_fn, stdin=subprocess.DEVNULL)


def snapshot(root):
    """Every file under root with its content's digest."""
    return {str(p.relative_to(root)): hashlib.sha256(p.read_bytes()).hexdigest()
            for p in sorted(root.rglob("*")) if p.is_file()}


class InstallTestCase(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        for needed in (TOLVARCTL, IMAGE):
            if not needed.is_file():
                raise AssertionError(f"{needed} is missing: run the host and firmware builds first")

    def setUp(self):
        scratch = tempfile.TemporaryDirectory(prefix="tolvarctl-install-")
        self.addCleanup(scratch.cleanup)
        self.scratch = Path(scratch.name)
        self.esp = self.scratch / "esp"
        self.esp.mkdir()

    def put(self, files):
        for name, content in files.items():
            path = self.esp / name
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_bytes(content.encode() if isinstance(content, str) else content)


class InstallTest(InstallTestCase):
    def test_into_an_empty_esp_the_image_and_the_sample_are_written(self):
        result = run("install", self.esp, "--removable")
        self.assertEqual(result.returncode, 0, result.stderr)
        image = IMAGE.read_bytes()
        self.assertEqual((self.esp / "EFI/Tolvar/tolvar.efi").read_bytes(), image)
        self.assertEqual((self.esp / "EFI/BOOT/BOOTAA64.EFI").read_bytes(), image)
        config = (self.esp / "EFI/Tolvar/tolvar.toml").read_text()
        if SAMPLE.is_file():
            self.assertEqual(config, SAMPLE.read_text())
        lines = result.stdout.splitlines()
        self.assertEqual(lines[:2], [f"installed EFI/Tolvar/tolvar.efi (Tolvar {RELEASE})",
                                     f"installed EFI/BOOT/BOOTAA64.EFI (Tolvar {RELEASE})"])
        self.assertRegex(lines[2], r"^installed EFI/Tolvar/tolvar.toml \(sample configuration, ")
        self.assertNotIn("/../", lines[2], "the sample is named by its plain path")
        self.assertEqual(sorted(snapshot(self.esp)), ["EFI/BOOT/BOOTAA64.EFI", "EFI/Tolvar/tolvar.efi",
                                                      "EFI/Tolvar/tolvar.toml"], "no temporary file is left")
        # The sample names the kernel and the other files a user adds; only
        # their absence is worth a warning.
        check = run("check", self.esp)
        self.assertIn(check.returncode, (0, 3), check.stdout + check.stderr)
        warnings = [line for line in check.stderr.splitlines() if ": warning: " in line]
        self.assertEqual([line for line in warnings if " is missing: " not in line], [], check.stderr)
        self.assertIn("config: loaded \\EFI\\Tolvar\\tolvar.toml", check.stdout)

        again = run("install", self.esp, "--removable")
        self.assertEqual(again.returncode, 0, again.stderr)
        self.assertEqual(again.stdout.splitlines(), [
            f"unchanged EFI/Tolvar/tolvar.efi (Tolvar {RELEASE})",
            f"unchanged EFI/BOOT/BOOTAA64.EFI (Tolvar {RELEASE})",
            "kept EFI/Tolvar/tolvar.toml (the configuration there is never replaced)",
        ])

    def test_into_a_populated_esp_nothing_is_lost(self):
        self.put({
            "EFI/Tolvar/tolvar.toml": USER_CONFIG,
            "EFI/Tolvar/board.dtb": b"\xd0\x0d\xfe\xed" + b"\0" * 60,
            "EFI/Linux/vmlinuz": b"MZ kernel",
            "EFI/BOOT/BOOTAA64.EFI": OTHER_LOADER,
            "EFI/Other/grubaa64.efi": b"MZ grub",
        })
        before = snapshot(self.esp)

        refused = run("install", self.esp, "--removable")
        self.assertEqual(refused.returncode, 1)
        self.assertIn("EFI/BOOT/BOOTAA64.EFI holds another boot manager", refused.stderr)
        self.assertIn("--force", refused.stderr)
        self.assertEqual(snapshot(self.esp), before, "a refusal writes nothing")

        result = run("install", self.esp)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("kept EFI/Tolvar/tolvar.toml", result.stdout)
        after = snapshot(self.esp)
        self.assertEqual({name: after[name] for name in before}, before, "every file there is unchanged")
        self.assertEqual(set(after) - set(before), {"EFI/Tolvar/tolvar.efi"})
        self.assertEqual((self.esp / "EFI/Tolvar/tolvar.toml").read_text(), USER_CONFIG)

        forced = run("install", self.esp, "--removable", "--force")
        self.assertEqual(forced.returncode, 0, forced.stderr)
        self.assertIn(f"replaced EFI/BOOT/BOOTAA64.EFI (Tolvar {RELEASE})", forced.stdout)
        self.assertEqual((self.esp / "EFI/BOOT/BOOTAA64.EFI").read_bytes(), IMAGE.read_bytes())
        self.assertEqual((self.esp / "EFI/Tolvar/tolvar.toml").read_text(), USER_CONFIG)

    def test_an_older_tolvar_is_updated_without_force(self):
        self.put({"EFI/BOOT/BOOTAA64.EFI": fake_tolvar("0.0.9"), "EFI/Tolvar/tolvar.efi": fake_tolvar("0.0.9")})
        status = run("status", self.esp)
        self.assertIn("EFI/Tolvar/tolvar.efi    Tolvar 0.0.9", status.stdout)
        self.assertIn("EFI/BOOT/BOOTAA64.EFI    Tolvar 0.0.9", status.stdout)
        result = run("install", self.esp, "--removable")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn(f"replaced EFI/BOOT/BOOTAA64.EFI (Tolvar {RELEASE})", result.stdout)
        self.assertEqual((self.esp / "EFI/BOOT/BOOTAA64.EFI").read_bytes(), IMAGE.read_bytes())

    def test_folders_in_another_case_are_the_same_folders(self):
        # FAT matches names in any case: a copied ESP with "efi/tolvar" has
        # its configuration kept and its image replaced in place.
        self.put({"efi/tolvar/TOLVAR.TOML": USER_CONFIG, "efi/boot/bootaa64.efi": fake_tolvar("0.0.9")})
        result = run("install", self.esp, "--removable")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(sorted(snapshot(self.esp)), ["efi/boot/bootaa64.efi", "efi/tolvar/TOLVAR.TOML",
                                                      "efi/tolvar/tolvar.efi"])
        self.assertEqual((self.esp / "efi/tolvar/TOLVAR.TOML").read_text(), USER_CONFIG)

    def test_a_failed_copy_leaves_the_old_image(self):
        old = fake_tolvar("0.0.9")
        self.put({"EFI/Tolvar/tolvar.efi": old})

        def small_files():
            # Writes past 64 KiB fail with EFBIG instead of a signal.
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (65536, 65536))

        result = run("install", self.esp, preexec_fn=small_files)
        self.assertEqual(result.returncode, 1)
        self.assertIn("cannot write", result.stderr)
        self.assertEqual((self.esp / "EFI/Tolvar/tolvar.efi").read_bytes(), old)
        self.assertEqual(sorted(snapshot(self.esp)), ["EFI/Tolvar/tolvar.efi"], "no temporary file is left")

    def test_an_image_that_is_not_tolvar_is_not_installed(self):
        other = self.scratch / "other.efi"
        other.write_bytes(OTHER_LOADER)
        result = run("install", self.esp, "--image", other)
        self.assertEqual(result.returncode, 1)
        self.assertIn("is not a Tolvar image", result.stderr)
        self.assertEqual(snapshot(self.esp), {})

    def test_an_image_given_by_path_is_installed(self):
        image = self.scratch / "tolvar.efi"
        image.write_bytes(fake_tolvar("9.9.9"))
        result = run("install", self.esp, "--image", image)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual((self.esp / "EFI/Tolvar/tolvar.efi").read_bytes(), image.read_bytes())
        self.assertIn("(Tolvar 9.9.9)", result.stdout)


class BootOptionTest(InstallTestCase):
    def test_the_printed_command_carries_the_load_option_bytes(self):
        result = run("install", self.esp, "--boot-option", "--disk", "/dev/vda", "--part", "1")
        self.assertEqual(result.returncode, 0, result.stderr)
        line = [l for l in result.stdout.splitlines() if l.startswith("boot option: printf")][0]
        command = line[len("boot option: "):]
        printf, _, efibootmgr = command.partition(" | ")
        self.assertEqual(efibootmgr, "efibootmgr --create --disk /dev/vda --part 1 --label Tolvar "
                                     "--loader '\\EFI\\Tolvar\\tolvar.efi' --append-binary-args -")
        # The shell's printf gives exactly the 32 bytes the boot manager compares.
        self.assertEqual(subprocess.run(["sh", "-c", printf], capture_output=True, check=True).stdout, MARKER)

    def test_apply_runs_efibootmgr_with_the_load_option(self):
        # A stand-in for efibootmgr, which would write the firmware's
        # variables: it records its arguments and the load-option file.
        bin_dir = self.scratch / "bin"
        bin_dir.mkdir()
        record = self.scratch / "record"
        stub = bin_dir / "efibootmgr"
        stub.write_text("#!/bin/sh\n"
                        f"printf '%s\\n' \"$@\" > {record}.args\n"
                        "while [ $# -gt 1 ]; do [ \"$1\" = --append-binary-args ] && "
                        f"cp \"$2\" {record}.option; shift; done\n")
        stub.chmod(0o755)
        env = dict(os.environ, PATH=f"{bin_dir}:{os.environ['PATH']}")
        result = run("install", self.esp, "--boot-option", "--apply", "--disk", "/dev/vda", "--part", "2", env=env)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("boot option: added", result.stdout)
        args = Path(f"{record}.args").read_text().splitlines()
        self.assertEqual(args[:10], ["--create", "--disk", "/dev/vda", "--part", "2", "--label", "Tolvar",
                                     "--loader", "\\EFI\\Tolvar\\tolvar.efi", "--append-binary-args"])
        self.assertEqual(Path(f"{record}.option").read_bytes(), MARKER)

        stub.write_text("#!/bin/sh\nexit 5\n")
        failed = run("install", self.esp, "--boot-option", "--apply", "--disk", "/dev/vda", "--part", "2", env=env)
        self.assertEqual(failed.returncode, 1)
        self.assertIn("efibootmgr failed", failed.stderr)

    def test_apply_without_efibootmgr_says_so(self):
        env = dict(os.environ, PATH=str(self.scratch))
        result = run("install", self.esp, "--boot-option", "--apply", "--disk", "/dev/vda", "--part", "2", env=env)
        self.assertEqual(result.returncode, 1)
        self.assertIn("--apply needs efibootmgr", result.stderr)


class StatusTest(InstallTestCase):
    def test_an_installed_esp_with_a_good_configuration(self):
        self.put({"EFI/Tolvar/tolvar.toml": 'version = 1\n[[entry]]\ntitle = "Shell"\npath = "shell.efi"\n',
                  "EFI/Tolvar/shell.efi": b"MZ"})
        self.assertEqual(run("install", self.esp, "--removable").returncode, 0)
        result = run("status", self.esp)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertEqual(result.stdout.splitlines()[:4], [
            f"tolvarctl                {RELEASE}",
            f"EFI/Tolvar/tolvar.efi    Tolvar {RELEASE}",
            f"EFI/BOOT/BOOTAA64.EFI    Tolvar {RELEASE}",
            "EFI/Tolvar/tolvar.toml   present",
        ])
        self.assertIn("config: loaded \\EFI\\Tolvar\\tolvar.toml", result.stdout)
        self.assertEqual(result.stdout.splitlines()[-1], "configuration: passes check")

    def test_a_configuration_with_a_fault_fails_status(self):
        self.put({"EFI/Tolvar/tolvar.toml": "version = 1\n[boot]\ntimeout = 1.5\n",
                  "EFI/BOOT/BOOTAA64.EFI": OTHER_LOADER})
        self.assertEqual(run("install", self.esp).returncode, 0)
        result = run("status", self.esp)
        self.assertEqual(result.returncode, 1)
        self.assertIn("EFI/BOOT/BOOTAA64.EFI    another boot manager (not a Tolvar image)", result.stdout)
        self.assertIn("invalid number (floats are not supported)", result.stdout)
        self.assertEqual(result.stdout.splitlines()[-1], "configuration: does not pass check (exit 1)")

    def test_nothing_installed(self):
        result = run("status", self.esp)
        self.assertEqual(result.returncode, 1)
        self.assertIn("EFI/Tolvar/tolvar.efi    not installed", result.stdout)
        self.assertIn("EFI/Tolvar/tolvar.toml   none (the built-in configuration is used)", result.stdout)
        self.assertEqual(result.stdout.splitlines()[-1], f"tolvar: not installed on {self.esp}")


class IsInstalledTest(InstallTestCase):
    def test_the_exit_status_says_whether_tolvar_is_there(self):
        cases = [
            ({}, 1, f"no (no Tolvar image on {self.esp})"),
            ({"EFI/BOOT/BOOTAA64.EFI": OTHER_LOADER, "EFI/Tolvar/tolvar.toml": USER_CONFIG}, 1,
             f"no (no Tolvar image on {self.esp})"),
            ({"EFI/Tolvar/tolvar.efi": OTHER_LOADER}, 1, f"no (no Tolvar image on {self.esp})"),
            ({"efi/boot/bootaa64.efi": fake_tolvar("0.0.9")}, 0, "yes (EFI/BOOT/BOOTAA64.EFI (Tolvar 0.0.9))"),
            ({"EFI/Tolvar/tolvar.efi": fake_tolvar("1.2.3"), "EFI/BOOT/BOOTAA64.EFI": OTHER_LOADER}, 0,
             "yes (EFI/Tolvar/tolvar.efi (Tolvar 1.2.3))"),
        ]
        for files, status, line in cases:
            with self.subTest(files=sorted(files)):
                for path in list(self.esp.iterdir()):
                    subprocess.run(["rm", "-rf", str(path)], check=True)
                self.put(files)
                result = run("is-installed", self.esp)
                self.assertEqual((result.returncode, result.stdout), (status, line + "\n"), result.stderr)

    def test_after_install_it_is_installed(self):
        self.assertEqual(run("is-installed", self.esp).returncode, 1)
        self.assertEqual(run("install", self.esp).returncode, 0)
        self.assertEqual(run("is-installed", self.esp).stdout, f"yes (EFI/Tolvar/tolvar.efi (Tolvar {RELEASE}))\n")

    def test_a_missing_folder_is_not_installed_and_usage_errors_exit_2(self):
        missing = run("is-installed", self.scratch / "none")
        self.assertEqual(missing.returncode, 1)
        for args in ((), (self.esp, self.esp), ("--frob",)):
            with self.subTest(args=args):
                self.assertEqual(run("is-installed", *args).returncode, 2)


class VersionAndHelpTest(unittest.TestCase):
    def test_version(self):
        for tool in ("tolvarctl", "tolvar-guard"):
            result = subprocess.run([str(BUILD / tool), "--version"], capture_output=True, text=True, timeout=60)
            self.assertEqual((result.returncode, result.stdout), (0, f"{tool} {RELEASE}\n"))

    def test_the_firmware_image_carries_its_release(self):
        self.assertIn(f"tolvar-version {RELEASE}\0".encode(), IMAGE.read_bytes())

    def test_help_command_is_the_commands_own_help(self):
        overview = run("help")
        self.assertEqual(overview.returncode, 0)
        commands = re.findall(r"^  ([\w-]+) ", overview.stdout, re.M)
        self.assertEqual(commands, ["check", "dt", "install", "is-installed", "preview", "run", "status", "toml"])
        self.assertEqual((run("help", "help").returncode, run("help", "help").stdout), (0, overview.stdout))
        for command in commands:
            with self.subTest(command=command):
                via_help, own = run("help", command), run(command, "--help")
                self.assertEqual((via_help.returncode, via_help.stdout), (0, own.stdout))
                self.assertIn(f"usage: tolvarctl {command}", own.stdout)


if __name__ == "__main__":
    unittest.main()
