#!/usr/bin/env python3
"""Read a PE32+ EFI image and check what a UEFI loader relies on.

A separate reader from tools/elf2efi.py, so that the build and the tests can
check the converter's output against the PE format rather than against the
converter's own idea of it.

Checks: PE32+ for AArch64 with the expected subsystem; 4 KiB section
alignment; sections in ascending order without overlap and inside the file;
headers below the first section; SizeOfImage covering every section; the
entry point inside an executable section; no section both writable and
executable; a base relocation table made of DIR64 entries, each of which
fixes up a location inside the image that holds a pointer into the image.

Usage: pecheck.py [--subsystem N] [--require-relocations] [--summary] IMAGE...
"""

import argparse
import struct
import sys

IMAGE_FILE_MACHINE_ARM64 = 0xAA64
PE32PLUS_MAGIC = 0x20B
IMAGE_DIRECTORY_ENTRY_BASERELOC = 5
IMAGE_SCN_CNT_CODE = 0x00000020
IMAGE_SCN_MEM_EXECUTE = 0x20000000
IMAGE_SCN_MEM_READ = 0x40000000
IMAGE_SCN_MEM_WRITE = 0x80000000
IMAGE_REL_BASED_ABSOLUTE = 0
IMAGE_REL_BASED_DIR64 = 10
PAGE_SIZE = 0x1000
SUBSYSTEM_NAMES = {10: "EFI application", 11: "EFI boot service driver", 12: "EFI runtime driver"}


class PeFormatError(Exception):
    """The file is not a readable PE32+ image."""


class PeSection:
    def __init__(self, fields):
        (raw_name, self.virtual_size, self.virtual_address, self.raw_size, self.raw_pointer,
         _, _, _, _, self.characteristics) = fields
        self.name = raw_name.rstrip(b"\0").decode("ascii", "replace")

    @property
    def end(self):
        return self.virtual_address + self.virtual_size

    @property
    def writable(self):
        return bool(self.characteristics & IMAGE_SCN_MEM_WRITE)

    @property
    def executable(self):
        return bool(self.characteristics & IMAGE_SCN_MEM_EXECUTE)

    def flags_text(self):
        return ("R" if self.characteristics & IMAGE_SCN_MEM_READ else "-") + \
               ("W" if self.writable else "-") + ("X" if self.executable else "-")


class PeImage:
    """Headers, sections and base relocations of a PE32+ file."""

    def __init__(self, data):
        self.data = data
        if len(data) < 0x40 or data[:2] != b"MZ":
            raise PeFormatError("no MZ header")
        (pe_offset,) = struct.unpack_from("<I", data, 0x3C)
        if pe_offset + 24 > len(data) or data[pe_offset:pe_offset + 4] != b"PE\0\0":
            raise PeFormatError("no PE signature")
        (self.machine, section_count, _, _, _, optional_size,
         self.file_characteristics) = struct.unpack_from("<HHIIIHH", data, pe_offset + 4)
        optional = pe_offset + 24
        if optional + optional_size > len(data) or optional_size < 112:
            raise PeFormatError("optional header truncated")
        (self.magic,) = struct.unpack_from("<H", data, optional)
        if self.magic != PE32PLUS_MAGIC:
            raise PeFormatError("not PE32+ (optional header magic 0x%x)" % self.magic)
        (self.entry, self.base_of_code, self.image_base, self.section_alignment,
         self.file_alignment) = struct.unpack_from("<IIQII", data, optional + 16)
        (self.size_of_image, self.size_of_headers, self.checksum, self.subsystem,
         self.dll_characteristics) = struct.unpack_from("<IIIHH", data, optional + 56)
        (directory_count,) = struct.unpack_from("<I", data, optional + 108)
        if 112 + 8 * directory_count > optional_size:
            raise PeFormatError("data directories beyond the optional header")
        self.directories = [struct.unpack_from("<II", data, optional + 112 + 8 * i) for i in range(directory_count)]

        table = optional + optional_size
        if table + 40 * section_count > len(data):
            raise PeFormatError("section table truncated")
        self.headers_end = table + 40 * section_count
        self.sections = [PeSection(struct.unpack_from("<8sIIIIIIHHI", data, table + 40 * i))
                         for i in range(section_count)]
        for section in self.sections:
            if section.raw_size and section.raw_pointer + section.raw_size > len(data):
                raise PeFormatError("section %s contents beyond the end of the file" % section.name)
        self.relocations = self._read_relocations()

    def section_at(self, rva):
        for section in self.sections:
            if section.virtual_address <= rva < section.end:
                return section
        return None

    def read(self, rva, size):
        """Bytes of the loaded image at rva, as the loader lays them out (bss as zeros)."""
        section = self.section_at(rva)
        if section is None or rva + size > section.end:
            raise PeFormatError("RVA 0x%x+%d is not inside a section" % (rva, size))
        offset = rva - section.virtual_address
        raw = self.data[section.raw_pointer:section.raw_pointer + min(section.raw_size, section.virtual_size)]
        chunk = raw[offset:offset + size]
        return chunk + b"\0" * (size - len(chunk))

    def load(self, load_address):
        """The whole image as a loader leaves it at load_address: headers and
        sections in place (bss as zeros), base relocations applied."""
        memory = bytearray(self.size_of_image)
        memory[:self.size_of_headers] = self.data[:self.size_of_headers]
        for section in self.sections:
            memory[section.virtual_address:section.end] = self.read(section.virtual_address, section.virtual_size)
        for rva in self.fixups():
            (value,) = struct.unpack_from("<Q", memory, rva)
            struct.pack_into("<Q", memory, rva, (value - self.image_base + load_address) & 0xFFFFFFFFFFFFFFFF)
        return memory

    def _read_relocations(self):
        if len(self.directories) <= IMAGE_DIRECTORY_ENTRY_BASERELOC:
            return []
        rva, size = self.directories[IMAGE_DIRECTORY_ENTRY_BASERELOC]
        if size == 0:
            return []
        table = self.read(rva, size)
        entries = []
        offset = 0
        while offset < size:
            if offset + 8 > size:
                raise PeFormatError("base relocation block header truncated")
            page, block_size = struct.unpack_from("<II", table, offset)
            if block_size < 8 or block_size % 2 or offset + block_size > size:
                raise PeFormatError("bad base relocation block size %d at 0x%x" % (block_size, rva + offset))
            for position in range(offset + 8, offset + block_size, 2):
                (entry,) = struct.unpack_from("<H", table, position)
                entries.append((entry >> 12, page + (entry & 0xFFF), page))
            offset += block_size
        return entries

    def fixups(self):
        """RVAs of the DIR64 relocations."""
        return [rva for kind, rva, _ in self.relocations if kind == IMAGE_REL_BASED_DIR64]


def check_image(image, subsystem=None, require_relocations=False):
    """Problems found in image, as messages; empty when it is sound."""
    problems = []
    if image.machine != IMAGE_FILE_MACHINE_ARM64:
        problems.append("machine 0x%x is not AArch64 (0xaa64)" % image.machine)
    if subsystem is not None and image.subsystem != subsystem:
        problems.append("subsystem %d, expected %d" % (image.subsystem, subsystem))
    if image.section_alignment != PAGE_SIZE:
        problems.append("section alignment 0x%x, expected 0x1000" % image.section_alignment)
    if image.file_alignment < 0x200 or image.file_alignment & (image.file_alignment - 1) \
            or image.file_alignment > image.section_alignment:
        problems.append("file alignment 0x%x is not a power of two from 0x200 to the section alignment" % image.file_alignment)
    if image.size_of_headers < image.headers_end or image.size_of_headers % max(image.file_alignment, 1):
        problems.append("SizeOfHeaders 0x%x does not cover the headers (0x%x) in whole file-alignment units"
                        % (image.size_of_headers, image.headers_end))
    if not image.sections:
        problems.append("no sections")
        return problems

    previous_end = image.size_of_headers
    for section in image.sections:
        if section.virtual_address % PAGE_SIZE:
            problems.append("section %s at 0x%x is not 4 KiB aligned" % (section.name, section.virtual_address))
        if section.virtual_address < previous_end:
            problems.append("section %s at 0x%x overlaps what comes before it (ends at 0x%x)"
                            % (section.name, section.virtual_address, previous_end))
        if section.raw_size and section.raw_pointer % image.file_alignment:
            problems.append("section %s file offset 0x%x is not file-aligned" % (section.name, section.raw_pointer))
        if section.writable and section.executable:
            problems.append("section %s is both writable and executable" % section.name)
        previous_end = section.end
    last_end = max(section.end for section in image.sections)
    expected_size = (last_end + PAGE_SIZE - 1) // PAGE_SIZE * PAGE_SIZE
    if image.size_of_image != expected_size:
        problems.append("SizeOfImage 0x%x, expected 0x%x" % (image.size_of_image, expected_size))

    entry_section = image.section_at(image.entry)
    if entry_section is None or not entry_section.executable:
        problems.append("entry point 0x%x is not inside an executable section" % image.entry)

    fixups = image.fixups()
    if require_relocations and not fixups:
        problems.append("no base relocations")
    for kind, rva, page in image.relocations:
        if page % PAGE_SIZE:
            problems.append("relocation block page 0x%x is not 4 KiB aligned" % page)
        if kind == IMAGE_REL_BASED_ABSOLUTE:
            continue
        if kind != IMAGE_REL_BASED_DIR64:
            problems.append("relocation type %d at 0x%x is not DIR64" % (kind, rva))
            continue
        section = image.section_at(rva)
        if section is None or rva + 8 > section.end:
            problems.append("relocation at 0x%x is not inside a section" % rva)
            continue
        (value,) = struct.unpack("<Q", image.read(rva, 8))
        target = value - image.image_base
        if not 0 <= target <= image.size_of_image:
            problems.append("relocation at 0x%x holds 0x%x, which points outside the image" % (rva, value))
    return problems


def summary(path, image):
    lines = ["%s: PE32+ machine 0x%x, %s, entry 0x%x, image 0x%x bytes, %d relocations"
             % (path, image.machine, SUBSYSTEM_NAMES.get(image.subsystem, "subsystem %d" % image.subsystem),
                image.entry, image.size_of_image, len(image.fixups()))]
    lines.append("  %-8s %10s %10s %10s %s" % ("section", "rva", "memory", "file", "flags"))
    for section in image.sections:
        lines.append("  %-8s %#10x %10d %10d %s" % (section.name, section.virtual_address, section.virtual_size,
                                                   section.raw_size, section.flags_text()))
    return "\n".join(lines)


def main(argv):
    parser = argparse.ArgumentParser(description="Check PE32+ AArch64 EFI images.")
    parser.add_argument("--subsystem", type=int, help="expected subsystem (10 application, 11 driver)")
    parser.add_argument("--require-relocations", action="store_true", help="fail when there is no DIR64 relocation")
    parser.add_argument("--summary", action="store_true", help="print the headers and the section table")
    parser.add_argument("images", nargs="+")
    args = parser.parse_args(argv)

    failed = False
    for path in args.images:
        try:
            with open(path, "rb") as handle:
                image = PeImage(handle.read())
        except OSError as error:
            print("pecheck: %s: %s" % (path, error.strerror), file=sys.stderr)
            failed = True
            continue
        except (PeFormatError, struct.error) as error:
            print("pecheck: %s: %s" % (path, error), file=sys.stderr)
            failed = True
            continue
        for problem in check_image(image, args.subsystem, args.require_relocations):
            print("pecheck: %s: %s" % (path, problem), file=sys.stderr)
            failed = True
        if args.summary:
            print(summary(path, image))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
