#!/usr/bin/env python3
"""tolvar-guard: the booted system's side of the boot guard, against plain
files standing in for the SDAM's nvmem device, a copied sysfs tree for
finding the device, and the whole loop with tolvarctl run: a start arms the
cell, the booted system confirms it, the next start finds nothing pending.

Needs the host build's tolvar-guard and tolvarctl (TOLVAR_HOST_BUILD names
the build folder, else build/host). Runs standalone:
python3 tests/tools/test_tolvar_guard.py
"""

import os
import struct
import subprocess
import tempfile
import unittest
from pathlib import Path

from test_tolvarctl_check import make_volume
from test_tolvarctl_run import ARBITER, READY, TOLVARCTL, cell_bytes, guard_config, pe_image

REPO = Path(__file__).resolve().parents[2]
BUILD = Path(os.environ.get("TOLVAR_HOST_BUILD", REPO / "build" / "host"))
GUARD = BUILD / "tolvar-guard"


class GuardTestCase(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        for tool in (GUARD, TOLVARCTL):
            if not tool.is_file():
                raise AssertionError(f"{tool} is missing: build the host targets first")

    def setUp(self):
        scratch = tempfile.TemporaryDirectory(prefix="tolvar-guard-")
        self.addCleanup(scratch.cleanup)
        self.scratch = Path(scratch.name)
        self.cell = self.scratch / "cell.bin"

    def guard(self, *args, stdin=""):
        result = subprocess.run([str(GUARD), *map(str, args)], input=stdin.encode(), capture_output=True, timeout=30)
        return result.returncode, result.stdout.decode(), result.stderr.decode()

    def on_file(self, command, *args, stdin=""):
        return self.guard("--nvmem", self.cell, "--offset", "0", command, *args, stdin=stdin)

    def value(self):
        return struct.unpack("<I", self.cell.read_bytes()[:4])[0]


class StatusTest(GuardTestCase):

    def test_status_decodes_the_cell(self):
        cases = [
            (0, ["cell: 0x00000000 (empty)", "failures: 0", "tripped: no", "pending: no", "target: none"]),
            (0xF8001A47, ["cell: 0xF8001A47 (valid)", "failures: 0", "tripped: no",
                          "pending: yes (the last boot is not confirmed)", "target: next"]),
            (0xF9011A47, ["cell: 0xF9011A47 (valid)", "failures: 1", "tripped: no",
                          "pending: yes (the last boot is not confirmed)", "target: next"]),
            (0xF5021547, ["cell: 0xF5021547 (valid)", "failures: 2", "tripped: yes (the fallback entry is the default)",
                          "pending: no", "target: stable"]),
            (0xF0001247, ["cell: 0xF0001247 (valid)", "failures: 0", "tripped: no", "pending: no", "target: next"]),
            (0x12345678, ["cell: 0x12345678 (foreign)",
                          "not Tolvar's layout: the boot guard stays off while the cell holds this"]),
        ]
        for value, lines in cases:
            with self.subTest(hex(value)):
                self.cell.write_bytes(cell_bytes(value))
                status, out, _ = self.on_file("status")
                self.assertEqual(status, 0)
                self.assertEqual(out.splitlines(), [f"device: {self.cell}, offset 0x0"] + lines)

    def test_the_default_offset_is_0x78_and_only_those_bytes_change(self):
        image = bytearray(range(256)) * 2
        image[0x78:0x7C] = cell_bytes(0xF8001A47)
        self.cell.write_bytes(bytes(image))
        status, out, _ = self.guard("--nvmem", self.cell, "status")
        self.assertEqual(status, 0)
        self.assertIn("cell: 0xF8001A47 (valid)", out)
        self.assertEqual(self.guard("--nvmem", self.cell, "confirm")[0], 0)
        expected = bytearray(image)
        expected[0x78:0x7C] = cell_bytes(0xF0001247)
        self.assertEqual(self.cell.read_bytes(), bytes(expected))

    def test_errors_reading_the_device(self):
        self.cell.write_bytes(b"\x47\x1a")
        for args, message in (((self.scratch / "none",), "cannot open"),
                              ((self.cell,), "has no 4 bytes at offset 0")):
            with self.subTest(message):
                status, _, err = self.guard("--nvmem", *args, "--offset", "0", "status")
                self.assertEqual(status, 1)
                self.assertIn(message, err)
        for args in (("status", "confirm"), ("--offset", "x", "status"), ("--offset", "-1", "status"), ("frob",), ()):
            with self.subTest(args):
                self.assertEqual(self.guard(*args)[0], 2)

    def test_help_reads_like_a_manual_page(self):
        status, out, _ = self.guard("--help")
        self.assertEqual(status, 0)
        for section in ("NAME", "SYNOPSIS", "DESCRIPTION", "COMMANDS", "OPTIONS", "EXIT STATUS", "EXAMPLES"):
            self.assertIn(f"\n{section}\n", out)
        for word in ("--nvmem PATH", "--offset N", "0x78", "status", "confirm", "reset"):
            self.assertIn(word, out)


class WriteTest(GuardTestCase):

    def test_confirm_clears_the_pending_state_and_keeps_count_and_trip(self):
        cases = [
            (0xF8001A47, 0xF0001247, "confirmed: 0xF8001A47 -> 0xF0001247"),
            (0xFA021A47, 0xF2021247, "confirmed: 0xFA021A47 -> 0xF2021247"),
            (0xF8001B47 ^ 0x01000000, 0xF1001347,
             "confirmed: 0xF9001B47 -> 0xF1001347 (the fallback stays in force)"),
        ]
        for before, after, line in cases:
            with self.subTest(hex(before)):
                self.cell.write_bytes(cell_bytes(before))
                status, out, err = self.on_file("confirm")
                self.assertEqual((status, out.strip()), (0, line), err)
                self.assertEqual(self.value(), after)

    def test_confirm_leaves_a_cell_without_pending_attempt_alone(self):
        for value in (0, 0xF0001247, 0xF6001447, 0xF5021547):
            with self.subTest(hex(value)):
                self.cell.write_bytes(cell_bytes(value))
                before = self.cell.stat().st_mtime_ns
                status, out, _ = self.on_file("confirm")
                self.assertEqual((status, out.strip()), (0, f"nothing pending (cell 0x{value:08X})"))
                self.assertEqual(self.cell.stat().st_mtime_ns, before)

    def test_confirm_refuses_a_foreign_cell(self):
        self.cell.write_bytes(cell_bytes(0x12345678))
        status, _, err = self.on_file("confirm")
        self.assertEqual(status, 1)
        self.assertIn("0x12345678, which is not Tolvar's", err)
        self.assertEqual(self.value(), 0x12345678)

    def test_reset_asks_first(self):
        for answer, status, value in (("n\n", 1, 0xF5021547), ("\n", 1, 0xF5021547), ("", 1, 0xF5021547),
                                      ("y\n", 0, 0), ("yes\n", 0, 0)):
            with self.subTest(answer=answer):
                self.cell.write_bytes(cell_bytes(0xF5021547))
                got, _, err = self.on_file("reset", stdin=answer)
                self.assertEqual(got, status)
                self.assertIn("Clear the boot-guard cell (0xF5021547) to 0? [y/N]", err)
                self.assertEqual(self.value(), value)
        self.cell.write_bytes(cell_bytes(0xF5021547))
        self.assertEqual(self.on_file("reset", "--yes")[:2], (0, "cleared: 0xF5021547 -> 0x00000000\n"))
        self.assertEqual(self.value(), 0)

    def test_reset_warns_before_clearing_a_foreign_cell(self):
        self.cell.write_bytes(cell_bytes(0x12345678))
        status, _, err = self.on_file("reset", stdin="y\n")
        self.assertEqual(status, 0)
        self.assertIn("which is not Tolvar's", err)
        self.assertEqual(self.value(), 0)

    def test_a_cell_that_cannot_be_written_is_an_error(self):
        self.cell.write_bytes(cell_bytes(0xF8001A47))
        self.cell.chmod(0o444)
        if os.access(self.cell, os.W_OK):
            self.skipTest("running as a user who writes read-only files")
        status, _, err = self.on_file("confirm")
        self.assertEqual(status, 1)
        self.assertIn("cannot open", err)


class FindDeviceTest(GuardTestCase):

    def sdam(self, sysfs, device, node, compatible=b"qcom,spmi-sdam\0", reg=0x7100, slave=0, cell=0xF8001A47):
        """An nvmem device of sysfs whose of_node is node, under a PMIC node."""
        pmic = sysfs / "firmware/devicetree/base/soc/spmi" / f"pmic@{slave}"
        node_dir = pmic / node
        node_dir.mkdir(parents=True, exist_ok=True)
        (pmic / "reg").write_bytes(struct.pack(">II", slave, 0))
        (node_dir / "compatible").write_bytes(compatible)
        (node_dir / "reg").write_bytes(struct.pack(">II", reg, 0x100))
        dev = sysfs / "bus/nvmem/devices" / device
        dev.mkdir(parents=True)
        (dev / "of_node").symlink_to(os.path.relpath(node_dir, dev))
        memory = bytearray(0x100)
        memory[0x78:0x7C] = cell_bytes(cell)
        (dev / "nvmem").write_bytes(bytes(memory))
        return dev / "nvmem"

    def test_the_sdam_at_0x7100_of_slave_0_is_found_by_its_node(self):
        sysfs = self.scratch / "sys"
        self.sdam(sysfs, "spmi_sdam0", "nvram@7000", reg=0x7000, cell=1)
        self.sdam(sysfs, "spmi_sdam1", "nvram@7100", slave=1, cell=2)
        self.sdam(sysfs, "spmi_sdam2", "other@7100", compatible=b"qcom,spmi-other\0", cell=3)
        wanted = self.sdam(sysfs, "spmi_sdam3", "nvram@7100", compatible=b"qcom,pm8550-sdam\0qcom,spmi-sdam\0")
        (sysfs / "bus/nvmem/devices/nvmem0").mkdir()  # a device without a node
        status, out, err = self.guard("--sysfs", sysfs, "status")
        self.assertEqual(status, 0, err)
        self.assertEqual(out.splitlines()[:2], [f"device: {wanted}, offset 0x78", "cell: 0xF8001A47 (valid)"])

    def test_no_such_device_says_what_to_do(self):
        sysfs = self.scratch / "sys"
        self.sdam(sysfs, "spmi_sdam0", "nvram@7000", reg=0x7000)
        status, _, err = self.guard("--sysfs", sysfs, "status")
        self.assertEqual(status, 1)
        self.assertIn("no SDAM at 0x7100 of PMIC slave 0", err)
        self.assertIn("--nvmem", err)


class LoopTest(GuardTestCase):

    def start(self, esp):
        result = subprocess.run([str(TOLVARCTL), "run", str(esp), "--pmic", str(self.cell)], capture_output=True, timeout=120)
        return [line for line in result.stdout.decode().splitlines() if line.startswith("boot-guard: ")]

    def test_a_confirmed_boot_is_not_counted_at_the_next_start(self):
        esp = make_volume(self.scratch / "esp", {"EFI/Tolvar/tolvar.toml": guard_config(),
                                                 "EFI/Tolvar/linux/vmlinuz": pe_image(10)})
        armed = [ARBITER, READY, "boot-guard: armed next (pending=1 fails=0 cell=0xF8001A47)"]
        self.assertEqual(self.start(esp), armed)
        self.assertEqual(self.on_file("confirm")[0], 0)
        self.assertEqual(self.start(esp), armed)
        # Without the confirmation the attempt counts.
        self.assertEqual(self.start(esp), [ARBITER, READY, "boot-guard: unconfirmed attempt (1/2), retrying",
                                           "boot-guard: armed next (pending=1 fails=1 cell=0xF9011A47)"])
        self.assertEqual(self.on_file("confirm")[1], "confirmed: 0xF9011A47 -> 0xF1011247\n")
        self.assertEqual(self.start(esp), armed)

    def test_confirming_after_the_trip_keeps_the_fallback_until_a_reset(self):
        esp = make_volume(self.scratch / "esp", {"EFI/Tolvar/tolvar.toml": guard_config(),
                                                 "EFI/Tolvar/linux/vmlinuz": pe_image(10)})
        self.cell.write_bytes(cell_bytes(0xF9011A47))
        self.assertEqual(self.start(esp)[-1], "boot-guard: TRIPPED (2/2) -> falling back to entry 1")
        self.assertEqual(self.on_file("confirm")[1], "nothing pending (cell 0xF5021547)\n")
        self.assertEqual(self.start(esp)[-1], "boot-guard: fallback already tripped (fails=2) -> default=1")
        self.assertEqual(self.on_file("reset", "--yes")[0], 0)
        self.assertEqual(self.start(esp)[-1], "boot-guard: armed next (pending=1 fails=0 cell=0xF8001A47)")


if __name__ == "__main__":
    unittest.main()
