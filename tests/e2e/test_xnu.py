#!/usr/bin/env python3
"""XNU entries and kits on the real firmware: QEMU's virt machine with ACPI
off, so that the firmware installs its device tree ("linux,dummy-virt").

The XNU loader is the fixture XnuLoaderDriver, loaded as a kit's driver by
a kit whose [match] holds for this machine; when Boot is called it prints
the whole request ("FIXTURE: XnuLoader: ...") and returns the status its
load options name, so the menu comes back. The kext executables are
synthetic AArch64 MH_KEXT_BUNDLE files (kexts.py).

Scenarios: the request against the configuration, byte for byte, with the
installed and patched device tree (dumped in hex by the loader and read
back with dtc) and the ramdisk; kits whose conditions fail or whose
Kit.toml is broken; the refusals a user meets, each with its log line and
notice, and the firmware's free memory the same after each as before.
"""

import binascii
import re
import subprocess

import harness
import kexts
from harness import Disk, E2ETestCase

MACHINE_OPTIONS = ["acpi=off"]
KEYBOARD = ["qemu-xhci", "usb-kbd"]
LOADER = "XnuLoader: "

OVERLAY_DTS = """/dts-v1/;
/plugin/;
&{/} {
	tolvar-kit {
		compatible = "tolvar,e2e-kit";
	};
};
"""

# The kit that matches this machine and brings the loader; ARGS are the
# loader's load options.
QEMU_KIT = """schema = 1
[kit]
name = "qemu-virt"
version = "1.0"
[match]
arch = "AARCH64"
fdt_compatible = ["vendor,tablet", "linux,dummy-virt"]
firmware_vendor = "EDK II"
[[driver]]
file = "XnuLoaderDriver.efi"
args = "{args}"
[[overlay]]
file = "tolvar.dtbo"
[[dt_patch]]
node = "/chosen"
prop = "tolvar,kit"
value = "qemu"
[[kext]]
entry = "mac"
bundle = "Kexts/KitA.kext"
executable = "Contents/MacOS/KitA"
"""

# Kits that must contribute nothing: a loader of theirs would be found
# first (they sort before "Qemu.KIT") and tell itself by its revision.
OTHER_VENDOR_KIT = """schema = 1
[kit]
name = "other"
[match]
firmware_vendor = "Nobody"
[[driver]]
file = "XnuLoaderDriver.efi"
args = "revision=1 status=3"
"""
TABLET_KIT = """schema = 1
[kit]
name = "tablet"
version = "7"
[match]
fdt_compatible = "vendor,tablet"
[[dt_patch]]
node = "/chosen"
prop = "tolvar,tablet"
value = "wrong"
"""


def crc(data):
    return f"{binascii.crc32(data) & 0xFFFFFFFF:08X}"


def compile_overlay(scratch):
    source = scratch / "tolvar.dts"
    source.write_text(OVERLAY_DTS)
    output = scratch / "tolvar.dtbo"
    subprocess.run(["dtc", "-@", "-q", "-I", "dts", "-O", "dtb", "-o", str(output), str(source)], check=True)
    return output.read_bytes()


def esp(scratch, config, loader_args, files=(), extra_kits=()):
    """An ESP with tolvar as the removable-media loader, config after
    `version = 1` as tolvar.toml, the loader's kit as Kits/Qemu.KIT and
    the files (volume path, bytes)."""
    disk = Disk()
    disk.add_file("EFI/BOOT/BOOTAA64.EFI", harness.tolvar_efi())
    disk.add_file("EFI/Tolvar/tolvar.toml", ("version = 1\n[kits]\nautoload = true\n" + config).encode())
    kit = "EFI/Tolvar/Kits/Qemu.KIT/"
    disk.add_file(kit + "Kit.toml", QEMU_KIT.format(args=loader_args).encode())
    disk.add_file(kit + "XnuLoaderDriver.efi", harness.fixture_efi("XnuLoaderDriver"))
    disk.add_file(kit + "tolvar.dtbo", compile_overlay(scratch))
    disk.add_file(kit + "Kexts/KitA.kext/Contents/Info.plist", kexts.plist("kit.a"))
    disk.add_file(kit + "Kexts/KitA.kext/Contents/MacOS/KitA", kexts.executable(seed=7))
    for name, text in extra_kits:
        disk.add_file(f"EFI/Tolvar/Kits/{name}/Kit.toml", text.encode())
    for path, data in files:
        disk.add_file(path, data)
    return disk


def xnu_entry(entry_id, title, kext_tables="", extra=""):
    return (f'[[entry]]\nid = "{entry_id}"\ntitle = "{title}"\ntype = "xnu"\npath = "System/kernelcache"\n'
            + extra + kext_tables)


def kext(bundle, executable=None, plist=None):
    table = f'[[entry.kext]]\nbundle = "{bundle}"\n'
    if executable:
        table += f'executable = "{executable}"\n'
    if plist:
        table += f'plist = "{plist}"\n'
    return table


class XnuTest(E2ETestCase):

    def loader_lines(self, vm):
        """The request the loader printed, without its "XnuLoader: "."""
        return [line for line in vm.log_lines("FIXTURE: " + LOADER) if not line.startswith("tree ")]

    def test_the_loader_gets_the_request_as_configured_with_the_patched_tree_and_the_ramdisk(self):
        ramdisk = bytes(range(256)) * 40 + b"ramdisk end"
        own_exe = kexts.executable(seed=2, padding=4096)
        plain_plist = kexts.plist("plain")
        config = ('[[dt_patch]]\nnode = "/chosen"\nprop = "tolvar,global"\nvalue = "from-config"\n'
                  + xnu_entry("mac", "macOS",
                              kext("Kexts/Own.kext", "Contents/MacOS/Own")
                              + kext("/Library/Extensions/Plain.kext", plist="Info.plist"),
                              'args = "-v tolvar.e2e=xnu"\ndtb = "firmware"\ninitrd = "System/ramdisk.img"\n'
                              '[entry.chosen]\ntolvar-entry = "yes"\n'))
        files = [("EFI/Tolvar/System/kernelcache", b"not read by the boot manager"),
                 ("EFI/Tolvar/System/ramdisk.img", ramdisk),
                 ("EFI/Tolvar/Kexts/Own.kext/Contents/Info.plist", kexts.plist("own")),
                 ("EFI/Tolvar/Kexts/Own.kext/Contents/MacOS/Own", own_exe),
                 ("Library/Extensions/Plain.kext/Info.plist", plain_plist),
                 ("EFI/Tolvar/Kits/other.kit/XnuLoaderDriver.efi", harness.fixture_efi("XnuLoaderDriver"))]
        broken = ("broken.kit", "schema = 1\n[kit\n")
        disk = esp(self.scratch, "[boot]\ntimeout = 0\n" + config, "revision=2 status=14 dump-tree", files,
                   [broken, ("other.kit", OTHER_VENDOR_KIT), ("tablet.kit", TABLET_KIT)])
        with self.machine([disk], machine_options=MACHINE_OPTIONS) as vm:
            vm.wait_for(r"TOLVAR: menu: entry 0 returned Not Found\r\n")
            vm.wait_for(r"'macOS' returned: Not Found")
            vm.wait_for(r"TOLVAR: menu: shown 1 entries")

        # Kits in name order: the broken one, the two for other machines,
        # and the one for this machine.
        log = vm.log_lines()
        kit_lines = [line for line in log if line.startswith("kit ") or line.startswith("config: kit ")]
        self.assertEqual(kit_lines, [
            r"config: kit \EFI\Tolvar\Kits\broken.kit: line 2: expected ']'",
            "kit other ?: not loaded, [match] firmware_vendor not satisfied",
            "kit qemu-virt 1.0: loaded",
            "kit tablet 7: not loaded, [match] fdt_compatible not satisfied",
        ])
        self.assertIn("config: 1 entries, 1 drivers, 3 dt patches, 0 acpi tables, 0 slices, 1 kits loaded, 3 skipped", log)
        self.assertIn(r"driver \EFI\Tolvar\Kits\Qemu.KIT\XnuLoaderDriver.efi (kit qemu-virt): started", log)
        self.assertEqual(len(re.findall(r"FIXTURE: XnuLoaderDriver: load options", vm.serial_text())), 1)
        self.assertIn("drivers 1/0  kits 1", vm.serial_text())
        # No RAM disk was looked for in vain on the status line.
        self.assertNotIn("ramdisk: not found", vm.serial_text())

        kit_exe = kexts.executable(seed=7)
        kit_plist = kexts.plist("kit.a")
        own_plist = kexts.plist("own")
        kit_bundle = r"\EFI\Tolvar\Kits\Qemu.KIT\Kexts\KitA.kext"
        self.assertEqual([line for line in log if line.startswith("kext ") or line.startswith("xnu: ")], [
            f"kext {kit_bundle}: staged ({len(kit_plist)} plist, {len(kit_exe)} executable bytes)",
            rf"kext \EFI\Tolvar\Kexts\Own.kext: staged ({len(own_plist)} plist, {len(own_exe)} executable bytes)",
            rf"kext \Library\Extensions\Plain.kext: staged ({len(plain_plist)} plist, 0 executable bytes)",
            "xnu: handing off 3 staged kext(s) to loader",
        ])

        request = self.loader_lines(vm)
        self.assertRegex(request[1], r"^volume .*HD\(1,GPT,", "the kernel's volume is the ESP")
        tree_line = re.fullmatch(r"device tree at [0-9A-F]+, (\d+) bytes, crc32 ([0-9A-F]{8}), the installed table",
                                 request[4])
        self.assertIsNotNone(tree_line, request[4])
        self.assertEqual(request[:1] + request[2:4] + request[5:], [
            "boot request to revision 0x00020000",
            r"kernel \EFI\Tolvar\System\kernelcache",
            "command line '-v tolvar.e2e=xnu'",
            f"ramdisk {len(ramdisk)} bytes, crc32 {crc(ramdisk)}",
            "3 staged kext(s)",
            f"kext 0 bundle {kit_bundle}",
            rf"kext 0 plist {kit_bundle}\Contents\Info.plist, {len(kit_plist)} bytes, crc32 {crc(kit_plist)}",
            rf"kext 0 executable {kit_bundle}\Contents\MacOS\KitA, {len(kit_exe)} bytes, crc32 {crc(kit_exe)}",
            r"kext 1 bundle \EFI\Tolvar\Kexts\Own.kext",
            rf"kext 1 plist \EFI\Tolvar\Kexts\Own.kext\Contents\Info.plist, {len(own_plist)} bytes, crc32 {crc(own_plist)}",
            rf"kext 1 executable \EFI\Tolvar\Kexts\Own.kext\Contents\MacOS\Own, {len(own_exe)} bytes, crc32 {crc(own_exe)}",
            r"kext 2 bundle \Library\Extensions\Plain.kext",
            rf"kext 2 plist \Library\Extensions\Plain.kext\Info.plist, {len(plain_plist)} bytes, crc32 {crc(plain_plist)}",
            "kext 2 executable (none)",
            "returning Not Found",
        ])

        # The tree the loader got, as it dumped it: the size and CRC it
        # printed, and the patches of the configuration, the kit and the
        # entry on the firmware's own tree.
        tree = bytearray()
        for line in vm.log_lines("FIXTURE: " + LOADER + "tree "):
            offset, data = line.split()
            self.assertEqual(int(offset, 16), len(tree))
            tree += bytes.fromhex(data)
        self.assertEqual(len(tree), int(tree_line.group(1)))
        self.assertEqual(crc(bytes(tree)), tree_line.group(2))
        (self.scratch / "got.dtb").write_bytes(tree)
        source = subprocess.run(["dtc", "-q", "-I", "dtb", "-O", "dts", str(self.scratch / "got.dtb")],
                                capture_output=True, text=True, check=True).stdout
        self.assertRegex(source, r'compatible = "linux,dummy-virt";')
        for text in ['tolvar,global = "from-config";', 'tolvar,kit = "qemu";', 'tolvar-entry = "yes";',
                     'compatible = "tolvar,e2e-kit";']:
            self.assertIn(text, source)
        self.assertNotIn("tolvar,tablet", source, "a kit for other machines contributed")

    def probe(self, vm, key):
        """Starts the memory probe (menu entry `key`) and returns the free
        pages it saw."""
        vm.press(key)
        pages = int(vm.wait_for(r"FIXTURE: MemoryProbe: (\d+) free pages\r\n").group(1))
        vm.wait_for(r"TOLVAR: menu: entry 0 returned Success\r\n")
        return pages

    def refuse(self, vm, key, index, title, line, status):
        """Chooses entry `key` and waits for its refusal and the menu."""
        vm.press(key)
        vm.wait_for(re.escape(f"TOLVAR: {line}\r\n"))
        vm.wait_for(re.escape(f"TOLVAR: menu: entry {index} returned {status}\r\n"))
        vm.wait_for(re.escape(f"'{title}' returned: {status}"))

    def assertSameFreeMemory(self, before, after, what):
        # Each refused boot read 2 MiB executables (512 pages each); a
        # firmware's own caches move a few pages.
        self.assertLess(abs(before - after), 128, f"{what}: {before} free pages before, {after} after")

    def test_refused_xnu_boots_name_their_cause_and_leave_no_memory_behind(self):
        big = kexts.executable(seed=4, padding=2 * 1024 * 1024)
        x86 = kexts.executable(cpu_type=kexts.CPU_TYPE_X86_64, padding=2 * 1024 * 1024)
        short = kexts.executable(short_by=4, padding=64)
        files = [("EFI/Tolvar/MemoryProbe.efi", harness.fixture_efi("MemoryProbe")),
                 ("EFI/Tolvar/Kexts/Big.kext/Contents/Info.plist", kexts.plist("big")),
                 ("EFI/Tolvar/Kexts/Big.kext/Contents/MacOS/Big", big),
                 ("EFI/Tolvar/Kexts/X86.kext/Contents/Info.plist", kexts.plist("x86")),
                 ("EFI/Tolvar/Kexts/X86.kext/Contents/MacOS/X86", x86),
                 ("EFI/Tolvar/Kexts/Short.kext/Contents/Info.plist", kexts.plist("short")),
                 ("EFI/Tolvar/Kexts/Short.kext/Contents/MacOS/Short", short),
                 ("EFI/Tolvar/Kexts/NoPlist.kext/Contents/MacOS/NoPlist", kexts.executable())]
        first = kext("Kexts/Big.kext", "Contents/MacOS/Big")
        config = ("[boot]\ntimeout = -1\n"
                  '[[entry]]\nid = "probe"\ntitle = "Probe"\npath = "MemoryProbe.efi"\n'
                  + xnu_entry("dup", "Duplicate", first + kext("kexts/big.kext", "Contents/MacOS/Big"))
                  + xnu_entry("x86", "Intel", first + kext("Kexts/X86.kext", "Contents/MacOS/X86"))
                  + xnu_entry("short", "Short", first + kext("Kexts/Short.kext", "Contents/MacOS/Short"))
                  + xnu_entry("noplist", "No plist", first + kext("Kexts/NoPlist.kext", "Contents/MacOS/NoPlist")))
        disk = esp(self.scratch, config, "revision=2 status=14", files)
        cases = [
            ("2", 1, "Duplicate", r"kext \EFI\Tolvar\kexts\big.kext: duplicate bundle; boot refused", "Invalid Parameter"),
            ("3", 2, "Intel", r"kext \EFI\Tolvar\Kexts\X86.kext: invalid AArch64 MH_KEXT_BUNDLE; boot refused",
             "Load Error"),
            ("4", 3, "Short", r"kext \EFI\Tolvar\Kexts\Short.kext: invalid AArch64 MH_KEXT_BUNDLE; boot refused",
             "Load Error"),
            ("5", 4, "No plist", r"kext \EFI\Tolvar\Kexts\NoPlist.kext: cannot read plist: Not Found", "Not Found"),
        ]
        with self.machine([disk], machine_options=MACHINE_OPTIONS, devices=KEYBOARD) as vm:
            vm.wait_for(r"TOLVAR: menu: shown 5 entries")
            before = self.probe(vm, "1")
            for key, index, title, line, status in cases:
                with self.subTest(title):
                    self.refuse(vm, key, index, title, line, status)
                    after = self.probe(vm, "1")
                    self.assertSameFreeMemory(before, after, title)
                    before = after
        log = vm.log_lines()
        # The first kext of each was staged before the refusal, and nothing
        # reached the loader.
        self.assertEqual(sum(1 for line in log if line.startswith(r"kext \EFI\Tolvar\Kexts\Big.kext: staged (")), 4)
        self.assertNotIn("FIXTURE: " + LOADER, vm.serial_text())
        self.assertFalse([line for line in log if line.startswith("xnu: ")])

    def test_a_revision_1_loader_boots_without_kexts_and_refuses_them(self):
        config = ("[boot]\ntimeout = -1\n"
                  '[[entry]]\nid = "probe"\ntitle = "Probe"\npath = "MemoryProbe.efi"\n'
                  + xnu_entry("plain", "Plain", "", 'args = "rev1"\n')
                  + xnu_entry("mac", "macOS"))
        files = [("EFI/Tolvar/MemoryProbe.efi", harness.fixture_efi("MemoryProbe"))]
        disk = esp(self.scratch, config, "revision=1 status=21", files)
        kit_exe = kexts.executable(seed=7)
        with self.machine([disk], machine_options=MACHINE_OPTIONS, devices=KEYBOARD) as vm:
            vm.wait_for(r"TOLVAR: menu: shown 3 entries")
            vm.press("2")
            vm.wait_for(r"TOLVAR: menu: entry 1 returned Aborted\r\n")
            vm.wait_for(r"'Plain' returned: Aborted")
            before = self.probe(vm, "1")
            # The kit's kext for "mac" is read and checked, then refused.
            self.refuse(vm, "3", 2, "macOS", "xnu: loader revision 1 cannot accept kexts", "Unsupported")
            self.assertSameFreeMemory(before, self.probe(vm, "1"), "revision 1 with a kext")
        request = self.loader_lines(vm)
        self.assertEqual([request[0]] + request[2:], [
            "boot request to revision 0x00010000",
            r"kernel \EFI\Tolvar\System\kernelcache",
            "command line 'rev1'",
            "device tree (none)",
            "ramdisk (none)",
            "0 staged kext(s), no array",
            "returning Aborted",
        ])
        self.assertIn(rf"kext \EFI\Tolvar\Kits\Qemu.KIT\Kexts\KitA.kext: staged ({len(kexts.plist('kit.a'))} plist, "
                      f"{len(kit_exe)} executable bytes)", vm.log_lines())


if __name__ == "__main__":
    harness.main()
