#!/usr/bin/env python3
"""Writes the manual page of a Tolvar tool from its own --help text, so
the page says what the program says.

    manpage.py PROGRAM SECTION OUT

A help text with headings of its own (lines in capitals at the margin,
as tolvar-guard's) keeps them as the page's sections. Otherwise the first
"usage:" lines are the synopsis and the rest the description; a program
with commands (tolvarctl: "commands:" followed by "  NAME summary" lines)
gets a section per command from "PROGRAM help NAME"."""

import re
import subprocess
import sys
import textwrap
from pathlib import Path


def output(*command):
    return subprocess.run(command, capture_output=True, text=True, check=True, timeout=60).stdout


def roff_lines(text):
    """Text as it is, line for line, in a no-fill block."""
    lines = [".nf"]
    for line in text.rstrip("\n").split("\n"):
        line = line.replace("\\", "\\e").replace("-", "\\-")
        lines.append("\\&" + line if line.startswith((".", "'")) else line)
    return lines + [".fi"]


def page(program, section):
    name = Path(program).name
    version = output(program, "--version").strip()
    help_text = output(program, "--help")
    lines = [f'.TH {name.upper()} {section} "" "{version}" "Tolvar"']
    headings = re.findall(r"^[A-Z][A-Z ]+$", help_text, re.M)
    if "NAME" in headings:
        body = re.sub(r"^[A-Z-]+\(\d\)\n", "", help_text)
        for part in re.split(r"^([A-Z][A-Z ]+)$", body, flags=re.M)[1:]:
            if re.fullmatch(r"[A-Z][A-Z ]+", part):
                lines.append(f".SH {part}")
            else:
                lines += roff_lines(re.sub(r"^    ", "", part.strip("\n"), flags=re.M))
        return lines
    usage, _, description = help_text.partition("\n\n")
    # Paragraphs that begin "Exit status:", "Files:" or "See also:" become
    # the page's own sections.
    sections = {}
    kept = []
    for paragraph in description.split("\n\n"):
        heading = re.match(r"^(Exit status|Files|See also):[ \t]*\n?", paragraph)
        if heading:
            sections[heading.group(1).upper()] = textwrap.dedent(paragraph[heading.end():])
        else:
            kept.append(paragraph)
    description = "\n\n".join(kept)
    summary = re.search(r"^  \S+\s+(.*)$", description, re.M)
    lines += [".SH NAME", f"{name} \\- the Tolvar boot manager's host tool", ".SH SYNOPSIS"]
    lines += roff_lines(usage.replace("usage: ", "").replace("       ", ""))
    lines += [".SH DESCRIPTION"] + roff_lines(description)
    commands = re.findall(r"^  ([\w-]+) ", description.partition("commands:")[2], re.M) if summary else []
    exits = [sections["EXIT STATUS"]] if "EXIT STATUS" in sections else []
    for command in commands:
        text = output(program, "help", command)
        lines += [f'.SH "{name.upper()} {command.upper()}"'] + roff_lines(text)
        exit_status = re.search(r"Exit status: (.*?)(?:\n\n|\Z)", text, re.S)
        if exit_status:
            exits.append(f"{command}: " + " ".join(exit_status.group(1).split()))
    if exits:
        lines += [".SH \"EXIT STATUS\""] + roff_lines("\n\n".join(exits))
    if "FILES" in sections:
        lines += [".SH FILES"] + roff_lines(sections["FILES"])
    if "SEE ALSO" in sections:
        lines += [".SH \"SEE ALSO\"", sections["SEE ALSO"].strip().replace("-", "\\-")]
    return lines


def main():
    if len(sys.argv) != 4:
        sys.exit("usage: manpage.py PROGRAM SECTION OUT")
    program, section, out = sys.argv[1:]
    Path(out).write_text("\n".join(page(program, section)) + "\n")


if __name__ == "__main__":
    main()
