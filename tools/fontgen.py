#!/usr/bin/env python3
"""Turns the menu's bitmap fonts, kept as text in ui/fonts/*.txt, into C++ tables.

The tables are the fields of ui/Fonts.h's FontTables record, in the order of
the font files' names, each proportional font's glyphs followed by its
advance widths. The image carries them as a raw deflate stream (in stored
blocks, tools/deflated.py says why) in kPackedFontTables, which
UnpackFontTables (ui/Fonts.cpp) unpacks into gFontTables; static_asserts hold the record's layout to the
generated order.

A font file starts with its header lines, then one block per glyph:

    font FontCaps7            table name (and the name of the advance table + "Advance")
    rows 7                    rows per glyph
    width 6                   characters in every written row
    advance fixed 8           or "advance proportional": each glyph gives its own
    ink-columns 0-5           columns that may carry ink
    ink-rows 0-6              rows that may carry ink
    rows-for A-Z 1-5          tighter (or wider) row range for some characters
    lowercase capitals        a-z take the glyph and advance of A-Z (no blocks for them)

    glyph 'A' advance 6
    ..##..
    ...

'#' is ink and '.' is blank; lines starting with "#!" or empty lines between
blocks are comments. Every printable ASCII character (32..126) needs a glyph.
Ink outside the ink area, or in a column at or past the glyph's advance (it
would never be painted), is an error, so the artwork cannot leave its cell.

Usage: fontgen.py -o OUT.cpp FONT.txt...   (--check validates only)
"""

import argparse
import re
import sys

from deflated import packed_table

FIRST, LAST = 32, 126
GLYPH_LINE = re.compile(r"^glyph '(.)'(?: advance (\d+))?$")


class FontError(Exception):
    pass


def parse_range(text, where):
    match = re.fullmatch(r"(\d+)-(\d+)", text)
    if not match:
        raise FontError(f"{where}: expected a range like 1-5, got {text!r}")
    low, high = int(match.group(1)), int(match.group(2))
    if low > high:
        raise FontError(f"{where}: empty range {text}")
    return low, high


def parse_charset(text):
    """Characters of a set like "A-Z0-9" or ",;_gjpqy"."""
    chars = set()
    index = 0
    while index < len(text):
        if index + 2 < len(text) and text[index + 1] == "-":
            chars.update(chr(c) for c in range(ord(text[index]), ord(text[index + 2]) + 1))
            index += 3
        else:
            chars.add(text[index])
            index += 1
    return chars


def parse_font(path):
    with open(path, encoding="ascii") as handle:
        lines = handle.read().split("\n")
    header = {"rows-for": []}
    glyphs = {}
    index = 0

    def where(line_index):
        return f"{path}:{line_index + 1}"

    # Header: everything up to the first glyph line.
    while index < len(lines) and not lines[index].startswith("glyph "):
        line = lines[index].strip()
        if line and not line.startswith("#!"):
            key, _, value = line.partition(" ")
            if key == "rows-for":
                chars, _, rows = value.partition(" ")
                header["rows-for"].append((parse_charset(chars), parse_range(rows, where(index))))
            elif key in ("font", "rows", "width", "advance", "ink-columns", "ink-rows", "lowercase"):
                header[key] = value
            else:
                raise FontError(f"{where(index)}: unknown header line {line!r}")
        index += 1
    for key in ("font", "rows", "width", "advance", "ink-columns", "ink-rows"):
        if key not in header:
            raise FontError(f"{path}: header lacks {key!r}")
    name = header["font"]
    rows = int(header["rows"])
    width = int(header["width"])
    advance_words = header["advance"].split()
    proportional = advance_words == ["proportional"]
    fixed_advance = None
    if not proportional:
        if len(advance_words) != 2 or advance_words[0] != "fixed":
            raise FontError(f"{path}: advance is 'fixed N' or 'proportional'")
        fixed_advance = int(advance_words[1])
    ink_columns = parse_range(header["ink-columns"], path)
    ink_rows = parse_range(header["ink-rows"], path)
    lowercase_capitals = header.get("lowercase") == "capitals"
    if width > 8 or ink_columns[1] >= width:
        raise FontError(f"{path}: glyphs are at most 8 columns and the ink area lies inside the width")

    while index < len(lines):
        line = lines[index]
        if not line.strip() or line.startswith("#!"):
            index += 1
            continue
        match = GLYPH_LINE.match(line)
        if not match:
            raise FontError(f"{where(index)}: expected a glyph line, got {line!r}")
        char = match.group(1)
        if not FIRST <= ord(char) <= LAST:
            raise FontError(f"{where(index)}: {char!r} is not printable ASCII")
        if char in glyphs:
            raise FontError(f"{where(index)}: second glyph for {char!r}")
        if lowercase_capitals and "a" <= char <= "z":
            raise FontError(f"{where(index)}: lower-case letters take the capitals in this font")
        if proportional == (match.group(2) is None):
            raise FontError(f"{where(index)}: " + ("a proportional glyph gives its advance" if proportional else "a fixed font gives no advance per glyph"))
        advance = int(match.group(2)) if proportional else fixed_advance
        if not 1 <= advance <= 8:
            raise FontError(f"{where(index)}: advance {advance} outside 1..8")
        allowed_rows = ink_rows
        for chars, row_range in header["rows-for"]:
            if char in chars:
                allowed_rows = row_range
        bitmap = []
        for row in range(rows):
            row_index = index + 1 + row
            text = lines[row_index] if row_index < len(lines) else ""
            if len(text) != width or set(text) - {"#", "."}:
                raise FontError(f"{where(row_index)}: glyph {char!r} row {row} must be {width} of '#' and '.'")
            byte = 0
            for column, cell in enumerate(text):
                if cell != "#":
                    continue
                if not ink_columns[0] <= column <= ink_columns[1] or column >= advance:
                    raise FontError(f"{where(row_index)}: glyph {char!r} has ink in column {column}, outside its cell")
                if not allowed_rows[0] <= row <= allowed_rows[1]:
                    raise FontError(f"{where(row_index)}: glyph {char!r} has ink in row {row}, outside rows {allowed_rows[0]}-{allowed_rows[1]}")
                byte |= 0x80 >> column
            bitmap.append(byte)
        glyphs[char] = (bitmap, advance)
        index += 1 + rows

    if lowercase_capitals:
        for code in range(ord("a"), ord("z") + 1):
            capital = chr(code).upper()
            if capital in glyphs:
                glyphs[chr(code)] = glyphs[capital]
    missing = [chr(code) for code in range(FIRST, LAST + 1) if chr(code) not in glyphs]
    if missing:
        raise FontError(f"{path}: no glyph for {''.join(missing)!r}")
    return name, rows, proportional, glyphs


def tables(fonts):
    """(name, bytes) of every table, in the record's order."""
    out = []
    for name, rows, proportional, glyphs in fonts:
        out.append((name, bytes(byte for code in range(FIRST, LAST + 1) for byte in glyphs[chr(code)][0])))
        if proportional:
            out.append((f"{name}Advance", bytes(glyphs[chr(code)][1] for code in range(FIRST, LAST + 1))))
    return out


def emit(fonts):
    out = ["// Generated by tools/fontgen.py from ui/fonts/*.txt; edit those, not this.", "#include <stddef.h>", "",
           '#include "ui/Fonts.h"', ""]
    layout = tables(fonts)
    offset = 0
    for name, data in layout:
        out.append(f'static_assert(offsetof(FontTables, {name}) == {offset}, "ui/Fonts.h lays out {name} elsewhere");')
        offset += len(data)
    out.append(f'static_assert(sizeof(FontTables) == {offset}, "ui/Fonts.h has other tables");')
    out.append("")
    out += packed_table("kPackedFontTables", b"".join(data for _, data in layout), "The record's fields")
    return "\n".join(out)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("-o", "--output")
    parser.add_argument("--check", action="store_true", help="only validate the fonts")
    parser.add_argument("fonts", nargs="+")
    args = parser.parse_args()
    try:
        fonts = [parse_font(path) for path in sorted(args.fonts)]
    except FontError as error:
        print(f"fontgen: {error}", file=sys.stderr)
        return 1
    if args.check:
        return 0
    if not args.output:
        parser.error("-o is required unless --check is given")
    with open(args.output, "w", encoding="ascii") as handle:
        handle.write(emit(fonts))
    return 0


if __name__ == "__main__":
    sys.exit(main())
