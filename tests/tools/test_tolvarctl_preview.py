#!/usr/bin/env python3
"""tolvarctl preview: the picture it writes and how it exits.

The pixels themselves are checked by the unit tests of the menu screen and,
against the real firmware, by tests/e2e/test_menu.py; here it is the
command: sizes, consoles, keys, the log and its errors.

Needs the host build's tolvarctl: TOLVAR_HOST_BUILD names the build folder
(ctest sets it), else build/host. Runs standalone:
python3 tests/tools/test_tolvarctl_preview.py
"""

import os
import struct
import subprocess
import tempfile
import unittest
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
BUILD = Path(os.environ.get("TOLVAR_HOST_BUILD", REPO / "build" / "host"))
TOLVARCTL = BUILD / "tolvarctl"

CONFIG = """version = 1
[boot]
timeout = 5
[[entry]]
id = "linux"
title = "Linux"
type = "linux"
path = "vmlinuz"
[[entry]]
id = "off"
title = "Power off"
type = "action"
action = "shutdown"
"""


def png_size(path):
    data = Path(path).read_bytes()
    if data[:8] != b"\x89PNG\r\n\x1a\n" or data[12:16] != b"IHDR":
        raise AssertionError(f"{path} is not a PNG")
    return struct.unpack(">II", data[16:24])


class PreviewTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not TOLVARCTL.is_file():
            raise AssertionError(f"{TOLVARCTL} is missing: build the host target tolvarctl first")

    def setUp(self):
        scratch = tempfile.TemporaryDirectory(prefix="tolvar-preview-")
        self.addCleanup(scratch.cleanup)
        self.dir = Path(scratch.name)
        self.esp = self.dir / "esp"
        self.write_config(CONFIG)

    def write_config(self, text):
        path = self.esp / "EFI" / "Tolvar" / "tolvar.toml"
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)

    def preview(self, *args):
        out = self.dir / "menu.png"
        result = subprocess.run([str(TOLVARCTL), "preview", str(self.esp), *args, "-o", str(out)], capture_output=True,
                                text=True, timeout=120)
        return result, out

    def test_picture_has_the_screen_size(self):
        for size, console, expected in [("800x600", "graphics", (800, 600)), ("1080x2400", "graphics", (1080, 2400)),
                                        ("80x25", "text", (640, 475))]:
            with self.subTest(size=size, console=console):
                result, out = self.preview("--size", size, "--console", console)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(png_size(out), expected)

    def test_same_configuration_gives_the_same_picture(self):
        first, out = self.preview("--size", "640x480", "--keys", "down")
        self.assertEqual(first.returncode, 0, first.stderr)
        picture = out.read_bytes()
        second, out = self.preview("--size", "640x480", "--keys", "down")
        self.assertEqual(out.read_bytes(), picture)
        third, out = self.preview("--size", "640x480")
        self.assertNotEqual(out.read_bytes(), picture, "the key moved the highlight")

    def test_log_shows_what_the_menu_did(self):
        result, _ = self.preview("--size", "640x480", "--log", "--keys", "wait:1000 2")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("TOLVAR: menu: shown 2 entries, default 0 'linux', timeout 5000 ms, input yes, rotate 0 ms\n",
                      result.stderr)
        self.assertIn("TOLVAR: menu: key 2, booting 1\n", result.stderr)
        self.assertIn("the keys chose entry 2", result.stderr)

        result, _ = self.preview("--size", "640x480", "--log", "--no-input")
        self.assertIn("input no, rotate 2000 ms", result.stderr)

    def test_draws_the_configured_theme(self):
        pictures = {}
        for theme in ["default", "oc-like"]:
            with self.subTest(theme=theme):
                self.write_config(CONFIG + f'[ui]\ntheme = "{theme}"\n')
                result, out = self.preview("--size", "1920x1080", "--log")
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertIn(f"TOLVAR: ui: graphics 1920x1080, scale {2 if theme == 'default' else 3}, landscape layout, {theme} theme\n",
                              result.stderr)
                pictures[theme] = out.read_bytes()
        self.assertNotEqual(pictures["default"], pictures["oc-like"])

    def test_the_screens_physical_size_from_a_panel_or_the_configuration(self):
        # The 6.5-inch phone's 68x151 mm, both ways: the same menu sized in
        # millimetres; a tree without a panel leaves it sized by its pixels.
        trees = {}
        for name, panel in [("panel", "panel { width-mm = <68>; height-mm = <151>; };"), ("none", "display { };")]:
            source = self.dir / f"{name}.dts"
            source.write_text(f"/dts-v1/;\n/ {{ {panel} }};\n")
            trees[name] = self.dir / f"{name}.dtb"
            subprocess.run(["dtc", "-q", "-I", "dts", "-O", "dtb", "-o", str(trees[name]), str(source)], check=True)
        by_panel, out = self.preview("--size", "1080x2400", "--fdt", str(trees["panel"]), "--log")
        self.assertEqual(by_panel.returncode, 0, by_panel.stderr)
        self.assertIn("TOLVAR: ui: graphics 1080x2400, scale 3, portrait layout, default theme, 68x151 mm from the firmware's panel node, "
                      "15.9 px/mm\n", by_panel.stderr)
        picture = out.read_bytes()
        self.write_config(CONFIG + "[ui]\nscreen_mm = [68, 151]\n")
        by_key, out = self.preview("--size", "1080x2400", "--log")
        self.assertIn("68x151 mm from [ui] screen_mm, 15.9 px/mm\n", by_key.stderr)
        self.assertEqual(out.read_bytes(), picture)
        self.write_config(CONFIG)
        unknown, out = self.preview("--size", "1080x2400", "--fdt", str(trees["none"]), "--log")
        self.assertIn("TOLVAR: ui: graphics 1080x2400, scale 4, portrait layout, default theme\n", unknown.stderr)
        self.assertNotEqual(out.read_bytes(), picture)
        # A file that is no tree is a usage error.
        broken, _ = self.preview("--size", "1080x2400", "--fdt", str(self.dir / "panel.dts"))
        self.assertEqual(broken.returncode, 2)
        self.assertIn("is not a flattened device tree", broken.stderr)

    def test_taps_select_and_boot(self):
        # 640x480 at scale 1: the rows start at y 229 (logo, title, version
        # line above), 28 pixels apart, between x 224 and 415.
        result, _ = self.preview("--size", "640x480", "--log", "--taps", "wait:500 320,265 wait:300 320,265")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("TOLVAR: menu: tap, booting 1\n", result.stderr)
        tapped, out = self.preview("--size", "640x480", "--taps", "wait:500 320,265")
        picture = out.read_bytes()
        keyed, out = self.preview("--size", "640x480", "--keys", "wait:500 down")
        self.assertEqual(out.read_bytes(), picture, "a tap on row 2 highlights it as Down does")
        result, _ = self.preview("--size", "80x25", "--console", "text", "--log", "--taps", "wait:500 80,76 wait:300 80,76")
        self.assertIn("TOLVAR: menu: tap, booting 1\n", result.stderr)

    def test_keys_show_a_command_line_being_edited(self):
        self.write_config(CONFIG.replace('path = "vmlinuz"\n', 'path = "vmlinuz"\nargs = "quiet"\n'))
        plain, out = self.preview("--size", "640x480", "--keys", "wait:500 down up")
        menu = out.read_bytes()
        result, out = self.preview("--size", "640x480", "--log", "--keys", "wait:500 e backspace backspace x")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("TOLVAR: menu: editing the arguments of 'linux'\n", result.stderr)
        self.assertNotEqual(out.read_bytes(), menu, "the footer shows the editor")
        # Esc brings back the menu the same keys without 'e' show.
        result, out = self.preview("--size", "640x480", "--log", "--keys", "wait:500 e x esc down up")
        self.assertIn("TOLVAR: menu: editing cancelled\n", result.stderr)
        self.assertEqual(out.read_bytes(), menu)

    def test_usage_errors(self):
        for args, message in [(["--size", "640"], "bad size"), (["--size", "640x480", "--keys", "sideways"], "unknown key"),
                              (["--size", "640x480", "--taps", "here"], "unknown tap"),
                              (["--size", "640x480", "--console", "vga"], "--console is graphics or text")]:
            with self.subTest(args=args):
                result, _ = self.preview(*args)
                self.assertEqual(result.returncode, 2)
                self.assertIn(message, result.stderr)

    def test_a_configuration_without_menu(self):
        self.write_config(CONFIG + '[ui]\nconsole = "none"\n')
        result, _ = self.preview("--size", "640x480")
        self.assertEqual(result.returncode, 1)
        self.assertIn("shows no menu", result.stderr)


if __name__ == "__main__":
    unittest.main()
