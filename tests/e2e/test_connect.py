#!/usr/bin/env python3
"""Connecting controllers in QEMU: the start's pass offers each controller
tree once, from its root, and connects no less than offering every handle
did. A full pass run afterwards by a fixture application (ConnectProbe)
finds no new handle, block device or file system and starts only what a
second full pass starts again; a driver of the driver model from the
configuration (BlockWatchDriver) starts on every whole disk, the one the
firmware left unconnected included. Without drivers the menu comes first
and the pass right after it; with one, the pass comes first."""

import re

import harness
from harness import Disk, E2ETestCase

PASS = r"connect: (\w+): (\d+) of (\d+) handles offered, (\d+) started, \d+\.\d{3} ms"
PROBE = (r"FIXTURE: ConnectProbe: full pass (\d+) of (\d+) started, again (\d+); handles (\d+) -> (\d+), "
         r"block devices (\d+) -> (\d+), volumes (\d+) -> (\d+)\r\n")
MENU_FIRST = "sequence: menu first: configuration on the image's own volume, nothing before the menu needs other controllers"
ENTRY = '[[entry]]\nid = "probe"\ntitle = "Probe"\npath = "ConnectProbe.efi"\n'


def machine_disks(config):
    """The ESP with Tolvar, the probe and the configuration, and a second
    disk with a FAT partition and a raw one, which nothing on the way to
    Tolvar needs: the firmware leaves it unconnected."""
    esp = Disk()
    esp.add_file("EFI/BOOT/BOOTAA64.EFI", harness.tolvar_efi())
    esp.add_file("EFI/Tolvar/ConnectProbe.efi", harness.fixture_efi("ConnectProbe"))
    esp.add_file("EFI/Tolvar/BlockWatchDriver.efi", harness.fixture_efi("BlockWatchDriver"))
    esp.add_file("EFI/Tolvar/tolvar.toml", ("version = 1\n[boot]\ntimeout = 0\n" + config + ENTRY).encode())
    data = Disk(size_mib=0)
    data.add_partition(8, name="data", label="DATA")
    data.add_partition(4, name="raw", fat=False)
    return [esp, data]


class ConnectTest(E2ETestCase):

    def probe(self, config):
        with self.machine(machine_disks(config)) as vm:
            probe = vm.wait_for(PROBE)
            lines = vm.log_lines()
            self.serial = vm.serial_text()
            self.fixture_lines = vm.log_lines("FIXTURE: ")
        passes = [re.fullmatch(PASS, line) for line in lines if line.startswith("connect: ")]
        self.assertTrue(passes and all(passes), "\n".join(lines))
        start = passes[0]
        self.assertEqual(start.group(1), "start")
        # Nothing was left for the full pass: it made no handle, block
        # device or file system, and started only the drivers that start
        # on every pass, as many as on a second full pass.
        self.assertEqual(probe.group(1), probe.group(3), probe.group(0))
        self.assertEqual(probe.group(5), probe.group(4), probe.group(0))
        self.assertEqual(probe.group(7), probe.group(6), probe.group(0))
        # The ESP and the second disk's FAT partition.
        self.assertEqual((probe.group(8), probe.group(9)), ("2", "2"), probe.group(0))
        # Only the roots of the controller trees are offered.
        self.assertLess(int(start.group(2)), int(start.group(3)) // 2)
        return lines, passes

    def test_the_menu_comes_first_and_the_pass_connects_every_tree(self):
        lines, passes = self.probe("")
        self.assertIn(MENU_FIRST, lines)
        shown = next(index for index, line in enumerate(lines) if line.startswith("menu: shown "))
        self.assertTrue(lines[shown + 1].startswith("connect: start: "), lines[shown:shown + 2])
        self.assertEqual(len(passes), 1)
        self.assertLess(shown, lines.index("boot: entry 'probe' (Probe)"))

    def test_a_driver_from_the_configuration_starts_on_the_disk_the_firmware_left_unconnected(self):
        lines, passes = self.probe('[[driver]]\npath = "BlockWatchDriver.efi"\n')
        sequence = lines.index("sequence: connect first: drivers")
        self.assertTrue(lines[sequence + 1].startswith("connect: start: "), lines[sequence:sequence + 2])
        self.assertEqual([match.group(1) for match in passes], ["start", "drivers"])
        self.assertNotIn(MENU_FIRST, lines)
        watched = [line for line in self.fixture_lines if line.startswith("BlockWatch: started on ")]
        # Both whole disks, each once, during the drivers' pass.
        self.assertEqual(len(watched), 2, "\n".join(lines))
        self.assertEqual(len(set(watched)), 2)
        self.assertTrue(all(line.endswith(": Success") and "/Pci(" in line for line in watched), watched)
        drivers_pass = self.serial.index("TOLVAR: connect: drivers: ")
        self.assertTrue(all(self.serial.index("FIXTURE: " + line) < drivers_pass for line in watched))


if __name__ == "__main__":
    harness.main()
