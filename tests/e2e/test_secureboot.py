#!/usr/bin/env python3
"""Secure Boot on the real firmware: Debian's test variable store with its
"snakeoil" key enrolled, and tolvar signed with that key. The firmware
verifies images and drivers and refuses unsigned ones; what it never
verifies (device trees, ACPI tables and kexts from the configuration and
its kits) tolvar withholds, each kind with its line."""

import gzip
import re

import harness
import kexts
from harness import Disk, E2ETestCase
from test_xnu import QEMU_KIT, compile_overlay

REFUSED = r"(Security Violation|Access Denied)"


def esp(scratch, config, files=()):
    """An ESP with signed tolvar as the removable-media loader and config,
    whose default entry boots at once."""
    disk = Disk()
    disk.add_file("EFI/BOOT/BOOTAA64.EFI", harness.signed(harness.tolvar_efi(), scratch))
    disk.add_file("EFI/Tolvar/tolvar.toml", f"version = 1\n[boot]\ntimeout = 0\n{config}".encode())
    for path, source in files:
        disk.add_file(path, source)
    return disk


class SecureBootTest(E2ETestCase):

    def secure_machine(self, disk, **options):
        return self.machine([disk], vars_file=harness.secure_boot_vars(self.scratch / "secure-vars.fd"), **options)

    def test_unsigned_images_and_drivers_are_refused_and_acpi_tables_withheld(self):
        config = ('[acpi]\nadd = ["tables/ssdt.aml"]\n'
                  '[[driver]]\npath = "drivers/ProtocolDriver.efi"\n'
                  '[[entry]]\nid = "unsigned"\ntitle = "Unsigned"\npath = "ShowArgs.efi"\n')
        disk = esp(self.scratch, config, [("EFI/Tolvar/drivers/ProtocolDriver.efi", harness.fixture_efi("ProtocolDriver")),
                                          ("EFI/Tolvar/ShowArgs.efi", harness.fixture_efi("ShowArgs")),
                                          ("EFI/Tolvar/tables/ssdt.aml", b"SSDT" + bytes(40))])
        with self.secure_machine(disk) as vm:
            vm.wait_for(r"TOLVAR: Tolvar .* starting")
            vm.wait_for(r"TOLVAR: secure boot: 1 ACPI table\(s\) not applied: the configuration is not verified\r\n")
            # The firmware denies the path and then the same bytes from
            # memory: the driver never runs.
            vm.wait_for(r"TOLVAR: driver \\EFI\\Tolvar\\drivers\\ProtocolDriver\.efi \(config\): "
                        r"path load failed: Access Denied; memory load: " + REFUSED + r"\r\n")
            refused = vm.wait_for(r"TOLVAR: boot: LoadImage \\EFI\\Tolvar\\ShowArgs\.efi: " + REFUSED + r"\r\n")
            status = refused.group(1)
            vm.wait_for(r"TOLVAR: menu: entry 0 returned " + status + r"\r\n")
            vm.wait_for(r"TOLVAR: menu: shown 1 entries")
            text = vm.serial_text()
            self.assertNotIn("FIXTURE: ProtocolDriver", text)
            self.assertNotIn("FIXTURE: ShowArgs", text)
            self.assertNotRegex(text, r"TOLVAR: acpi ")
            self.assertIn("drivers 0/1  kits 0  secure boot", text)

    def test_a_signed_image_boots_with_the_firmwares_own_tree(self):
        config = ('[[dt_patch]]\nop = "set"\nnode = "/chosen"\nprop = "tolvar-test"\nvalue = "patched"\n'
                  '[[entry]]\nid = "dtb"\ntitle = "Signed"\npath = "ShowArgs.efi"\ndtb = "firmware"\nargs = "hello"\n')
        disk = esp(self.scratch, config, [("EFI/Tolvar/ShowArgs.efi", harness.signed(harness.fixture_efi("ShowArgs"),
                                                                                     self.scratch))])
        with self.secure_machine(disk, machine_options=["acpi=off"]) as vm:
            vm.wait_for(r"TOLVAR: secure boot: 1 device-tree patch\(es\) not applied: the configuration is not verified\r\n")
            vm.wait_for(r"TOLVAR: secure boot: device tree of entry 'dtb' not applied: the configuration is not verified\r\n")
            vm.wait_for(r"FIXTURE: ShowArgs: load options 12 bytes: 'hello'\r\n")
            vm.wait_for(r"FIXTURE: ShowArgs: device tree at [0-9A-Fa-f]+\r\n")
            vm.wait_for(re.escape("TOLVAR: boot: \\EFI\\Tolvar\\ShowArgs.efi returned Success\r\n"))
            self.assertNotIn("TOLVAR: dt: installed", vm.serial_text())

    def test_a_gzip_kernel_is_judged_by_the_image_inside(self):
        # Unpacked in memory, the image still goes to the firmware's check
        # with the file's path: signed inside it starts, unsigned it is
        # refused like any unsigned file.
        config = '[[entry]]\nid = "packed"\ntitle = "Packed"\ntype = "linux"\npath = "linux/vmlinuz"\nargs = "hello"\n'
        for name, image in (("signed", harness.signed(harness.fixture_efi("ShowArgs"), self.scratch)),
                            ("unsigned", harness.fixture_efi("ShowArgs").read_bytes())):
            with self.subTest(name):
                packed = gzip.compress(image, mtime=0)
                disk = esp(self.scratch, config, [("EFI/Tolvar/linux/vmlinuz", packed)])
                with self.secure_machine(disk) as vm:
                    vm.wait_for(re.escape(f"TOLVAR: boot: \\EFI\\Tolvar\\linux\\vmlinuz: gzip, {len(packed)} bytes unpacked"))
                    if name == "signed":
                        vm.wait_for(r"FIXTURE: ShowArgs: load options 12 bytes: 'hello'\r\n")
                    else:
                        vm.wait_for(r"TOLVAR: boot: LoadImage \\EFI\\Tolvar\\linux\\vmlinuz: " + REFUSED + r"\r\n")
                        vm.wait_for(r"TOLVAR: menu: shown 1 entries")
                        self.assertNotIn("FIXTURE: ShowArgs", vm.serial_text())

    def test_kexts_of_the_kit_and_the_entry_are_not_staged(self):
        # The kit's driver (the XNU loader) is signed and runs; its kext and
        # the entry's own are read by nobody.
        config = ('[kits]\nautoload = true\n'
                  '[[entry]]\nid = "mac"\ntitle = "macOS"\ntype = "xnu"\npath = "System/kernelcache"\n'
                  '[[entry.kext]]\nbundle = "Kexts/Own.kext"\nexecutable = "Contents/MacOS/Own"\n')
        kit = "EFI/Tolvar/Kits/Qemu.KIT/"
        disk = esp(self.scratch, config, [
            (kit + "Kit.toml", QEMU_KIT.format(args="revision=2 status=14").encode()),
            (kit + "XnuLoaderDriver.efi", harness.signed(harness.fixture_efi("XnuLoaderDriver"), self.scratch)),
            (kit + "tolvar.dtbo", compile_overlay(self.scratch)),
            (kit + "Kexts/KitA.kext/Contents/Info.plist", kexts.plist("kit.a")),
            (kit + "Kexts/KitA.kext/Contents/MacOS/KitA", kexts.executable(seed=7)),
            ("EFI/Tolvar/Kexts/Own.kext/Contents/Info.plist", kexts.plist("own")),
            ("EFI/Tolvar/Kexts/Own.kext/Contents/MacOS/Own", kexts.executable(seed=3)),
        ])
        with self.secure_machine(disk, machine_options=["acpi=off"]) as vm:
            vm.wait_for(r"TOLVAR: secure boot: kexts not staged: the configuration is not verified\r\n")
            vm.wait_for(re.escape("TOLVAR: xnu: handing off 0 staged kext(s) to loader\r\n"))
            vm.wait_for(r"FIXTURE: XnuLoader: 0 staged kext\(s\), no array\r\n")
            vm.wait_for(r"TOLVAR: menu: entry 0 returned Not Found\r\n")
            lines = vm.log_lines()
            self.assertIn("kit qemu-virt 1.0: loaded", lines)
            self.assertFalse([line for line in lines if line.startswith("kext ")], lines)


if __name__ == "__main__":
    harness.main()
