#!/usr/bin/env python3
"""tolvarctl run with storage a device would have: a boot image left in
loader memory (--ramdisk), whose ramdisk becomes the boot RAM disk with the
configuration on it, and a GPT disk image (--disk) whose partition ranges
the configuration publishes as block slices. The disk image is never
written through --disk.

Needs the host build's tolvarctl, mtools, Debian's mkbootimg and the arm64
kernel that scripts/setup.sh --tests unpacks. Runs standalone:
python3 tests/tools/test_tolvarctl_run_storage.py
"""

import hashlib
import os
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(REPO / "tests" / "e2e"))

import harness  # noqa: E402
import linux  # noqa: E402
from harness import Disk  # noqa: E402
from test_ramdisk import fat_image  # noqa: E402

BUILD = Path(os.environ.get("TOLVAR_HOST_BUILD", REPO / "build" / "host"))
TOLVARCTL = BUILD / "tolvarctl"

ESP_CONFIG = 'version = 1\n[boot]\ntimeout = 0\n[[entry]]\nid = "esp"\ntitle = "From the ESP"\ntype = "action"\naction = "exit"\n'
RAM_CONFIG = ('version = 1\n[boot]\ntimeout = 0\n[[entry]]\nid = "ram"\ntitle = "From the RAM disk"\ntype = "action"\n'
              'action = "reset"\n')
SLICE_CONFIG = ('version = 1\n[boot]\ntimeout = 0\n[[block_slice]]\npartition = "userdata"\nname = "fatslice"\n'
                'offset = 1048576\nlength = 4194304\nwritable = true\n'
                '[[entry]]\nid = "leave"\ntype = "action"\naction = "reset"\n')


class RunStorageTest(unittest.TestCase):

    def setUp(self):
        if not TOLVARCTL.is_file():
            raise AssertionError(f"{TOLVARCTL} is missing: build the host target tolvarctl first")
        scratch = tempfile.TemporaryDirectory(prefix="tolvar-run-storage-")
        self.addCleanup(scratch.cleanup)
        self.scratch = Path(scratch.name)
        self.esp = self.scratch / "esp"
        (self.esp / "EFI" / "Tolvar").mkdir(parents=True)

    def run_tolvar(self, config, *options):
        (self.esp / "EFI" / "Tolvar" / "tolvar.toml").write_text(config)
        result = subprocess.run([str(TOLVARCTL), "run", str(self.esp), *map(str, options)], capture_output=True, text=True,
                                timeout=300)
        return result, result.stdout.splitlines()

    def test_a_boot_image_in_loader_memory_brings_the_ram_disk_and_its_configuration(self):
        harness._require_tool("mkbootimg", "mkbootimg")
        ramdisk = self.scratch / "ramdisk.img"
        fat_image(ramdisk, 16, [("EFI/Tolvar/tolvar.toml", RAM_CONFIG.encode())])
        boot_img = self.scratch / "boot.img"
        subprocess.run(["mkbootimg", "--kernel", str(linux.kernel_path()), "--ramdisk", str(ramdisk), "--pagesize", "4096",
                        "--header_version", "0", "-o", str(boot_img)], check=True, capture_output=True)
        result, lines = self.run_tolvar(ESP_CONFIG, "--ramdisk", boot_img)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertIn("boot ramdisk: boot image layout matched", lines)
        self.assertIn("config: entry 0 'From the RAM disk' action reset (default)", lines)
        self.assertNotIn("config: entry 0 'From the ESP' action exit (default)", lines)
        self.assertEqual(lines[-1], "run: entry 'ram' (From the RAM disk) restarted the machine")

    def test_a_disk_image_gives_its_partition_ranges_as_slices_and_is_never_written(self):
        disk = Disk(size_mib=16)
        disk.add_partition(8, name="userdata", fat=False, content=bytes(1 << 20) + fat_image(
            self.scratch / "slice.img", 4, [("hello.txt", b"hello\n")]))
        image = disk.build(self.scratch / "disk.img", self.scratch)
        before = hashlib.sha256(image.read_bytes()).hexdigest()
        result, lines = self.run_tolvar(SLICE_CONFIG, "--disk", image)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        # The disk is attached read-only, so the writable slice is refused
        # as on a read-only partition.
        self.assertEqual([line for line in lines if line.startswith("slice ")],
                         ["slice fatslice: partition 'userdata' blocks 2048+8192 (512-byte), read-only"])
        self.assertEqual(hashlib.sha256(image.read_bytes()).hexdigest(), before)
        missing, _ = self.run_tolvar(SLICE_CONFIG, "--disk", self.scratch / "none.img")
        self.assertEqual(missing.returncode, 2)
        self.assertIn("none.img", missing.stderr)

    def slice_disk(self):
        disk = Disk(size_mib=16)
        disk.add_partition(8, name="userdata", fat=False)
        return bytearray(disk.build(self.scratch / "disk.img", self.scratch).read_bytes())

    def test_a_damaged_primary_gpt_gives_way_to_the_backup_as_on_the_device(self):
        def reseal(image, lba, fields):
            """Sets header fields ({offset: (value, size)}) and seals the
            header's CRC again."""
            at = lba * 512
            for offset, (value, size) in fields.items():
                image[at + offset:at + offset + size] = value.to_bytes(size, "little")
            image[at + 16:at + 20] = bytes(4)
            image[at + 16:at + 20] = struct.pack("<I", zlib.crc32(image[at:at + 92]))

        def flip(image, offset):
            image[offset] ^= 1

        last = len(self.slice_disk()) // 512 - 1
        huge_entries = {84: (0xFFFFFFF8, 4)}
        cases = [
            # A valid CRC over entries of 2^32 - 8 bytes, and 1,024 entries of
            # 1 MiB on a small disk: neither is a size UEFI allows.
            ("entry size 0xFFFFFFF8", lambda image: reseal(image, 1, huge_entries), True),
            ("1024 entries of 1 MiB", lambda image: reseal(image, 1, {80: (1024, 4), 84: (1 << 20, 4)}), True),
            ("primary header CRC", lambda image: flip(image, 512 + 24), True),
            ("both tables", lambda image: (reseal(image, 1, huge_entries), reseal(image, last, huge_entries)), False),
        ]
        for name, damage, found in cases:
            with self.subTest(name):
                image = self.slice_disk()
                damage(image)
                path = self.scratch / "hostile.img"
                path.write_bytes(bytes(image))
                result, lines = self.run_tolvar(SLICE_CONFIG, "--disk", path)
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                slices = [line for line in lines if line.startswith("slice ")]
                self.assertEqual(slices, ["slice fatslice: partition 'userdata' blocks 2048+8192 (512-byte), read-only"] if found
                                 else ["slice fatslice: partition 'userdata': Not Found"])
                self.assertEqual(path.read_bytes(), bytes(image), "the damaged table is not repaired on the file")

    def test_a_boot_image_larger_than_the_simulated_memory_is_refused_before_it_is_read(self):
        sparse = self.scratch / "huge.img"
        with open(sparse, "wb") as out:
            out.truncate(3 << 30)
        result, lines = self.run_tolvar(ESP_CONFIG, "--ramdisk", sparse)
        self.assertEqual(result.returncode, 2)
        self.assertEqual(lines, [])
        self.assertEqual(result.stderr, f"tolvarctl run: {sparse}: 3221225472 bytes do not fit in the simulated memory (at most 1073741824)\n")


if __name__ == "__main__":
    unittest.main()
