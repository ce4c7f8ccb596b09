#!/usr/bin/env python3
"""Turns the menu's artwork, kept as text in ui/art/, into C++ tables.

ui/art/Logo.txt is the logo as a list of strokes (see the comment at its
top): each stroke becomes one LogoStroke record and its points LogoPoint
records, in the order of the file. The drawing must fill the tables
exactly (24 strokes, 517 points), every point must lie in the square with
its stroke's width, and a closed outline must end on its first point. The
image carries the points packed, as kPackedLogoSteps: each point as its
step from the one before (the first from 0,0), X then Y as 16-bit
little-endian numbers, as a raw deflate stream (in stored blocks,
tools/deflated.py says why). ui/Logo.cpp unpacks them into the point table
on first use.

ui/art/Wordmark.txt is the oc-like theme's wordmark: 5 rows of 25 cells,
'W' filled and '.' empty; each row becomes a 25-bit mask, bit 24 the left
cell.

Lines starting with "#!" and empty lines are comments. A fault names the
file and line and generates nothing.

Usage: logogen.py -o OUT.cpp LOGO.txt WORDMARK.txt   (--check validates only)
"""

import argparse
import math
import re
import struct
import sys

from deflated import packed_table

STROKE_COUNT = 24
POINT_COUNT = 517
SIDE = 1000
MAX_HALF_WIDTH = 100
WORDMARK_ROWS, WORDMARK_COLUMNS = 5, 25

STROKE_LINE = re.compile(r"^stroke (\S+) half-width (\d+)( closed)?$")
NUMBER = r"-?\d+(?:\.\d+)?"
PAIR = re.compile(rf"^({NUMBER}),({NUMBER})$")


class ArtError(Exception):
    pass


def number(text, where):
    try:
        return float(text)
    except ValueError:
        raise ArtError(f"{where}: expected a number, got {text!r}") from None


def pair(text, where):
    match = PAIR.match(text)
    if not match:
        raise ArtError(f"{where}: expected X,Y, got {text!r}")
    return float(match.group(1)), float(match.group(2))


def arc_points(words, where):
    """Points of "arc CX,CY R[,RY] FROM TO STEPS"."""
    if len(words) != 5:
        raise ArtError(f"{where}: arc takes CX,CY R[,RY] FROM TO STEPS")
    cx, cy = pair(words[0], where)
    radii = words[1].split(",")
    if len(radii) > 2:
        raise ArtError(f"{where}: arc radius is R or R,RY, got {words[1]!r}")
    rx = number(radii[0], where)
    ry = number(radii[1], where) if len(radii) == 2 else rx
    start, end = number(words[2], where), number(words[3], where)
    if not words[4].isdigit() or int(words[4]) == 0:
        raise ArtError(f"{where}: arc steps must be a positive whole number, got {words[4]!r}")
    steps = int(words[4])
    points = []
    for step in range(steps + 1):
        angle = math.radians(start + (end - start) * step / steps)
        points.append((cx + rx * math.cos(angle), cy + ry * math.sin(angle)))
    return points


def parse_logo(path):
    strokes = []  # (name, half width, closed, [(x, y)], line)
    with open(path, encoding="ascii") as handle:
        lines = handle.read().split("\n")
    for index, raw in enumerate(lines):
        where = f"{path}:{index + 1}"
        line = raw.strip()
        if not line or line.startswith("#!"):
            continue
        words = line.split()
        match = STROKE_LINE.match(line)
        if match:
            half_width = int(match.group(2))
            if not 1 <= half_width <= MAX_HALF_WIDTH:
                raise ArtError(f"{where}: half-width {half_width} is outside 1..{MAX_HALF_WIDTH}")
            strokes.append([match.group(1), half_width, bool(match.group(3)), [], where])
        elif not strokes:
            raise ArtError(f"{where}: points before the first stroke")
        elif words[0] == "point" and len(words) > 1:
            strokes[-1][3].extend(pair(word, where) for word in words[1:])
        elif words[0] == "arc":
            strokes[-1][3].extend(arc_points(words[1:], where))
        else:
            raise ArtError(f"{where}: expected stroke, point or arc, got {line!r}")

    tables = []
    for name, half_width, closed, points, where in strokes:
        rounded = [(int(round(x)), int(round(y))) for x, y in points]
        if not rounded:
            raise ArtError(f"{where}: stroke {name} has no points")
        if closed and rounded[-1] != rounded[0]:
            rounded.append(rounded[0])
        for x, y in rounded:
            if min(x, y) - half_width < 0 or max(x, y) + half_width > SIDE:
                raise ArtError(f"{where}: stroke {name} leaves the square at {x},{y}")
        tables.append((name, half_width, rounded))
    if len(tables) != STROKE_COUNT:
        raise ArtError(f"{path}: {len(tables)} strokes, the table holds {STROKE_COUNT}")
    total = sum(len(points) for _, _, points in tables)
    if total != POINT_COUNT:
        raise ArtError(f"{path}: {total} points, the table holds {POINT_COUNT}")
    return tables


def parse_wordmark(path):
    rows = []
    with open(path, encoding="ascii") as handle:
        lines = handle.read().split("\n")
    for index, raw in enumerate(lines):
        where = f"{path}:{index + 1}"
        line = raw.strip()
        if not line or line.startswith("#!"):
            continue
        if len(line) != WORDMARK_COLUMNS or set(line) - {"W", "."}:
            raise ArtError(f"{where}: a row is {WORDMARK_COLUMNS} cells of 'W' and '.', got {line!r}")
        rows.append(line)
    if len(rows) != WORDMARK_ROWS:
        raise ArtError(f"{path}: {len(rows)} rows, the wordmark has {WORDMARK_ROWS}")
    return rows


def emit(strokes, wordmark):
    out = ["// Generated by tools/logogen.py from ui/art/*.txt; edit those, not this.", '#include "ui/Logo.h"', ""]
    out.append("const LogoStroke kLogoStrokes[LOGO_STROKE_COUNT] = {")
    first = 0
    for name, half_width, points in strokes:
        out.append(f"    {{{first}, {len(points)}, {half_width}}},  // {name}")
        first += len(points)
    out.append("};")
    out.append("")
    steps = bytearray()
    previous = (0, 0)
    for _, _, points in strokes:
        for point in points:
            steps += struct.pack("<hh", point[0] - previous[0], point[1] - previous[1])
            previous = point
    out += packed_table("kPackedLogoSteps", steps, f"The {POINT_COUNT} points as steps")
    out.append("const UINT32 kWordmarkRows[WORDMARK_ROWS] = {")
    for row in wordmark:
        mask = sum(1 << (WORDMARK_COLUMNS - 1 - column) for column, cell in enumerate(row) if cell == "W")
        out.append(f"    0x{mask:07X},  // {row}")
    out.append("};")
    out.append("")
    return "\n".join(out)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("-o", "--output")
    parser.add_argument("--check", action="store_true", help="only validate the artwork")
    parser.add_argument("logo")
    parser.add_argument("wordmark")
    args = parser.parse_args()
    try:
        strokes = parse_logo(args.logo)
        wordmark = parse_wordmark(args.wordmark)
    except ArtError as error:
        print(f"logogen: {error}", file=sys.stderr)
        return 1
    if args.check:
        return 0
    if not args.output:
        parser.error("-o is required unless --check is given")
    with open(args.output, "w", encoding="ascii") as handle:
        handle.write(emit(strokes, wordmark))
    return 0


if __name__ == "__main__":
    sys.exit(main())
