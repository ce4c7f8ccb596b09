#!/usr/bin/env python3
"""Writes a manual page from a Markdown document, so that the page and the
document say the same: tolvar.toml(5) from docs/configuration.md.

    mdman.py DOC.md NAME SECTION VERSION OUT

The document's first heading gives the page's one-line summary; its first
paragraph the description's start. NAME, SYNOPSIS, FILES and SEE ALSO are
added around the document's own sections (## headings become sections,
deeper ones subsections). The Markdown is the plain kind the documents
use: paragraphs, "- " and "1. " lists, indented code blocks, tables,
`code`, **bold** and [links](#anchor)."""

import re
import sys
from pathlib import Path

# What the page adds to the document: the file it describes, where it is
# and what else to read.
PAGES = {
    "tolvar.toml": {
        "summary": "the configuration file of the Tolvar boot manager",
        "synopsis": ["\\eEFI\\eTolvar\\etolvar.toml on the EFI system partition (ESP),",
                     "and Kit.toml in each kit folder"],
        "files": [("ESP/EFI/Tolvar/tolvar.toml", "the configuration, e.g. /boot/efi/EFI/Tolvar/tolvar.toml"),
                  ("ESP/EFI/Tolvar/Kits/*.kit/Kit.toml", "the kits' own files"),
                  ("/usr/share/doc/tolvar/tolvar.toml.sample", "a commented configuration to start from"),
                  ("/usr/share/doc/tolvar/configuration.md", "this reference as Markdown")],
        "see_also": "tolvarctl(1), tolvar\\-guard(8)",
    },
}


def escape(text):
    """Roff-safe text: backslashes escaped, a leading dot or quote guarded."""
    text = text.replace("\\", "\\e")
    return "\\&" + text if text.startswith((".", "'")) else text


def inline(text):
    """Markdown spans as roff fonts; links keep their text."""
    text = escape(text)
    # Link texts may hold brackets of their own: "[[[entry]]](#entry)".
    text = re.sub(r"\[((?:[^\[\]]|\[(?:[^\[\]]|\[[^\[\]]*\])*\])+)\]\([^)]*\)", r"\1", text)
    text = re.sub(r"\*\*([^*]+)\*\*", r"\\fB\1\\fR", text)
    text = re.sub(r"`([^`]+)`", lambda m: "\\fB" + m.group(1).replace("-", "\\-") + "\\fR", text)
    return text


def fill(lines):
    """A paragraph's lines as one line of roff text (roff fills it)."""
    text = inline(" ".join(line.strip() for line in lines))
    # A line starting with a dot after joining would be a request.
    return text if not text.startswith((".", "'")) else "\\&" + text


def table(rows):
    """A Markdown table as a tbl table, every cell a text block."""
    cells = [[cell.strip() for cell in row.strip().strip("|").split("|")] for row in rows]
    header, body = cells[0], [row for row in cells[2:]]
    columns = len(header)
    # The first format line is the header's, the last every other row's.
    out = [".TS", "allbox tab(\t);", " ".join(["lb"] * columns), " ".join(["l"] * (columns - 1) + ["lx"]) + ".",
           "\t".join(header)]
    for row in body:
        row = (row + [""] * columns)[:columns]
        out.append("\t".join("T{\n" + inline(cell) + "\nT}" for cell in row))
    return out + [".TE"]


def convert(markdown):
    """The document's body (after its title) as roff lines."""
    lines = markdown.split("\n")
    out = []
    index = 0
    # Skip the title; its summary is the page's NAME line.
    while index < len(lines) and not lines[index].startswith("# "):
        index += 1
    index += 1
    while index < len(lines):
        line = lines[index]
        if not line.strip():
            index += 1
            continue
        heading = re.match(r"^(#{2,6}) (.*)$", line)
        if heading:
            title = inline(heading.group(2))
            out.append((".SH " if len(heading.group(1)) == 2 else ".SS ") + '"' + title.replace('"', "'") + '"')
            index += 1
            continue
        if line.startswith("|"):
            rows = []
            while index < len(lines) and lines[index].startswith("|"):
                rows.append(lines[index])
                index += 1
            out += table(rows)
            continue
        if line.startswith("    "):
            block = []
            while index < len(lines) and (lines[index].startswith("    ") or not lines[index].strip()):
                block.append(lines[index][4:])
                index += 1
            while block and not block[-1].strip():
                block.pop()
            out += [".PP", ".RS 4", ".nf"] + [escape(text).replace("-", "\\-") for text in block] + [".fi", ".RE"]
            continue
        item = re.match(r"^(- |\d+\. )(.*)$", line)
        if item:
            # A list item runs on in its indented lines.
            mark = "\\(bu" if item.group(1) == "- " else item.group(1).strip()
            text = [item.group(2)]
            index += 1
            while index < len(lines) and lines[index].startswith("  ") and lines[index].strip():
                text.append(lines[index])
                index += 1
            out += [f".IP {mark} 4", fill(text)]
            continue
        paragraph = []
        while (index < len(lines) and lines[index].strip() and not lines[index].startswith(("|", "#", "    "))
               and not re.match(r"^(- |\d+\. )", lines[index])):
            paragraph.append(lines[index])
            index += 1
        # The document's table of contents links its sections, which a
        # page has no use for.
        if not paragraph[0].startswith("Contents: "):
            out += [".PP", fill(paragraph)]
    return out


def page(markdown, name, section, version):
    about = PAGES[name]
    lines = ["'\\\" t", f'.TH {name.upper()} {section} "" "Tolvar {version}" "Tolvar"',
             # Ragged right, no hyphenation: the tables' narrow columns
             # hold long names that cannot be spread or broken.
             ".ad l", ".nh",
             ".SH NAME", f"{name} \\- {about['summary']}", ".SH SYNOPSIS"]
    lines += [".nf"] + about["synopsis"] + [".fi", ".SH DESCRIPTION"]
    body = convert(markdown)
    # The document's introduction comes before its first section.
    first = next((at for at, line in enumerate(body) if line.startswith(".SH ")), len(body))
    lines += body[:first] + body[first:]
    lines.append(".SH FILES")
    for path, what in about["files"]:
        lines += [".TP", f"\\fI{escape(path)}\\fR", escape(what)]
    lines += [".SH \"SEE ALSO\"", about["see_also"]]
    return lines


def main():
    if len(sys.argv) != 6:
        sys.exit("usage: mdman.py DOC.md NAME SECTION VERSION OUT")
    doc, name, section, version, out = sys.argv[1:]
    Path(out).write_text("\n".join(page(Path(doc).read_text(), name, section, version)) + "\n")


if __name__ == "__main__":
    main()
