#!/usr/bin/env python3
"""tolvarctl check as a linter: the warning lines with FILE:LINE, the hints
for syntax errors, the exit codes 0, 1 and 3, and --json.

Needs the host build's tolvarctl: TOLVAR_HOST_BUILD names the build folder
(ctest sets it), else build/host. Runs standalone:
python3 tests/tools/test_tolvarctl_lint.py
"""

import json
import os
import subprocess
import tempfile
import unittest
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
BUILD = Path(os.environ.get("TOLVAR_HOST_BUILD", REPO / "build" / "host"))
TOLVARCTL = BUILD / "tolvarctl"
CONFIG = "EFI/Tolvar/tolvar.toml"

# The usual mistakes, one section each, and the warnings each gives at its
# own lines (counted from 1 within the section).
MISTAKES = [
    ('version = 1\n[boot]\ntimeout = "5"\ndefualt = "linux"\nfallback = 3\n', [
        (3, "'timeout' in [boot] must be an integer, not a string: the boot manager ignores it"),
        (4, "unknown key 'defualt' in [boot]; did you mean 'default'?"),
        (5, "[boot] fallback = 3 names no entry: entries count from 0, and there are 3; the boot manager ignores it"),
    ]),
    ('[ui]\nconsole = "graphic"\nlogo = "no"\n', [
        (2, "[ui] console 'graphic' is not one of auto, graphics, text, none; did you mean 'graphics'?"),
        (3, "'logo' in [ui] must be true or false, not a string: the boot manager ignores it"),
    ]),
    ('[[entries]]\nid = "lost"\n', [(1, "unknown table [[entries]]; did you mean [[entry]]?")]),
    ('[[entry]]\nid = "linux"\ntype = "linx"\npath = "Image"\ninitrd = "initrd.img"\ntitel = "Linux"\n'
     'dtb = "firmware"\n', [
        (3, "error: entry 'linux': type 'linx' is not one of efi, linux, action, xnu; did you mean 'linux'?"),
        (5, "entry 'linux': initrd 'initrd.img' is missing: no \\EFI\\Tolvar\\initrd.img in {esp}"),
        (6, "unknown key 'titel' in [[entry]]; did you mean 'title'?"),
    ]),
    ('[[entry.dt_patch]]\nnode = "/soc/apr-service@1/dais/dai@0"\nprop = "status"\nvalue = "okay"\n', [
        (2, "entry 'linux': dt_patch /soc/apr-service@1/dais/dai@0 status: would create /soc/apr-service@1; "
            "did you mean /soc/apr-service@3?"),
    ]),
    ('[[entry.dt_patch]]\nnode = "/chosen"\nprop = "big"\nvalue = 0x1_0000_0000\ntype = "u32"\n', [
        (4, "entry 'linux': dt_patch /chosen big: 0x100000000 does not fit in 32 bits and is stored as 0x00000000; "
            "write type = \"u64\""),
    ]),
    ('[[entry.dt_patch]]\nnode = "/chosen"\nprop = "cells"\nvalue = [1, 0x1_0000_0002]\n', [
        (4, "entry 'linux': dt_patch /chosen cells: 0x100000002 in [1, 0x100000002] does not fit in 32 bits and is "
            "stored as 0x00000002; write type = \"u64\""),
    ]),
    ('[[entry.dt_patch]]\nop = "delete-node"\nnode = "/"\nprop = "model"\n', [
        (3, "entry 'linux': dt_patch / model: the root node cannot be deleted; the boot manager refuses the patch"),
        (4, "entry 'linux': dt_patch / model: delete-node deletes the whole node and takes no prop; to delete the "
            "property, write op = \"delete-prop\""),
    ]),
    ('[[entry.dt_patch]]\nop = "add-node"\nnode = "/soc/' + "n" * 128 + '"\n', [
        (3, "entry 'linux': dt_patch /soc/" + "n" * 128 + ": node name '" + "n" * 32 + "...' is longer than 127 "
            "characters; the boot manager refuses the patch"),
    ]),
    ('[[entry.dt_patch]]\nnode = "/chosen"\nprop = "mode"\nvalue = 3\ntype = "u16"\n', [
        (5, "error: entry 'linux': dt_patch /chosen mode: type 'u16' is not a type word (empty, string, stringlist, u32, "
            "u64, bytes)"),
    ]),
    ('[[entry.dt_patch]]\nnode = "/chosen"\nprop = "blob"\nvalue = "zz"\ntype = "bytes"\n', [
        (4, "error: entry 'linux': dt_patch /chosen blob: value \"zz\" is no bytes: 'z' is not a hex digit"),
    ]),
    ('[[entry.dt_patch]]\nop = "overlay"\nfile = "overlays/panel.dtbo"\n', [
        (3, "error: entry 'linux': overlay 'overlays/panel.dtbo' is missing: no \\EFI\\Tolvar\\overlays\\panel.dtbo in {esp}"),
    ]),
    ('[entry.chosen]\nflag = false\ncells = [1, 0x1_0000_0000]\n', [
        (2, "error: entry 'linux': [entry.chosen] flag: value false does not encode (the type words: empty, string, "
            "stringlist, u32, u64, bytes)"),
        # [entry.chosen] takes no type: the fix is a patch that does.
        (3, "entry 'linux': [entry.chosen] cells: 0x100000000 in [1, 0x100000000] does not fit in 32 bits and is "
            "stored as 0x00000000; set it with an [[entry.dt_patch]] on /chosen with type = \"u64\" instead"),
    ]),
    ('[[entry.variable]]\nguid = "8be4df61-93ca-11d2-aa0d-00e098032b8c"\nname = "x"\nvalue = 1\nvolatle = false\n', [
        (5, "unknown key 'volatle' in [[entry.variable]]; did you mean 'volatile'?"),
    ]),
    ('[[entry]]\ntitle = "Off"\ntype = "action"\naction = "shutdwn"\n', [
        (4, "error: entry 1: action 'shutdwn' is not one of reset, shutdown, exit, tools; did you mean 'shutdown'?"),
    ]),
    ('[[entry]]\nid = "win"\npath = "/EFI/Microsoft/Boot/bootmgfw.efi"\ndt_patchs = []\n', [
        (3, "entry 'win': path '/EFI/Microsoft/Boot/bootmgfw.efi' is missing: no \\EFI\\Microsoft\\Boot\\bootmgfw.efi "
            "in {esp}"),
        (4, "unknown key 'dt_patchs' in [[entry]]; did you mean [[entry.dt_patch]]?"),
    ]),
    ('[[entry]]\nid = "off"\nenabled = false\ntype = "nothing"\n', []),
    ('[[driver]]\npath = "drivers/missing.efi"\nconect = false\n', [
        (2, "driver 'drivers/missing.efi' is missing: no \\EFI\\Tolvar\\drivers\\missing.efi in {esp}"),
        (3, "unknown key 'conect' in [[driver]]; did you mean 'connect'?"),
    ]),
    ('[acpi]\nadd = ["tables/SSDT.aml", "tables/here.aml", 3]\n', [
        (2, "acpi table 'tables/SSDT.aml' is missing: no \\EFI\\Tolvar\\tables\\SSDT.aml in {esp}"),
        (2, "[acpi] add: 3 is not a file path: the boot manager ignores it"),
    ]),
    ('[[block_slice]]\npartition = "userdata"\nwritable = 1\n', [
        (3, "'writable' in [[block_slice]] must be true or false, not an integer: the boot manager ignores it"),
    ]),
    ('[kits]\nautoload = true\ndirectroy = "Kits"\n', [
        (3, "unknown key 'directroy' in [kits]; did you mean 'directory'?"),
    ]),
    ('[dt_patch]\nnode = "/chosen"\n', [
        (1, "[dt_patch] is one table, which the boot manager does not read: write [[dt_patch]] for each"),
    ]),
]

# Faults the device reports without a line, and what it passes over in
# silence: each configuration, its findings and check's exit status.
UNPLACED = [
    ('[[entry]]\nid = "a"\npath = "a.efi"\n', [(1, "error: version = 1 is missing: put it first, before any table")], 1),
    ('version = 2\n[[entry]]\nid = "a"\npath = "a.efi"\n',
     [(1, "error: version = 2 is not 1, the only version there is: write version = 1")], 1),
    ('version = 1\n[boot]\ndefault = "linx"\nfallback = "zz"\n[[entry]]\nid = "linux"\npath = "a.efi"\n', [
        (3, "error: [boot] default 'linx' is the id of no entry; did you mean 'linux'?"),
        (4, "error: [boot] fallback 'zz' is the id of no entry")], 1),
    ('version = 1\n[ui]\nlayout = "Portrait"\ntheme = "OC-Like"\n[[entry]]\nid = "a"\npath = "a.efi"\n',
     [(3, "error: [ui] layout 'Portrait' is not one of auto, landscape, portrait; did you mean 'portrait'?")], 1),
    ('version = 1\n[ui]\ntheme = "fancy"\n[[entry]]\nid = "a"\npath = "a.efi"\n',
     [(3, "error: [ui] theme 'fancy' is not one of default, oc-like")], 1),
    ('version = 1\n[[entry]]\nid = "a"\npath = "a.efi"\n[[entry]]\ntitle = "Lost"\nargs = "x"\n',
     [(5, "error: entry 1: path is missing: the entry cannot boot; write path = \"...\", the file to boot")], 1),
    ('version = 1\n[[dt_patch]]\nop = "delete_prop"\nnode = "/soc"\n[[entry]]\nid = "a"\npath = "a.efi"\n', [
        (3, "error: dt_patch /soc: op 'delete_prop' is not one of set, delete-prop, add-node, delete-node, "
            "overlay; did you mean 'delete-prop'?")], 1),
    ('version = 1\n[[entry]]\nid = "a"\npath = "a.efi"\n[[entry.dt_patch]]\nnode = "/soc"\nprop = "x"\n'
     'value = 1\n[entry.chosen]\nx = 1\n', [
        (5, "entry 'a': dt_patch /soc x: not applied: the entry has no dtb; write dtb = \"firmware\" to patch the "
            "firmware's tree"),
        (9, "entry 'a': [entry.chosen] is not applied: the entry has no dtb; write dtb = \"firmware\" to change the "
            "firmware's tree")], 3),
    ('version = 1\n[[kit]]\nenabled = true\n[[entry]]\nid = "a"\npath = "a.efi"\n', [
        (2, "[[kit]] has no path: the boot manager passes it over; write path = \"...\", the kit's folder")], 3),
    ('version = 1\n[[entry]]\nid = "a"\npath = "a.efi"\nconfirm = "?"\nconfirm_titles = ["x", 1]\n'
     'confirm_args = ["y", "z"]\n', [
        (6, "entry 'a': confirm_titles: 1 is not a string: the boot manager offers only the variants before it")], 3),
]

FIRMWARE_TREE = """/dts-v1/;
/ {
    compatible = "linux,dummy-virt";
    aliases { i2c0 = "/soc/i2c@880000"; };
    chosen { };
    reserved-memory { memory@9b000000 { }; };
    soc {
        apr-service@3 { dais { dai@0 { }; }; };
        i2c@880000 { bus@0 { }; };
    };
};
"""

# Syntax errors: the reader's message on its line, and the likely cause.
HINTS = [
    ('version = 1\n[[entry]]\npath = "\\EFI\\Microsoft\\boot.efi"\n', 3,
     "unknown escape in string: '\\E' is not an escape; write paths with '/' or in single quotes"),
    ('version = 1\n[[entry]]\nid = "w"\nconfirm_titles = { a = 1,\n  b = 2 }\n', 4,
     "expected a key: an inline table { ... } must end on the line it begins; write it on one line or as a [table]"),
    ('version = 1\n[[entry]]\nid = "l"\n[entry.chosen]\nlinux,initrd-start = 0x100\n', 5,
     "expected '=': 'linux,initrd-start' is not a bare key; quote it: \"linux,initrd-start\" = 0x100"),
    ('version = 1\n[boot]\ntimeout = 1.5  # seconds\n', 3,
     "invalid number (floats are not supported): 'timeout' in [boot] takes a whole number: write timeout = 1"),
    ('version = 1\n[boot]\nstamp = 2024-01-01\n', 3,
     'unexpected text after value: dates and times are not supported; write it as a string: "2024-01-01"'),
    ('version = 1\n[boot]\ntimeout = 1\n# again\ntimeout = 2\n', 5, "duplicate key: 'timeout' was first set on line 3"),
    ('version = 1\n[ui]\n[boot]\n[ui]\n', 4, "table defined twice: [ui] was first opened on line 2"),
    ('version = 1\n[entry]\nid = "a"\n[[entry]]\n', 4,
     "[[header]] reuses a non-array key: line 2 made 'entry' one table; write [[entry]] there too, once for each"),
    ('version = 1\n[boot]\ntimeout = 5 5\n', 3, "unexpected text after value"),
    ('version = 1\n[boot]\ntimeout = 0X1F\n', 3, "unexpected text after value: a base prefix is written in lower case: "
     "0x1F"),
    ('version = 1\n[boot]\ntimeout = inf\n', 3,
     "expected a value: 'timeout' in [boot] takes a whole number"),
    # A key that takes text: quoting is the fix.
    ('version = 1\n[ui]\ntitle = 1.5\n', 3,
     'invalid number (floats are not supported): write a whole number, or the text in quotes: "1.5"'),
    ('version = 1\n[[entry]]\nid = "a"\npath = "a.efi"\n[entry]\nid = "b"\n', 5,
     "table defined twice: did you mean [[entry]]? [entry] opens one table, and line 2 made 'entry' a list of "
     "[[entry]] tables"),
    ('version = 1\n[[entry]]\nid = "w"\nx = { a = 1, }\n', 4,
     "expected a key: an inline table takes no comma after its last value; remove the one before '}'"),
]


def severity(message):
    """A finding as check words it: an error when the device reports it
    (the message is written "error: ..." here), else a warning."""
    return message if message.startswith("error: ") else "warning: " + message


def run(*args):
    return subprocess.run([str(TOLVARCTL), *map(str, args)], capture_output=True, timeout=60)


class LintTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not TOLVARCTL.is_file():
            raise AssertionError(f"{TOLVARCTL} is missing: build the host target tolvarctl first")

    def setUp(self):
        scratch = tempfile.TemporaryDirectory(prefix="tolvarctl-lint-")
        self.addCleanup(scratch.cleanup)
        self.scratch = Path(scratch.name)

    def esp(self, text, files=()):
        esp = self.scratch / "esp"
        for name in (CONFIG, *files):
            (esp / name).parent.mkdir(parents=True, exist_ok=True)
            (esp / name).write_bytes(text.encode() if name == CONFIG else b"MZ")
        return esp

    def tree(self):
        path = self.scratch / "firmware.dtb"
        subprocess.run(["dtc", "-I", "dts", "-O", "dtb", "-o", str(path), "-"], input=FIRMWARE_TREE.encode(),
                       check=True, capture_output=True)
        return path

    def mistakes(self):
        """The configuration of MISTAKES and its expected (line, message) pairs."""
        text, expected = "", []
        for section, warnings in MISTAKES:
            first = text.count("\n")
            text += section
            expected += [(first + line, message) for line, message in warnings]
        return text, expected

    def test_every_mistake_is_named_at_its_line(self):
        text, expected = self.mistakes()
        esp = self.esp(text, files=["EFI/Tolvar/Image", "EFI/Tolvar/tables/here.aml"])
        result = run("check", "--fdt", self.tree(), esp)
        config = esp / CONFIG
        lines = [f"{config}:{line}: {severity(message.format(esp=esp))}" for line, message in expected]
        self.assertEqual(result.stderr.decode().splitlines(), lines)
        self.assertEqual(result.returncode, 1, "the unknown type and action are faults the device reports")

    def test_faults_without_a_line_and_what_the_device_passes_over_are_named(self):
        for text, findings, status in UNPLACED:
            with self.subTest(text=text):
                esp = self.esp(text, files=["EFI/Tolvar/a.efi"])
                result = run("check", esp)
                self.assertEqual(result.stderr.decode().splitlines(),
                                 [f"{esp / CONFIG}:{line}: {severity(message)}" for line, message in findings])
                self.assertEqual(result.returncode, status)

    def test_an_entrys_patches_are_held_against_its_own_dtb_file(self):
        esp = self.esp('version = 1\n[[entry]]\nid = "l"\ntype = "linux"\npath = "a.efi"\ndtb = "board.dtb"\n'
                       '[[entry.dt_patch]]\nnode = "/soc/apr-service@1/dais/dai@0"\nprop = "status"\nvalue = "okay"\n',
                       files=["EFI/Tolvar/a.efi"])
        (esp / "EFI/Tolvar/board.dtb").write_bytes(self.tree().read_bytes())
        # No --fdt: the entry boots with its file, whatever the firmware has.
        result = run("check", esp)
        self.assertEqual(result.stderr.decode().splitlines(), [
            f"{esp / CONFIG}:8: warning: entry 'l': dt_patch /soc/apr-service@1/dais/dai@0 status: would create "
            "/soc/apr-service@1; did you mean /soc/apr-service@3?"])
        self.assertEqual(result.returncode, 3)

    def test_the_kits_files_are_read_as_well(self):
        kit = "EFI/Tolvar/Kits/board.kit/"
        esp = self.esp('version = 1\n[kits]\nautoload = true\n[[entry]]\nid = "a"\npath = "a.efi"\n',
                       files=["EFI/Tolvar/a.efi", kit + "here.efi"])
        (esp / kit / "Kit.toml").write_text(
            'schema = 1\n[kit]\nname = "board"\n[match]\nfdt_compatibel = "x"\n[[driver]]\nfile = "gone.efi"\n'
            '[[driver]]\nfile = "here.efi"\n[[acpi]]\nfile = "t.aml"\n[[kext]]\nentry = "a"\nbundle = "K.kext"\n'
            'enabled = 1\n[[dt_patch]]\nnode = "/chosen"\nprop = "x"\nvalue = [0x100000000]\n')
        result = run("check", esp)
        where = f"{esp / kit / 'Kit.toml'}"
        self.assertEqual(result.stderr.decode().splitlines(), [
            f"{where}:5: warning: unknown key 'fdt_compatibel' in [match]; did you mean 'fdt_compatible'?",
            f"{where}:7: warning: driver 'gone.efi' is missing: no \\EFI\\Tolvar\\Kits\\board.kit\\gone.efi in {esp}",
            f"{where}:11: warning: [[acpi]] file 't.aml' is missing: no \\EFI\\Tolvar\\Kits\\board.kit\\t.aml in {esp}",
            f"{where}:15: error: 'enabled' in [[kext]] must be true or false, not an integer: the boot manager "
            "refuses the table",
            f"{where}:19: warning: kit board: dt_patch /chosen x: 0x100000000 in [0x100000000] does not fit in 32 bits "
            "and is stored as 0x00000000; write type = \"u64\"",
        ])
        self.assertEqual(result.returncode, 1, "the kext's enabled is a fault the device reports")

    def test_a_syntax_error_names_its_likely_cause(self):
        for text, line, message in HINTS:
            with self.subTest(text=text):
                esp = self.esp(text)
                result = run("check", esp)
                self.assertEqual(result.stderr.decode().splitlines(), [f"{esp / CONFIG}:{line}: error: {message}"])
                # The device's own line stays as the reader words it.
                self.assertIn(f"config: tolvar.toml line {line}: {message.split(':')[0]}", result.stdout.decode())
                self.assertEqual(result.returncode, 1)

    def test_exit_codes_say_clean_fault_or_warnings(self):
        clean = 'version = 1\n[[entry]]\nid = "a"\npath = "a.efi"\n'
        cases = [
            (clean, 0),
            (clean + 'titel = "A"\n', 3),
            (clean.replace('"a.efi"', '"b.efi"'), 3),
            (clean.replace("version = 1", "version = 2"), 1),
            (clean + 'type = "linx"\n', 1),
        ]
        for text, status in cases:
            with self.subTest(text=text):
                result = run("check", self.esp(text, files=["EFI/Tolvar/a.efi"]))
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertEqual(bool(result.stderr), status == 3 or "linx" in text or "version = 2" in text)
        result = run("check", "--help")
        self.assertIn(b"3 when\nthere are warnings only", result.stdout)

    def test_a_screen_that_shows_no_entry_warns(self):
        esp = self.esp('version = 1\n[[entry]]\nid = "a"\npath = "a.efi"\n', files=["EFI/Tolvar/a.efi"])
        for size, status in [("1280x720", 0), ("720x1280", 0), ("64x48", 3), ("48x64", 3)]:
            with self.subTest(size=size):
                result = run("check", "--size", size, esp)
                self.assertEqual(result.returncode, status)
                form = "portrait" if size == "48x64" else "landscape"
                self.assertEqual(result.stderr.decode().splitlines(), [] if status == 0 else [
                    f"{esp / CONFIG}: warning: no entry fits on the menu of {size} ({form}): the screen has no room for "
                    "its 1 entry"])

    def test_initrd_parts_are_each_looked_for_and_an_auto_folder_must_be_there(self):
        files = ["EFI/Tolvar/Image", "EFI/Tolvar/one.cpio"]
        entry = 'version = 1\n[[entry]]\nid = "l"\ntype = "linux"\npath = "Image"\ndtb = "auto:dtbs"\n'
        result = run("check", self.esp(entry + 'initrd = ["one.cpio", "two.cpio"]\n', files=files))
        self.assertEqual(result.returncode, 3)
        esp = self.scratch / "esp"
        self.assertEqual(result.stderr.decode().splitlines(), [
            f"{esp / CONFIG}:6: warning: entry 'l': dtb folder 'dtbs' is missing: no \\EFI\\Tolvar\\dtbs in {esp}",
            f"{esp / CONFIG}:7: warning: entry 'l': initrd 'two.cpio' is missing: no \\EFI\\Tolvar\\two.cpio in {esp}"])
        # With the folder there, only the missing part is worth a word.
        result = run("check", self.esp(entry + 'initrd = ["one.cpio", "two.cpio"]\n', files=files + ["EFI/Tolvar/dtbs/a.dtb"]))
        self.assertEqual(result.stderr.decode().splitlines(), [
            f"{esp / CONFIG}:7: warning: entry 'l': initrd 'two.cpio' is missing: no \\EFI\\Tolvar\\two.cpio in {esp}"])
        # A part that is not a path is a fault the device reports, and named.
        result = run("check", self.esp(entry + 'initrd = ["one.cpio", 3]\n', files=files))
        self.assertEqual(result.returncode, 1)
        self.assertIn("config: entry l: initrd must be a path or an array of paths", result.stdout.decode())
        self.assertIn(f"{esp / CONFIG}:7: error: entry 'l': initrd: 3 is not a file path: the boot manager leaves it out",
                      result.stderr.decode())

    def test_json_carries_the_findings_entries_and_exit(self):
        esp = self.esp('version = 1\n[boot]\ntimeout = "5"\n[[entry]]\nid = "a"\npath = "a.efi"\n',
                       files=["EFI/Tolvar/a.efi"])
        result = run("check", "--json", "--size", "64x48", esp)
        report = json.loads(result.stdout)
        self.assertEqual(result.returncode, 3)
        self.assertEqual(result.stderr, b"")
        self.assertEqual(report["exit"], 3)
        self.assertEqual(report["file"], str(esp / CONFIG))
        self.assertIsNone(report["fault"])
        self.assertEqual(report["log"][0], "config: loaded \\EFI\\Tolvar\\tolvar.toml")
        self.assertEqual(report["findings"], [
            {"file": str(esp / CONFIG), "line": 3, "severity": "warning",
             "message": "'timeout' in [boot] must be an integer, not a string: the boot manager ignores it"},
            {"file": str(esp / CONFIG), "line": None, "severity": "warning",
             "message": "no entry fits on the menu of 64x48 (landscape): the screen has no room for its 1 entry"},
        ])
        self.assertEqual(report["entries"], [
            {"index": 0, "id": "a", "title": "a", "type": "efi", "path": "\\EFI\\Tolvar\\a.efi", "source": "config",
             "flags": ["default"]}])
        self.assertEqual(report["menu"], {"form": "landscape", "visible": 0, "entries": 1})

        broken = json.loads(run("check", "--json", self.esp('version = 1\npath = "C:\\EFI"\n')).stdout)
        self.assertEqual(broken["exit"], 1)
        self.assertEqual(broken["fault"], "tolvar.toml line 2: unknown escape in string")
        self.assertEqual(broken["findings"], [
            {"file": str(esp / CONFIG), "line": 2, "severity": "error", "message": "unknown escape in string",
             "hint": "'\\E' is not an escape; write paths with '/' or in single quotes"}])

    def test_dt_says_did_you_mean_for_a_node_beside_another_unit_address(self):
        esp = self.esp('version = 1\n[[entry]]\nid = "l"\ntype = "linux"\npath = "Image"\ndtb = "firmware"\n'
                       '[[entry.dt_patch]]\nnode = "/soc/apr-service@1/dais/dai@0"\nprop = "status"\nvalue = "okay"\n'
                       '[[entry.dt_patch]]\nop = "add-node"\nnode = "/soc/apr-service@3/dais/dai@1"\n'
                       '[[entry.dt_patch]]\nop = "add-node"\nnode = "i2c0/bus@1/dev@38"\n',
                       files=["EFI/Tolvar/Image"])
        result = run("dt", esp, "--entry", "l", "--fdt", self.tree(), "-o", self.scratch / "out.dtb")
        self.assertEqual(result.returncode, 0, result.stderr)
        # The add-node beside dai@0 is meant; the set under apr-service@1 is
        # not, nor the bus@1 above the new node on the alias's bus.
        self.assertEqual(result.stderr.decode().splitlines(), [
            "tolvarctl dt: entry l: dt_patch /soc/apr-service@1/dais/dai@0 would create /soc/apr-service@1; "
            "did you mean /soc/apr-service@3?",
            "tolvarctl dt: entry l: dt_patch i2c0/bus@1/dev@38 would create /soc/i2c@880000/bus@1; "
            "did you mean /soc/i2c@880000/bus@0?"])

    def test_no_did_you_mean_for_a_node_an_earlier_patch_creates(self):
        esp = self.esp('version = 1\n[[dt_patch]]\nop = "add-node"\nnode = "/reserved-memory/memory@9c000000"\n'
                       '[[dt_patch]]\nnode = "/reserved-memory/memory@9c000000"\nprop = "no-map"\nvalue = true\n'
                       '[[entry]]\nid = "l"\ntype = "linux"\npath = "Image"\ndtb = "firmware"\n'
                       '[[entry.dt_patch]]\nnode = "/reserved-memory/memory@9c000000"\nprop = "reg"\n'
                       'value = [0, 0x9c000000, 0, 0x100000]\n'
                       '[[entry.dt_patch]]\nnode = "/soc/apr-service@1/dais/dai@0"\nprop = "status"\nvalue = "okay"\n',
                       files=["EFI/Tolvar/Image"])
        # The node made on purpose is there for every later patch; the
        # mistyped unit address is still named.
        miss = ("dt_patch /soc/apr-service@1/dais/dai@0 status: would create /soc/apr-service@1; "
                "did you mean /soc/apr-service@3?")
        result = run("check", "--fdt", self.tree(), esp)
        self.assertEqual(result.stderr.decode().splitlines(), [f"{esp / CONFIG}:19: warning: entry 'l': {miss}"])
        self.assertEqual(result.returncode, 3)
        result = run("dt", esp, "--entry", "l", "--fdt", self.tree(), "-o", self.scratch / "out.dtb")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr.decode().splitlines(), [
            "tolvarctl dt: entry l: dt_patch /soc/apr-service@1/dais/dai@0 would create /soc/apr-service@1; "
            "did you mean /soc/apr-service@3?"])
        self.assertIn("dt: config: add-node on /reserved-memory/memory@9c000000 created "
                      "/reserved-memory/memory@9c000000", result.stdout.decode().splitlines())

    def test_no_did_you_mean_for_a_node_an_earlier_overlay_creates(self):
        # The overlay makes memory@9c000000 beside memory@9b000000; the set on
        # it after the overlay changes a node that is there, and the set on
        # memory@9d000000, which nothing makes, is still named (the hint is
        # the first sibling, the one the overlay made).
        esp = self.esp('version = 1\n[[dt_patch]]\nop = "overlay"\nfile = "carveout.dtbo"\n'
                       '[[dt_patch]]\nnode = "/reserved-memory/memory@9c000000"\nprop = "no-map"\nvalue = true\n'
                       '[[dt_patch]]\nnode = "/reserved-memory/memory@9d000000"\nprop = "no-map"\nvalue = true\n'
                       '[[entry]]\nid = "l"\ntype = "linux"\npath = "Image"\ndtb = "firmware"\n',
                       files=["EFI/Tolvar/Image"])
        subprocess.run(["dtc", "-@", "-I", "dts", "-O", "dtb", "-o", str(esp / "EFI/Tolvar/carveout.dtbo"), "-"],
                       input=b"/dts-v1/;\n/plugin/;\n&{/reserved-memory} { memory@9c000000 { }; };\n", check=True,
                       capture_output=True)
        miss = ("dt_patch /reserved-memory/memory@9d000000 no-map: would create /reserved-memory/memory@9d000000; "
                "did you mean /reserved-memory/memory@9c000000?")
        result = run("check", "--fdt", self.tree(), esp)
        self.assertEqual(result.stderr.decode().splitlines(), [f"{esp / CONFIG}:10: warning: {miss}"])
        self.assertEqual(result.returncode, 3)
        result = run("dt", esp, "--entry", "l", "--fdt", self.tree(), "-o", self.scratch / "out.dtb")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr.decode().splitlines(), [
            "tolvarctl dt: config: dt_patch /reserved-memory/memory@9d000000 would create "
            "/reserved-memory/memory@9d000000; did you mean /reserved-memory/memory@9c000000?"])


if __name__ == "__main__":
    unittest.main()
