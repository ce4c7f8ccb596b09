#!/usr/bin/env python3
"""What the configuration adds to the platform, checked from inside a booted
Linux: a UEFI driver whose protocol the kernel's EFI stub finds, an SSDT
handed to the firmware's ACPI table protocol, and the UEFI variables an
entry sets, with their persistence across a power cycle. Every boot is the
default entry of its own configuration."""

import re
import subprocess

import harness
import linux
from harness import Disk, E2ETestCase

LINUX_ARGS = f"{linux.CONSOLE_ARGS} panic=-1"
VENDOR = "7A3E5C10-2B4D-4F6A-9E81-0C2D4B6F8A13"

EFIVARFS_SCRIPT = """
insmod /lib/modules/efivarfs.ko 2>/dev/null
mount -t efivarfs efivarfs /sys/firmware/efi/efivars || echo "INIT: no efivarfs"
"""

SSDT_SOURCE = """
DefinitionBlock ("", "SSDT", 2, "TOLVAR", "E2ETEST", 0x00000001)
{
    Scope (\\_SB)
    {
        Name (TLVR, 0x2A)
    }
}
"""


def esp(config, files=()):
    """An ESP with tolvar as the removable-media loader, config as
    \\EFI\\Tolvar\\tolvar.toml and a Linux kernel as linux/vmlinuz."""
    disk = Disk()
    disk.add_file("EFI/BOOT/BOOTAA64.EFI", harness.tolvar_efi())
    disk.add_file("EFI/Tolvar/tolvar.toml", ("version = 1\n" + config).encode())
    disk.add_file("EFI/Tolvar/linux/vmlinuz", linux.kernel_path())
    for path, source in files:
        disk.add_file(path, source)
    return disk


def linux_entry(extra=""):
    return (f'[[entry]]\nid = "linux"\ntype = "linux"\npath = "linux/vmlinuz"\ninitrd = "linux/initrd.gz"\n'
            f'args = "{LINUX_ARGS}"\n' + extra)


def init_lines(vm, prefix):
    """The words after "INIT: <prefix> " of each such line /init printed."""
    return [line.split()[len(prefix.split()) + 1:] for line in vm.serial_text().splitlines()
            if line.startswith(f"INIT: {prefix} ")]


def hex_bytes(data):
    return [f"{byte:02x}" for byte in data]


class PlatformTest(E2ETestCase):

    def boot_linux(self, disk, **options):
        """Boots to the end of /init, which powers the machine off."""
        with self.machine([disk], no_reboot=True, **options) as vm:
            self.assertEqual(linux.wait_for_init(vm), LINUX_ARGS)
            vm.wait_for(r"INIT: done")
            vm.wait_exit(harness.STEP_TIMEOUT)
        return vm

    def test_driver_starts_with_its_options_and_the_kernel_stub_finds_its_protocol(self):
        # The firmware has no EFI_RNG_PROTOCOL of its own; with the driver's,
        # the stub hands the kernel a random-seed table ("RNG=" in "efi:").
        initrd = linux.build_initrd('echo "INIT: seed table $(dmesg | grep -o "RNG=0x[0-9a-f]*" | head -n 1)"')
        config = ('[[driver]]\npath = "drivers/ProtocolDriver.efi"\nargs = "seed=42 hello"\n'
                  '[[driver]]\npath = "drivers/Missing.efi"\n'
                  '[[driver]]\npath = "drivers/NotAnImage.efi"\n' + linux_entry())
        disk = esp(config, [("EFI/Tolvar/drivers/ProtocolDriver.efi", harness.fixture_efi("ProtocolDriver")),
                            ("EFI/Tolvar/drivers/NotAnImage.efi", b"this is a text file, not a PE image\n"),
                            ("EFI/Tolvar/linux/initrd.gz", initrd)])
        vm = self.boot_linux(disk)
        # 13 characters and the zero.
        self.assertIn("FIXTURE: ProtocolDriver: load options 28 bytes: 'seed=42 hello'", vm.serial_text())
        self.assertIn("FIXTURE: ProtocolDriver: EFI_RNG_PROTOCOL installed: Success", vm.serial_text())
        self.assertLogLine(vm, re.escape(r"driver \EFI\Tolvar\drivers\ProtocolDriver.efi (config): started"))
        self.assertLogLine(vm, re.escape(r"driver \EFI\Tolvar\drivers\Missing.efi (config): load failed: Not Found"))
        # The firmware's image loader refuses a file without a PE header so.
        self.assertLogLine(vm, re.escape(r"driver \EFI\Tolvar\drivers\NotAnImage.efi (config): load failed: Unsupported"))
        # The menu shows the first failure and the counts: 1 started, 2 failed.
        self.assertIn(r"config error: driver \EFI\Tolvar\drivers\Missing.efi: load failed: Not Found", vm.serial_text())
        self.assertIn("drivers 1/2  kits 0", vm.serial_text())
        log = "\n".join(vm.log_lines())
        self.assertLess(log.index("ProtocolDriver.efi (config): started"), log.index("Missing.efi (config)"))
        self.assertNotIn("EFI_RNG_PROTOCOL unavailable", vm.serial_text())
        self.assertRegex(vm.serial_text(), r"INIT: seed table RNG=0x[0-9a-f]+")

    def compile_ssdt(self):
        source = self.scratch / "tolvar.asl"
        source.write_text(SSDT_SOURCE)
        result = subprocess.run(["iasl", "-p", str(self.scratch / "tolvar"), str(source)],
                                capture_output=True, text=True)
        if result.returncode != 0:
            raise harness.HarnessError(f"iasl failed:\n{result.stdout}\n{result.stderr}")
        return (self.scratch / "tolvar.aml").read_bytes()

    def test_acpi_table_reaches_the_kernel_and_bad_files_are_refused(self):
        table = self.compile_ssdt()
        lying = bytearray(table)
        lying[4:8] = (len(table) + 4).to_bytes(4, "little")
        script = """
for f in /sys/firmware/acpi/tables/SSDT*; do
  [ -e "$f" ] && echo "INIT: acpi $(basename "$f")$(od -An -v -tx1 "$f" | tr -d '\\n')"
done
"""
        config = ('[acpi]\nadd = ["acpi/short.aml", "acpi/lying.aml", "acpi/tolvar.aml"]\n' + linux_entry())
        disk = esp(config, [("EFI/Tolvar/acpi/short.aml", table[:35]),
                            ("EFI/Tolvar/acpi/lying.aml", bytes(lying)),
                            ("EFI/Tolvar/acpi/tolvar.aml", table),
                            ("EFI/Tolvar/linux/initrd.gz", linux.build_initrd(script))])
        vm = self.boot_linux(disk)
        self.assertLogLine(vm, re.escape(r"acpi \EFI\Tolvar\acpi\short.aml (config): Volume Corrupt"))
        self.assertLogLine(vm, re.escape(r"acpi \EFI\Tolvar\acpi\lying.aml (config): Volume Corrupt"))
        self.assertLogLine(vm, re.escape(r"acpi \EFI\Tolvar\acpi\tolvar.aml (config): Success"))
        tables = init_lines(vm, "acpi")
        self.assertIn(hex_bytes(table), [words[1:] for words in tables],
                      f"the SSDT is not among the kernel's tables: {tables}")

    def test_entry_variables_reach_the_kernel_and_only_non_volatile_ones_survive_a_power_cycle(self):
        variables = [
            # name, TOML keys, attributes, bytes
            ("TolvarAscii", 'value = "abc"', 6, b"abc"),
            ("TolvarUcs2", 'value = "abc"\ntype = "ucs2"', 6, "abc\0".encode("utf-16-le")),
            ("TolvarU8", 'value = 258\ntype = "u8"', 6, b"\x02"),
            ("TolvarU16", 'value = -1\ntype = "u16"', 6, b"\xff\xff"),
            ("TolvarU32", "value = 1", 6, b"\x01\x00\x00\x00"),
            ("TolvarU64", 'value = 0x0102030405060708\ntype = "u64"', 6, bytes(range(8, 0, -1))),
            ("TolvarBytes", "value = [1, 2, 255]", 6, b"\x01\x02\xff"),
            ("TolvarHex", 'value = "0xDE:AD be-ef"\ntype = "bytes"', 6, b"\xde\xad\xbe\xef"),
            ("TolvarKept", 'value = "kept"\nvolatile = false', 7, b"kept"),
        ]
        names = " ".join(name for name, _, _, _ in variables)
        script = EFIVARFS_SCRIPT + f"""
for name in {names}; do
  f=/sys/firmware/efi/efivars/$name-{VENDOR.lower()}
  if [ -e "$f" ]; then echo "INIT: var $name$(od -An -v -tx1 "$f" | tr -d '\\n')"; else echo "INIT: var $name absent"; fi
done
"""
        # The cloud kernel builds efivarfs as a module.
        initrd = linux.build_initrd(script, {"/lib/modules/efivarfs.ko": linux.module_path("efivarfs")})
        files = [("EFI/Tolvar/linux/initrd.gz", initrd)]
        tables = "".join(f'[[entry.variable]]\nguid = "{VENDOR}"\nname = "{name}"\n{keys}\n'
                         for name, keys, _, _ in variables)
        # The firmware refuses a variable without a name; the boot goes on.
        tables += f'[[entry.variable]]\nguid = "{VENDOR}"\nname = ""\nvalue = 1\n'
        store = harness.fresh_vars(self.scratch / "vars.fd")

        vm = self.boot_linux(esp(linux_entry(tables), files), vars_file=store)
        for name, _, attributes, data in variables:
            self.assertLogLine(vm, re.escape(f"variable {VENDOR}:{name} ({len(data)} bytes): Success"))
        self.assertLogLine(vm, re.escape(f"variable {VENDOR}: (4 bytes): Invalid Parameter"))
        self.assertFalse("INIT: no efivarfs" in vm.serial_text(), "efivarfs could not be mounted")
        seen = {words[0]: words[1:] for words in init_lines(vm, "var")}
        for name, _, attributes, data in variables:
            with self.subTest(name):
                self.assertEqual(seen.get(name), hex_bytes(attributes.to_bytes(4, "little") + data))

        # Powered off; the next start on the same store sets nothing.
        again = self.boot_linux(esp(linux_entry(), files), vars_file=store)
        self.assertFalse([line for line in again.log_lines() if line.startswith("variable ")])
        seen = {words[0]: words[1:] for words in init_lines(again, "var")}
        self.assertEqual(seen.get("TolvarKept"), hex_bytes(b"\x07\x00\x00\x00kept"))
        for name, _, attributes, _ in variables:
            if attributes == 6:
                self.assertEqual(seen.get(name), ["absent"], name)


if __name__ == "__main__":
    harness.main()
