#!/usr/bin/env python3
"""Convert a static position-independent AArch64 ELF into a PE32+ EFI image.

The ELF comes from the firmware build (linked at 0 by efi/fw/aa64.lds): code
first, then one page-aligned block of read-only data, data and bss. The PE
image gets three sections:

  .text   the executable ELF sections (read, execute)
  .data   every other loaded section, bss included (read, write)
  .reloc  base relocations made from the R_AARCH64_RELATIVE entries of
          .rela.dyn (IMAGE_REL_BASED_DIR64)

RVAs equal ELF addresses and the image base is 0, so a relocated pointer's
stored value is its addend and the loader adds the load address.

With --unpacker UNPACKER.elf the output is that ELF's image (efi/fw/Unpacker.cpp)
carrying INPUT.elf's whole image deflated, in a fourth section, .packed, at
the unpacker's symbol __ImageEnd (the page after its bss, efi/fw/aa64.lds);
.reloc follows it. .packed holds a header of ten 32-bit words (the magic
"TVPK", the application's SizeOfImage, its entry point, the start and size
of its code, the size of the content, the number of pointers, the deflate
stream's size, the CRC-32 of what the stream unpacks to, and the CRC-32 of
the nine words before) and the raw deflate stream. The stream unpacks to the
application's memory from the start of its code to the end of its
initialised data, pointers holding their addends (RVAs), and then a table
of those pointers: one 16-bit step per pointer, in 8-byte units from the
previous one (the first from the start of the code). The stream is
zopfli's, the smallest deflate of Debian's tools here (some 1% smaller than
libdeflate's level 12 and 4% smaller than zlib's level 9 on this image).

Any other
dynamic relocation, an undefined symbol, or a layout that does not fit the
scheme above is an error: the image would not run where the firmware loads
it.

Usage: elf2efi.py --subsystem 10|11 [--unpacker UNPACKER.elf] INPUT.elf OUTPUT.efi
"""

import argparse
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

SECTION_ALIGNMENT = 0x1000
FILE_ALIGNMENT = 0x200

# ELF constants.
ELFCLASS64 = 2
ELFDATA2LSB = 1
EV_CURRENT = 1
ET_EXEC = 2
ET_DYN = 3
EM_AARCH64 = 183
SHT_NULL = 0
SHT_PROGBITS = 1
SHT_SYMTAB = 2
SHT_STRTAB = 3
SHT_RELA = 4
SHT_HASH = 5
SHT_DYNAMIC = 6
SHT_NOBITS = 8
SHT_REL = 9
SHT_DYNSYM = 11
SHT_RELR = 19
SHT_GNU_HASH = 0x6FFFFFF6
SHT_GNU_VERDEF = 0x6FFFFFFD
SHT_GNU_VERNEED = 0x6FFFFFFE
SHT_GNU_VERSYM = 0x6FFFFFFF
SHF_WRITE = 0x1
SHF_ALLOC = 0x2
SHF_EXECINSTR = 0x4
SHF_TLS = 0x400
SHN_UNDEF = 0
SHN_LORESERVE = 0xFF00
STB_LOCAL = 0
R_AARCH64_RELATIVE = 1027

ELF_HEADER = struct.Struct("<16sHHIQQQIHHHHHH")
SECTION_HEADER = struct.Struct("<IIQQQQIIQQ")
SYMBOL = struct.Struct("<IBBHQQ")
RELA = struct.Struct("<QQq")

# Loaded sections that only serve a dynamic linker: there is none in UEFI, so
# they stay out of the image.
DYNAMIC_METADATA = {
    ".dynamic", ".dynsym", ".dynstr", ".hash", ".gnu.hash", ".rela.dyn",
    ".interp", ".gnu.version", ".gnu.version_d", ".gnu.version_r",
}
DYNAMIC_METADATA_TYPES = {
    SHT_HASH, SHT_DYNAMIC, SHT_REL, SHT_RELA, SHT_RELR, SHT_DYNSYM,
    SHT_GNU_HASH, SHT_GNU_VERDEF, SHT_GNU_VERNEED, SHT_GNU_VERSYM,
}

# PE constants.
IMAGE_FILE_MACHINE_ARM64 = 0xAA64
IMAGE_FILE_EXECUTABLE_IMAGE = 0x0002
IMAGE_FILE_LARGE_ADDRESS_AWARE = 0x0020
IMAGE_FILE_DEBUG_STRIPPED = 0x0200
PE32PLUS_MAGIC = 0x20B
IMAGE_DLLCHARACTERISTICS_HIGH_ENTROPY_VA = 0x0020
IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE = 0x0040
IMAGE_DLLCHARACTERISTICS_NX_COMPAT = 0x0100
IMAGE_DIRECTORY_ENTRY_BASERELOC = 5
IMAGE_NUMBEROF_DIRECTORY_ENTRIES = 16
IMAGE_SCN_CNT_CODE = 0x00000020
IMAGE_SCN_CNT_INITIALIZED_DATA = 0x00000040
IMAGE_SCN_MEM_DISCARDABLE = 0x02000000
IMAGE_SCN_MEM_EXECUTE = 0x20000000
IMAGE_SCN_MEM_READ = 0x40000000
IMAGE_SCN_MEM_WRITE = 0x80000000
IMAGE_REL_BASED_ABSOLUTE = 0
IMAGE_REL_BASED_DIR64 = 10
SUBSYSTEMS = {10: "EFI application", 11: "EFI boot service driver"}

DOS_HEADER_SIZE = 0x40
PE_SIGNATURE = b"PE\0\0"
COFF_HEADER = struct.Struct("<HHIIIHH")
OPTIONAL_HEADER = struct.Struct("<HBBIIIIIQIIHHHHHHIIIIHHQQQQII")
DATA_DIRECTORY = struct.Struct("<II")
PE_SECTION_HEADER = struct.Struct("<8sIIIIIIHHI")
OPTIONAL_HEADER_SIZE = OPTIONAL_HEADER.size + IMAGE_NUMBEROF_DIRECTORY_ENTRIES * DATA_DIRECTORY.size


class ConversionError(Exception):
    """A reason the input cannot become an image; reported without a traceback."""


def align_up(value, alignment):
    return (value + alignment - 1) // alignment * alignment


class Section:
    def __init__(self, index, fields, name):
        (self.name_offset, self.type, self.flags, self.addr, self.offset,
         self.size, self.link, self.info, self.addralign, self.entsize) = fields
        self.index = index
        self.name = name

    @property
    def end(self):
        return self.addr + self.size

    def describe(self):
        return "section %d (%s)" % (self.index, self.name or "unnamed")


class ElfImage:
    """The parts of an ELF64 little-endian AArch64 file the converter needs, checked."""

    def __init__(self, data):
        self.data = data
        self._parse_header()
        self._parse_sections()

    def _read(self, structure, offset, what):
        if offset < 0 or offset + structure.size > len(self.data):
            raise ConversionError("truncated file: %s at offset 0x%x needs %d bytes, file has %d"
                                  % (what, offset, structure.size, len(self.data)))
        return structure.unpack_from(self.data, offset)

    def _parse_header(self):
        if len(self.data) < 4 or self.data[:4] != b"\x7fELF":
            raise ConversionError("not an ELF file (bad magic)")
        if len(self.data) < 16:
            raise ConversionError("truncated file: ELF identification needs 16 bytes, file has %d" % len(self.data))
        ident = self.data[:16]
        if ident[4] != ELFCLASS64:
            raise ConversionError("not a 64-bit ELF (class %d)" % ident[4])
        if ident[5] != ELFDATA2LSB:
            raise ConversionError("not a little-endian ELF (data encoding %d)" % ident[5])
        if ident[6] != EV_CURRENT:
            raise ConversionError("unknown ELF version %d" % ident[6])
        (_, self.type, machine, version, self.entry, _, self.shoff, _, ehsize, _, _,
         shentsize, shnum, shstrndx) = self._read(ELF_HEADER, 0, "ELF header")
        if machine != EM_AARCH64:
            raise ConversionError("not an AArch64 ELF (machine %d)" % machine)
        if version != EV_CURRENT:
            raise ConversionError("unknown ELF version %d" % version)
        if self.type == ET_EXEC:
            raise ConversionError("ELF is not position independent (ET_EXEC); link with -pie")
        if self.type != ET_DYN:
            raise ConversionError("not a static PIE executable (ELF type %d)" % self.type)
        if ehsize != ELF_HEADER.size:
            raise ConversionError("bad ELF header size %d" % ehsize)
        if self.shoff == 0 or shnum == 0:
            raise ConversionError("ELF has no section headers")
        if shentsize != SECTION_HEADER.size:
            raise ConversionError("bad section header size %d" % shentsize)
        if shnum >= SHN_LORESERVE or shstrndx >= SHN_LORESERVE:
            raise ConversionError("extended section numbering is not supported")
        if self.shoff + shnum * shentsize > len(self.data):
            raise ConversionError("truncated file: section header table at 0x%x with %d entries ends beyond the file (%d bytes)"
                                  % (self.shoff, shnum, len(self.data)))
        if shstrndx >= shnum:
            raise ConversionError("section name table index %d out of range (%d sections)" % (shstrndx, shnum))
        self.shnum = shnum
        self.shstrndx = shstrndx

    def _contents(self, section):
        if section.type == SHT_NOBITS:
            return b""
        if section.offset + section.size > len(self.data):
            raise ConversionError("truncated file: %s at 0x%x with 0x%x bytes ends beyond the file (%d bytes)"
                                  % (section.describe(), section.offset, section.size, len(self.data)))
        return self.data[section.offset:section.offset + section.size]

    def _parse_sections(self):
        raw = [self._read(SECTION_HEADER, self.shoff + i * SECTION_HEADER.size, "section header %d" % i)
               for i in range(self.shnum)]
        names = Section(self.shstrndx, raw[self.shstrndx], "")
        if names.type != SHT_STRTAB:
            raise ConversionError("section name table is not a string table")
        name_data = self._contents(names)
        self.sections = []
        for index, fields in enumerate(raw):
            section = Section(index, fields, "")
            section.name = self._string(name_data, section.name_offset, "section name table")
            if section.type != SHT_NOBITS and section.type != SHT_NULL:
                self._contents(section)
            if section.flags & SHF_ALLOC and section.addr + section.size > 0xFFFFFFFF:
                raise ConversionError("%s lies above 4 GiB (0x%x); link the image at 0" % (section.describe(), section.addr))
            self.sections.append(section)

    @staticmethod
    def _string(table, offset, what):
        if offset >= len(table):
            raise ConversionError("string offset 0x%x beyond the %s" % (offset, what))
        end = table.find(b"\0", offset)
        if end < 0:
            raise ConversionError("unterminated string at 0x%x in the %s" % (offset, what))
        return table[offset:end].decode("ascii", "replace")

    def linked_section(self, section):
        if section.link == 0 or section.link >= len(self.sections):
            raise ConversionError("%s links to missing section %d" % (section.describe(), section.link))
        return self.sections[section.link]

    def _symbols(self, types):
        """Yields (name, info, section index, value) of every symbol in the
        symbol tables of the given section types; name is a function, so
        that only the names asked for are read and checked."""
        for section in self.sections:
            if section.type not in types:
                continue
            if section.entsize != SYMBOL.size:
                raise ConversionError("%s has entry size %d, expected %d" % (section.describe(), section.entsize, SYMBOL.size))
            strings = self.linked_section(section)
            if strings.type != SHT_STRTAB:
                raise ConversionError("%s does not link to a string table" % section.describe())
            string_data = self._contents(strings)
            data = self._contents(section)
            for offset in range(SYMBOL.size, len(data) - SYMBOL.size + 1, SYMBOL.size):
                name, info, _, shndx, value, _ = SYMBOL.unpack_from(data, offset)
                what = "string table of " + section.describe()
                yield (lambda table=string_data, offset=name, what=what: self._string(table, offset, what)), info, shndx, value

    def undefined_symbols(self):
        """Names of global symbols the image refers to but does not define."""
        return sorted({name() or "?" for name, info, shndx, _ in self._symbols((SHT_SYMTAB, SHT_DYNSYM))
                       if shndx == SHN_UNDEF and (info >> 4) != STB_LOCAL})

    def defined_symbols(self):
        """Values of the symbols the symbol table defines, by name."""
        return {name(): value for name, _, shndx, value in self._symbols((SHT_SYMTAB,)) if shndx != SHN_UNDEF}

    def dynamic_relocations(self):
        """(offset, type, symbol, addend) of every loaded relocation entry."""
        entries = []
        for section in self.sections:
            if not section.flags & SHF_ALLOC:
                continue
            if section.type == SHT_REL or section.type == SHT_RELR:
                if section.size:
                    raise ConversionError("%s: only RELA relocations are supported" % section.describe())
                continue
            if section.type != SHT_RELA:
                continue
            if section.entsize != RELA.size:
                raise ConversionError("%s has entry size %d, expected %d" % (section.describe(), section.entsize, RELA.size))
            if section.size % RELA.size:
                raise ConversionError("%s size 0x%x is not a multiple of %d" % (section.describe(), section.size, RELA.size))
            data = self._contents(section)
            for offset in range(0, len(data), RELA.size):
                r_offset, r_info, r_addend = RELA.unpack_from(data, offset)
                entries.append((r_offset, r_info & 0xFFFFFFFF, r_info >> 32, r_addend))
        return entries


class Layout:
    """The PE sections' place in memory, taken from the ELF's loaded sections."""

    def __init__(self, elf):
        loaded = [s for s in elf.sections
                  if s.flags & SHF_ALLOC and s.size and s.name not in DYNAMIC_METADATA
                  and s.type not in DYNAMIC_METADATA_TYPES]
        for section in loaded:
            if section.type == SHT_NOBITS and section.flags & SHF_EXECINSTR:
                raise ConversionError("%s is executable but has no contents" % section.describe())
            if section.flags & SHF_TLS:
                raise ConversionError("%s holds thread-local data, which UEFI does not support" % section.describe())
            if section.flags & SHF_EXECINSTR and section.flags & SHF_WRITE:
                raise ConversionError("%s is both writable and executable" % section.describe())
        self.code = sorted((s for s in loaded if s.flags & SHF_EXECINSTR), key=lambda s: s.addr)
        self.data = sorted((s for s in loaded if not s.flags & SHF_EXECINSTR), key=lambda s: s.addr)
        if not self.code:
            raise ConversionError("ELF has no executable section")

        self.text_start = self.code[0].addr
        self.text_end = max(s.end for s in self.code)
        if self.text_start % SECTION_ALIGNMENT or self.text_start < SECTION_ALIGNMENT:
            raise ConversionError("code starts at 0x%x; it must start on a page boundary after the first page "
                                  "(link with efi/fw/aa64.lds)" % self.text_start)
        if self.data:
            self.data_start = self.data[0].addr
            self.data_end = max(s.end for s in self.data)
            self.data_file_end = max((s.end for s in self.data if s.type != SHT_NOBITS), default=self.data_start)
            if self.data_start != align_up(self.text_end, SECTION_ALIGNMENT):
                raise ConversionError("data starts at 0x%x, expected the page after the code (0x%x); "
                                      "link with efi/fw/aa64.lds" % (self.data_start, align_up(self.text_end, SECTION_ALIGNMENT)))
        else:
            self.data_start = self.data_end = self.data_file_end = align_up(self.text_end, SECTION_ALIGNMENT)
        # Addresses far apart would make the zero-filled gaps between them
        # bigger than anything the file could hold: a sign of a corrupt file.
        initialised = (self.text_end - self.text_start) + (self.data_file_end - self.data_start)
        if initialised > len(elf.data):
            raise ConversionError("loaded sections span 0x%x bytes, more than the whole file (0x%x); "
                                  "section addresses are corrupt" % (initialised, len(elf.data)))
        self.reloc_start = align_up(self.data_end, SECTION_ALIGNMENT)

    def image_bytes(self, elf, sections, start, end):
        """The initialised bytes from start to end, gaps and bss as zeros."""
        image = bytearray(end - start)
        for section in sections:
            if section.type == SHT_NOBITS or section.addr >= end:
                continue
            contents = elf.data[section.offset:section.offset + section.size]
            image[section.addr - start:section.addr - start + len(contents)] = contents
        return image

    def describe_range(self, address):
        if self.text_start <= address < self.text_end:
            return "text"
        if self.data_start <= address < self.data_file_end:
            return "data"
        if self.data_file_end <= address < self.data_end:
            return "bss"
        return None


def base_relocation_blocks(rvas):
    """IMAGE_BASE_RELOCATION blocks, one per 4 KiB page, for DIR64 fix-ups at rvas."""
    pages = {}
    for rva in sorted(set(rvas)):
        pages.setdefault(rva & ~0xFFF, []).append(rva & 0xFFF)
    if not pages:
        # An image without any pointer still carries a well-formed (empty)
        # table, so loaders see a relocatable image rather than a stripped one.
        pages[0] = []
    blob = bytearray()
    for page, offsets in sorted(pages.items()):
        entries = [(IMAGE_REL_BASED_DIR64 << 12) | offset for offset in offsets]
        while len(entries) % 2 or not entries:
            entries.append(IMAGE_REL_BASED_ABSOLUTE << 12)
        blob += struct.pack("<II", page, 8 + 2 * len(entries))
        blob += struct.pack("<%dH" % len(entries), *entries)
    return bytes(blob)


def image_contents(elf):
    """The layout, the code's and the initialised data's bytes (pointers
    holding their addends) and the RVAs of the pointers."""
    undefined = elf.undefined_symbols()
    if undefined:
        raise ConversionError("undefined symbols: " + ", ".join(undefined))

    layout = Layout(elf)
    if not layout.text_start <= elf.entry < layout.text_end:
        raise ConversionError("entry point 0x%x is not inside the code (0x%x-0x%x)"
                              % (elf.entry, layout.text_start, layout.text_end))

    text = layout.image_bytes(elf, layout.code, layout.text_start, layout.text_end)
    data_bytes = layout.image_bytes(elf, layout.data, layout.data_start, layout.data_file_end)

    fixups = []
    for r_offset, r_type, r_symbol, r_addend in elf.dynamic_relocations():
        if r_type != R_AARCH64_RELATIVE:
            raise ConversionError("unsupported dynamic relocation type %d at 0x%x (symbol %d); "
                                  "only R_AARCH64_RELATIVE can become a PE base relocation" % (r_type, r_offset, r_symbol))
        if r_offset % 8:
            raise ConversionError("relocation at 0x%x is not 8-byte aligned" % r_offset)
        where = layout.describe_range(r_offset)
        if where == "text" and r_offset + 8 <= layout.text_end:
            buffer, base = text, layout.text_start
        elif where == "data" and r_offset + 8 <= layout.data_file_end:
            buffer, base = data_bytes, layout.data_start
        else:
            raise ConversionError("relocation at 0x%x is outside the image's initialised contents" % r_offset)
        if not 0 <= r_addend <= layout.reloc_start:
            raise ConversionError("relocation at 0x%x points to 0x%x, outside the image" % (r_offset, r_addend))
        struct.pack_into("<Q", buffer, r_offset - base, r_addend)
        fixups.append(r_offset)

    return layout, text, data_bytes, fixups


PACKED_MAGIC = 0x4B505654  # "TVPK"
PACKED_HEADER = struct.Struct("<9I")
PACKED_SECTION = b".packed"
PACKED_AT_SYMBOL = "__ImageEnd"
# The biggest step of the pointer table, in bytes.
PACKED_STEP_LIMIT = 0xFFFF * 8


def deflate(data):
    """data as a raw deflate stream, from zopfli (its default 15 iterations)."""
    zopfli = shutil.which("zopfli")
    if zopfli is None:
        raise ConversionError("zopfli is not installed; it deflates the packed image (scripts/setup.sh installs it)")
    with tempfile.TemporaryDirectory(prefix="elf2efi-") as directory:
        path = os.path.join(directory, "image")
        with open(path, "wb") as handle:
            handle.write(data)
        result = subprocess.run([zopfli, "--deflate", "-c", path], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if result.returncode != 0:
        raise ConversionError("zopfli failed: %s" % result.stderr.decode(errors="replace").strip())
    # The stream must give back what went in; the image would not start otherwise.
    try:
        same = zlib.decompress(result.stdout, -15) == bytes(data)
    except zlib.error:
        same = False
    if not same:
        raise ConversionError("zopfli's stream does not unpack to the image")
    return result.stdout


def packed_image(data):
    """The .packed section's contents for the application ELF data."""
    elf = ElfImage(data)
    layout, text, data_bytes, fixups = image_contents(elf)
    content = bytes(text) + bytes(layout.data_start - layout.text_end) + bytes(data_bytes)
    steps = bytearray()
    previous = layout.text_start
    for rva in sorted(fixups):
        if rva - previous > PACKED_STEP_LIMIT:
            raise ConversionError("pointers at 0x%x and 0x%x are more than 0x%x bytes apart"
                                  % (previous, rva, PACKED_STEP_LIMIT))
        steps += struct.pack("<H", (rva - previous) // 8)
        previous = rva
    unpacked = content + bytes(steps)
    stream = deflate(unpacked)
    header = PACKED_HEADER.pack(PACKED_MAGIC, layout.reloc_start, elf.entry, layout.text_start,
                                layout.text_end - layout.text_start, len(content), len(fixups), len(stream),
                                zlib.crc32(unpacked))
    return header + struct.pack("<I", zlib.crc32(header)) + stream


def convert(data, subsystem, packed=None):
    """The PE image of the ELF data; with packed (the contents of a .packed
    section, see packed_image) that section at the ELF's __ImageEnd."""
    elf = ElfImage(data)
    layout, text, data_bytes, fixups = image_contents(elf)
    relocations = base_relocation_blocks(fixups)

    # Section table: (name, rva, virtual size, contents, characteristics).
    pe_sections = [(b".text", layout.text_start, layout.text_end - layout.text_start, bytes(text),
                    IMAGE_SCN_CNT_CODE | IMAGE_SCN_MEM_EXECUTE | IMAGE_SCN_MEM_READ)]
    if layout.data_end > layout.data_start:
        pe_sections.append((b".data", layout.data_start, layout.data_end - layout.data_start, bytes(data_bytes),
                            IMAGE_SCN_CNT_INITIALIZED_DATA | IMAGE_SCN_MEM_READ | IMAGE_SCN_MEM_WRITE))
    reloc_rva = layout.reloc_start
    if packed is not None:
        at = elf.defined_symbols().get(PACKED_AT_SYMBOL)
        if at != layout.reloc_start:
            raise ConversionError("the unpacker must define %s at the page after its bss (0x%x), not %s; "
                                  "link with efi/fw/aa64.lds" % (PACKED_AT_SYMBOL, layout.reloc_start,
                                                                 "0x%x" % at if at is not None else "nowhere"))
        pe_sections.append((PACKED_SECTION, layout.reloc_start, len(packed), packed,
                            IMAGE_SCN_CNT_INITIALIZED_DATA | IMAGE_SCN_MEM_READ))
        reloc_rva = align_up(layout.reloc_start + len(packed), SECTION_ALIGNMENT)
    pe_sections.append((b".reloc", reloc_rva, len(relocations), relocations,
                        IMAGE_SCN_CNT_INITIALIZED_DATA | IMAGE_SCN_MEM_DISCARDABLE | IMAGE_SCN_MEM_READ))

    headers_size = DOS_HEADER_SIZE + len(PE_SIGNATURE) + COFF_HEADER.size + OPTIONAL_HEADER_SIZE \
        + PE_SECTION_HEADER.size * len(pe_sections)
    size_of_headers = align_up(headers_size, FILE_ALIGNMENT)
    if size_of_headers > layout.text_start:
        raise ConversionError("PE headers (0x%x bytes) do not fit below the code at 0x%x" % (size_of_headers, layout.text_start))

    section_headers = bytearray()
    body = bytearray()
    file_offset = size_of_headers
    size_of_code = size_of_initialized_data = 0
    for name, rva, virtual_size, contents, characteristics in pe_sections:
        raw_size = align_up(len(contents), FILE_ALIGNMENT)
        section_headers += PE_SECTION_HEADER.pack(name, virtual_size, rva, raw_size,
                                                  file_offset if raw_size else 0, 0, 0, 0, 0, characteristics)
        body += contents + b"\0" * (raw_size - len(contents))
        file_offset += raw_size
        if characteristics & IMAGE_SCN_CNT_CODE:
            size_of_code += raw_size
        else:
            size_of_initialized_data += raw_size

    size_of_image = align_up(reloc_rva + len(relocations), SECTION_ALIGNMENT)

    dos_header = bytearray(DOS_HEADER_SIZE)
    dos_header[0:2] = b"MZ"
    struct.pack_into("<I", dos_header, 0x3C, DOS_HEADER_SIZE)

    coff_header = COFF_HEADER.pack(IMAGE_FILE_MACHINE_ARM64, len(pe_sections), 0, 0, 0, OPTIONAL_HEADER_SIZE,
                                   IMAGE_FILE_EXECUTABLE_IMAGE | IMAGE_FILE_LARGE_ADDRESS_AWARE | IMAGE_FILE_DEBUG_STRIPPED)
    optional_header = OPTIONAL_HEADER.pack(
        PE32PLUS_MAGIC, 0, 0,
        size_of_code, size_of_initialized_data, 0,
        elf.entry, layout.text_start,
        0,  # ImageBase: the image is linked at 0
        SECTION_ALIGNMENT, FILE_ALIGNMENT,
        0, 0, 0, 0, 0, 0,  # OS, image and subsystem versions
        0,  # Win32VersionValue
        size_of_image, size_of_headers,
        0,  # CheckSum: UEFI loaders do not verify it
        subsystem,
        IMAGE_DLLCHARACTERISTICS_HIGH_ENTROPY_VA | IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE | IMAGE_DLLCHARACTERISTICS_NX_COMPAT,
        0, 0, 0, 0,  # stack and heap reserve and commit: unused by UEFI
        0, IMAGE_NUMBEROF_DIRECTORY_ENTRIES)
    directories = bytearray(IMAGE_NUMBEROF_DIRECTORY_ENTRIES * DATA_DIRECTORY.size)
    DATA_DIRECTORY.pack_into(directories, IMAGE_DIRECTORY_ENTRY_BASERELOC * DATA_DIRECTORY.size, reloc_rva, len(relocations))

    headers = bytes(dos_header) + PE_SIGNATURE + coff_header + optional_header + bytes(directories) + bytes(section_headers)
    assert len(headers) == headers_size
    return headers + b"\0" * (size_of_headers - len(headers)) + bytes(body)


def write_atomically(path, contents):
    directory = os.path.dirname(os.path.abspath(path))
    handle, temporary = tempfile.mkstemp(dir=directory, prefix=".elf2efi-")
    try:
        with os.fdopen(handle, "wb") as output:
            output.write(contents)
        os.chmod(temporary, 0o644)
        os.replace(temporary, path)
    except BaseException:
        os.unlink(temporary)
        raise


def main(argv):
    parser = argparse.ArgumentParser(description="Convert a static-PIE AArch64 ELF into a PE32+ EFI image.")
    parser.add_argument("--subsystem", type=int, required=True, choices=sorted(SUBSYSTEMS),
                        help="10: EFI application, 11: EFI boot service driver")
    parser.add_argument("--unpacker", metavar="UNPACKER.elf",
                        help="write this unpacker's image carrying INPUT's deflated instead of INPUT's")
    parser.add_argument("input", help="ELF file from the firmware link")
    parser.add_argument("output", help="PE32+ image to write")
    args = parser.parse_args(argv)

    try:
        with open(args.input, "rb") as source:
            data = source.read()
    except OSError as error:
        print("elf2efi: error: %s: %s" % (args.input, error.strerror), file=sys.stderr)
        return 1
    source = args.input
    try:
        if args.unpacker is None:
            image = convert(data, args.subsystem)
        else:
            packed = packed_image(data)
            source = args.unpacker
            with open(args.unpacker, "rb") as handle:
                image = convert(handle.read(), args.subsystem, packed)
    except OSError as error:
        print("elf2efi: error: %s: %s" % (args.unpacker, error.strerror), file=sys.stderr)
        return 1
    except ConversionError as error:
        print("elf2efi: error: %s: %s" % (source, error), file=sys.stderr)
        return 1
    except (struct.error, IndexError, ValueError, OverflowError) as error:
        # Every field is checked before use; this is the last line of defence
        # against an input shape the checks above did not foresee.
        print("elf2efi: error: %s: malformed ELF (%s)" % (source, error), file=sys.stderr)
        return 1
    try:
        write_atomically(args.output, image)
    except OSError as error:
        print("elf2efi: error: %s: %s" % (args.output, error.strerror), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
