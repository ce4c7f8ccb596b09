#!/usr/bin/env python3
"""The boot RAM disk and block slices on the real firmware.

A fixture loader (StageRamDisk) leaves a ramdisk in memory as an earlier
boot stage would, then starts Tolvar: once inside an Android boot image made
by Debian's mkbootimg (the Debian arm64 kernel and a 16 MiB FAT image holding
a configuration), once named by /chosen linux,initrd-start/-end in the
firmware's device tree. Tolvar publishes it, the firmware mounts it, and the
configuration on it is the one used, with no boot guard in that run. Then
block slices: ranges of GPT partitions of a second and a third disk become
block devices that a fixture (SliceReader) finds by their device-path node,
reads a file from, and writes to where that is allowed; the disk images
show exactly what was written."""

import hashlib
import random
import re
import shutil
import struct
import subprocess

import harness
import linux
from harness import Disk, E2ETestCase, MIB, SECTOR

RAM_CONFIG = """\
version = 1
[boot]
timeout = 1
max_failures = 3
default = "leave"
fallback = "stable"

[[entry]]
id = "leave"
title = "Leave from the RAM disk"
type = "action"
action = "exit"

[[entry]]
id = "stable"
title = "Stable from the RAM disk"
type = "action"
action = "reset"
"""

ESP_CONFIG = """\
version = 1
[[entry]]
id = "esp"
title = "From the ESP"
type = "action"
action = "shutdown"
"""

# A connect pass: reason, handles offered, handles in all, drivers started.
CONNECT_LINE = r"connect: (\w+): (\d+) of (\d+) handles offered, (\d+) started, \d+\.\d{3} ms"
RAM_ENTRIES = ["config: entry 0 'Leave from the RAM disk' action exit (default)",
               "config: entry 1 'Stable from the RAM disk' action reset (fallback)"]

SLICE_CONFIG = """\
version = 1
[boot]
timeout = 1

[[block_slice]]
partition = "userdata"
name = "fatslice"
offset = 1048576
length = 4194304

[[block_slice]]
partition = "userdata"
name = "scratch"
offset = 8388608
length = 1048576
writable = true

[[block_slice]]
partition = "vendor"
name = "vendorslice"
writable = true

[[block_slice]]
partition = "Userdata"

[[entry]]
id = "reader"
title = "Slice reader"
path = "SliceReader.efi"
"""

PROBE = b"TOLVAR SLICE WRITE".ljust(SECTOR, b"\0")


def sha256(path):
    return hashlib.sha256(path.read_bytes()).hexdigest()


def fat_image(path, size_mib, files):
    """A FAT file system of size_mib made by mformat, with files (volume path,
    bytes). mformat also writes a partition entry covering the file system
    into the boot sector, which the firmware's partition driver would take
    for a partition table and publish the volume as a partition of the
    device; a file system made by mkfs.vfat has no such entry, and neither
    has this one, so the firmware mounts it on the device itself."""
    with open(path, "wb") as image:
        image.truncate(size_mib * MIB)
    harness._mtools(["mformat", "-i", str(path), "-T", str(size_mib * MIB // SECTOR), "-h", "64", "-s", "32", "::"])
    for name, data in files:
        parts = name.split("/")
        for depth in range(1, len(parts)):
            subprocess.run(["mmd", "-i", str(path), "::/" + "/".join(parts[:depth])], capture_output=True,
                           env={"MTOOLS_SKIP_CHECK": "1", "MTOOLSRC": "/dev/null", "PATH": "/usr/bin:/bin"})
        staged = path.with_name(path.name + "." + parts[-1])
        staged.write_bytes(data)
        harness._mtools(["mcopy", "-o", "-i", str(path), str(staged), "::/" + name])
    with open(path, "r+b") as image:
        image.seek(446)
        image.write(bytes(64))
    return path.read_bytes()


def noise(size, seed):
    """Bytes no driver takes for a partition table or a file system."""
    data = bytearray(random.Random(seed).randbytes(size))
    for block in range(0, size, SECTOR):
        data[block + 510:block + 512] = b"\0\0"
    return data


class RamDiskTest(E2ETestCase):

    def ram_fat(self):
        return fat_image(self.scratch / "ramdisk.img", 16, [("EFI/Tolvar/tolvar.toml", RAM_CONFIG.encode())])

    def esp(self, files):
        disk = Disk(size_mib=128)
        disk.add_file("EFI/BOOT/BOOTAA64.EFI", harness.fixture_efi("StageRamDisk"))
        disk.add_file("EFI/Tolvar/tolvar.efi", harness.tolvar_efi())
        disk.add_file("EFI/Tolvar/tolvar.toml", ESP_CONFIG.encode())
        for path, data in files:
            disk.add_file(path, data)
        image = self.scratch / "esp.img"
        disk.build(image, self.scratch)
        return image

    def run_tolvar(self, esp, **options):
        """Boots the stage loader, which starts Tolvar; waits until the
        default entry has left Tolvar again."""
        before = sha256(esp)
        vm = self.machine(**options)
        vm.add_disk(esp)
        with vm:
            vm.wait_for(r"FIXTURE: staged bytes (\w+)")
        self.assertIn("FIXTURE: staged bytes unchanged", vm.serial_text(), "nothing wrote into the ramdisk")
        self.assertEqual(sha256(esp), before, "nothing wrote to the ESP")
        return vm

    def assert_ramdisk_used(self, vm, source, fat):
        lines = vm.log_lines()
        # The first two bytes of a FAT boot sector, read little-endian.
        status = f"ramdisk: 16 MiB ({source}, {fat[1]:02X}{fat[0]:02X})"
        self.assertIn(status, vm.serial_text(), "the menu's status line names the RAM disk")
        self.assertIn("config: loaded \\EFI\\Tolvar\\tolvar.toml", lines)
        self.assertEqual([line for line in lines if line.startswith("config: entry ")], RAM_ENTRIES)
        self.assertFalse([line for line in lines if line.startswith("boot-guard")], "no boot guard with a RAM disk")
        # The RAM disk's pass: more handles than the first one saw, and the
        # disk and file-system drivers start on the new one.
        passes = [re.fullmatch(CONNECT_LINE, line) for line in lines if line.startswith("connect: ")]
        self.assertTrue(all(passes), "\n".join(lines))
        self.assertEqual([match.group(1) for match in passes], ["start", "ramdisk"])
        self.assertGreater(int(passes[1].group(3)), int(passes[0].group(3)))
        self.assertGreater(int(passes[1].group(4)), 0)

    def initrd_line(self, vm, start, size, fat):
        first = int.from_bytes(fat[0:4], "little")
        second = int.from_bytes(fat[4:8], "little")
        return f"boot ramdisk: initrd 0x{start:X}-0x{start + size:X}, {size} bytes, first words {first:08X} {second:08X}"

    def test_the_ramdisk_of_a_boot_image_in_loader_memory_is_published_and_its_configuration_used(self):
        harness._require_tool("mkbootimg", "mkbootimg")
        fat = self.ram_fat()
        boot_img = self.scratch / "boot.img"
        subprocess.run(["mkbootimg", "--kernel", str(linux.kernel_path()), "--ramdisk", str(self.scratch / "ramdisk.img"),
                        "--pagesize", "4096", "--header_version", "0", "-o", str(boot_img)], check=True, capture_output=True)
        kernel_size = linux.kernel_path().stat().st_size
        vm = self.run_tolvar(self.esp([("EFI/Tolvar/boot.img", boot_img)]))

        staged = re.search(r"FIXTURE: boot image: (\d+) bytes at 0x([0-9A-F]+) in (\d+) pages: Success", vm.serial_text())
        self.assertIsNotNone(staged, vm.serial_tail())
        region = int(staged.group(2), 16)
        pages = int(staged.group(3))
        start = region + 4096 + (kernel_size + 4095) // 4096 * 4096
        lines = vm.log_lines()
        candidate = f"boot ramdisk: candidate \\d+ base 0x{region:X} bytes 0x{pages * 4096:X} type 2"
        self.assertTrue([line for line in lines if re.fullmatch(candidate, line)], "\n".join(lines))
        index = lines.index("boot ramdisk: boot image layout matched")
        self.assertEqual(lines[index + 1:index + 3], [
            f"boot ramdisk: found boot image ramdisk at 0x{start:X}-0x{start + len(fat):X}",
            self.initrd_line(vm, start, len(fat), fat)])
        self.assert_ramdisk_used(vm, "boot.img buffer", fat)

    def test_a_ramdisk_named_in_chosen_is_published_and_its_configuration_used(self):
        fat = self.ram_fat()
        vm = self.run_tolvar(self.esp([("EFI/Tolvar/ramdisk.img", fat)]), machine_options=["acpi=off"])

        staged = re.search(r"FIXTURE: chosen initrd: 0x([0-9A-F]+)-0x([0-9A-F]+) \((\d+) bytes\): Success", vm.serial_text())
        self.assertIsNotNone(staged, vm.serial_tail())
        start = int(staged.group(1), 16)
        lines = vm.log_lines()
        self.assertIn(self.initrd_line(vm, start, len(fat), fat), lines)
        self.assertFalse([line for line in lines if " candidate " in line], "the tree's range comes first; no scan")
        self.assert_ramdisk_used(vm, "firmware FDT", fat)

    def test_a_chosen_range_outside_memory_is_not_read_and_the_start_goes_on(self):
        # The machine has 1 GiB of RAM from 0x40000000; the PCIe window
        # reads as all ones.
        config = (b'version = 1\n[boot]\ntimeout = 0\n'
                  b'[[entry]]\nid = "leave"\ntitle = "Leave"\ntype = "action"\naction = "exit"\n')
        for name, start, end in (("past the end of the RAM", 0x80000000, 0x80100000),
                                 ("near 2^64", 0xFFFFFFFFFFF00000, 0xFFFFFFFFFFFFFE00),
                                 ("in the PCIe window", 0x10000000, 0x10100000)):
            with self.subTest(name):
                disk = Disk()
                disk.add_file("EFI/BOOT/BOOTAA64.EFI", harness.fixture_efi("StageRamDisk"))
                disk.add_file("EFI/Tolvar/tolvar.efi", harness.tolvar_efi())
                disk.add_file("EFI/Tolvar/tolvar.toml", config)
                disk.add_file("EFI/Tolvar/initrd-range.bin", struct.pack("<QQ", start, end))
                with self.machine([disk], machine_options=["acpi=off"]) as vm:
                    vm.wait_for(r"FIXTURE: staged bytes")
                text = vm.serial_text()
                self.assertIn(f"FIXTURE: chosen range: 0x{start:X}-0x{end:X}, nothing staged: Success", text)
                lines = vm.log_lines()
                index = lines.index(f"boot ramdisk: initrd range 0x{start:X}-0x{end:X} is not in memory")
                self.assertIn("boot ramdisk: no /chosen initrd and no boot image buffer", lines[index:])
                self.assertIn("config: loaded \\EFI\\Tolvar\\tolvar.toml", lines)
                self.assertTrue([line for line in lines if line.startswith("menu: shown 1 entries")], "\n".join(lines))
                self.assertIn("action: exit", lines)
                self.assertNotIn("Synchronous Exception", text)
                self.assertFalse([line for line in lines if line.startswith("boot ramdisk: initrd 0x")], "not published")

    def test_slices_of_gpt_partitions_are_found_read_and_written_only_where_allowed(self):
        userdata = noise(16 * MIB, 1)
        fat = fat_image(self.scratch / "slice-fat.img", 4, [("hello.txt", b"inside the slice\n")])
        userdata[MIB:MIB + len(fat)] = fat
        data_disk = Disk(size_mib=0)
        data_disk.add_partition(16, name="userdata", fat=False, content=bytes(userdata))
        data_image = data_disk.build(self.scratch / "data.img", self.scratch)
        vendor_disk = Disk(size_mib=0)
        vendor_disk.add_partition(4, name="vendor", fat=False, content=bytes(noise(4 * MIB, 2)))
        vendor_image = vendor_disk.build(self.scratch / "vendor.img", self.scratch)
        data_before = data_image.read_bytes()
        vendor_before = sha256(vendor_image)

        esp = Disk()
        esp.add_file("EFI/BOOT/BOOTAA64.EFI", harness.tolvar_efi())
        esp.add_file("EFI/Tolvar/tolvar.toml", SLICE_CONFIG.encode())
        esp.add_file("EFI/Tolvar/SliceReader.efi", harness.fixture_efi("SliceReader"))
        vm = self.machine([esp], no_reboot=True)
        vm.add_disk(data_image)
        vm.add_disk(vendor_image, readonly=True)
        with vm:
            vm.wait_for(r"FIXTURE: (\d+) slices seen")
            vm.wait_exit(harness.STEP_TIMEOUT)

        lines = vm.log_lines()
        self.assertEqual([line for line in lines if line.startswith("slice ")], [
            "slice fatslice: partition 'userdata' blocks 2048+8192 (512-byte), read-only",
            "slice scratch: partition 'userdata' blocks 16384+2048 (512-byte), writable",
            "slice vendorslice: partition 'vendor' blocks 0+8192 (512-byte), read-only",
            "slice Userdata: partition 'Userdata': Not Found",
        ])
        self.assertIn("config: 1 entries, 0 drivers, 0 dt patches, 0 acpi tables, 4 slices, 0 kits loaded, 0 skipped", lines)
        fixture = sorted(vm.log_lines(prefix="FIXTURE: "))
        self.assertEqual(fixture, sorted([
            "slice fatslice: blocks 2048+8192, last block 8191, read-only",
            "slice fatslice: \\hello.txt says 'inside the slice'",
            "slice fatslice: write block 3: Write Protected, flush: Success, read back: Success, other bytes",
            "slice scratch: blocks 16384+2048, last block 2047, writable",
            "slice scratch: no file system",
            "slice scratch: write block 3: Success, flush: Success, read back: Success, same bytes",
            "slice vendorslice: blocks 0+8192, last block 8191, read-only",
            "slice vendorslice: no file system",
            "slice vendorslice: write block 3: Write Protected, flush: Success, read back: Success, other bytes",
            "3 slices seen",
        ]))
        # One block changed: the scratch slice's block 3, 8 MiB into the
        # partition, which starts 1 MiB into the disk.
        written = MIB + 8 * MIB + 3 * SECTOR
        expected = data_before[:written] + PROBE + data_before[written + SECTOR:]
        after = data_image.read_bytes()
        self.assertEqual(len(after), len(expected))
        changed = [offset for offset in range(0, len(after), SECTOR) if after[offset:offset + SECTOR] != expected[offset:offset + SECTOR]]
        self.assertEqual(changed, [], "blocks of the data disk other than the slice's block 3 changed, or it was not written")
        self.assertEqual(sha256(vendor_image), vendor_before)


if __name__ == "__main__":
    harness.main()
