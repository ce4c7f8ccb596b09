#!/usr/bin/env python3
"""tolvarctl install and status, --version and help: what they write on an
ESP folder (and what they leave alone), what they print and how they exit.

Needs the host build's tolvarctl and the firmware build's tolvar.efi, which
install takes by default (build/aa64/tolvar.efi, next to the build folder).
TOLVAR_HOST_BUILD names the host build folder (ctest sets it), else
build/host. Runs standalone: python3 tests/tools/test_tolvarctl_install.py
"""

import hashlib
import json
import os
import re
import resource
import signal
import struct
import subprocess
import sys
import tempfile
import unittest
import uuid
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
BUILD = Path(os.environ.get("TOLVAR_HOST_BUILD", REPO / "build" / "host"))
TOLVARCTL = BUILD / "tolvarctl"
IMAGE = REPO / "build" / "aa64" / "tolvar.efi"
SAMPLE = REPO / "docs" / "tolvar.toml.sample"
RELEASE = re.search(r'#define TOLVAR_VERSION "([^"]+)"', (REPO / "efi" / "Version.h").read_text()).group(1)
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
        # kernel-install's entry token, as the machine id says.
        env = dict(os.environ, MACHINE_ID="0123456789abcdef0123456789abcdef", KERNEL_INSTALL_CONF_ROOT=str(self.scratch))
        result = run("install", self.esp, "--removable", env=env)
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
                                                      "EFI/Tolvar/tolvar.toml", "loader/entries.srel"],
                         "no temporary file is left")
        # The sample names the kernel and the other files a user adds; only
        # their absence is worth a warning.
        check = run("check", self.esp)
        self.assertIn(check.returncode, (0, 3), check.stdout + check.stderr)
        warnings = [line for line in check.stderr.splitlines() if ": warning: " in line]
        self.assertEqual([line for line in warnings if " is missing: " not in line], [], check.stderr)
        self.assertIn("config: loaded \\EFI\\Tolvar\\tolvar.toml", check.stdout)

        self.assertEqual(lines[3:6], [
            "made loader/entries/ (kernel-install writes the entries of new kernels there)",
            "installed loader/entries.srel (the entries follow the Boot Loader Specification)",
            "made 0123456789abcdef0123456789abcdef/ (kernel-install's folder for this system's kernels)"])
        # A folder that is no FAT mount gets no boot option, and says so.
        self.assertEqual(lines[6:8], [
            f"boot option: not added: {self.esp} is not on a FAT file system, so not on an EFI system partition; "
            "to add it:",
            "boot option: printf 't\\0o\\0l\\0v\\0a\\0r\\0:\\0f\\0i\\0r\\0m\\0w\\0a\\0r\\0e\\0\\0\\0' | efibootmgr --create "
            "--disk DISK --part N --label Tolvar --loader '\\EFI\\Tolvar\\tolvar.efi' --append-binary-args -"])

        again = run("install", self.esp, "--removable", "--no-boot-option", env=env)
        self.assertEqual(again.returncode, 0, again.stderr)
        self.assertEqual(again.stdout.splitlines(), [
            f"unchanged EFI/Tolvar/tolvar.efi (Tolvar {RELEASE})",
            f"unchanged EFI/BOOT/BOOTAA64.EFI (Tolvar {RELEASE})",
            "kept EFI/Tolvar/tolvar.toml (the configuration there is never replaced)",
            "kept loader/entries/ (kernel-install writes the entries of new kernels there)",
            "kept loader/entries.srel",
            "kept 0123456789abcdef0123456789abcdef/ (kernel-install's folder for this system's kernels)",
            "boot option: left alone (--no-boot-option)",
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
        self.assertEqual(set(after) - set(before), {"EFI/Tolvar/tolvar.efi", "loader/entries.srel"})
        self.assertEqual((self.esp / "EFI/Tolvar/tolvar.toml").read_text(), USER_CONFIG)

        forced = run("install", self.esp, "--removable", "--force")
        self.assertEqual(forced.returncode, 0, forced.stderr)
        self.assertIn(f"replaced EFI/BOOT/BOOTAA64.EFI (Tolvar {RELEASE})", forced.stdout)
        self.assertEqual((self.esp / "EFI/BOOT/BOOTAA64.EFI").read_bytes(), IMAGE.read_bytes())
        self.assertEqual((self.esp / "EFI/Tolvar/tolvar.toml").read_text(), USER_CONFIG)
        # The replaced loader is kept beside it, and said so.
        self.assertIn("installed EFI/BOOT/BOOTAA64.EFI.orig (the replaced boot manager, kept)", forced.stdout)
        self.assertEqual((self.esp / "EFI/BOOT/BOOTAA64.EFI.orig").read_bytes(), OTHER_LOADER)

    def test_force_never_overwrites_a_loader_kept_earlier(self):
        self.put({"EFI/BOOT/BOOTAA64.EFI": OTHER_LOADER, "EFI/BOOT/BOOTAA64.EFI.orig": b"MZ the first one"})
        before = snapshot(self.esp)
        refused = run("install", self.esp, "--removable", "--force")
        self.assertEqual(refused.returncode, 1)
        self.assertIn("EFI/BOOT/BOOTAA64.EFI.orig already keeps a loader replaced earlier", refused.stderr)
        self.assertEqual(snapshot(self.esp), before)
        # The same loader kept again is no loss.
        self.put({"EFI/BOOT/BOOTAA64.EFI.orig": OTHER_LOADER})
        self.assertEqual(run("install", self.esp, "--removable", "--force").returncode, 0)
        self.assertEqual((self.esp / "EFI/BOOT/BOOTAA64.EFI.orig").read_bytes(), OTHER_LOADER)

    def test_an_older_tolvar_is_updated_without_force(self):
        self.put({"EFI/BOOT/BOOTAA64.EFI": fake_tolvar("0.0.9"), "EFI/Tolvar/tolvar.efi": fake_tolvar("0.0.9")})
        status = run("status", self.esp)
        self.assertIn("EFI/Tolvar/tolvar.efi    Tolvar 0.0.9", status.stdout)
        self.assertIn("EFI/BOOT/BOOTAA64.EFI    Tolvar 0.0.9", status.stdout)
        result = run("install", self.esp, "--removable")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn(f"replaced EFI/BOOT/BOOTAA64.EFI (Tolvar {RELEASE})", result.stdout)
        self.assertEqual((self.esp / "EFI/BOOT/BOOTAA64.EFI").read_bytes(), IMAGE.read_bytes())

    def test_kernel_install_finds_the_folders_of_the_bls_layout(self):
        # The entry token is the entry-token file's word, else the machine id.
        conf = self.scratch / "kernel"
        conf.mkdir()
        env = dict(os.environ, MACHINE_ID="0123456789abcdef0123456789abcdef", KERNEL_INSTALL_CONF_ROOT=str(conf))
        result = run("install", self.esp, "--no-boot-option", env=env)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("made loader/entries/ (kernel-install writes the entries of new kernels there)", result.stdout)
        self.assertIn("made 0123456789abcdef0123456789abcdef/ (kernel-install's folder for this system's kernels)",
                      result.stdout)
        self.assertEqual((self.esp / "loader/entries.srel").read_text(), "type1\n")
        self.assertTrue((self.esp / "loader/entries").is_dir())
        self.assertTrue((self.esp / "0123456789abcdef0123456789abcdef").is_dir())

        (conf / "entry-token").write_text("debian\n")
        (self.esp / "loader/entries/debian-6.1.0-10-arm64.conf").write_text("title Debian\nlinux /debian/linux\n")
        again = run("install", self.esp, "--no-boot-option", env=env)
        self.assertEqual(again.returncode, 0, again.stderr)
        self.assertIn("kept loader/entries/ (kernel-install writes the entries of new kernels there)", again.stdout)
        self.assertIn("kept loader/entries.srel", again.stdout)
        self.assertIn("made debian/ (kernel-install's folder for this system's kernels)", again.stdout)
        self.assertEqual((self.esp / "loader/entries/debian-6.1.0-10-arm64.conf").read_text(),
                         "title Debian\nlinux /debian/linux\n", "an entry there is kept")

    def test_folders_in_another_case_are_the_same_folders(self):
        # FAT matches names in any case: a copied ESP with "efi/tolvar" has
        # its configuration kept and its image replaced in place.
        self.put({"efi/tolvar/TOLVAR.TOML": USER_CONFIG, "efi/boot/bootaa64.efi": fake_tolvar("0.0.9")})
        result = run("install", self.esp, "--removable")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(sorted(snapshot(self.esp)), ["efi/boot/bootaa64.efi", "efi/tolvar/TOLVAR.TOML",
                                                      "efi/tolvar/tolvar.efi", "loader/entries.srel"])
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


GLOBAL = "8be4df61-93ca-11d2-aa0d-00e098032b8c"
ESP_TYPE = "C12A7328-F81F-11D2-BA4B-00A0C93EC93B"
ESP_GUID = "0FC63DAF-8483-4772-8E79-3D69D8477DE4"


def parse_load_option(data):
    """An EFI_LOAD_OPTION as UEFI lays it out: attributes, description,
    device-path nodes (type, subtype, body) and the optional data."""
    attributes, path_length = struct.unpack_from("<IH", data)
    end = 6
    while data[end:end + 2] != b"\0\0":
        end += 2
    description = data[6:end].decode("utf-16-le")
    at = end + 2
    path = data[at:at + path_length]
    nodes = []
    while path:
        kind, subtype, length = struct.unpack_from("<BBH", path)
        nodes.append((kind, subtype, path[4:length]))
        path = path[length:]
    return attributes, description, nodes, data[at + path_length:]


class BootOptionTest(InstallTestCase):
    def setUp(self):
        super().setUp()
        # A fake efivarfs: the machine's own variables are never touched.
        self.efivars = self.scratch / "efivars"
        self.efivars.mkdir()
        self.disk = self.scratch / "disk.img"
        with open(self.disk, "wb") as disk:
            disk.truncate(8 << 20)
        subprocess.run(["sgdisk", "-n1:2048:+4M", f"-t1:{ESP_TYPE}", f"-u1:{ESP_GUID}", "-n2:0:0", "-t2:8300",
                        str(self.disk)], check=True, capture_output=True)

    def variable(self, name, data, attributes=7):
        (self.efivars / f"{name}-{GLOBAL}").write_bytes(struct.pack("<I", attributes) + data)

    def read_variable(self, name):
        data = (self.efivars / f"{name}-{GLOBAL}").read_bytes()
        self.assertEqual(struct.unpack_from("<I", data)[0], 7, "non-volatile, boot-service and runtime access")
        return data[4:]

    def install(self, *args):
        return run("install", self.esp, "--disk", self.disk, "--part", "1", "--efivars", self.efivars, *args)

    def test_the_boot_option_is_written_through_efivarfs_and_put_first(self):
        other = b"\1\0\0\0\4\0" + "Other\0".encode("utf-16-le") + b"\x7f\xff\4\0"
        self.variable("Boot0000", other)
        self.variable("Boot0002", other)
        self.variable("BootOrder", struct.pack("<HH", 2, 0))
        result = self.install()
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout.splitlines()[-1], "boot option: added Boot0001 \"Tolvar\" for "
                         f"\\EFI\\Tolvar\\tolvar.efi on partition 1 of {self.disk}, first in BootOrder")
        attributes, description, nodes, optional = parse_load_option(self.read_variable("Boot0001"))
        self.assertEqual((attributes, description), (1, "Tolvar"))
        self.assertEqual([(kind, subtype) for kind, subtype, _ in nodes], [(4, 1), (4, 4), (0x7F, 0xFF)])
        number, start, size, signature, mbr_type, signature_type = struct.unpack("<IQQ16sBB", nodes[0][2])
        self.assertEqual((number, start, size, mbr_type, signature_type), (1, 2048, 8192, 2, 2))
        self.assertEqual(str(uuid.UUID(bytes_le=signature)).upper(), ESP_GUID)
        self.assertEqual(nodes[1][2].decode("utf-16-le"), "\\EFI\\Tolvar\\tolvar.efi\0")
        self.assertEqual(optional, MARKER)
        self.assertEqual(struct.unpack("<HHH", self.read_variable("BootOrder")), (1, 2, 0))
        self.assertEqual(self.read_variable("Boot0000")[:], other, "other options are left as they were")

        # Installed again, the option is the same one, and stays first.
        self.variable("BootOrder", struct.pack("<HHH", 2, 1, 0))
        again = self.install()
        self.assertEqual(again.stdout.splitlines()[-1], "boot option: Boot0001 already starts "
                         f"\\EFI\\Tolvar\\tolvar.efi on partition 1 of {self.disk}; now first in BootOrder")
        self.assertEqual(struct.unpack("<HHH", self.read_variable("BootOrder")), (1, 2, 0))
        self.assertEqual(sorted(p.name[:8] for p in self.efivars.iterdir()), ["Boot0000", "Boot0001", "Boot0002",
                                                                             "BootOrde"])

    def test_an_option_for_the_same_loader_is_rewritten_whole(self):
        # An older option for the loader, with a longer description: the
        # same number, and nothing of the old bytes left behind.
        self.assertEqual(self.install().returncode, 0)
        ours = self.read_variable("Boot0000")
        old = ours.replace("Tolvar\0".encode("utf-16-le"), "Tolvar, an older install\0".encode("utf-16-le"), 1)
        self.variable("Boot0000", old + b"\xee" * 40)
        result = self.install()
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("boot option: rewrote Boot0000", result.stdout)
        self.assertEqual(self.read_variable("Boot0000"), ours)

    def test_without_a_boot_order_it_is_the_only_one(self):
        result = self.install("--boot-option")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(struct.unpack("<H", self.read_variable("BootOrder")), (0,))
        self.assertIn("boot option: added Boot0000", result.stdout)
        # --boot-option prints the command too.
        self.assertIn(f"efibootmgr --create --disk {self.disk} --part 1 ", result.stdout)

    def test_nothing_is_written_when_the_option_must_be_added_but_cannot(self):
        self.put({"EFI/Tolvar/tolvar.toml": USER_CONFIG})
        self.variable("BootOrder", struct.pack("<H", 3))
        before, variables = snapshot(self.esp), snapshot(self.efivars)
        cases = [
            (["--disk", self.disk, "--part", "2"], f"partition 2 of {self.disk} is not an EFI system partition"),
            (["--disk", self.disk, "--part", "7"], f"{self.disk} has no partition 7"),
            (["--disk", self.scratch / "none.img", "--part", "1"], "cannot open"),
            (["--disk", IMAGE, "--part", "1"], "has no valid GPT"),
            ([], "is not on a FAT file system"),
        ]
        for args, why in cases:
            with self.subTest(why=why):
                result = run("install", self.esp, "--removable", "--apply", "--efivars", self.efivars, *args)
                self.assertEqual(result.returncode, 1)
                self.assertIn(f"the boot option cannot be added: ", result.stderr)
                self.assertIn(why, result.stderr)
                self.assertIn("nothing was installed", result.stderr)
                self.assertEqual(result.stdout, "")
                self.assertEqual(snapshot(self.esp), before)
                self.assertEqual(snapshot(self.efivars), variables)
        missing = run("install", self.esp, "--apply", "--disk", self.disk, "--part", "1", "--efivars",
                      self.scratch / "none")
        self.assertEqual(missing.returncode, 1)
        self.assertIn("is not there (efivarfs is not mounted", missing.stderr)
        self.assertEqual(snapshot(self.esp), before)

    def test_without_efivarfs_the_files_are_installed_and_the_command_printed(self):
        result = run("install", self.esp, "--disk", self.disk, "--part", "1", "--efivars", self.scratch / "none")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertTrue((self.esp / "EFI/Tolvar/tolvar.efi").is_file())
        lines = result.stdout.splitlines()
        self.assertEqual(lines[-2], f"boot option: not added: {self.scratch / 'none'} is not there (efivarfs is "
                                    "not mounted: not started by UEFI firmware?); to add it:")
        command = lines[-1][len("boot option: "):]
        printf, _, efibootmgr = command.partition(" | ")
        self.assertEqual(efibootmgr, f"efibootmgr --create --disk {self.disk} --part 1 --label Tolvar "
                                     "--loader '\\EFI\\Tolvar\\tolvar.efi' --append-binary-args -")
        # The shell's printf gives exactly the 32 bytes the boot manager compares.
        self.assertEqual(subprocess.run(["sh", "-c", printf], capture_output=True, check=True).stdout, MARKER)

    def test_no_boot_option_leaves_the_variables_alone(self):
        self.variable("BootOrder", struct.pack("<H", 3))
        variables = snapshot(self.efivars)
        result = self.install("--no-boot-option")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout.splitlines()[-1], "boot option: left alone (--no-boot-option)")
        self.assertEqual(snapshot(self.efivars), variables)
        self.assertEqual(self.install("--no-boot-option", "--apply").returncode, 2)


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

    def test_status_json(self):
        self.put({"EFI/Tolvar/tolvar.toml": 'version = 1\n[[entry]]\ntitle = "Shell"\npath = "shell.efi"\n',
                  "EFI/Tolvar/shell.efi": b"MZ", "EFI/BOOT/BOOTAA64.EFI": OTHER_LOADER})
        self.assertEqual(run("install", self.esp, "--no-boot-option").returncode, 0)
        result = run("status", "--json", self.esp)
        self.assertEqual(result.returncode, 0, result.stderr)
        status = json.loads(result.stdout)
        check = json.loads(run("check", "--json", self.esp).stdout)
        self.assertEqual(status, {
            "esp": str(self.esp), "tolvarctl": RELEASE,
            "installed": {"path": "EFI/Tolvar/tolvar.efi", "state": "tolvar", "release": RELEASE},
            "removable": {"path": "EFI/BOOT/BOOTAA64.EFI", "state": "other", "release": None},
            "config": {"path": "EFI/Tolvar/tolvar.toml", "state": "present"},
            "check": check, "exit": 0})
        self.assertEqual(check["exit"], 0)

        empty = self.scratch / "empty"
        empty.mkdir()
        result = run("status", empty, "--json")
        self.assertEqual(result.returncode, 1)
        status = json.loads(result.stdout)
        self.assertEqual((status["installed"]["state"], status["removable"]["state"], status["config"]["state"],
                          status["exit"]), ("missing", "missing", "missing", 1))
        self.assertEqual(run("status", "--json").returncode, 2)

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
