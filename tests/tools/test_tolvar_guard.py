#!/usr/bin/env python3
"""tolvar-guard: the booted system's side of the boot guard, against plain
files standing in for the SDAM's nvmem device, a copied sysfs tree for
finding the device, and the whole loop with tolvarctl run: a start arms the
cell, the booted system confirms it, the next start finds nothing pending.

Needs the host build's tolvar-guard and tolvarctl (TOLVAR_HOST_BUILD names
the build folder, else build/host). Runs standalone:
python3 tests/tools/test_tolvar_guard.py
"""

import json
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
        # An ESP without a configuration, so that nothing of this machine's
        # own /boot/efi is read.
        self.esp = self.scratch / "esp"
        self.esp.mkdir()

    def guard(self, *args, stdin=""):
        result = subprocess.run([str(GUARD), *map(str, args)], input=stdin.encode(), capture_output=True, timeout=30)
        return result.returncode, result.stdout.decode(), result.stderr.decode()

    def on_file(self, command, *args, stdin=""):
        return self.guard("--nvmem", self.cell, "--offset", "0", "--esp", self.esp, command, *args, stdin=stdin)

    def configure(self, max_failures=2, fallback="stable"):
        """A configuration with an XNU entry and a stable one on the ESP."""
        boot = f"max_failures = {max_failures}\ndefault = \"next\"\n" + (f'fallback = "{fallback}"\n' if fallback else "")
        make_volume(self.esp, {"EFI/Tolvar/tolvar.toml": f"version = 1\n[boot]\n{boot}"
                               '[[entry]]\nid = "next"\ntype = "xnu"\npath = "next.efi"\n'
                               '[[entry]]\nid = "stable"\ntype = "xnu"\npath = "stable.efi"\n'})
        return f"{self.esp}/EFI/Tolvar/tolvar.toml"

    def value(self):
        return struct.unpack("<I", self.cell.read_bytes()[:4])[0]


class StatusTest(GuardTestCase):

    def test_status_decodes_the_cell(self):
        unknown = f"tries left: unknown (no EFI/Tolvar/tolvar.toml in {self.esp})"
        cases = [
            (0, ["cell: 0x00000000 (empty)", "state: empty", "failures: 0", "tripped: no", "pending: no",
                 "target: none", unknown]),
            (0xF8001A47, ["cell: 0xF8001A47 (valid)", "state: pending",
                          "failures: 1 at the next start (the cell holds 0; the unconfirmed boot counts)",
                          "tripped: no", "pending: yes (the last boot is not confirmed)", "target: next", unknown]),
            (0xF9011A47, ["cell: 0xF9011A47 (valid)", "state: pending",
                          "failures: 2 at the next start (the cell holds 1; the unconfirmed boot counts)",
                          "tripped: no", "pending: yes (the last boot is not confirmed)", "target: next", unknown]),
            (0xF5021547, ["cell: 0xF5021547 (valid)", "state: tripped", "failures: 2",
                          "tripped: yes (the fallback entry is the default)", "pending: no", "target: stable", unknown]),
            (0xF0001247, ["cell: 0xF0001247 (valid)", "state: confirmed", "failures: 0", "tripped: no", "pending: no",
                          "target: next", unknown]),
            # Confirmed after one unconfirmed start: the next start counts none.
            (0xF1011247, ["cell: 0xF1011247 (valid)", "state: confirmed",
                          "failures: 0 at the next start (the cell holds 1 from before)", "tripped: no",
                          "pending: no", "target: next", unknown]),
            (0xF4021447, ["cell: 0xF4021447 (valid)", "state: stable",
                          "failures: 0 at the next start (the cell holds 2 from before)", "tripped: no",
                          "pending: no", "target: stable", unknown]),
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

    def test_offsets_are_decimal_or_hex_never_octal(self):
        image = bytearray(0x40)
        image[8:12] = cell_bytes(0x12345678)
        image[10:14] = cell_bytes(0xF8001A47)
        image[16:20] = cell_bytes(0xF5021547)
        for offset, cell in (("010", "0xF8001A47"), ("10", "0xF8001A47"), ("0x10", "0xF5021547"),
                             ("0X10", "0xF5021547"), ("16", "0xF5021547")):
            with self.subTest(offset=offset):
                self.cell.write_bytes(bytes(image))
                status, out, err = self.guard("--nvmem", self.cell, "--offset", offset, "--esp", self.esp, "status")
                self.assertEqual(status, 0, err)
                self.assertIn(f"cell: {cell} (valid)", out)
        for offset in ("0o10", "0x", "1e2", "+8", " 8", "0x-8", "99999999999999999999999"):
            with self.subTest(offset=offset):
                status, _, err = self.guard("--nvmem", self.cell, "--offset", offset, "status")
                self.assertEqual(status, 2)
                self.assertIn(f"bad offset '{offset}' (decimal or 0x hex)", err)
        # reset --yes at "010" clears the four bytes at ten, no others.
        self.cell.write_bytes(bytes(image))
        self.assertEqual(self.guard("--nvmem", self.cell, "--offset", "010", "reset", "--yes")[0], 0)
        expected = bytearray(image)
        expected[10:14] = bytes(4)
        self.assertEqual(self.cell.read_bytes(), bytes(expected))

    def test_tries_left_come_from_the_esps_configuration(self):
        config = self.configure(max_failures=3)
        max3 = f"(max_failures = 3 in {config})"
        cases = [
            (0, f"tries left: 3 {max3}"),
            (0xF8001A47, f"tries left: 2 {max3}"),
            (0xF9011A47, f"tries left: 1 {max3}"),
            (0xFA021A47, f"tries left: 0 {max3}; the next start falls back"),
            (0xF2021247, f"tries left: 3 {max3}"),
            (0xF5021547, f"tries left: 0 {max3}; the fallback entry is the default until another entry is chosen"),
        ]
        for value, line in cases:
            with self.subTest(hex(value)):
                self.cell.write_bytes(cell_bytes(value))
                status, out, err = self.on_file("status")
                self.assertEqual(status, 0, err)
                self.assertEqual(out.splitlines()[-1], line)
        self.cell.write_bytes(cell_bytes(0xF8001A47))
        for max_failures, fallback, line in (
                (0, "stable", f"tries left: none: the boot guard is off (max_failures = 0 in {config})"),
                (2, "", f"tries left: none: the boot guard is off ([boot] fallback names no entry in {config})"),
                (2, "gone", f"tries left: none: the boot guard is off ([boot] fallback names no entry in {config})"),
                (99, "stable", f"tries left: 14 (max_failures = 15 in {config})")):
            with self.subTest(max_failures=max_failures, fallback=fallback):
                self.configure(max_failures, fallback)
                self.assertEqual(self.on_file("status")[1].splitlines()[-1], line)
        (self.esp / "EFI/Tolvar/tolvar.toml").write_text("version = 1\n[boot\n")
        self.assertRegex(self.on_file("status")[1].splitlines()[-1],
                         r"^tries left: unknown \(.*tolvar.toml does not parse \(the boot manager uses its built-in "
                         r"configuration\): .*line 2")

    def test_status_json(self):
        config = self.configure(max_failures=2)
        cases = [
            (0xF8001A47, dict(cell=0xF8001A47, **{"class": "valid"}, state="pending", failures=1, cell_failures=0,
                              confirmed=False, pending=True, tripped=False, target="next", max_failures=2,
                              tries_left=1)),
            (0xF1011247, dict(cell=0xF1011247, **{"class": "valid"}, state="confirmed", failures=0, cell_failures=1,
                              confirmed=True, pending=False, tripped=False, target="next", max_failures=2,
                              tries_left=2)),
            (0xF5021547, dict(cell=0xF5021547, **{"class": "valid"}, state="tripped", failures=2, cell_failures=2,
                              confirmed=True, pending=False, tripped=True, target="stable", max_failures=2,
                              tries_left=0)),
            (0, dict(cell=0, **{"class": "empty"}, state="empty", failures=0, cell_failures=0, confirmed=True,
                     pending=False, tripped=False, target="none", max_failures=2, tries_left=2)),
            (0x12345678, dict(cell=0x12345678, **{"class": "foreign"}, state="foreign", failures=None,
                              cell_failures=None, confirmed=None, pending=None, tripped=None, target=None,
                              max_failures=2, tries_left=None)),
        ]
        for value, fields in cases:
            with self.subTest(hex(value)):
                self.cell.write_bytes(cell_bytes(value))
                status, out, err = self.on_file("status", "--json")
                self.assertEqual(status, 0, err)
                self.assertEqual(json.loads(out), dict(device=str(self.cell), offset=0, config=config, **fields))
        (self.esp / "EFI/Tolvar/tolvar.toml").unlink()
        self.cell.write_bytes(cell_bytes(0xF8001A47))
        got = json.loads(self.on_file("status", "--json")[1])
        self.assertEqual((got["config"], got["max_failures"], got["tries_left"]), (None, None, None))
        for args in (("confirm", "--json"), ("status", "--yes"), ("reset", "--if-found")):
            with self.subTest(args=args):
                status, _, err = self.on_file(*args)
                self.assertEqual(status, 2)
                self.assertIn("goes with", err)

    def test_help_reads_like_a_manual_page(self):
        status, out, _ = self.guard("--help")
        self.assertEqual(status, 0)
        for section in ("NAME", "SYNOPSIS", "DESCRIPTION", "COMMANDS", "OPTIONS", "FILES", "EXIT STATUS", "EXAMPLES",
                        "SEE ALSO"):
            self.assertIn(f"\n{section}\n", out)
        for word in ("--nvmem PATH", "--offset N", "--esp DIR", "0x78", "status", "confirm", "bad", "reset", "--json"):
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
        # Without the question too, it says so before it clears.
        self.cell.write_bytes(cell_bytes(0x12345678))
        status, out, err = self.on_file("reset", "--yes")
        self.assertEqual((status, out), (0, "cleared: 0x12345678 -> 0x00000000\n"))
        self.assertEqual(err, "The cell holds 0x12345678, which is not Tolvar's: another user of these bytes may need it.\n")
        self.assertEqual(self.value(), 0)

    def test_confirm_then_status_shows_what_the_next_start_counts(self):
        self.configure(max_failures=2)
        self.cell.write_bytes(cell_bytes(0xF9011A47))
        self.assertEqual(self.on_file("confirm")[0], 0)
        lines = self.on_file("status")[1].splitlines()
        self.assertIn("state: confirmed", lines)
        self.assertIn("failures: 0 at the next start (the cell holds 1 from before)", lines)
        self.assertEqual(lines[-1].split(" (")[0], "tries left: 2")

    def test_bad_marks_this_start_as_failed(self):
        self.configure(max_failures=2)
        cases = [
            # Confirmed, then found bad: pending again with the count it was started with.
            (0xF0001247, 0, 0xF8001A47, "marked bad: 0xF0001247 -> 0xF8001A47; "
                                        "the next start counts failure 1 of 2 and tries again"),
            (0xF1011247, 0, 0xF9011A47, "marked bad: 0xF1011247 -> 0xF9011A47; "
                                        "the next start counts failure 2 of 2 and falls back"),
            (0, 0, 0xF8001A47, "marked bad: 0x00000000 -> 0xF8001A47; "
                               "the next start counts failure 1 of 2 and tries again"),
            (0xF8001A47, 0, 0xF8001A47, "already pending (cell 0xF8001A47): "
                                        "the next start counts failure 1 of 2 and tries again"),
            (0xF5021547, 0, 0xF5021547, "the fallback is already in force (cell 0xF5021547); nothing to mark"),
        ]
        for before, status, after, line in cases:
            with self.subTest(hex(before)):
                self.cell.write_bytes(cell_bytes(before))
                got, out, err = self.on_file("bad")
                self.assertEqual((got, out), (status, line + "\n"), err)
                self.assertEqual(self.value(), after)
        for before, message in ((0x12345678, "0x12345678, which is not Tolvar's"),
                                (0xF6001447, "records a start of the stable entry")):
            with self.subTest(hex(before)):
                self.cell.write_bytes(cell_bytes(before))
                got, out, err = self.on_file("bad")
                self.assertEqual((got, out), (1, ""))
                self.assertIn(message, err)
                self.assertEqual(self.value(), before)
        # Without a configuration the count alone.
        (self.esp / "EFI/Tolvar/tolvar.toml").unlink()
        self.cell.write_bytes(cell_bytes(0xF1011247))
        self.assertEqual(self.on_file("bad")[1], "marked bad: 0xF1011247 -> 0xF9011A47; the next start counts failure 2\n")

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

    def test_status_json_bad_and_tries_left_on_a_sysfs_tree(self):
        sysfs = self.scratch / "sys"
        nvmem = self.sdam(sysfs, "spmi_sdam3", "nvram@7100", cell=0xF0001247)
        config = self.configure(max_failures=3)
        status, out, err = self.guard("--sysfs", sysfs, "--esp", self.esp, "status", "--json")
        self.assertEqual(status, 0, err)
        got = json.loads(out)
        self.assertEqual((got["device"], got["offset"], got["state"], got["failures"], got["config"], got["tries_left"]),
                         (str(nvmem), 0x78, "confirmed", 0, config, 3))
        self.assertEqual(self.guard("--sysfs", sysfs, "--esp", self.esp, "bad")[1],
                         "marked bad: 0xF0001247 -> 0xF8001A47; the next start counts failure 1 of 3 and tries again\n")
        self.assertEqual(nvmem.read_bytes()[0x78:0x7C], cell_bytes(0xF8001A47))
        lines = self.guard("--sysfs", sysfs, "--esp", self.esp, "status")[1].splitlines()
        self.assertEqual(lines[-1], f"tries left: 2 (max_failures = 3 in {config})")

    def test_confirm_if_found_on_a_machine_without_the_sdam(self):
        sysfs = self.scratch / "sys"
        self.sdam(sysfs, "spmi_sdam0", "nvram@7000", reg=0x7000)
        status, out, err = self.guard("--sysfs", sysfs, "confirm", "--if-found")
        self.assertEqual((status, out), (0, ""))
        self.assertIn("no SDAM at 0x7100 of PMIC slave 0", err)
        self.assertEqual(self.guard("--sysfs", self.scratch / "nothing", "confirm", "--if-found")[0], 0)
        # Found, it confirms as without the option.
        nvmem = self.sdam(sysfs, "spmi_sdam1", "nvram@7100")
        self.assertEqual(self.guard("--sysfs", sysfs, "confirm", "--if-found")[:2],
                         (0, "confirmed: 0xF8001A47 -> 0xF0001247\n"))
        self.assertEqual(nvmem.read_bytes()[0x78:0x7C], cell_bytes(0xF0001247))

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

    def test_a_start_marked_bad_counts_at_the_next_start(self):
        esp = make_volume(self.scratch / "esp", {"EFI/Tolvar/tolvar.toml": guard_config(),
                                                 "EFI/Tolvar/linux/vmlinuz": pe_image(10)})
        self.assertEqual(self.start(esp)[-1], "boot-guard: armed next (pending=1 fails=0 cell=0xF8001A47)")
        self.assertEqual(self.on_file("confirm")[0], 0)
        self.assertEqual(self.on_file("bad")[1], "marked bad: 0xF0001247 -> 0xF8001A47; "
                                                 "the next start counts failure 1 of 2 and tries again\n")
        self.assertEqual(self.start(esp), [ARBITER, READY, "boot-guard: unconfirmed attempt (1/2), retrying",
                                           "boot-guard: armed next (pending=1 fails=1 cell=0xF9011A47)"])
        self.assertEqual(self.on_file("bad")[1], "already pending (cell 0xF9011A47): "
                                                 "the next start counts failure 2 of 2 and falls back\n")
        self.assertEqual(self.start(esp)[-1], "boot-guard: TRIPPED (2/2) -> falling back to entry 1")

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
