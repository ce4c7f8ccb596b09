#!/usr/bin/env python3
"""Tests of tools/logogen.py, which turns the artwork in ui/art/*.txt into C++ tables.

The shipped logo and wordmark must generate, the tables must hold the
drawing's strokes and points in order and the wordmark's cells as drawn,
and artwork that does not fit the tables or leaves the square must be
refused with a message naming the file, never a traceback.

Runs standalone: python3 tests/tools/test_logogen.py
"""

import os
import re
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
LOGOGEN = os.path.join(REPO, "tools", "logogen.py")
LOGO = os.path.join(REPO, "ui", "art", "Logo.txt")
WORDMARK = os.path.join(REPO, "ui", "art", "Wordmark.txt")


def run_logogen(*args):
    return subprocess.run([sys.executable, LOGOGEN, *args], capture_output=True, text=True)


def read(path):
    with open(path, encoding="ascii") as handle:
        return handle.read()


def packed_points(text):
    """The points of kPackedLogoSteps: inflated (zlib, raw deflate), read as
    16-bit little-endian steps and added up."""
    packed = re.search(r"const UINT8 kPackedLogoSteps\[\d+\] = \{(.*?)\n\};", text, re.S).group(1)
    steps = zlib.decompress(bytes(int(value, 16) for value in re.findall(r"0x([0-9A-F]{2})", packed)), -15)
    points, x, y = [], 0, 0
    for dx, dy in struct.iter_unpack("<hh", steps):
        x, y = x + dx, y + dy
        points.append((x, y))
    return points


class LogogenTest(unittest.TestCase):
    def setUp(self):
        scratch = tempfile.TemporaryDirectory(prefix="tolvar-logogen-")
        self.addCleanup(scratch.cleanup)
        self.dir = scratch.name

    def generate(self, logo=LOGO, wordmark=WORDMARK):
        out = os.path.join(self.dir, "LogoTables.cpp")
        result = run_logogen("-o", out, logo, wordmark)
        return result, (read(out) if result.returncode == 0 else "")

    def write(self, name, text):
        path = os.path.join(self.dir, name)
        with open(path, "w", encoding="ascii") as handle:
            handle.write(text)
        return path

    def test_shipped_artwork_generates_the_tables(self):
        result, text = self.generate()
        self.assertEqual(result.returncode, 0, result.stderr)
        strokes = re.findall(r"\{(\d+), (\d+), (\d+)\},  // (\S+)", text)
        self.assertEqual(len(strokes), 24)
        points = packed_points(text)
        self.assertEqual(len(points), 517)
        # Strokes follow each other through the point table.
        first = 0
        for start, count, _, name in strokes:
            self.assertEqual(int(start), first, name)
            first += int(count)
        self.assertEqual(first, 517)
        self.assertEqual([(int(c), int(h)) for _, c, h, _ in strokes[:3]], [(221, 12), (45, 11), (85, 11)])
        self.assertEqual({(int(c), int(h)) for _, c, h, _ in strokes[3:15]}, {(2, 8)})
        coordinates = [int(v) for point in points for v in point]
        self.assertEqual((min(coordinates), max(coordinates)), (48, 940))

    def test_wordmark_cells_come_out_as_drawn(self):
        _, text = self.generate()
        rows = [line for line in read(WORDMARK).split("\n") if line and not line.startswith("#!")]
        masks = re.findall(r"0x([0-9A-F]{7}),  // ([W.]{25})", text)
        self.assertEqual([row for _, row in masks], rows)
        for mask, row in masks:
            self.assertEqual(format(int(mask, 16), "025b"), row.replace("W", "1").replace(".", "0"))

    def test_points_are_the_drawings(self):
        logo = self.write("Logo.txt", read(LOGO).replace("point 494,181 494,153", "point 494.4,180.6 494,153"))
        _, text = self.generate(logo=logo)
        first = int(re.search(r"\{(\d+), 2, 8\},  // tick-12\n", text).group(1))
        self.assertEqual(packed_points(text)[first:first + 2], [(494, 181), (494, 153)])

    def test_faults_are_refused_with_their_place(self):
        base = read(LOGO)
        cases = [
            ("one point too many", base.replace("point 494,181 494,153", "point 494,181 494,170 494,153"), "518 points"),
            ("a stroke too few", base.replace("stroke tick-12 half-width 8\n  point 494,181 494,153\n", ""), "23 strokes"),
            ("outside the square", base.replace("point 48,650 198,650", "point 10,650 198,650"), "leaves the square"),
            ("unknown word", base.replace("point 48,650", "line 48,650"), "expected stroke, point or arc"),
            ("bad arc", base.replace("arc 940,830 59 180 270 18", "arc 940,830 59 180 270"), "arc takes"),
        ]
        for name, text, message in cases:
            with self.subTest(name):
                result = run_logogen("--check", self.write("Logo.txt", text), WORDMARK)
                self.assertEqual(result.returncode, 1)
                self.assertIn(message, result.stderr)
                self.assertIn("Logo.txt", result.stderr)
                self.assertNotIn("Traceback", result.stderr)
        lines = read(WORDMARK).split("\n")
        first = next(index for index, line in enumerate(lines) if line and not line.startswith("#!"))

        def with_first_row(row):
            return "\n".join(lines[:first] + [row] + lines[first + 1:])

        where = f":{first + 1}: a row is 25 cells"
        for name, text, message in [("short row", with_first_row(lines[first][:-1]), where),
                                    ("wrong cell", with_first_row("#" + lines[first][1:]), where),
                                    ("missing row", "\n".join(lines[:first] + lines[first + 1:]), "4 rows")]:
            with self.subTest(name):
                result = run_logogen("--check", LOGO, self.write("Wordmark.txt", text))
                self.assertEqual(result.returncode, 1)
                self.assertIn(message, result.stderr)
                self.assertNotIn("Traceback", result.stderr)


if __name__ == "__main__":
    unittest.main()
