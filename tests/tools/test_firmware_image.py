#!/usr/bin/env python3
"""Checks the firmware build's output, build/aa64/tolvar.efi (the unpacker
with the application packed), the application as a plain image
(tolvar-unpacked.efi), and the EFI test images under build/aa64/fixtures/,
as a UEFI loader would see them; and that the application the unpacker
unpacks is the plain image, at any load address.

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
APPLICATION = os.path.join(REPO, "build", "aa64", "tolvar-unpacked.efi")
FIXTURES = os.path.join(REPO, "build", "aa64", "fixtures")
sys.path.insert(0, os.path.join(REPO, "tools"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import elf2efi  # noqa: E402
import packed_image  # noqa: E402
import pecheck  # noqa: E402

PAGE = 0x1000
EFI_APPLICATION = 10
EFI_BOOT_SERVICE_DRIVER = 11
IMAGE_SCN_CNT_CODE = 0x20


def load(path):
    with open(path, "rb") as handle:
        return pecheck.PeImage(handle.read())


class FirmwareImageTest(unittest.TestCase):
    PATH = IMAGE

    @classmethod
    def setUpClass(cls):
        if not os.path.isfile(cls.PATH):
            raise AssertionError("%s is missing: run the firmware build first "
                                 "(bash scripts/setup.sh, then make -f firmware.mk -j)" % os.path.relpath(cls.PATH, REPO))
        cls.image = load(cls.PATH)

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

    def test_independent_checker_finds_nothing(self):
        self.assertEqual(pecheck.check_image(self.image, EFI_APPLICATION, require_relocations=True), [])

    @unittest.skipIf(shutil.which("llvm-readobj") is None, "skipped: llvm-readobj not installed")
    def test_llvm_reads_the_same_sections_and_relocations(self):
        result = subprocess.run(["llvm-readobj", "--sections", "--coff-basereloc", self.PATH],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, universal_newlines=True)
        self.assertEqual(result.returncode, 0, result.stderr)
        names = re.findall(r"Name: (\S+) \(", result.stdout)
        self.assertEqual(names, [s.name for s in self.image.sections])
        dir64 = [int(a, 16) for a in re.findall(r"Type: DIR64\s+Address: 0x([0-9A-F]+)", result.stdout)]
        self.assertEqual(sorted(dir64), sorted(self.image.fixups()))


class ApplicationImageTest(FirmwareImageTest):
    """The same checks on the application as a plain image."""
    PATH = APPLICATION


# Where the application is unpacked here: anywhere but its link address 0.
LOAD_ADDRESSES = (0x5BE71000, 0x8_7F3A2000)


class PackedApplicationTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        for path in (IMAGE, APPLICATION):
            if not os.path.isfile(path):
                raise AssertionError("%s is missing: run make -f firmware.mk -j" % os.path.relpath(path, REPO))
        cls.image = load(IMAGE)
        cls.application = load(APPLICATION)
        with open(os.path.join(REPO, "build", "aa64", "tolvar.elf"), "rb") as handle:
            cls.elf = elf2efi.ElfImage(handle.read())

    def test_unpacked_application_is_the_plain_image_loaded_at_the_same_address(self):
        code = self.application.sections[0].virtual_address
        reloc = [s for s in self.application.sections if s.name == ".reloc"][0].virtual_address
        for load_address in LOAD_ADDRESSES:
            with self.subTest(hex(load_address)):
                memory, entry = packed_image.unpack(packed_image.section(self.image), load_address)
                self.assertEqual(entry, self.application.entry)
                self.assertEqual(len(memory), reloc, "the application's memory up to its relocations")
                loaded = self.application.load(load_address)
                self.assertEqual(bytes(memory[code:]), bytes(loaded[code:reloc]))
                self.assertEqual(bytes(memory[code:]), bytes(packed_image.elf_memory(self.elf, load_address, reloc)[code:]),
                                 "what gdb reads in tolvar.elf, pointers moved")

    def test_file_is_the_packed_application_and_a_small_unpacker(self):
        packed = [s for s in self.image.sections if s.name == ".packed"][0]
        self.assertEqual([s.name for s in self.image.sections], [".text", ".data", ".packed", ".reloc"])
        self.assertFalse(packed.writable or packed.executable)
        self.assertLess(len(self.image.data) - packed.raw_size, 24 * 1024, "the unpacker stays small")
        self.assertLess(len(self.image.data), len(self.application.data))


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


if __name__ == "__main__":
    unittest.main()
