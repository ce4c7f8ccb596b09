#!/usr/bin/env python3
"""The boot guard on real firmware without a PMIC arbiter (QEMU's virt
machine, whose device tree has no SPMI node): with max_failures and a
fallback configured but no boot_guard_platform, the guard stays off without
a log line, and an XNU entry boots and comes back as it always did, start
after start."""

import re

import harness
from harness import Disk, E2ETestCase


def entry(**keys):
    return "[[entry]]\n" + "".join(f'{key} = "{value}"\n' for key, value in keys.items())


def guard_disk(config):
    """An ESP with tolvar as its removable loader, config, an XNU kernel no
    loader looks at and the ShowArgs fixture for the stable entry."""
    disk = Disk()
    disk.add_file("EFI/BOOT/BOOTAA64.EFI", harness.tolvar_efi())
    disk.add_file("EFI/Tolvar/tolvar.toml", config.encode())
    disk.add_file("EFI/Tolvar/kernelcache", b"not looked at without a loader")
    disk.add_file("EFI/Tolvar/ShowArgs.efi", harness.fixture_efi("ShowArgs"))
    return disk


class GuardTest(E2ETestCase):

    def test_without_an_arbiter_the_guard_stays_off_and_xnu_boots_as_before(self):
        config = ("version = 1\n[boot]\ntimeout = 0\ndefault = \"macos\"\nfallback = \"stable\"\nmax_failures = 1\n" +
                  entry(id="macos", title="macOS", type="xnu", path="kernelcache") +
                  entry(id="stable", title="Stable", path="ShowArgs.efi") +
                  entry(id="reset", title="Restart", type="action", action="reset"))
        with self.machine([guard_disk(config)], devices=["qemu-xhci", "usb-kbd"]) as vm:
            # With max_failures = 1 a counted attempt would trip at the
            # second start; nothing is counted, so both boot the XNU entry.
            for start in (1, 2):
                vm.wait_for(r"TOLVAR: Tolvar 0\.1\.0 starting as ")
                vm.wait_for(re.escape("TOLVAR: config: entry 0 'macOS' xnu \\EFI\\Tolvar\\kernelcache (default)\r\n"))
                vm.wait_for(re.escape("TOLVAR: boot: entry 'macos' (macOS)\r\n"))
                vm.wait_for(re.escape("TOLVAR: xnu: no loader protocol installed; Tolvar does not provide one\r\n"))
                vm.wait_for(re.escape("TOLVAR: menu: entry 0 returned Unsupported\r\n"))
                vm.wait_for(re.escape("TOLVAR: menu: shown 3 entries, default 0 'macos', timeout -1 ms"))
                if start == 1:
                    vm.press("3")
                    vm.wait_for(re.escape("TOLVAR: action: reset\r\n"))
            lines = vm.log_lines()
            self.assertEqual([line for line in lines if line.startswith("boot-guard")], [])
            self.assertEqual(len([line for line in lines if line.startswith("Tolvar 0.1.0 starting")]), 2)
            self.assertNotIn("boot: entry 'stable' (Stable)", lines)

    def test_fixed_addresses_the_firmware_does_not_know_leave_the_guard_off_and_the_menu_up(self):
        # boot_guard_platform names a platform whose arbiter this machine
        # does not have: its fixed addresses are no registers the firmware
        # knows, so they are never touched.
        config = ("version = 1\n[boot]\ntimeout = 0\ndefault = \"macos\"\nfallback = \"stable\"\nmax_failures = 1\n"
                  "boot_guard_platform = \"qcom-sm8845\"\n" +
                  entry(id="macos", title="macOS", type="xnu", path="kernelcache") +
                  entry(id="stable", title="Stable", path="ShowArgs.efi"))
        with self.machine([guard_disk(config)], devices=["qemu-xhci", "usb-kbd"]) as vm:
            vm.wait_for(re.escape("TOLVAR: boot-guard: fixed SPMI arbiter at 0x0C400000 (qcom-sm8845) is not "
                                  "memory-mapped I/O the firmware knows; guard off\r\n"))
            vm.wait_for(re.escape("TOLVAR: xnu: no loader protocol installed; Tolvar does not provide one\r\n"))
            vm.wait_for(re.escape("TOLVAR: menu: shown 2 entries, default 0 'macos', timeout -1 ms"))
            lines = vm.log_lines()
            self.assertEqual([line for line in lines if line.startswith("boot-guard")], [
                "boot-guard: fixed SPMI arbiter at 0x0C400000 (qcom-sm8845) is not memory-mapped I/O the firmware "
                "knows; guard off"])
            self.assertNotIn("Synchronous Exception", vm.serial_text())


if __name__ == "__main__":
    harness.main()
