#!/usr/bin/env python3
"""tolvarctl check on tablet configurations as users write them: two clean
ones say nothing and exit 0; each usual mistake made in them is named at its
FILE:LINE with its cause, as an error when the device reports it or refuses
the boot (exit 1), as a warning when it passes it over (exit 3).

Needs the host build's tolvarctl: TOLVAR_HOST_BUILD names the build folder
(ctest sets it), else build/host. Runs standalone:
python3 tests/tools/test_tolvarctl_mistakes.py
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(REPO / "tests" / "e2e"))
import kexts  # noqa: E402  (the scenarios' kext builder, standard library only)

BUILD = Path(os.environ.get("TOLVAR_HOST_BUILD", REPO / "build" / "host"))
TOLVARCTL = BUILD / "tolvarctl"
CONFIG = "EFI/Tolvar/tolvar.toml"
KIT = "EFI/Tolvar/Kits/board.kit/Kit.toml"

BOARD = """/dts-v1/;
/ {
    compatible = "vendor,tablet";
    chosen { };
    soc {
        panel@0 { status = "disabled"; };
        i2c@880000 { };
    };
};
"""

# A tablet with a Linux entry (its own dtb, patches, /chosen), an XNU entry
# with an own kext and one of a kit, the kit with an overlay, the guard.
TABLET = """version = 1
[boot]
timeout = 5
default = "macos"
fallback = "linux"
max_failures = 3
boot_guard_platform = "qcom-sm8845"
[ui]
theme = "oc-like"
[kits]
autoload = true
[[entry]]
id = "macos"
title = "macOS"
type = "xnu"
path = "xnu/kernel"
[[entry.kext]]
bundle = "Kexts/Panel.kext"
executable = "Contents/MacOS/Panel"
[[entry]]
id = "linux"
title = "Debian"
type = "linux"
path = "Image"
initrd = "initrd.img"
args = "root=/dev/sda2 quiet"
dtb = "board.dtb"
[[entry.dt_patch]]
node = "/soc/panel@0"
prop = "status"
value = "okay"
[[entry.dt_patch]]
op = "add-node"
node = "/soc/i2c@880000/touch@38"
[[entry.dt_patch]]
node = "/soc/i2c@880000/touch@38"
prop = "compatible"
value = "vendor,touch"
[entry.chosen]
"vendor,boot-mode" = 2
[[entry]]
id = "off"
title = "Power off"
type = "action"
action = "shutdown"
"""

BOARD_KIT = """schema = 1
[kit]
name = "board"
version = "1.0"
[match]
arch = "AARCH64"
[[overlay]]
file = "panel.dtbo"
[[kext]]
entry = "macos"
bundle = "Kexts/Touch.kext"
"""

PANEL_OVERLAY = """/dts-v1/;
/plugin/;
&{/soc/panel@0} { vendor,mode = "video"; };
"""

# A second one: Windows and a Linux on the firmware's own tree with a
# global patch, checked against that tree (--fdt).
DESKTOP = """version = 1
[boot]
timeout = 3
[ui]
layout = "portrait"
[[dt_patch]]
node = "/chosen"
prop = "vendor,booted"
type = "empty"
[[entry]]
id = "windows"
title = "Windows"
path = "/EFI/Microsoft/Boot/bootmgfw.efi"
[[entry]]
id = "debian"
type = "linux"
path = "vmlinuz"
initrd = ["initrd.img", "firmware.cpio"]
dtb = "firmware"
args = "quiet"
"""


def run(*args):
    return subprocess.run([str(TOLVARCTL), *map(str, args)], capture_output=True, timeout=60)


def dtc(source, output, *options):
    subprocess.run(["dtc", *options, "-I", "dts", "-O", "dtb", "-o", str(output), "-"], input=source.encode(),
                   check=True, capture_output=True)


def edit(path, old, new):
    text = path.read_text()
    if old not in text:
        raise AssertionError(f"{old!r} is not in {path}")
    path.write_text(text.replace(old, new, 1))


def line_of(path, text, occurrence=1):
    """The number of the line of path holding text, the occurrence-th; with a
    leading ^, of the line that is text."""
    seen = 0
    for number, line in enumerate(path.read_text().splitlines(), 1):
        if (line == text[1:]) if text.startswith("^") else (text in line):
            seen += 1
            if seen == occurrence:
                return number
    raise AssertionError(f"{text!r} is not in {path}")


# Each mistake: what it is, how it is made on the tablet's ESP, where it is
# named (file, the line holding a marker, its occurrence), the severity and a
# piece of the message, and the exit status.
def mistakes():
    def replace(name, old, new):
        return lambda esp: edit(esp / name, old, new)

    def append(name, text):
        return lambda esp: (esp / name).write_text((esp / name).read_text() + text)

    def both(*steps):
        return lambda esp: [step(esp) for step in steps]

    panel = "EFI/Tolvar/Kexts/Panel.kext"
    return [
        ("a kext bundle that is not there", lambda esp: shutil.rmtree(esp / panel),
         (CONFIG, "[[entry.kext]]", 1), "error", "Panel.kext: cannot read plist: Not Found", 1),
        ("a kext executable that is no Mach-O", lambda esp: (esp / panel / "Contents/MacOS/Panel").write_bytes(b"MZ" * 40),
         (CONFIG, "[[entry.kext]]", 1), "error", "invalid AArch64 MH_KEXT_BUNDLE", 1),
        ("an empty property list", lambda esp: (esp / panel / "Contents/Info.plist").write_bytes(b""),
         (CONFIG, "[[entry.kext]]", 1), "error", "empty plist", 1),
        ("two bundles that differ in letter case only",
         append(CONFIG, '[[entry]]\nid = "macos2"\ntype = "xnu"\npath = "xnu/kernel"\n[[entry.kext]]\n'
                        'bundle = "Kexts/Panel.kext"\n[[entry.kext]]\nbundle = "kexts/panel.kext"\n'),
         (CONFIG, "[[entry.kext]]", 3), "error", "duplicate bundle", 1),
        ("one kit brought twice", replace(CONFIG, "[kits]\n", '[[kit]]\npath = "Kits/board.kit"\n[kits]\n'),
         (KIT, "[[kext]]", 1), "error", "Touch.kext: duplicate bundle", 1),
        ("a bundle that leaves its folder", replace(CONFIG, 'bundle = "Kexts/Panel.kext"', 'bundle = "../Panel.kext"'),
         (CONFIG, "[[entry.kext]]", 1), "error", "'..' piece", 1),
        ("a bundle with a separator at the end", replace(CONFIG, 'bundle = "Kexts/Panel.kext"', 'bundle = "Kexts/Panel.kext/"'),
         (CONFIG, "[[entry.kext]]", 1), "error", "ends in a separator", 1),
        ("a bundle not ending in .kext", replace(CONFIG, 'bundle = "Kexts/Panel.kext"', 'bundle = "Kexts/Panel.KEXT"'),
         (CONFIG, "[[entry.kext]]", 1), "error", "must end in '.kext'", 1),
        ("a kit's kext without entry", replace(KIT, 'entry = "macos"\n', ""),
         (KIT, "[[kext]]", 1), "error", "needs entry", 1),
        ("a kit's kext for no entry", replace(KIT, 'entry = "macos"', 'entry = "macOS"'),
         (KIT, 'entry = "macOS"', 1), "warning", "it is never staged; did you mean 'macos'?", 3),
        ("max_failures without fallback", replace(CONFIG, 'fallback = "linux"\n', ""),
         (CONFIG, "max_failures", 1), "warning", "the boot guard is off", 3),
        ("an unknown boot_guard_platform", replace(CONFIG, '"qcom-sm8845"', '"qcom-sm8850"'),
         (CONFIG, "boot_guard_platform", 1), "warning", "is unknown: the boot guard knows qcom-sm8845", 3),
        ("fallback equal to default", replace(CONFIG, 'fallback = "linux"', 'fallback = "macos"'),
         (CONFIG, "fallback =", 1), "warning", "is the default entry too", 3),
        ("a fallback that asks for confirmation", replace(CONFIG, 'title = "Debian"\n', 'title = "Debian"\nconfirm = "Boot?"\n'),
         (CONFIG, "fallback =", 1), "warning", "asks for confirmation", 3),
        ("a kit's arch in lower case", replace(KIT, '"AARCH64"', '"aarch64"'),
         (KIT, "arch =", 1), "warning", "never matches", 3),
        ("a requires_protocol that is not a GUID", replace(KIT, 'arch = "AARCH64"\n', 'requires_protocol = "gop"\n'),
         (KIT, "requires_protocol", 1), "warning", "is not a GUID", 3),
        ("two entries with one id", replace(CONFIG, 'id = "off"', 'id = "linux"'),
         (CONFIG, "[[entry]]", 3), "warning", "an entry before it has the same id", 3),
        # Its patches go to the entry before it, which boots without them;
        # the fallback it was is gone, which the device reports.
        ("[[entries]] for an entry", replace(CONFIG, '[[entry]]\nid = "linux"', '[[entries]]\nid = "linux"'),
         (CONFIG, "[[entries]]", 1), "warning", "unknown table [[entries]]; did you mean [[entry]]?", 1),
        # The first: its [[entry.kext]] makes 'entry' one table, and the
        # reader stops at the next, correct [[entry]].
        ("[[entries]] for an entry with sub-tables", replace(CONFIG, '[[entry]]\nid = "macos"', '[[entries]]\nid = "macos"'),
         (CONFIG, "[[entries]]", 1), "error", "did you mean [[entry]]?", 1),
        ("[entry] after [[entry]]", replace(CONFIG, '[[entry]]\nid = "off"', '[entry]\nid = "off"'),
         (CONFIG, '^[entry]', 1), "error", "did you mean [[entry]]?", 1),
        ("a fraction for a whole number", replace(CONFIG, "timeout = 5", "timeout = 1.5"),
         (CONFIG, "timeout", 1), "error", "takes a whole number: write timeout = 1", 1),
        ("bytes with an odd digit count",
         append(CONFIG, '[[entry.dt_patch]]\nnode = "/chosen"\nprop = "mac"\ntype = "bytes"\nvalue = "0x12345"\n'),
         (CONFIG, 'value = "0x12345"', 1), "error", "odd number of hex digits (5)", 1),
        ("a byte over 255",
         append(CONFIG, '[[entry.dt_patch]]\nnode = "/chosen"\nprop = "mac"\ntype = "bytes"\nvalue = [1, 256]\n'),
         (CONFIG, "value = [1, 256]", 1), "error", "element 1, 256, is over 255", 1),
        ("a variable's bytes with an odd digit count",
         append(CONFIG, '[[entry.variable]]\nguid = "8be4df61-93ca-11d2-aa0d-00e098032b8c"\nname = "Mac"\ntype = "bytes"\n'
                        'value = "0x123"\n'),
         (CONFIG, 'value = "0x123"', 1), "error", "variable Mac: value \"0x123\" is no bytes: it has an odd number", 1),
        ("a variable's GUID that is none",
         append(CONFIG, '[[entry.variable]]\nguid = "8be4df61-93ca-11d2-aa0d"\nname = "Mac"\nvalue = 1\n'),
         (CONFIG, 'guid = "8be4df61-93ca-11d2-aa0d"', 1), "error", "is not a GUID", 1),
        ("a dotted key in [entry.chosen]", replace(CONFIG, '"vendor,boot-mode" = 2', 'linux.initrd-start = 0x100'),
         (CONFIG, "linux.initrd-start", 1), "error", "quote it", 1),
        ("delete-prop on a node the tree lacks",
         replace(CONFIG, '[entry.chosen]', '[[entry.dt_patch]]\nop = "delete-prop"\nnode = "/soc/gpu@0"\nprop = "status"\n'
                                           '[entry.chosen]'),
         (CONFIG, "[[entry.dt_patch]]", 4), "warning", "delete-prop failed: FDT_ERR_NOTFOUND", 3),
        ("an overlay whose target is not there",
         lambda esp: dtc(PANEL_OVERLAY.replace("panel@0", "panel@1"), esp / "EFI/Tolvar/Kits/board.kit/panel.dtbo", "-@"),
         (KIT, "[[overlay]]", 1), "warning", "overlay failed: FDT_ERR_NOTFOUND on the tree of entry 'linux': a node or "
                                             "label it targets is not in the tree", 3),
        ("a set on a node the tree lacks", replace(CONFIG, 'node = "/soc/panel@0"', 'node = "/soc/panel@1"'),
         (CONFIG, 'node = "/soc/panel@1"', 1), "warning", "did you mean /soc/panel@0?", 3),
        ("a mistyped entry type", replace(CONFIG, 'type = "linux"', 'type = "linx"'),
         (CONFIG, 'type = "linx"', 1), "error", "did you mean 'linux'?", 1),
        ("a default that is no entry's id", replace(CONFIG, 'default = "macos"', 'default = "macOS"'),
         (CONFIG, "default =", 1), "error", "did you mean 'macos'?", 1),
        ("a missing initrd", lambda esp: (esp / "EFI/Tolvar/initrd.img").unlink(),
         (CONFIG, "initrd =", 1), "warning", "initrd 'initrd.img' is missing", 3),
        ("a key misspelt", replace(CONFIG, 'title = "Debian"', 'titel = "Debian"'),
         (CONFIG, "titel", 1), "warning", "did you mean 'title'?", 3),
    ]


class MistakesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not TOLVARCTL.is_file():
            raise AssertionError(f"{TOLVARCTL} is missing: build the host target tolvarctl first")

    def setUp(self):
        scratch = tempfile.TemporaryDirectory(prefix="tolvarctl-mistakes-")
        self.addCleanup(scratch.cleanup)
        self.scratch = Path(scratch.name)

    def tablet(self, name="tablet"):
        esp = self.scratch / name
        tolvar = esp / "EFI/Tolvar"
        for folder, bundle in [(tolvar / "Kexts/Panel.kext", "Panel"), (tolvar / "Kits/board.kit/Kexts/Touch.kext", None)]:
            (folder / "Contents/MacOS").mkdir(parents=True)
            (folder / "Contents/Info.plist").write_bytes(kexts.plist(f"com.vendor.{folder.stem}"))
            if bundle:
                (folder / "Contents/MacOS" / bundle).write_bytes(kexts.executable())
        (tolvar / "xnu").mkdir()
        (tolvar / "xnu/kernel").write_bytes(b"\xcf\xfa\xed\xfe")
        (tolvar / "Image").write_bytes(b"MZ")
        (tolvar / "initrd.img").write_bytes(b"070701")
        dtc(BOARD, tolvar / "board.dtb")
        dtc(PANEL_OVERLAY, tolvar / "Kits/board.kit/panel.dtbo", "-@")
        (tolvar / "tolvar.toml").write_text(TABLET)
        (tolvar / "Kits/board.kit/Kit.toml").write_text(BOARD_KIT)
        return esp

    def desktop(self):
        esp = self.scratch / "desktop"
        for name in ["EFI/Microsoft/Boot/bootmgfw.efi", "EFI/Tolvar/vmlinuz", "EFI/Tolvar/initrd.img",
                     "EFI/Tolvar/firmware.cpio"]:
            (esp / name).parent.mkdir(parents=True, exist_ok=True)
            (esp / name).write_bytes(b"MZ")
        (esp / CONFIG).write_text(DESKTOP)
        firmware = self.scratch / "firmware.dtb"
        dtc(BOARD, firmware)
        return esp, firmware

    def test_clean_configurations_say_nothing(self):
        result = run("check", self.tablet())
        self.assertEqual(result.stderr.decode(), "")
        self.assertEqual(result.returncode, 0)
        # What check ran: both kexts staged, the kit's overlay and the
        # entry's patches applied, the node add-node makes not reported.
        self.assertIn("staged (", result.stdout.decode())
        esp, firmware = self.desktop()
        result = run("check", "--fdt", firmware, esp)
        self.assertEqual(result.stderr.decode(), "")
        self.assertEqual(result.returncode, 0)

    def test_each_mistake_is_named_at_its_line(self):
        for what, make, (name, marker, occurrence), severity, cause, status in mistakes():
            with self.subTest(what):
                esp = self.tablet(what.replace(" ", "-").replace("/", "-"))
                make(esp)
                result = run("check", esp)
                where = f"{esp / name}:{line_of(esp / name, marker, occurrence)}: {severity}: "
                lines = result.stderr.decode().splitlines()
                self.assertTrue(any(line.startswith(where) and cause in line for line in lines),
                                f"no line {where}...{cause}... in:\n" + "\n".join(lines))
                self.assertEqual(result.returncode, status, "\n".join(lines))

    def test_the_folder_that_holds_the_file_says_to_give_the_root(self):
        esp = self.tablet()
        result = run("check", esp / "EFI" / "Tolvar")
        self.assertEqual(result.returncode, 3)
        self.assertIn(f"holds tolvar.toml itself: give the ESP's root, the folder that holds EFI ({esp})",
                      result.stderr.decode())


if __name__ == "__main__":
    unittest.main()
