#!/usr/bin/env python3
"""Tests of tools/elf2efi.py, the ELF to PE32+ converter of the firmware build.

A small C program is compiled and linked here exactly as the firmware build
links the boot manager; the converted image is read back with tools/pecheck.py
and, where installed, llvm-readobj, and compared against what llvm-readelf
and llvm-nm report about the ELF. Broken inputs must give a clear error and a
non-zero exit, never a Python traceback.

Runs standalone: python3 tests/tools/test_elf2efi.py
"""

import contextlib
import importlib.util
import io
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
CONVERTER = os.path.join(REPO, "tools", "elf2efi.py")
LINKER_SCRIPT = os.path.join(REPO, "efi", "fw", "aa64.lds")
sys.path.insert(0, os.path.join(REPO, "tools"))
import pecheck  # noqa: E402
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import packed_image  # noqa: E402


def load_converter():
    spec = importlib.util.spec_from_file_location("elf2efi", CONVERTER)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


elf2efi = load_converter()

# The same code generation and link options as firmware.mk, in C.
COMPILE_FLAGS = [
    "--target=aarch64-linux-gnu", "-ffreestanding", "-nostdlibinc", "-fpie", "-fvisibility=hidden", "-Os",
    "-ffunction-sections", "-fdata-sections", "-mstrict-align", "-fno-stack-protector",
    "-fno-unwind-tables", "-fno-asynchronous-unwind-tables", "-Wall", "-Werror",
]
LINK_FLAGS = [
    "-pie", "-static", "--no-dynamic-linker", "-nostdlib", "--gc-sections", "-z", "norelro", "--build-id=none",
    "-T", LINKER_SCRIPT, "-e", "_ModuleEntryPoint",
]

# Pointer tables in initialised data (one of them longer than a page, so the
# relocations fall into several 4 KiB blocks), function pointers, and bss.
PROGRAM = r"""
typedef unsigned long UINTN;
const char *const Words[] = {"alpha", "beta", "gamma"};
UINTN Twice(UINTN X) { return 2 * X; }
UINTN Square(UINTN X) { return X * X; }
struct Op { const char *Name; UINTN (*Fn)(UINTN); };
const struct Op Ops[] = {{"twice", Twice}, {"square", Square}};
const char *Far[700] = {[0] = "first", [699] = "last"};
const char *const *Table = Words;
char Scratch[10000];
UINTN Counter = 5;
UINTN _ModuleEntryPoint(void *Image, void *System) {
  (void)Image;
  (void)System;
  Scratch[Counter] = 1;
  return Ops[Counter & 1].Fn((UINTN)Words[Counter % 3][0]) + (UINTN)Table[1][0] + (UINTN)Far[Counter][0];
}
"""

UNDEFINED_PROGRAM = r"""
extern int MissingFunction(void);
int _ModuleEntryPoint(void *Image, void *System) { (void)Image; (void)System; return MissingFunction(); }
"""

# A stand-in for efi/fw/Unpacker.cpp: it reads what the converter puts at
# __ImageEnd, and has pointers of its own.
UNPACKER_PROGRAM = r"""
typedef unsigned long UINTN;
extern const unsigned char __ImageEnd[] __attribute__((visibility("hidden")));
const char *const Lines[] = {"damaged", "no memory"};
UINTN _ModuleEntryPoint(void *Image, void *System) {
  (void)System;
  return __ImageEnd[0] + (UINTN)Lines[Image != 0][0];
}
"""

R_AARCH64_ABS64 = 257


def find_tool(*names):
    for name in names:
        path = shutil.which(name)
        if path:
            return path
    return None


CLANG = find_tool("clang", "clang-14")
LLD = find_tool("ld.lld", "ld.lld-14")
READELF = find_tool("llvm-readelf", "llvm-readelf-14")
NM = find_tool("llvm-nm", "llvm-nm-14")
READOBJ = find_tool("llvm-readobj", "llvm-readobj-14")
MISSING_TOOLS = [name for name, path in (("clang", CLANG), ("ld.lld", LLD), ("llvm-readelf", READELF), ("llvm-nm", NM))
                 if path is None]


def run(command):
    return subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, universal_newlines=True)


def build_elf(directory, name, source, extra_link_flags=()):
    c_file = os.path.join(directory, name + ".c")
    object_file = os.path.join(directory, name + ".o")
    elf_file = os.path.join(directory, name + ".elf")
    with open(c_file, "w") as handle:
        handle.write(source)
    for command in ([CLANG] + COMPILE_FLAGS + ["-c", c_file, "-o", object_file],
                    [LLD] + LINK_FLAGS + list(extra_link_flags) + [object_file, "-o", elf_file]):
        result = run(command)
        if result.returncode != 0:
            raise AssertionError("%s failed:\n%s" % (" ".join(command), result.stderr))
    return elf_file


class ElfFacts:
    """What llvm-readelf and llvm-nm say about an ELF file."""

    def __init__(self, path):
        header = run([READELF, "-h", path]).stdout
        self.entry = int(re.search(r"Entry point address:\s+0x([0-9a-f]+)", header).group(1), 16)
        self.sections = {}
        for line in run([READELF, "-S", "-W", path]).stdout.splitlines():
            match = re.match(r"\s*\[\s*(\d+)\]\s+(\S+)\s+(\S+)\s+([0-9a-f]{16})\s+([0-9a-f]+)\s+([0-9a-f]+)", line)
            if match:
                self.sections[match.group(2)] = {
                    "index": int(match.group(1)), "type": match.group(3), "addr": int(match.group(4), 16),
                    "offset": int(match.group(5), 16), "size": int(match.group(6), 16)}
        self.relocations = []
        for line in run([READELF, "-r", "-W", path]).stdout.splitlines():
            match = re.match(r"([0-9a-f]{16})\s+([0-9a-f]{16})\s+(R_AARCH64_\w+)\s+([0-9a-f]+)\s*$", line)
            if match:
                self.relocations.append((int(match.group(1), 16), match.group(3), int(match.group(4), 16)))
        self.symbols = {}
        for line in run([NM, path]).stdout.splitlines():
            parts = line.split()
            if len(parts) == 3:
                self.symbols[parts[2]] = int(parts[0], 16)


def convert_in_process(data, directory):
    """Runs the converter's main on data; returns (status, stderr, output written)."""
    source = os.path.join(directory, "input.elf")
    output = os.path.join(directory, "output.efi")
    with open(source, "wb") as handle:
        handle.write(data)
    if os.path.exists(output):
        os.unlink(output)
    errors = io.StringIO()
    with contextlib.redirect_stderr(errors):
        status = elf2efi.main(["--subsystem", "10", source, output])
    return status, errors.getvalue(), os.path.exists(output)


def convert_subprocess(source, output, subsystem="10"):
    return run([sys.executable, CONVERTER, "--subsystem", subsystem, source, output])


def read_c_string(image, rva):
    text = bytearray()
    while True:
        byte = image.read(rva + len(text), 1)
        if byte == b"\0":
            return text.decode("ascii")
        text += byte


@unittest.skipIf(MISSING_TOOLS, "skipped: %s not installed (run scripts/setup.sh)" % ", ".join(MISSING_TOOLS))
class ConversionTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.directory = tempfile.mkdtemp(prefix="test-elf2efi-")
        cls.elf_path = build_elf(cls.directory, "program", PROGRAM)
        with open(cls.elf_path, "rb") as handle:
            cls.elf_data = handle.read()
        cls.elf = ElfFacts(cls.elf_path)
        cls.efi_path = os.path.join(cls.directory, "program.efi")
        result = convert_subprocess(cls.elf_path, cls.efi_path)
        if result.returncode != 0:
            raise AssertionError("conversion failed: " + result.stderr)
        with open(cls.efi_path, "rb") as handle:
            cls.efi_data = handle.read()
        cls.image = pecheck.PeImage(cls.efi_data)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.directory)

    def section(self, name):
        matches = [s for s in self.image.sections if s.name == name]
        self.assertEqual(len(matches), 1, "one %s section" % name)
        return matches[0]

    def test_headers_describe_an_aarch64_efi_application(self):
        self.assertEqual(self.image.machine, 0xAA64)
        self.assertEqual(self.image.magic, 0x20B)
        self.assertEqual(self.image.subsystem, 10)
        self.assertEqual(self.image.section_alignment, 0x1000)
        self.assertEqual(self.image.file_alignment, 0x200)
        self.assertEqual(self.image.size_of_headers % 0x200, 0)
        self.assertLessEqual(self.image.size_of_headers, min(s.virtual_address for s in self.image.sections))
        self.assertEqual([s.name for s in self.image.sections], [".text", ".data", ".reloc"])
        self.assertEqual(pecheck.check_image(self.image, 10, require_relocations=True), [])

    def test_entry_point_is_the_elf_entry_symbol(self):
        self.assertEqual(self.image.entry, self.elf.symbols["_ModuleEntryPoint"])
        self.assertEqual(self.image.entry, self.elf.entry)

    def test_sections_keep_elf_addresses_sizes_and_contents(self):
        text, data, reloc = self.section(".text"), self.section(".data"), self.section(".reloc")
        elf_text, elf_data, elf_bss = self.elf.sections[".text"], self.elf.sections[".data"], self.elf.sections[".bss"]
        self.assertEqual((text.virtual_address, text.virtual_size), (elf_text["addr"], elf_text["size"]))
        self.assertEqual(text.flags_text(), "R-X")
        self.assertEqual(self.image.read(text.virtual_address, text.virtual_size),
                         self.elf_data[elf_text["offset"]:elf_text["offset"] + elf_text["size"]])
        # .data runs from the ELF's data to the end of its bss.
        self.assertEqual(data.virtual_address, elf_data["addr"])
        self.assertEqual(data.virtual_address + data.virtual_size, elf_bss["addr"] + elf_bss["size"])
        self.assertEqual(data.flags_text(), "RW-")
        self.assertEqual(self.image.read(elf_bss["addr"], elf_bss["size"]), b"\0" * elf_bss["size"])
        counter = self.elf.symbols["Counter"]
        self.assertEqual(struct.unpack("<Q", self.image.read(counter, 8))[0], 5)
        self.assertEqual(reloc.virtual_address % 0x1000, 0)
        self.assertGreaterEqual(reloc.virtual_address, data.virtual_address + data.virtual_size)
        self.assertEqual(self.image.size_of_image, (reloc.end + 0xFFF) & ~0xFFF)

    def test_every_relative_relocation_becomes_a_dir64_entry_holding_its_addend(self):
        relative = [(offset, addend) for offset, kind, addend in self.elf.relocations if kind == "R_AARCH64_RELATIVE"]
        self.assertEqual(len(relative), len(self.elf.relocations), "only RELATIVE relocations in the test program")
        self.assertGreaterEqual(len(relative), 3 + 4 + 2 + 1)
        self.assertEqual(sorted(self.image.fixups()), sorted(offset for offset, _ in relative))
        for offset, addend in relative:
            self.assertEqual(struct.unpack("<Q", self.image.read(offset, 8))[0], addend, "value at 0x%x" % offset)
        # DIR64 entries, and ABSOLUTE ones only as block padding.
        self.assertLessEqual({kind for kind, _, _ in self.image.relocations}, {0, 10})
        pages = {page for _, _, page in self.image.relocations}
        self.assertGreaterEqual(len(pages), 2, "the long table spreads relocations over several pages")
        rva, size = self.image.directories[5]
        self.assertEqual(rva, self.section(".reloc").virtual_address)
        self.assertEqual(size, self.section(".reloc").virtual_size)

    def test_relocated_pointers_reach_the_data_they_name(self):
        words = self.elf.symbols["Words"]
        for index, expected in enumerate(["alpha", "beta", "gamma"]):
            (pointer,) = struct.unpack("<Q", self.image.read(words + 8 * index, 8))
            self.assertEqual(read_c_string(self.image, pointer), expected)
        ops = self.elf.symbols["Ops"]
        for index, (name, function) in enumerate([("twice", "Twice"), ("square", "Square")]):
            name_pointer, function_pointer = struct.unpack("<QQ", self.image.read(ops + 16 * index, 16))
            self.assertEqual(read_c_string(self.image, name_pointer), name)
            self.assertEqual(function_pointer, self.elf.symbols[function])
            self.assertTrue(self.image.section_at(function_pointer).executable)
        far = self.elf.symbols["Far"]
        self.assertEqual(read_c_string(self.image, struct.unpack("<Q", self.image.read(far + 8 * 699, 8))[0]), "last")
        self.assertEqual(struct.unpack("<Q", self.image.read(self.elf.symbols["Table"], 8))[0], words)

    @unittest.skipIf(READOBJ is None, "skipped: llvm-readobj not installed")
    def test_llvm_reads_the_same_image(self):
        result = run([READOBJ, "--file-headers", "--sections", "--coff-basereloc", self.efi_path])
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("Format: COFF-ARM64", result.stdout)
        self.assertIn("Subsystem: IMAGE_SUBSYSTEM_EFI_APPLICATION (0xA)", result.stdout)
        self.assertIn("AddressOfEntryPoint: 0x%X" % self.elf.entry, result.stdout)
        dir64 = [int(address, 16) for address in re.findall(r"Type: DIR64\s+Address: 0x([0-9A-F]+)", result.stdout)]
        self.assertEqual(sorted(dir64), sorted(self.image.fixups()))

    def test_driver_subsystem_changes_only_the_subsystem_field(self):
        driver_path = os.path.join(self.directory, "driver.efi")
        result = convert_subprocess(self.elf_path, driver_path, "11")
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(driver_path, "rb") as handle:
            driver = handle.read()
        self.assertEqual(pecheck.PeImage(driver).subsystem, 11)
        self.assertEqual(len(driver), len(self.efi_data))
        differing = [i for i in range(len(driver)) if driver[i] != self.efi_data[i]]
        self.assertEqual(len(differing), 1)

    def test_unknown_subsystem_is_refused(self):
        result = convert_subprocess(self.elf_path, os.path.join(self.directory, "bad.efi"), "12")
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("--subsystem", result.stderr)
        self.assertNotIn("Traceback", result.stderr)

    def test_undefined_symbol_is_an_error(self):
        elf_path = build_elf(self.directory, "undefined", UNDEFINED_PROGRAM, ["--unresolved-symbols=ignore-all"])
        output = os.path.join(self.directory, "undefined.efi")
        result = convert_subprocess(elf_path, output)
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("undefined symbols: MissingFunction", result.stderr)
        self.assertNotIn("Traceback", result.stderr)
        self.assertFalse(os.path.exists(output))

    def test_non_relative_dynamic_relocation_is_an_error(self):
        rela = self.elf.sections[".rela.dyn"]
        data = bytearray(self.elf_data)
        struct.pack_into("<Q", data, rela["offset"] + 8, R_AARCH64_ABS64)
        status, errors, written = convert_in_process(bytes(data), self.directory)
        self.assertEqual(status, 1)
        self.assertIn("unsupported dynamic relocation type 257", errors)
        self.assertFalse(written)

    def test_truncated_files_fail_cleanly_at_every_cut(self):
        cuts = set(range(0, len(self.elf_data), 16))
        cuts.update([1, 3, 4, 5, 15, 17, 63, 65, len(self.elf_data) - 1])
        shoff = struct.unpack_from("<Q", self.elf_data, 0x28)[0]
        cuts.update([shoff, shoff + 1, shoff + 63, shoff + 64])
        for section in self.elf.sections.values():
            cuts.update([section["offset"] + 1, section["offset"] + section["size"] - 1])
        for cut in sorted(c for c in cuts if 0 <= c < len(self.elf_data)):
            with self.subTest(cut=cut):
                status, errors, written = convert_in_process(self.elf_data[:cut], self.directory)
                self.assertEqual(status, 1)
                self.assertTrue(errors.startswith("elf2efi: error: "), errors)
                self.assertEqual(errors.count("\n"), 1, errors)
                self.assertFalse(written)

    def test_truncated_file_exits_nonzero_without_traceback(self):
        for cut in (0, 10, 64, len(self.elf_data) // 2, len(self.elf_data) - 1):
            with self.subTest(cut=cut):
                path = os.path.join(self.directory, "cut.elf")
                with open(path, "wb") as handle:
                    handle.write(self.elf_data[:cut])
                result = convert_subprocess(path, os.path.join(self.directory, "cut.efi"))
                self.assertEqual(result.returncode, 1)
                self.assertIn("elf2efi: error: ", result.stderr)
                self.assertNotIn("Traceback", result.stderr)

    def test_non_elf_inputs_are_refused(self):
        cases = [
            ("text", b"this is not an executable\n", "not an ELF file"),
            ("empty", b"", "not an ELF file"),
            ("pe image", self.efi_data, "not an ELF file"),
        ]
        for name, data, message in cases:
            with self.subTest(name):
                path = os.path.join(self.directory, "input.bin")
                with open(path, "wb") as handle:
                    handle.write(data)
                result = convert_subprocess(path, os.path.join(self.directory, "input.efi"))
                self.assertEqual(result.returncode, 1)
                self.assertIn(message, result.stderr)
                self.assertNotIn("Traceback", result.stderr)

    def test_missing_input_is_reported(self):
        result = convert_subprocess(os.path.join(self.directory, "nowhere.elf"), os.path.join(self.directory, "x.efi"))
        self.assertEqual(result.returncode, 1)
        self.assertIn("nowhere.elf", result.stderr)
        self.assertNotIn("Traceback", result.stderr)

    def test_corrupted_headers_are_refused(self):
        def patch(offset, fmt, value):
            def apply(data):
                struct.pack_into(fmt, data, offset, value)
            return apply

        def patch_section(name, field_offset, fmt, value):
            def apply(data):
                shoff = struct.unpack_from("<Q", data, 0x28)[0]
                struct.pack_into(fmt, data, shoff + 64 * self.elf.sections[name]["index"] + field_offset, value)
            return apply

        cases = [
            ("32-bit class", patch(4, "<B", 1), "not a 64-bit ELF"),
            ("big endian", patch(5, "<B", 2), "not a little-endian ELF"),
            ("x86-64 machine", patch(0x12, "<H", 62), "not an AArch64 ELF"),
            ("fixed-address executable", patch(0x10, "<H", 2), "not position independent"),
            ("relocatable object", patch(0x10, "<H", 1), "not a static PIE"),
            ("section table beyond the file", patch(0x28, "<Q", len(self.elf_data) + 0x1000), "section header table"),
            ("huge section table offset", patch(0x28, "<Q", 0xFFFFFFFFFFFFFFF0), "section header table"),
            ("section header size", patch(0x3A, "<H", 40), "bad section header size"),
            ("no section headers", patch(0x3C, "<H", 0), "no section headers"),
            ("name table index", patch(0x3E, "<H", 0x7FFF), "section name table index"),
            ("code offset beyond the file", patch_section(".text", 0x18, "<Q", len(self.elf_data)), "beyond the file"),
            ("data size beyond the file", patch_section(".data", 0x20, "<Q", 0x7FFFFFFF), "beyond the file"),
            ("relocation entry size", patch_section(".rela.dyn", 0x38, "<Q", 16), "entry size 16"),
            ("code moved into the first page", patch_section(".text", 0x10, "<Q", 0x200), "first page"),
            ("data far from the code", patch_section(".data", 0x10, "<Q", 0x800000), "page after the code"),
            ("entry outside the code", patch(0x18, "<Q", 0x10), "entry point 0x10"),
        ]
        for name, apply, message in cases:
            with self.subTest(name):
                data = bytearray(self.elf_data)
                apply(data)
                status, errors, written = convert_in_process(bytes(data), self.directory)
                self.assertEqual(status, 1, errors)
                self.assertIn(message, errors)
                self.assertTrue(errors.startswith("elf2efi: error: "), errors)
                self.assertFalse(written)


# Where the packed application is unpacked in these tests: anywhere but the
# link address 0, below and above 4 GiB.
LOAD_ADDRESSES = (0x5BE71000, 0x8_7F3A2000)


@unittest.skipIf(MISSING_TOOLS or shutil.which("zopfli") is None,
                 "skipped: %s not installed (run scripts/setup.sh)" % ", ".join(MISSING_TOOLS + ["zopfli"]))
class PackingTest(unittest.TestCase):
    """--unpacker: the unpacker's image carrying the application deflated."""

    @classmethod
    def setUpClass(cls):
        cls.directory = tempfile.mkdtemp(prefix="test-elf2efi-pack-")
        cls.app_path = build_elf(cls.directory, "program", PROGRAM)
        cls.unpacker_path = build_elf(cls.directory, "unpacker", UNPACKER_PROGRAM)
        with open(cls.app_path, "rb") as handle:
            cls.app = elf2efi.ElfImage(handle.read())
        cls.efi_path = os.path.join(cls.directory, "packed.efi")
        result = run([sys.executable, CONVERTER, "--subsystem", "10", "--unpacker", cls.unpacker_path,
                      cls.app_path, cls.efi_path])
        if result.returncode != 0:
            raise AssertionError("packing failed: " + result.stderr)
        with open(cls.efi_path, "rb") as handle:
            cls.image = pecheck.PeImage(handle.read())
        plain_path = os.path.join(cls.directory, "unpacker.efi")
        result = convert_subprocess(cls.unpacker_path, plain_path)
        if result.returncode != 0:
            raise AssertionError("conversion failed: " + result.stderr)
        with open(plain_path, "rb") as handle:
            cls.plain_unpacker = pecheck.PeImage(handle.read())

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.directory)

    def test_the_unpacker_keeps_its_image_and_carries_the_application_at_its_image_end(self):
        self.assertEqual([s.name for s in self.image.sections], [".text", ".data", ".packed", ".reloc"])
        self.assertEqual(pecheck.check_image(self.image, 10, require_relocations=True), [])
        self.assertEqual(self.image.entry, self.plain_unpacker.entry)
        for name in (".text", ".data"):
            ours = [s for s in self.image.sections if s.name == name][0]
            plain = [s for s in self.plain_unpacker.sections if s.name == name][0]
            self.assertEqual(self.image.read(ours.virtual_address, ours.virtual_size),
                             self.plain_unpacker.read(plain.virtual_address, plain.virtual_size), name)
        self.assertEqual(sorted(self.image.fixups()), sorted(self.plain_unpacker.fixups()),
                         "the loader relocates the unpacker only")
        packed = [s for s in self.image.sections if s.name == ".packed"][0]
        self.assertEqual(packed.virtual_address, ElfFacts(self.unpacker_path).symbols["__ImageEnd"])
        self.assertEqual(packed.flags_text(), "R--")

    def test_unpacked_at_a_load_address_it_holds_the_elf_with_every_pointer_moved(self):
        layout = elf2efi.Layout(self.app)
        size = layout.reloc_start
        pointers = self.app.dynamic_relocations()
        self.assertGreaterEqual(len(pointers), 10)
        for load_address in LOAD_ADDRESSES:
            with self.subTest(hex(load_address)):
                memory, entry = packed_image.unpack(packed_image.section(self.image), load_address)
                self.assertEqual(entry, self.app.entry)
                self.assertEqual(len(memory), size)
                self.assertEqual(bytes(memory), bytes(packed_image.elf_memory(self.app, load_address, size)))
                # A pointer reaches what it names there: Words[1] is "beta".
                words = ElfFacts(self.app_path).symbols["Words"]
                (pointer,) = struct.unpack_from("<Q", memory, words + 8)
                self.assertEqual(bytes(memory[pointer - load_address:pointer - load_address + 5]), b"beta\0")

    def test_a_damaged_packed_image_is_refused(self):
        packed = packed_image.section(self.image)
        (stream_size,) = struct.unpack_from("<I", packed, 28)

        def flip(offset):
            def apply(data):
                data[offset] ^= 0x5A
            return apply

        def set_word(index, value):
            def apply(data):
                struct.pack_into("<I", data, 4 * index, value)
                struct.pack_into("<I", data, 36, elf2efi.zlib.crc32(bytes(data[:36])))
            return apply

        cases = [
            ("magic", flip(0)),
            ("header word without its CRC", flip(4)),
            ("header CRC", flip(36)),
            ("stream", flip(40 + stream_size // 2)),
            ("content CRC", flip(32)),
            ("content size", set_word(5, struct.unpack_from("<I", packed, 20)[0] - 8)),
            ("pointer count", set_word(6, struct.unpack_from("<I", packed, 24)[0] + 1)),
            ("stream beyond the section", set_word(7, len(packed))),
            ("entry outside the code", set_word(2, struct.unpack_from("<I", packed, 12)[0] + 0x100000)),
        ]
        for name, apply in cases:
            with self.subTest(name):
                data = bytearray(packed)
                apply(data)
                with self.assertRaises(packed_image.Damaged):
                    packed_image.unpack(bytes(data), LOAD_ADDRESSES[0])
        packed_image.unpack(packed, LOAD_ADDRESSES[0])

    def test_an_unpacker_that_does_not_mark_its_image_end_is_refused(self):
        # The application itself has no use for __ImageEnd: linked without
        # the linker script's symbol it cannot carry anything.
        other = build_elf(self.directory, "plain", PROGRAM, ["--defsym=__ImageEnd=0x1000"])
        output = os.path.join(self.directory, "refused.efi")
        result = run([sys.executable, CONVERTER, "--subsystem", "10", "--unpacker", other, self.app_path, output])
        self.assertEqual(result.returncode, 1)
        self.assertIn("the unpacker must define __ImageEnd at the page after its bss", result.stderr)
        self.assertTrue(result.stderr.startswith("elf2efi: error: %s: " % other), result.stderr)
        self.assertNotIn("Traceback", result.stderr)
        self.assertFalse(os.path.exists(output))


if __name__ == "__main__":
    unittest.main()
