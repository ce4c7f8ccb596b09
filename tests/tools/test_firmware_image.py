#!/usr/bin/env python3
"""Checks the firmware build's output, build/aa64/tolvar.efi, and the EFI test
images under build/aa64/fixtures/, as a UEFI loader would see them.

The image must exist: build it first with `make -f firmware.mk -j`.
Runs standalone: python3 tests/tools/test_firmware_image.py
"""

import glob
import os
import re
import shutil
import struct
import subprocess
import sys
import unittest

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
IMAGE = os.path.join(REPO, "build", "aa64", "tolvar.efi")
FIXTURES = os.path.join(REPO, "build", "aa64", "fixtures")
sys.path.insert(0, os.path.join(REPO, "tools"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import elf2efi  # noqa: E402
import pecheck  # noqa: E402
import unpacked  # noqa: E402

PAGE = 0x1000
EFI_APPLICATION = 10
EFI_BOOT_SERVICE_DRIVER = 11
IMAGE_SCN_CNT_CODE = 0x20


def load(path):
    with open(path, "rb") as handle:
        return pecheck.PeImage(handle.read())


# Where the memory checks load the images: anywhere but the link address 0.
LOAD_ADDRESS = 0x5BE71000


def unpacked_equals_elf(test, efi_path):
    """Checks that the image at efi_path, loaded at LOAD_ADDRESS and unpacked
    as its entry point does, holds what its ELF (the file gdb reads) holds:
    every loaded byte, pointers moved by the load address."""
    with open(os.path.splitext(efi_path)[0] + ".elf", "rb") as handle:
        elf = elf2efi.ElfImage(handle.read())
    symbols = elf.defined_symbols()
    start, end = symbols["__PackedStart"], symbols["__PackedEnd"]
    image = load(efi_path)
    memory = unpacked.unpack(image.load(LOAD_ADDRESS), start, end, LOAD_ADDRESS)
    expected = bytearray(len(memory))
    for section in elf.sections:
        if section.flags & elf2efi.SHF_ALLOC and section.type == elf2efi.SHT_PROGBITS and section.addr < image.size_of_image:
            expected[section.addr:section.end] = elf.data[section.offset:section.offset + section.size]
    for offset, _, _, addend in elf.dynamic_relocations():
        struct.pack_into("<Q", expected, offset, addend + LOAD_ADDRESS)
    for section in image.sections:
        if section.name in (".text", ".data"):
            test.assertEqual(bytes(memory[section.virtual_address:section.end]),
                             bytes(expected[section.virtual_address:section.end]), section.name)
    test.assertLess(start, end, "the image carries packed data")


class FirmwareImageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not os.path.isfile(IMAGE):
            raise AssertionError("build/aa64/tolvar.efi is missing: run the firmware build first "
                                 "(bash scripts/setup.sh, then make -f firmware.mk -j)")
        cls.image = load(IMAGE)

    def test_is_a_pe32plus_aarch64_efi_application(self):
        self.assertEqual(self.image.magic, 0x20B, "PE32+ optional header")
        self.assertEqual(self.image.machine, 0xAA64, "machine AArch64")
        self.assertEqual(self.image.subsystem, EFI_APPLICATION, "subsystem EFI application")

    def test_sections_are_page_aligned_and_in_order(self):
        self.assertEqual(self.image.section_alignment, PAGE)
        self.assertLessEqual(self.image.size_of_headers, self.image.sections[0].virtual_address)
        previous_end = 0
        for section in self.image.sections:
            with self.subTest(section.name):
                self.assertEqual(section.virtual_address % PAGE, 0)
                self.assertGreaterEqual(section.virtual_address, previous_end)
                self.assertEqual(section.raw_pointer % self.image.file_alignment, 0)
            previous_end = section.end
        self.assertEqual(self.image.size_of_image, (previous_end + PAGE - 1) // PAGE * PAGE)

    def test_entry_point_is_inside_text(self):
        text = [s for s in self.image.sections if s.name == ".text"]
        self.assertEqual(len(text), 1)
        self.assertTrue(text[0].characteristics & IMAGE_SCN_CNT_CODE and text[0].executable)
        self.assertTrue(text[0].virtual_address <= self.image.entry < text[0].end,
                        "entry 0x%x outside .text 0x%x-0x%x" % (self.image.entry, text[0].virtual_address, text[0].end))

    def test_no_section_is_both_writable_and_executable(self):
        for section in self.image.sections:
            with self.subTest(section.name):
                self.assertFalse(section.writable and section.executable, section.flags_text())

    def test_relocations_are_present_and_point_inside_the_image(self):
        fixups = self.image.fixups()
        self.assertGreater(len(fixups), 0, "the image has pointer tables, so it must carry base relocations")
        self.assertEqual({kind for kind, _, _ in self.image.relocations} - {0}, {10}, "only DIR64 (and padding)")
        for rva in fixups:
            section = self.image.section_at(rva)
            self.assertIsNotNone(section, "relocation at 0x%x is outside every section" % rva)
            self.assertLessEqual(rva + 8, section.end)
            self.assertFalse(section.executable, "relocation at 0x%x patches code" % rva)
            (value,) = struct.unpack("<Q", self.image.read(rva, 8))
            target = value - self.image.image_base
            self.assertTrue(0 <= target <= self.image.size_of_image,
                            "relocation at 0x%x holds 0x%x, outside the image" % (rva, value))

    def test_packed_data_unpacks_to_what_the_elf_holds_at_any_load_address(self):
        unpacked_equals_elf(self, IMAGE)
        data = [s for s in self.image.sections if s.name == ".data"][0]
        self.assertLess(data.raw_size, data.virtual_size, "the file holds the data packed")

    def test_independent_checker_finds_nothing(self):
        self.assertEqual(pecheck.check_image(self.image, EFI_APPLICATION, require_relocations=True), [])

    @unittest.skipIf(shutil.which("llvm-readobj") is None, "skipped: llvm-readobj not installed")
    def test_llvm_reads_the_same_sections_and_relocations(self):
        result = subprocess.run(["llvm-readobj", "--sections", "--coff-basereloc", IMAGE],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, universal_newlines=True)
        self.assertEqual(result.returncode, 0, result.stderr)
        names = re.findall(r"Name: (\S+) \(", result.stdout)
        self.assertEqual(names, [s.name for s in self.image.sections])
        dir64 = [int(a, 16) for a in re.findall(r"Type: DIR64\s+Address: 0x([0-9A-F]+)", result.stdout)]
        self.assertEqual(sorted(dir64), sorted(self.image.fixups()))


class FixtureImagesTest(unittest.TestCase):
    """Test images: drivers (names ending in Driver) are boot-service drivers."""

    def test_fixtures_are_sound_with_the_subsystem_their_name_asks_for(self):
        sources = glob.glob(os.path.join(REPO, "tests", "e2e", "fixtures", "*.cpp"))
        for source in sources:
            name = os.path.splitext(os.path.basename(source))[0]
            with self.subTest(name):
                path = os.path.join(FIXTURES, name + ".efi")
                self.assertTrue(os.path.isfile(path), "%s is missing: run make -f firmware.mk -j" % path)
                image = load(path)
                expected = EFI_BOOT_SERVICE_DRIVER if name.endswith("Driver") else EFI_APPLICATION
                self.assertEqual(image.subsystem, expected)
                self.assertEqual(pecheck.check_image(image, expected), [])
                unpacked_equals_elf(self, path)


if __name__ == "__main__":
    unittest.main()
