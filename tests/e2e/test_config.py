#!/usr/bin/env python3
"""Finding the configuration in QEMU: a tolvar.toml on the ESP, a file that
does not parse or is over its cap (neither gives way to another disk's
file), and the built-in configuration with the removable loaders of the
other disks.

Every configuration's default entry is "Return to firmware", so whatever
runs the default entry leaves Tolvar at once."""

import re

import harness
from harness import Disk, E2ETestCase

SUMMARY = r"config: (\d+) entries, (\d+) drivers, (\d+) dt patches, (\d+) acpi tables, (\d+) slices, " \
          r"(\d+) kits loaded, (\d+) skipped"
ENTRY = r"config: entry \d+ [^\r\n]*"

CONFIG = """\
version = 1
[boot]
timeout = 3
default = "leave"
fallback = "linux"

[[entry]]
id = "linux"
title = "Linux"
type = "linux"
path = "linux/Image"
args = "console=ttyAMA0"

[[entry]]
id = "old"
title = "Old kernel"
enabled = false
path = "old.efi"

[[entry]]
id = "windows"
path = "/EFI/Microsoft/Boot/bootmgfw.efi"
confirm = "Start Windows?"

[[entry]]
id = "leave"
title = "Leave"
type = "action"
action = "exit"
"""

BROKEN = """\
version = 1
[boot]
timeout = 1.5
"""

BUILT_IN_HEAD = "config: entry 0 'Return to firmware' action exit (default)"
BUILT_IN_TAIL = ["'Restart' action reset", "'Power off' action shutdown", "'Tools' action tools"]
LOADER = "'EFI loader on volume {}' efi \\EFI\\BOOT\\BOOTAA64.EFI"


def esp_with_tolvar(config=None):
    disk = Disk()
    disk.add_file("EFI/BOOT/BOOTAA64.EFI", harness.tolvar_efi())
    if config is not None:
        disk.add_file("EFI/Tolvar/tolvar.toml", config.encode())
    return disk


def disk_with_loader():
    # Not a valid image: should the firmware try it after Tolvar has
    # returned, it refuses it and goes on.
    disk = Disk(label="OTHER")
    disk.add_file("EFI/BOOT/BOOTAA64.EFI", b"MZ not an image")
    return disk


class ConfigTest(E2ETestCase):

    def summary_and_entries(self, vm):
        """Waits for the summary line; returns its counts and the entry lines after it."""
        summary = vm.wait_for(r"TOLVAR: " + SUMMARY + r"\r\n")
        counts = tuple(int(count) for count in summary.groups())
        # The entry lines follow the summary; wait for the last one so that
        # a slow machine is not read in the middle of them.
        if counts[0]:
            vm.wait_for(r"TOLVAR: config: entry %d [^\r\n]*\r\n" % (counts[0] - 1))
        lines = vm.log_lines()
        start = lines.index(summary.group(0)[len("TOLVAR: "):-2])
        entries = []
        for line in lines[start + 1:start + 1 + counts[0]]:
            self.assertRegex(line, ENTRY)
            entries.append(line.split(" ", 3)[3])
        return counts, entries

    def config_lines_before_summary(self, vm):
        lines = vm.log_lines()
        end = next(index for index, line in enumerate(lines) if " entries, " in line)
        return [line for line in lines[:end] if line.startswith("config: ")]

    def test_a_tolvar_toml_on_the_esp_is_loaded(self):
        with self.machine([esp_with_tolvar(CONFIG), disk_with_loader()]) as vm:
            vm.wait_for(r"TOLVAR: config: loaded \\EFI\\Tolvar\\tolvar\.toml\r\n")
            counts, entries = self.summary_and_entries(vm)
            self.assertEqual(counts, (3, 0, 0, 0, 0, 0, 0))
            self.assertEqual(entries, [
                "'Linux' linux \\EFI\\Tolvar\\linux\\Image (fallback)",
                "'windows' efi \\EFI\\Microsoft\\Boot\\bootmgfw.efi (confirm)",
                "'Leave' action exit (default)",
            ])
            self.assertEqual(self.config_lines_before_summary(vm), ["config: loaded \\EFI\\Tolvar\\tolvar.toml"],
                             "a clean file, and no built-in configuration or loaders beside it")
            # No RAM disk and the configuration on the image's own volume:
            # the menu first, then one connect pass that offers the drivers
            # the roots of the controller trees but not the images.
            vm.wait_for(r"TOLVAR: connect: start: ")
            lines = vm.log_lines()
            self.assertIn("sequence: menu first: configuration on the image's own volume, nothing before the menu needs "
                          "other controllers", lines)
            shown = next(index for index, line in enumerate(lines) if line.startswith("menu: shown "))
            self.assertTrue(lines[shown + 1].startswith("connect: start: "), lines[shown:shown + 2])
            passes = [line for line in lines if line.startswith("connect: ")]
            self.assertEqual(len(passes), 1, passes)
            counts = re.fullmatch(r"connect: start: (\d+) of (\d+) handles offered, \d+ started, \d+\.\d{3} ms", passes[0])
            self.assertIsNotNone(counts, passes[0])
            self.assertLess(0, int(counts.group(1)))
            self.assertLess(int(counts.group(1)), int(counts.group(2)))

    def test_a_syntax_error_is_logged_and_the_built_in_configuration_used(self):
        with self.machine([esp_with_tolvar(BROKEN)]) as vm:
            vm.wait_for(r"TOLVAR: config: tolvar\.toml line 3: invalid number \(floats are not supported\)\r\n")
            counts, entries = self.summary_and_entries(vm)
            self.assertEqual(counts, (4, 0, 0, 0, 0, 0, 0))
            self.assertEqual(["config: entry 0 " + entries[0]] + entries[1:], [BUILT_IN_HEAD] + BUILT_IN_TAIL)
            # Started as the removable loader of the only disk: nothing to add;
            # the file is named as found and not used, not as nothing found.
            self.assertEqual(self.config_lines_before_summary(vm), [
                "config: tolvar.toml line 3: invalid number (floats are not supported)",
                "config: \\EFI\\Tolvar\\tolvar.toml found but not used, using built-in configuration",
            ])

    def test_a_file_over_the_cap_ends_the_search_though_another_disk_has_one(self):
        # One byte over 1 MiB: a comment line padded out, still valid TOML.
        oversized = "version = 1\n#" + "x" * (0x100001 - len("version = 1\n#\n")) + "\n"
        assert len(oversized) == 0x100001
        other = disk_with_loader()
        other.add_file("EFI/Tolvar/tolvar.toml", CONFIG.encode())
        with self.machine([esp_with_tolvar(oversized), other]) as vm:
            vm.wait_for(r"TOLVAR: config: \\EFI\\Tolvar\\tolvar\.toml found but not used, using built-in configuration\r\n")
            counts, entries = self.summary_and_entries(vm)
            self.assertEqual(["config: entry 0 " + entries[0]] + entries[1:],
                             [BUILT_IN_HEAD, LOADER.format(1)] + BUILT_IN_TAIL)
            cap = "file \\EFI\\Tolvar\\tolvar.toml is 1048577 bytes, more than the 1048576 allowed"
            self.assertEqual(vm.log_lines().count(cap), 1)
            self.assertNotIn("config: loaded \\EFI\\Tolvar\\tolvar.toml", vm.log_lines())
            self.assertIn("tolvar.toml found but not used", vm.serial_text())

    def test_the_built_in_configuration_offers_the_other_disks_loader(self):
        with self.machine([esp_with_tolvar(), disk_with_loader()]) as vm:
            vm.wait_for(r"TOLVAR: config: none found, using built-in configuration\r\n")
            counts, entries = self.summary_and_entries(vm)
            self.assertEqual(counts, (5, 0, 0, 0, 0, 0, 0))
            # Tolvar's own copy on the first disk is left out.
            self.assertEqual(["config: entry 0 " + entries[0]] + entries[1:],
                             [BUILT_IN_HEAD, LOADER.format(1)] + BUILT_IN_TAIL)
            self.assertEqual(self.config_lines_before_summary(vm),
                             ["config: none found, using built-in configuration"])

    def test_started_from_another_file_the_own_disks_loader_is_offered_too(self):
        disk = Disk()
        disk.add_file("EFI/BOOT/BOOTAA64.EFI", harness.fixture_efi("LoadTolvar"))
        disk.add_file("EFI/Tolvar/tolvar.efi", harness.tolvar_efi())
        disk.add_file("EFI/Tolvar/load-options.bin", b"")
        with self.machine([disk, disk_with_loader()]) as vm:
            vm.wait_for(r"TOLVAR: config: none found, using built-in configuration\r\n")
            counts, entries = self.summary_and_entries(vm)
            self.assertEqual(counts, (6, 0, 0, 0, 0, 0, 0))
            self.assertEqual(["config: entry 0 " + entries[0]] + entries[1:],
                             [BUILT_IN_HEAD, LOADER.format(1), LOADER.format(2)] + BUILT_IN_TAIL)


if __name__ == "__main__":
    harness.main()
