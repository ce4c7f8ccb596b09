#!/usr/bin/env python3
"""Tests of tools/fontgen.py, which turns the menu fonts in ui/fonts/*.txt into C++ tables.

The shipped fonts must generate, every glyph must come out bit for bit as
drawn in its text file, the proportional fonts must carry the advance widths
the menu layouts are built on, and artwork that leaves its cell must be
refused with a message naming the line, never a traceback.

Runs standalone: python3 tests/tools/test_fontgen.py
"""

import os
import re
import subprocess
import sys
import tempfile
import unittest
import zlib

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
FONTGEN = os.path.join(REPO, "tools", "fontgen.py")
FONT_DIR = os.path.join(REPO, "ui", "fonts")
FONTS = {"Font8x19": 19, "FontCaps7": 7, "FontText10": 10, "Font8x16": 16}

# Advance widths, characters 32..126 in order.
CAPS7_ADVANCES = (
    "4 3 5 7 6 7 6 3 4 4 7 7 4 5 3 5 "
    "7 5 6 6 6 6 6 6 6 6 3 4 5 5 5 6 "
    "7 6 6 6 6 5 5 6 6 3 6 6 5 7 7 6 "
    "6 6 6 6 5 6 7 7 7 7 5 4 5 4 5 6 "
    "4 6 6 6 6 5 5 6 6 3 6 6 5 7 7 6 "
    "6 6 6 6 5 6 7 7 7 7 5 5 3 5 6"
)
TEXT10_ADVANCES = (
    "5 4 6 6 6 8 7 4 6 6 6 6 4 6 4 5 "
    "5 5 5 5 5 5 5 5 5 5 4 4 4 6 4 6 "
    "6 6 6 6 6 6 6 6 6 4 5 6 5 8 6 6 "
    "6 6 6 6 6 6 6 8 6 6 6 6 5 6 4 5 "
    "5 5 5 5 5 5 5 5 5 4 4 5 4 6 5 5 "
    "5 5 4 5 5 5 6 6 6 6 5 7 4 7 6"
)


def run_fontgen(*args):
    return subprocess.run([sys.executable, FONTGEN, *args], capture_output=True, text=True)


def drawn_glyphs(path, rows):
    """Glyph bitmaps as the text file draws them, read without fontgen."""
    with open(path, encoding="ascii") as handle:
        lines = handle.read().split("\n")
    glyphs = {}
    for index, line in enumerate(lines):
        match = re.match(r"^glyph '(.)'", line)
        if match:
            bitmap = []
            for text in lines[index + 1 : index + 1 + rows]:
                bitmap.append(sum(0x80 >> column for column, cell in enumerate(text) if cell == "#"))
            glyphs[match.group(1)] = bitmap
    return glyphs


def generated_tables(text):
    """name -> list of rows per glyph, and name+'Advance' -> list of widths:
    the packed record inflated (zlib, raw deflate) and cut where the
    generated static_asserts say each table starts."""
    packed = re.search(r"const UINT8 kPackedFontTables\[\d+\] = \{(.*?)\n\};", text, re.S).group(1)
    record = zlib.decompress(bytes(int(value, 16) for value in re.findall(r"0x([0-9A-F]{2})", packed)), -15)
    size = int(re.search(r"sizeof\(FontTables\) == (\d+)", text).group(1))
    if len(record) != size:
        raise AssertionError(f"the packed tables unpack to {len(record)} bytes, the record has {size}")
    starts = [(name, int(offset)) for name, offset in re.findall(r"offsetof\(FontTables, (\w+)\) == (\d+)", text)]
    tables = {}
    for index, (name, start) in enumerate(starts):
        data = record[start:starts[index + 1][1] if index + 1 < len(starts) else size]
        if name.endswith("Advance"):
            tables[name] = list(data)
        else:
            rows = len(data) // 95
            tables[name] = [list(data[glyph * rows:(glyph + 1) * rows]) for glyph in range(95)]
    return tables


class ShippedFontsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.temp = tempfile.TemporaryDirectory()
        output = os.path.join(cls.temp.name, "FontTables.cpp")
        sources = [os.path.join(FONT_DIR, name + ".txt") for name in FONTS]
        result = run_fontgen("-o", output, *sources)
        if result.returncode != 0:
            raise AssertionError(result.stderr)
        with open(output, encoding="ascii") as handle:
            cls.tables = generated_tables(handle.read())

    @classmethod
    def tearDownClass(cls):
        cls.temp.cleanup()

    def test_every_glyph_is_generated_as_drawn(self):
        for name, rows in FONTS.items():
            drawn = drawn_glyphs(os.path.join(FONT_DIR, name + ".txt"), rows)
            table = self.tables[name]
            self.assertEqual(len(table), 95, name)
            for code in range(32, 127):
                char = chr(code)
                if name == "FontCaps7" and char.islower():
                    continue
                self.assertEqual(table[code - 32], drawn[char], f"{name} {char!r}")

    def test_caps7_lower_case_letters_are_the_capitals(self):
        table = self.tables["FontCaps7"]
        advances = self.tables["FontCaps7Advance"]
        for code in range(ord("a"), ord("z") + 1):
            self.assertEqual(table[code - 32], table[code - 32 - 32], chr(code))
            self.assertEqual(advances[code - 32], advances[code - 64], chr(code))

    def test_advance_widths(self):
        self.assertEqual(self.tables["FontCaps7Advance"], [int(value) for value in CAPS7_ADVANCES.split()])
        self.assertEqual(self.tables["FontText10Advance"], [int(value) for value in TEXT10_ADVANCES.split()])

    def test_every_glyph_but_space_has_ink(self):
        for name in FONTS:
            for code in range(33, 127):
                self.assertTrue(any(self.tables[name][code - 32]), f"{name} {chr(code)!r} is blank")


HEADER = """font FontTest
rows 4
width 4
advance proportional
ink-columns 0-2
ink-rows 0-2
rows-for , 0-3
"""


def font_text(overrides):
    """A complete small font; overrides maps a character to its block."""
    blocks = []
    for code in range(32, 127):
        char = chr(code)
        blocks.append(overrides.get(char, f"glyph '{char}' advance 4\n#...\n....\n....\n...."))
    return HEADER + "\n" + "\n\n".join(blocks) + "\n"


class RefusedArtworkTest(unittest.TestCase):
    def check(self, text, message):
        with tempfile.TemporaryDirectory() as temp:
            path = os.path.join(temp, "FontTest.txt")
            with open(path, "w", encoding="ascii") as handle:
                handle.write(text)
            result = run_fontgen("-o", os.path.join(temp, "out.cpp"), path)
        self.assertNotEqual(result.returncode, 0)
        self.assertIn(message, result.stderr)
        self.assertNotIn("Traceback", result.stderr)
        return result.stderr

    def test_a_valid_font_generates(self):
        with tempfile.TemporaryDirectory() as temp:
            path = os.path.join(temp, "FontTest.txt")
            with open(path, "w", encoding="ascii") as handle:
                handle.write(font_text({",": "glyph ',' advance 3\n....\n....\n.#..\n#..."}))
            result = run_fontgen("-o", os.path.join(temp, "out.cpp"), path)
            self.assertEqual(result.returncode, 0, result.stderr)

    def test_cases(self):
        cases = [
            ("ink past the advance", {"A": "glyph 'A' advance 2\n..#.\n....\n....\n...."}, "glyph 'A' has ink in column 2, outside its cell"),
            ("ink outside the ink columns", {"A": "glyph 'A' advance 4\n...#\n....\n....\n...."}, "glyph 'A' has ink in column 3"),
            ("ink below the ink rows", {"A": "glyph 'A' advance 4\n....\n....\n....\n#..."}, "glyph 'A' has ink in row 3, outside rows 0-2"),
            ("a row of the wrong width", {"B": "glyph 'B' advance 4\n#..\n....\n....\n...."}, "glyph 'B' row 0 must be 4"),
            ("a missing glyph", {"~": ""}, "no glyph for '~'"),
            ("a glyph without its advance", {"C": "glyph 'C'\n#...\n....\n....\n...."}, "a proportional glyph gives its advance"),
        ]
        for label, overrides, message in cases:
            with self.subTest(label):
                error = self.check(font_text(overrides), message)
                self.assertRegex(error, r"FontTest\.txt(:\d+)?: ")


if __name__ == "__main__":
    unittest.main()
