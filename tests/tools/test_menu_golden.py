#!/usr/bin/env python3
"""The menu of a device whose screen's physical size is unknown looks as it
always did: a 3-entry menu at 1920x1080 and 1080x2400, in both themes,
without a screen size and with a firmware tree that has no panel node,
equals pixel for pixel the picture kept in tests/tools/golden/.

The pictures are screenshots of `tolvarctl run` on a device with a boot
RAM disk (a boot image left in memory), whose status line names it as it
always has. A change that is meant to change these screens updates the
pictures with --update.

Needs the host build's tolvarctl (TOLVAR_HOST_BUILD names the build folder,
ctest sets it, else build/host) and dtc. Runs standalone:
python3 tests/tools/test_menu_golden.py [--update]
"""

import os
import struct
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
BUILD = Path(os.environ.get("TOLVAR_HOST_BUILD", REPO / "build" / "host"))
TOLVARCTL = BUILD / "tolvarctl"
GOLDEN = REPO / "tests" / "tools" / "golden"
sys.path.insert(0, str(REPO / "tests" / "e2e"))
from test_menu import read_png  # noqa: E402

UPDATE = "--update" in sys.argv

ENTRIES = """[[entry]]
id = "first"
title = "First system"
path = "first.efi"
[[entry]]
id = "second"
title = "Second system"
type = "linux"
path = "vmlinuz"
args = "quiet"
[[entry]]
id = "off"
title = "Power off"
type = "action"
action = "shutdown"
"""
THEMES = {"default": "", "oc-like": '[ui]\ntheme = "oc-like"\n'}
# A tree like a tablet's without a panel: a display node, but no size.
TREE_WITHOUT_PANEL = """/dts-v1/;
/ {
    compatible = "vendor,tablet";
    #address-cells = <2>;
    #size-cells = <2>;
    display@ae00000 {
        compatible = "vendor,mdss";
        status = "okay";
    };
};
"""


def boot_image(path):
    """An Android boot image, header version 0 with 4 KiB pages: an arm64
    PE kernel and a 16 MiB ramdisk, as a loader leaves it in memory."""
    page = 4096
    kernel = bytearray(page)
    kernel[0:2] = b"MZ"
    kernel[0x3C:0x40] = struct.pack("<I", 0x40)
    kernel[0x40:0x46] = b"PE\0\0" + struct.pack("<H", 0xAA64)
    ramdisk_size = 16 << 20
    header = bytearray(page)
    header[0:8] = b"ANDROID!"
    struct.pack_into("<IIII", header, 8, len(kernel), 0x8000, ramdisk_size, 0x1000000)
    struct.pack_into("<I", header, 36, page)
    with open(path, "wb") as out:
        out.write(header + kernel)
        out.truncate(2 * page + ramdisk_size)


class MenuGoldenTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not TOLVARCTL.is_file():
            raise AssertionError(f"{TOLVARCTL} is missing: build the host target tolvarctl first")
        scratch = tempfile.TemporaryDirectory(prefix="tolvar-golden-")
        cls.addClassCleanup(scratch.cleanup)
        cls.dir = Path(scratch.name)
        cls.boot_img = cls.dir / "boot.img"
        boot_image(cls.boot_img)
        source = cls.dir / "tree.dts"
        source.write_text(TREE_WITHOUT_PANEL)
        cls.tree = cls.dir / "tree.dtb"
        subprocess.run(["dtc", "-q", "-I", "dts", "-O", "dtb", "-o", str(cls.tree), str(source)], check=True)

    def screenshot(self, theme, size, *extra):
        esp = self.dir / f"esp-{theme}"
        (esp / "EFI" / "Tolvar").mkdir(parents=True, exist_ok=True)
        (esp / "EFI" / "Tolvar" / "tolvar.toml").write_text(f"version = 1\n[boot]\ntimeout = -1\n{THEMES[theme]}{ENTRIES}")
        picture = self.dir / f"{theme}-{size}-{len(extra)}.png"
        result = subprocess.run([str(TOLVARCTL), "run", str(esp), "--ramdisk", str(self.boot_img), "--size", size, "--screenshot",
                                 str(picture), *extra], capture_output=True, text=True, timeout=120)
        self.assertIn("boot ramdisk: boot image layout matched", result.stdout)
        self.assertIn("run: the menu waits for a key", result.stdout, result.stderr)
        # The size is unknown: the log line says nothing of millimetres.
        self.assertNotIn(" mm ", result.stdout)
        return picture

    def test_menus_without_a_physical_size_look_as_they_always_did(self):
        for theme in THEMES:
            for size in ("1920x1080", "1080x2400"):
                golden = GOLDEN / f"menu-{theme}-{size}.png"
                for extra in ((), ("--fdt", str(self.tree))):
                    with self.subTest(theme=theme, size=size, fdt=bool(extra)):
                        picture = self.screenshot(theme, size, *extra)
                        if UPDATE:
                            golden.write_bytes(picture.read_bytes())
                        width, height, drawn = read_png(picture)
                        self.assertEqual(f"{width}x{height}", size)
                        _, _, kept = read_png(golden)
                        differing = [y for y in range(height) if drawn[y] != kept[y]]
                        self.assertEqual(differing, [], f"{len(differing)} rows differ from {golden.name}, "
                                         f"the first at y = {differing[0] if differing else 0}")


if __name__ == "__main__":
    unittest.main(argv=[arg for arg in sys.argv if arg != "--update"])
