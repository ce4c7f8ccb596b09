#!/usr/bin/env python3
"""tolvarctl check and tolvarctl toml: what they print and how they exit.

`check` is compared with what the boot manager logs for the same ESP; `toml`
with Python's own TOML reader on documents inside Tolvar's dialect.

Needs the host build's tolvarctl: TOLVAR_HOST_BUILD names the build folder
(ctest sets it), else build/host. Runs standalone:
python3 tests/tools/test_tolvarctl_check.py
"""

import json
import os
import re
import subprocess
import sys
import tempfile
import tomllib
import unittest
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(REPO / "tests" / "e2e"))
import kexts  # noqa: E402  (the scenarios' kext builder, standard library only)

BUILD = Path(os.environ.get("TOLVAR_HOST_BUILD", REPO / "build" / "host"))
TOLVARCTL = BUILD / "tolvarctl"

SUMMARY = "config: {} entries, 0 drivers, 0 dt patches, 0 acpi tables, 0 slices, 0 kits loaded, 0 skipped"
BUILT_IN_TAIL = [
    "config: entry {} 'Restart' action reset",
    "config: entry {} 'Power off' action shutdown",
    "config: entry {} 'Tools' action tools",
]


def run(*args, stdin=None):
    return subprocess.run([str(TOLVARCTL), *map(str, args)], input=stdin, capture_output=True, timeout=60)


def make_volume(root, files):
    root.mkdir(parents=True, exist_ok=True)
    for name, content in files.items():
        path = root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(content.encode() if isinstance(content, str) else content)
    return root


class ToolTestCase(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not TOLVARCTL.is_file():
            raise AssertionError(f"{TOLVARCTL} is missing: build the host target tolvarctl first")

    def setUp(self):
        scratch = tempfile.TemporaryDirectory(prefix="tolvarctl-test-")
        self.addCleanup(scratch.cleanup)
        self.scratch = Path(scratch.name)


class CheckTest(ToolTestCase):

    def check(self, *volumes, options=()):
        result = run("check", *options, *volumes)
        out = result.stdout.decode()
        log, _, table = out.partition("\n\n")
        return result.returncode, log.splitlines(), table.splitlines(), result.stderr.decode()

    def test_a_configuration_file_is_loaded_and_its_entries_listed(self):
        esp = make_volume(self.scratch / "esp", {
            "EFI/Tolvar/tolvar.toml": (
                "version = 1\n[boot]\ndefault = \"linux\"\nfallback = \"win\"\n"
                "[[entry]]\nid = \"win\"\ntitle = \"Windows\"\npath = \"/EFI/Microsoft/Boot/bootmgfw.efi\"\n"
                "[[entry]]\nid = \"linux\"\ntype = \"linux\"\npath = \"linux/Image\"\nconfirm = \"Boot?\"\n"
                "[[entry]]\nid = \"plain\"\npath = \"plain.efi\"\n"
                "[[entry]]\ntitle = \"Off\"\ntype = \"action\"\naction = \"shutdown\"\n"),
        })
        status, log, table, _ = self.check(esp)
        self.assertEqual(log, [
            "config: loaded \\EFI\\Tolvar\\tolvar.toml",
            "config: default entry needs confirmation, using 'win'",
            SUMMARY.format(4),
            "config: entry 0 'Windows' efi \\EFI\\Microsoft\\Boot\\bootmgfw.efi (default, fallback)",
            "config: entry 1 'linux' linux \\EFI\\Tolvar\\linux\\Image (confirm)",
            "config: entry 2 'plain' efi \\EFI\\Tolvar\\plain.efi",
            "config: entry 3 'Off' action shutdown",
        ])
        self.assertEqual([line.split() for line in table], [
            ["#", "id", "title", "type", "path", "source", "flags"],
            ["0", "win", "Windows", "efi", "\\EFI\\Microsoft\\Boot\\bootmgfw.efi", "config", "default,fallback"],
            ["1", "linux", "linux", "linux", "\\EFI\\Tolvar\\linux\\Image", "config", "confirm"],
            ["2", "plain", "plain", "efi", "\\EFI\\Tolvar\\plain.efi", "config"],
            ["3", "-", "Off", "action", "shutdown", "-", "config"],
        ])
        self.assertEqual(status, 1, "the moved default is a fault of the configuration")

    def test_the_installed_systems_entries_follow_with_their_sources_and_warnings(self):
        esp = make_volume(self.scratch / "esp", {
            "EFI/Tolvar/tolvar.toml": "version = 1\n[boot]\ndefault = \"debian-6.1.0-10\"\n"
                                      "[[entry]]\nid = \"own\"\npath = \"own.efi\"\n",
            "EFI/Tolvar/own.efi": "",
            "loader/entries/debian-6.1.0-10+2.conf": "title Debian\nversion 6.1.0-10\nlinux /debian/6.1.0-10/linux\n"
                                                     "initrd /debian/6.1.0-10/initrd.img\ntitel Typo\n"
                                                     "devicetree-overlay /dt/a.dtbo /dt/b.dtbo\n",
            "loader/entries/debian-6.1.0-9.conf": "title Debian\nversion 6.1.0-9\nlinux /debian/6.1.0-9/linux\n",
            "debian/6.1.0-10/linux": "", "debian/6.1.0-9/linux": "", "dt/a.dtbo": "",
        })
        xbootldr = make_volume(self.scratch / "xbootldr", {
            "loader/entries/fedora.conf": "title Fedora\nlinux /vmlinuz\n", "vmlinuz": "",
            "loader/entries/bad.conf": "linux /vmlinuz\nmachine-id 12\n"})
        status, log, table, errors = self.check(esp, options=("--xbootldr", str(xbootldr)))
        self.assertIn("config: \\loader\\entries\\debian-6.1.0-10+2.conf: cannot read overlay \\dt\\b.dtbo: Not Found", log)
        self.assertIn("config: entry 2 'Debian (6.1.0-10)' linux \\debian\\6.1.0-10\\linux (default)", log)
        # Columns are two spaces apart or more.
        self.assertEqual([re.split(r"\s{2,}", line.strip()) for line in table], [
            ["#", "id", "title", "type", "path", "source", "flags"],
            ["0", "own", "own", "efi", "\\EFI\\Tolvar\\own.efi", "config"],
            ["1", "fedora", "Fedora", "linux", "[1]\\vmlinuz", "xbootldr:\\loader\\entries\\fedora.conf"],
            ["2", "debian-6.1.0-10", "Debian (6.1.0-10)", "linux", "\\debian\\6.1.0-10\\linux",
             "\\loader\\entries\\debian-6.1.0-10+2.conf", "default"],
            ["3", "debian-6.1.0-9", "Debian (6.1.0-9)", "linux", "\\debian\\6.1.0-9\\linux",
             "\\loader\\entries\\debian-6.1.0-9.conf"],
        ])
        entry = esp / "loader/entries/debian-6.1.0-10+2.conf"
        self.assertEqual(errors.splitlines(), [
            f"{entry}:4: warning: initrd /debian/6.1.0-10/initrd.img names a file that is not on its partition",
            f"{entry}:5: warning: unknown key 'titel': did you mean 'title'?",
            f"{entry}:6: error: devicetree-overlay /dt/b.dtbo names a file that is not on its partition",
            f"{xbootldr / 'loader/entries/bad.conf'}:2: error: xbootldr:\\loader\\entries\\bad.conf line 2: "
            "bad machine-id '12'",
        ])
        self.assertEqual(status, 1, "the missing overlay is a fault the device reports")

    def test_entry_files_that_cannot_be_chosen_by_id_are_reported_at_their_paths(self):
        esp = make_volume(self.scratch / "esp", {
            "EFI/Tolvar/tolvar.toml": "version = 1\n[[entry]]\nid = \"own\"\npath = \"own.efi\"\n",
            "EFI/Tolvar/own.efi": "", "vmlinuz": "",
            "loader/entries/+3.conf": "linux /vmlinuz\n",
            "loader/entries/own.conf": "linux /vmlinuz\n",
            "loader/entries/a+3.conf": "linux /vmlinuz\n",
            "loader/entries/a.conf": "linux /vmlinuz\n",
        })
        status, _, table, errors = self.check(esp)
        self.assertEqual([re.split(r"\s{2,}", line.strip())[1] for line in table[1:]], ["own", "a"])
        entries = esp / "loader/entries"
        self.assertEqual(errors.splitlines(), [
            f"{entries / '+3.conf'}: error: \\loader\\entries\\+3.conf: not a valid entry file name",
            f"{entries / 'a.conf'}: error: \\loader\\entries\\a.conf: id 'a' is taken by "
            "\\loader\\entries\\a+3.conf, not listed",
            f"{entries / 'own.conf'}: error: \\loader\\entries\\own.conf: id 'own' is taken by the configuration, "
            "not listed",
        ])
        self.assertEqual(status, 1)

    def test_a_clean_configuration_exits_0(self):
        esp = make_volume(self.scratch / "esp", {
            "efi/tolvar/TOLVAR.TOML": "version = 1\n[[entry]]\nid = \"a\"\npath = \"a.efi\"\n",
            "efi/tolvar/A.EFI": b"MZ",
        })
        status, log, _, _ = self.check(esp)
        self.assertEqual(log[0], "config: loaded \\EFI\\Tolvar\\tolvar.toml", "FAT names match in any case")
        self.assertEqual(status, 0)

    def test_a_syntax_error_gives_the_built_in_menu_and_exit_1(self):
        esp = make_volume(self.scratch / "esp", {
            "EFI/Tolvar/tolvar.toml": "version = 1\n[boot]\ntimeout = 1.5\n",
        })
        other = make_volume(self.scratch / "other", {
            "EFI/Tolvar/tolvar.toml": "version = 1\n",
            "EFI/BOOT/BOOTAA64.EFI": b"MZ",
        })
        status, log, table, _ = self.check(esp, other)
        self.assertEqual(log, [
            "config: tolvar.toml line 3: invalid number (floats are not supported)",
            "config: \\EFI\\Tolvar\\tolvar.toml found but not used, using built-in configuration",
            SUMMARY.format(5),
            "config: entry 0 'Return to firmware' action exit (default)",
            "config: entry 1 'EFI loader on volume 1' efi \\EFI\\BOOT\\BOOTAA64.EFI",
        ] + [line.format(index) for index, line in enumerate(BUILT_IN_TAIL, 2)])
        self.assertIn("[1]\\EFI\\BOOT\\BOOTAA64.EFI", table[2], "the loader lives on the second folder")
        self.assertEqual(status, 1)

    def test_a_file_over_the_cap_ends_the_search_and_exits_1(self):
        # One byte over 1 MiB, as valid TOML: found and not used, and no
        # other folder's file takes its place.
        esp = make_volume(self.scratch / "esp", {
            "EFI/Tolvar/tolvar.toml": "version = 1\n#" + "x" * (0x100001 - 14) + "\n",
        })
        other = make_volume(self.scratch / "other", {"EFI/Tolvar/tolvar.toml": "version = 1\n"})
        result = run("check", esp, other)
        log = result.stdout.decode().splitlines()
        self.assertEqual(log[:2], [
            "file \\EFI\\Tolvar\\tolvar.toml is 1048577 bytes, more than the 1048576 allowed",
            "config: \\EFI\\Tolvar\\tolvar.toml found but not used, using built-in configuration",
        ])
        self.assertEqual(result.stderr.decode().splitlines(), [
            f"{esp / 'EFI/Tolvar/tolvar.toml'}: error: the boot manager cannot read the file whole (the log above says "
            "why), so it uses its built-in configuration and looks for no other"])
        self.assertEqual(result.returncode, 1)

    def test_the_own_removable_loader_is_not_offered(self):
        # (the application's own file, the loader entries expected)
        cases = [
            (None, ["'EFI loader on volume 1' efi \\EFI\\BOOT\\BOOTAA64.EFI"]),
            ("\\EFI\\Tolvar\\tolvar.efi", ["'EFI loader on volume 1' efi \\EFI\\BOOT\\BOOTAA64.EFI",
                                           "'EFI loader on volume 2' efi \\EFI\\BOOT\\BOOTAA64.EFI"]),
        ]
        esp = make_volume(self.scratch / "esp", {"EFI/BOOT/BOOTAA64.EFI": b"MZ", "EFI/Tolvar/tolvar.efi": b"MZ"})
        empty = make_volume(self.scratch / "empty", {"data.txt": "x"})
        disk = make_volume(self.scratch / "disk", {"EFI/BOOT/BOOTAA64.EFI": b"MZ"})
        for image, loaders in cases:
            with self.subTest(image=image):
                options = ("--image", image) if image else ()
                status, log, _, _ = self.check(esp, empty, disk, options=options)
                entries = [line for line in log if line.startswith("config: entry ")]
                expected = ["config: entry 0 'Return to firmware' action exit (default)"]
                expected += [f"config: entry {index} {loader}" for index, loader in enumerate(loaders, 1)]
                expected += [line.format(index) for index, line in enumerate(BUILT_IN_TAIL, len(loaders) + 1)]
                self.assertEqual(entries, expected)
                # Without a configuration file that is a warning.
                self.assertEqual(status, 3)

    def test_nothing_anywhere_says_so(self):
        esp = make_volume(self.scratch / "esp", {"readme.txt": "x"})
        status, log, _, errors = self.check(esp)
        self.assertEqual(log[:2], ["config: no boot entry found", "config: none found, using built-in configuration"])
        self.assertEqual(errors.splitlines(), [
            f"{esp / 'EFI/Tolvar/tolvar.toml'}: warning: no configuration: no folder given holds EFI/Tolvar/tolvar.toml, "
            "so the boot manager uses its built-in configuration"])
        self.assertEqual(status, 3)

    def test_the_folder_that_holds_the_file_is_the_wrong_one_to_give(self):
        esp = make_volume(self.scratch / "esp", {"EFI/Tolvar/tolvar.toml": 'version = 1\n'})
        status, _, _, errors = self.check(esp / "EFI" / "Tolvar")
        self.assertEqual(errors.splitlines(), [
            f"{esp / 'EFI/Tolvar/EFI/Tolvar/tolvar.toml'}: warning: no configuration: no folder given holds "
            f"EFI/Tolvar/tolvar.toml, so the boot manager uses its built-in configuration; {esp / 'EFI/Tolvar'} holds "
            f"tolvar.toml itself: give the ESP's root, the folder that holds EFI ({esp})"])
        self.assertEqual(status, 3)

    def test_size_says_how_many_entries_show_at_once(self):
        entries = "".join(f'[[entry]]\nid = "e{n}"\ntitle = "System {n}"\npath = "s.efi"\n' for n in range(30))
        esp = make_volume(self.scratch / "esp", {"EFI/Tolvar/tolvar.toml": "version = 1\n" + entries,
                                                 "EFI/Tolvar/s.efi": b"MZ"})
        # A screen that shows not one entry is a warning (exit 3).
        for size, line, status in [("800x600", "menu on 800x600 (landscape, scale 1): 7 of 30 entries at once", 0),
                                   ("1600x2560", "menu on 1600x2560 (portrait, scale 4): 6 of 30 entries at once", 0),
                                   ("640x360", "menu on 640x360 (landscape, scale 1): 1 of 30 entries at once", 0),
                                   ("64x48", "menu on 64x48 (landscape, scale 1): 0 of 30 entries at once", 3)]:
            with self.subTest(size=size):
                result = run("check", "--size", size, esp)
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertEqual(result.stdout.decode().splitlines()[-1], line)
        text = make_volume(self.scratch / "text", {"EFI/Tolvar/tolvar.toml": "version = 1\n[ui]\nconsole = \"text\"\n" + entries})
        result = run("check", "--size", "80x24", text)
        self.assertEqual(result.stdout.decode().splitlines()[-1], "menu on a text console of 80x24: 15 of 30 entries at once")
        # The firmware's panel gives the screen's size: the menu is sized
        # in millimetres, and says so.
        panel = dtb(self.scratch, PANEL_TREE)
        result = run("check", "--size", "1600x2560", "--fdt", panel, esp)
        self.assertEqual(result.stdout.decode().splitlines()[-1],
                         "menu on 1600x2560 (portrait, scale 2, 148x237 mm from the firmware's panel node, 10.8 px/mm): "
                         "14 of 30 entries at once")
        menu = json.loads(run("check", "--json", "--size", "1600x2560", "--fdt", panel, esp).stdout)["menu"]
        self.assertEqual(menu["size"], "148x237 mm from the firmware's panel node, 10.8 px/mm")
        self.assertNotIn("size", json.loads(run("check", "--json", "--size", "1600x2560", esp).stdout)["menu"])
        # Without --size the output ends with the entry table.
        self.assertEqual(run("check", esp).stdout.decode().splitlines()[-1].split()[:2], ["29", "e29"])

    def test_usage_errors_exit_2(self):
        for args in [("check",), ("check", self.scratch / "missing"), ("check", "--image"), ("check", "--size", "80", self.scratch),
                     ("check", "--size", "0x10", self.scratch), ("check", "--size")]:
            with self.subTest(args=args):
                result = run(*args)
                self.assertEqual(result.returncode, 2)
                self.assertTrue(result.stderr)
        result = run("check", "--help")
        self.assertEqual(result.returncode, 0)
        self.assertIn(b"usage: tolvarctl check", result.stdout)


# An 11-inch tablet's tree, its panel under the display controller.
PANEL_TREE = """/dts-v1/;
/ {
    soc {
        display-controller {
            panel {
                compatible = "vendor,panel-11in";
                width-mm = <148>;
                height-mm = <237>;
            };
        };
    };
};
"""


def columns(line):
    """The cells of a table line: columns are two or more spaces apart."""
    return re.split(r"  +", line.strip())


def dtb(scratch, source):
    """A flattened device tree compiled by dtc from source."""
    path = scratch / "machine.dtb"
    subprocess.run(["dtc", "-I", "dts", "-O", "dtb", "-o", str(path), "-"], input=source.encode(), check=True,
                   capture_output=True)
    return path


BOARD_KIT = """schema = 1
[kit]
name = "board"
version = "1.0"
[match]
fdt_compatible = ["vendor,other", "linux,dummy-virt"]
firmware_vendor = "EDK II"
[[driver]]
file = "loader.efi"
[[dt_patch]]
node = "/chosen"
prop = "board"
value = "yes"
[[kext]]
entry = "mac"
bundle = "Kexts/Lilu.kext"
executable = "Contents/MacOS/Lilu"
"""


class KitCheckTest(ToolTestCase):
    """The kits and kexts part of `tolvarctl check`."""

    def esp(self):
        files = {
            "EFI/Tolvar/tolvar.toml": (
                "version = 1\n[kits]\nautoload = true\n"
                "[[kit]]\npath = \"Extra/listed.kit\"\n"
                "[[entry]]\nid = \"mac\"\ntitle = \"macOS\"\ntype = \"xnu\"\npath = \"xnu/kernel\"\n"
                "[[entry.kext]]\nbundle = \"Kexts/Good.kext\"\nexecutable = \"Contents/MacOS/Good\"\n"
                "[[entry.kext]]\nbundle = \"Kexts/X86.kext\"\nexecutable = \"Contents/MacOS/X86\"\n"
                "[[entry.kext]]\nbundle = \"Kexts/Later.kext\"\n"
                "[[entry]]\nid = \"plain\"\ntype = \"xnu\"\npath = \"xnu/kernel\"\n"
                "[[entry]]\nid = \"efi\"\npath = \"a.efi\"\n"),
            "EFI/Tolvar/Extra/listed.kit/Kit.toml": "schema = 1\n[kit]\nname = \"listed\"\n",
            "EFI/Tolvar/Kits/Board.KIT/Kit.toml": BOARD_KIT,
            "EFI/Tolvar/Kits/Board.KIT/Kexts/Lilu.kext/Contents/Info.plist": kexts.plist("lilu"),
            "EFI/Tolvar/Kits/Board.KIT/Kexts/Lilu.kext/Contents/MacOS/Lilu": kexts.executable(seed=3),
            "EFI/Tolvar/Kits/broken.kit/Kit.toml": "schema = 1\n[kit\n",
            "EFI/Tolvar/Kits/notes.txt": "not a kit",
            "EFI/Tolvar/Kexts/Good.kext/Contents/Info.plist": kexts.plist("good"),
            "EFI/Tolvar/Kexts/Good.kext/Contents/MacOS/Good": kexts.executable(),
            "EFI/Tolvar/Kexts/X86.kext/Contents/Info.plist": kexts.plist("x86"),
            "EFI/Tolvar/Kexts/X86.kext/Contents/MacOS/X86": kexts.executable(cpu_type=kexts.CPU_TYPE_X86_64),
        }
        return make_volume(self.scratch / "esp", files)

    def check(self, *options):
        result = run("check", *options, self.esp())
        sections = result.stdout.decode().split("\n\n")
        return result.returncode, [section.splitlines() for section in sections], result.stderr.decode()

    def test_every_kit_is_listed_loaded_or_skipped_with_the_line_that_says_why(self):
        tree = dtb(self.scratch, '/dts-v1/; / { compatible = "linux,dummy-virt"; chosen { }; };')
        status, (log, _, kits, _), _ = self.check("--fdt", tree)
        self.assertEqual([columns(line) for line in kits], [
            ["#", "kit", "result", "why"],
            ["0", "\\EFI\\Tolvar\\Extra\\listed.kit", "loaded",
             "kit listed ?: loaded (0 drivers, 0 dt patches, 0 acpi tables, 0 kexts)"],
            ["1", "\\EFI\\Tolvar\\Kits\\Board.KIT", "loaded",
             "kit board 1.0: loaded (1 driver, 1 dt patch, 0 acpi tables, 1 kext)"],
            ["2", "\\EFI\\Tolvar\\Kits\\broken.kit", "skipped",
             "kit \\EFI\\Tolvar\\Kits\\broken.kit: line 2: expected ']'"],
        ])
        # The same outcomes as the device logs them, and its summary line.
        self.assertIn("kit board 1.0: loaded", log)
        self.assertIn("config: 3 entries, 1 drivers, 1 dt patches, 0 acpi tables, 0 slices, 2 kits loaded, 1 skipped", log)
        self.assertEqual(status, 1, "the broken kit is a fault of the configuration")

    def test_kit_conditions_follow_the_given_vendor_and_tree(self):
        virt = dtb(self.scratch, '/dts-v1/; / { compatible = "linux,dummy-virt"; };')
        other = self.scratch / "other.dtb"
        subprocess.run(["dtc", "-I", "dts", "-O", "dtb", "-o", str(other), "-"], check=True, capture_output=True,
                       input=b'/dts-v1/; / { compatible = "vendor,tablet"; };')
        cases = [
            ((), "kit board 1.0: not loaded, [match] fdt_compatible not satisfied"),
            (("--fdt", other), "kit board 1.0: not loaded, [match] fdt_compatible not satisfied"),
            (("--fdt", virt), "kit board 1.0: loaded (1 driver, 1 dt patch, 0 acpi tables, 1 kext)"),
            (("--fdt", virt, "--vendor", "edk ii"), "kit board 1.0: not loaded, [match] firmware_vendor not satisfied"),
            (("--fdt", virt, "--vendor", "Acme EDK II Build"), "kit board 1.0: loaded (1 driver, 1 dt patch, 0 acpi tables, 1 kext)"),
        ]
        for options, why in cases:
            with self.subTest(options=options):
                _, (log, _, kits, _), _ = self.check(*options)
                row = columns(kits[2])
                self.assertEqual(row[1], "\\EFI\\Tolvar\\Kits\\Board.KIT")
                self.assertEqual(row[2], "loaded" if why.endswith(")") else "skipped")
                self.assertEqual(row[3], why)
                self.assertIn(why.split(" (")[0], log)

    def test_the_kexts_of_each_xnu_entry_are_listed_with_what_staging_says(self):
        tree = dtb(self.scratch, '/dts-v1/; / { compatible = "linux,dummy-virt"; };')
        _, (_, _, _, staged), _ = self.check("--fdt", tree)
        good = len(kexts.executable())
        lilu = len(kexts.executable(seed=3))
        self.assertEqual([columns(line) for line in staged], [
            ["entry", "scope", "bundle", "plist", "executable", "at boot"],
            ["mac", "kit", "\\EFI\\Tolvar\\Kits\\Board.KIT\\Kexts\\Lilu.kext",
             "\\EFI\\Tolvar\\Kits\\Board.KIT\\Kexts\\Lilu.kext\\Contents\\Info.plist",
             "\\EFI\\Tolvar\\Kits\\Board.KIT\\Kexts\\Lilu.kext\\Contents\\MacOS\\Lilu",
             f"staged ({len(kexts.plist('lilu'))} plist, {lilu} executable bytes)"],
            ["mac", "entry", "\\EFI\\Tolvar\\Kexts\\Good.kext", "\\EFI\\Tolvar\\Kexts\\Good.kext\\Contents\\Info.plist",
             "\\EFI\\Tolvar\\Kexts\\Good.kext\\Contents\\MacOS\\Good",
             f"staged ({len(kexts.plist('good'))} plist, {good} executable bytes)"],
            ["mac", "entry", "\\EFI\\Tolvar\\Kexts\\X86.kext", "\\EFI\\Tolvar\\Kexts\\X86.kext\\Contents\\Info.plist",
             "\\EFI\\Tolvar\\Kexts\\X86.kext\\Contents\\MacOS\\X86", "invalid AArch64 MH_KEXT_BUNDLE; boot refused"],
            ["mac", "entry", "\\EFI\\Tolvar\\Kexts\\Later.kext", "\\EFI\\Tolvar\\Kexts\\Later.kext\\Contents\\Info.plist",
             "-", "not checked"],
            ["plain", "-", "(no kexts)"],
        ])

    def test_a_faulty_kit_kext_refuses_every_xnu_entry(self):
        esp = make_volume(self.scratch / "esp", {
            "EFI/Tolvar/tolvar.toml": ("version = 1\n[[kit]]\npath = \"k.kit\"\n"
                                       "[[entry]]\nid = \"mac\"\ntype = \"xnu\"\npath = \"k\"\n"
                                       "[[entry.kext]]\nbundle = \"A.kext\"\n"),
            "EFI/Tolvar/k.kit/Kit.toml": "schema = 1\n[kit]\nname = \"k\"\n[[kext]]\nbundle = \"B.kext\"\n",
        })
        result = run("check", esp)
        sections = [section.splitlines() for section in result.stdout.decode().split("\n\n")]
        self.assertIn("config: kit k: kext needs a .kext bundle, relative file paths and valid entry scope", sections[0])
        self.assertEqual(columns(sections[3][1])[-1], "boot refused: invalid kit kext configuration")
        self.assertEqual(result.returncode, 1)

    def test_bad_machine_options_exit_2(self):
        not_a_tree = self.scratch / "not.dtb"
        not_a_tree.write_bytes(b"\xd0\x0d\xfe\xed" + bytes(60))
        for options in [("--fdt", not_a_tree), ("--fdt", self.scratch / "missing.dtb"), ("--vendor",)]:
            with self.subTest(options=options):
                result = run("check", *options, self.esp()) if options != ("--vendor",) else run("check", "--vendor")
                self.assertEqual(result.returncode, 2)
                self.assertTrue(result.stderr)


# Documents inside the dialect: tolvarctl's tree must equal tomllib's.
SAME_AS_TOMLLIB = [
    "",
    "\ufeff# only a comment\n\n",
    "a = 1\nb = 0x1F\nc = 0o17\nd = 0b101\ne = 1_000\nf = +7\ng = true\nh = false\n",
    "s = \"tab\\there \\\"quoted\\\" back\\\\slash\"\nt = 'x\\y'\nu = \"\\u0041\\U00000042\"\n",
    "name = \"caf\u00e9 \u00fcber \u4e2d\"\n",
    "[a.b]\nx = 1\n[a]\ny = 2\n",
    "[[entry]]\nid = \"one\"\n[[entry]]\nid = \"two\"\n[[entry.kext]]\nbundle = \"A.kext\"\n[entry.chosen]\nbootargs = \"quiet\"\n",
    "arr = [\n  1, # one\n  \"two\",\n  [3],\n  # a comment between\n]\n",
    "t = { a = 1, b.c = \"x\", d = [] }\nempty = {}\n",
    "\"quoted key\" = 1\n'literal.key' = 2\nbare-key_1 = 3\na . b = 4\n",
    "x = 1\r\ny = [\r\n 2,\r\n]\r\n",
    "z = 9223372036854775807\nn = -9223372036854775808\n",
    "[t]\n[t.u]\n[[t.v]]\n[[t.v]]\nw = 1\n",
]

# Documents the dialect refuses, with the reader's message. The first group
# is refused by tomllib too; the second is TOML 1.0 outside the dialect.
REFUSED = [
    ("a = 1\na = 2\n", "line 2: duplicate key"),
    ("[a]\n[a]\n", "line 2: table defined twice"),
    ("x = {}\n[x]\n", "line 2: table defined twice"),
    ("a = [1, 2]\n[[a]]\n", "line 2: [[header]] reuses a non-array key"),
    ("a = 1\na.b = 2\n", "line 2: key already holds a value"),
    ("v = -\n", "line 1: invalid number (floats are not supported)"),
    ("v = 0XFF\n", "line 1: unexpected text after value"),
    ("s = \"\\x41\"\n", "line 1: unknown escape in string"),
    ("t = { a = 1, }\n", "line 1: expected a key"),
    ("t = { a = 1,\n b = 2 }\n", "line 1: expected a key"),
    ("x = true1\n", "line 1: unexpected text after value"),
    ("x = True\n", "line 1: expected a value"),
    ("s = \"open\n", "line 1: unterminated string"),
    ("[a\n", "line 1: expected ']'"),
    ("[[a]\n", "line 1: expected ']]'"),
    ("= 1\n", "line 1: expected a key"),
    ("a 1\n", "line 1: expected '='"),
    ("a = [1 2]\n", "line 1: expected ',' or ']' in array"),
    ("a = 1\rb = 2\n", "line 1: unexpected text after value"),
    ("v = 1.5\n", "line 1: invalid number (floats are not supported)"),
    ("v = 1e3\n", "line 1: invalid number (floats are not supported)"),
    ("d = 1979-05-27\n", "line 1: unexpected text after value"),
    ("s = \"\"\"x\"\"\"\n", "line 1: multi-line strings are not supported"),
    ("s = \"\\b\"\n", "line 1: unknown escape in string"),
]


class TomlTest(ToolTestCase):

    def toml(self, text):
        path = self.scratch / "doc.toml"
        path.write_bytes(text.encode())
        return run("toml", path)

    def test_documents_inside_the_dialect_read_as_tomllib_reads_them(self):
        for text in SAME_AS_TOMLLIB:
            with self.subTest(text=text):
                result = self.toml(text)
                self.assertEqual(result.returncode, 0, result.stderr)
                tree = json.loads(result.stdout.decode())
                self.assertEqual(tree, tomllib.loads(text.lstrip("\ufeff")))
                # Members in document order, as tomllib keeps them too.
                self.assertEqual(json.dumps(tree), json.dumps(tomllib.loads(text.lstrip("\ufeff"))))

    def test_refused_documents_give_the_line_numbered_message_and_exit_2(self):
        for text, message in REFUSED:
            with self.subTest(text=text):
                result = self.toml(text)
                self.assertEqual(result.returncode, 2)
                self.assertEqual(result.stderr.decode(), message + "\n")
                self.assertEqual(result.stdout, b"")

    def test_bytes_that_are_not_utf8_are_escaped_one_by_one(self):
        path = self.scratch / "bytes.toml"
        path.write_bytes(b"s = \"a\xff\xc3\xa9\xc3\"\n")
        result = run("toml", path)
        self.assertEqual(result.returncode, 0)
        self.assertIn(b'"a\\u00ff\xc3\xa9\\u00c3"', result.stdout)
        self.assertEqual(json.loads(result.stdout), {"s": "a\u00ff\u00e9\u00c3"})

    def test_the_dialects_own_readings(self):
        # Accepted beyond TOML 1.0, or read differently from it.
        cases = [
            ("s = \"a\\u00e9b\"\n", {"s": "a?b"}),
            ("v = 18446744073709551617\n", {"v": 1}),
            ("v = 007\n", {"v": 7}),
            ("v = -0x10\n", {"v": -16}),
            ("v = 1__0_\n", {"v": 10}),
            ("[t]\nx = 1\n[u]\nt.y = 2\n", {"t": {"x": 1}, "u": {"t": {"y": 2}}}),
        ]
        for text, tree in cases:
            with self.subTest(text=text):
                result = self.toml(text)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(json.loads(result.stdout), tree)

    def test_standard_input_and_usage(self):
        result = run("toml", "-", stdin=b"a = [true]\n")
        self.assertEqual(json.loads(result.stdout), {"a": [True]})
        self.assertEqual(run("toml").returncode, 2)
        self.assertEqual(run("toml", self.scratch / "missing.toml").returncode, 2)
        help_result = run("toml", "--help")
        self.assertEqual(help_result.returncode, 0)
        self.assertIn(b"usage: tolvarctl toml FILE", help_result.stdout)


if __name__ == "__main__":
    unittest.main()
