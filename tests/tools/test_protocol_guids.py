#!/usr/bin/env python3
"""The typed protocol lookups of efi/Owners.h tie each interface type to its GUID.

A lookup for a type without a GUID must not compile, with a message that
says what to add; a type with one compiles. Both are checked with the
firmware build's compiler flags, freestanding.

Runs standalone: python3 tests/tools/test_protocol_guids.py
"""

import os
import subprocess
import tempfile
import unittest

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

SOURCE = """
#include "efi/Owners.h"
struct %s;
EFI_STATUS Find(EFI_HANDLE Handle, %s **Interface) { return HandleProtocolOf(Handle, Interface); }
"""


def compile_lookup(type_name):
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "lookup.cpp")
        with open(path, "w") as source:
            source.write(SOURCE % (type_name, type_name))
        return subprocess.run(
            ["clang++", "--target=aarch64-linux-gnu", "-std=c++17", "-ffreestanding", "-nostdlibinc", "-fno-exceptions",
             "-fno-rtti", "-fsyntax-only", "-Wall", "-Wextra", "-Werror", "-I" + REPO, "-I" + os.path.join(REPO, "efi", "fw", "include"),
             path],
            capture_output=True, text=True)


class ProtocolGuidTest(unittest.TestCase):
    def test_a_protocol_with_a_guid_compiles(self):
        result = compile_lookup("EFI_BLOCK_IO_PROTOCOL")
        self.assertEqual(result.returncode, 0, result.stderr)

    def test_a_type_without_a_guid_does_not_compile(self):
        result = compile_lookup("UNKNOWN_PROTOCOL")
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("no GUID is tied to this protocol type", result.stderr)


if __name__ == "__main__":
    unittest.main()
