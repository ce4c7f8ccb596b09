#!/usr/bin/env python3
"""What Linux on a tablet gets beyond one fixed DTB and one initrd, on
QEMU's virt machine with ACPI off so that the firmware installs its device
tree (root compatible "linux,dummy-virt"):

- dtb = "auto:DIR" boots the DTB file of DIR made for this machine, told
  by its root compatible list, not the first file by name; a directory
  with no file for it stops the entry like a missing DTB file;
- the firmware's device-tree fix-ups (EFI_DT_FIXUP_PROTOCOL, installed by
  the DtFixupDriver fixture, which first asks for more room) reach the
  chosen file: its markers are in /proc/device-tree;
- initrd = [...] hands the kernel both archives as one: the files of each
  are visible to /init;
- auto: looks one level into vendor folders, as Debian installs trees
  (dtbs/qcom/*.dtb), and never takes another board's tree that only shares
  a later compatible string with the machine;
- a fix-up result without a root node is refused, and the kernel gets the
  tree as the patches left it;
- a patch path without its leading slash is a path from the root.
"""

import json
import re
import subprocess
from pathlib import Path

import harness
import linux
from harness import Disk, E2ETestCase
from test_devicetree import MACHINE_OPTIONS, dump_qemu_tree

LINUX_ARGS = f"{linux.CONSOLE_ARGS} panic=-1"
QEMU_MACHINE = "linux,dummy-virt"

PROBE_SCRIPT = r"""
for probe in compatible tolvar,dtb-file tolvar,fixup-marker; do
  echo "INIT: dt $probe $(tr '\000' ' ' < /proc/device-tree/$probe 2>/dev/null || echo absent)"
done
echo "INIT: dt tolvar,fixup-flags $(od -An -tx1 -v /proc/device-tree/tolvar,fixup-flags 2>/dev/null | tr -d ' \n')"
echo "INIT: first $(cat /first/one.txt 2>/dev/null || echo absent)"
echo "INIT: second $(cat /second/two.txt 2>/dev/null || echo absent)"
"""


def variant(scratch, tree, name, compatible=None):
    """A copy of tree named by a "tolvar,dtb-file" root property, with
    another root compatible list when one is given."""
    path = Path(scratch) / name
    path.write_bytes(tree)
    subprocess.run(["fdtput", "-t", "s", str(path), "/", "tolvar,dtb-file", name], check=True)
    if compatible is not None:
        subprocess.run(["fdtput", "-t", "s", str(path), "/", "compatible"] + compatible, check=True)
    return path.read_bytes()


class LinuxTest(E2ETestCase):
    def esp(self, entry_keys, dtbs, files=(), entry_tables=""):
        entry = '[[entry]]\nid = "linux"\ntype = "linux"\npath = "linux/vmlinuz"\n'
        entry += "".join(f"{key} = {value}\n" for key, value in entry_keys.items()) + entry_tables
        config = ('version = 1\n[boot]\ntimeout = 0\n[[driver]]\npath = "drivers/DtFixupDriver.efi"\n' + entry)
        disk = Disk()
        disk.add_file("EFI/BOOT/BOOTAA64.EFI", harness.tolvar_efi())
        disk.add_file("EFI/Tolvar/tolvar.toml", config.encode())
        disk.add_file("EFI/Tolvar/drivers/DtFixupDriver.efi", harness.fixture_efi("DtFixupDriver"))
        disk.add_file("EFI/Tolvar/linux/vmlinuz", linux.kernel_path())
        for name, data in dtbs.items():
            disk.add_file(f"EFI/Tolvar/dtbs/{name}", data)
        for path, data in files:
            disk.add_file(path, data)
        return disk

    def test_the_machines_dtb_with_the_firmware_fixups_and_two_initrds(self):
        tree = dump_qemu_tree(self.scratch)
        # Name order puts the other board's file first; only virt.dtb fits.
        dtbs = {
            "another-board.dtb": variant(self.scratch, tree, "another-board.dtb", ["acme,tab-7", "acme,sm8250"]),
            "virt.dtb": variant(self.scratch, tree, "virt.dtb"),
            "README.txt": b"not a tree\n",
        }
        first = linux.build_initrd(PROBE_SCRIPT, {"/first/one.txt": "from the first archive"})
        second = linux.build_archive({"/second/two.txt": "from the second archive"})
        disk = self.esp({"args": json.dumps(LINUX_ARGS), "dtb": '"auto:dtbs"',
                         "initrd": '["linux/initrd.gz", "linux/second.cpio"]'}, dtbs,
                        [("EFI/Tolvar/linux/initrd.gz", first), ("EFI/Tolvar/linux/second.cpio", second)])
        with self.machine([disk], machine_options=MACHINE_OPTIONS) as vm:
            self.assertEqual(linux.wait_for_init(vm), LINUX_ARGS)
            vm.wait_for(r"INIT: done", linux.LINUX_TIMEOUT)
            serial = vm.serial_text()
            log = vm.log_lines()
        probes = dict(re.findall(r"INIT: (dt \S+|first|second) ([^\r\n]*)\r?\n", serial))

        # The file made for this machine, chosen by its compatible.
        self.assertIn(rf"dt: auto chose \EFI\Tolvar\dtbs\virt.dtb for the firmware's compatible '{QEMU_MACHINE}'", log)
        self.assertEqual(probes["dt compatible"].split()[0], QEMU_MACHINE)
        self.assertEqual(probes["dt tolvar,dtb-file"].strip(), "virt.dtb")
        # The firmware's fix-ups, after a larger copy was asked for.
        self.assertRegex(serial, r"FIXTURE: DtFixupDriver: \d+ bytes are too few, asks for \d+")
        self.assertRegex(serial, r"FIXTURE: DtFixupDriver: fixed up a tree of \d+ bytes, flags 3")
        self.assertIn("dt: firmware fix-ups applied", log)
        self.assertEqual(probes["dt tolvar,fixup-marker"].strip(), "DtFixupDriver")
        self.assertEqual(probes["dt tolvar,fixup-flags"], "00000003")
        self.assertRegex(serial, linux.STUB_INITRD_LINE)
        # Both archives, one after the other on a 4-byte boundary.
        padded = len(first) + (-len(first) % 4) + len(second) + (-len(second) % 4)
        self.assertIn(rf"boot: initrd part \EFI\Tolvar\linux\initrd.gz, {len(first)} bytes", log)
        self.assertIn(rf"boot: initrd part \EFI\Tolvar\linux\second.cpio, {len(second)} bytes", log)
        self.assertIn(f"boot: initrd of 2 parts, {padded} bytes on LoadFile2 initrd media", log)
        self.assertEqual(probes["first"], "from the first archive")
        self.assertEqual(probes["second"], "from the second archive")

    def test_a_directory_without_a_dtb_for_the_machine_stops_the_entry(self):
        tree = dump_qemu_tree(self.scratch)
        dtbs = {"another-board.dtb": variant(self.scratch, tree, "another-board.dtb", ["acme,tab-7", "acme,sm8250"])}
        disk = self.esp({"dtb": '"auto:dtbs"'}, dtbs)
        with self.machine([disk], machine_options=MACHINE_OPTIONS) as vm:
            vm.wait_for(r"TOLVAR: menu: entry 0 returned Not Found\r\n")
            vm.wait_for(r"'linux' returned: Not Found")
            log = vm.log_lines()
        self.assertIn(rf"dt: no DTB in \EFI\Tolvar\dtbs matches the firmware's compatible '{QEMU_MACHINE}'", log)
        self.assertNotIn("boot: starting", "\n".join(log))
        self.assertFalse([line for line in log if line.startswith("dt: firmware fix-ups")], log)

    SAMPLE_TREES = harness.REPO_ROOT / "build" / "cache" / "dtb"

    def boot_probed(self, entry_keys, dtbs, patches=""):
        """Boots the Linux entry; returns its probes of /proc/device-tree
        and the machine's log."""
        initrd = linux.build_initrd(NODE_PROBES)
        disk = self.esp({"args": json.dumps(LINUX_ARGS), "initrd": '"linux/initrd.gz"', **entry_keys}, dtbs,
                        [("EFI/Tolvar/linux/initrd.gz", initrd)], patches)
        with self.machine([disk], machine_options=MACHINE_OPTIONS) as vm:
            linux.wait_for_init(vm)
            vm.wait_for(r"INIT: done", linux.LINUX_TIMEOUT)
            serial = vm.serial_text()
            log = vm.log_lines()
        return dict(re.findall(r"INIT: probe (\S+) ([^\r\n]*)\r?\n", serial)), log, serial

    def test_auto_looks_into_vendor_folders_and_never_takes_another_boards_tree(self):
        tree = dump_qemu_tree(self.scratch)
        dtbs = {
            # First in name order, and it shares the machine's string, but
            # as a later one: it is another board's tree.
            "acme/another-board.dtb": variant(self.scratch, tree, "another-board.dtb", ["acme,board", QEMU_MACHINE]),
            "virt/virt.dtb": variant(self.scratch, tree, "virt.dtb"),
        }
        # Real trees of Debian's kernel package, in its layout.
        for name in ("sdm850-lenovo-yoga-c630.dtb", "sc8280xp-lenovo-thinkpad-x13s.dtb"):
            dtbs["qcom/" + name] = (self.SAMPLE_TREES / name).read_bytes()
        probes, log, _ = self.boot_probed({"dtb": '"auto:dtbs"'}, dtbs)
        self.assertIn(rf"dt: auto chose \EFI\Tolvar\dtbs\virt\virt.dtb for the firmware's compatible '{QEMU_MACHINE}'", log)
        self.assertEqual(probes["tolvar,dtb-file"], "virt.dtb")
        self.assertEqual(probes["compatible"], QEMU_MACHINE)

    def test_a_fixup_result_without_a_root_node_is_refused_and_the_patched_tree_boots(self):
        tree = dump_qemu_tree(self.scratch)
        patches = ('[[entry.dt_patch]]\nnode = "/chosen"\nprop = "tolvar,fixup-breaks-root"\nvalue = true\n'
                   '[[entry.dt_patch]]\nnode = "/chosen"\nprop = "tolvar,patched"\nvalue = "yes"\n')
        probes, log, serial = self.boot_probed({"dtb": '"dtbs/virt.dtb"'}, {"virt.dtb": variant(self.scratch, tree, "virt.dtb")},
                                               patches)
        self.assertIn("FIXTURE: DtFixupDriver: wrote FDT_END over the root", serial)
        self.assertIn("dt: firmware fix-up result refused: no root node", log)
        self.assertNotIn("dt: firmware fix-ups applied", log)
        self.assertTrue([line for line in log if line.startswith("dt: installed ")], log)
        self.assertEqual(probes["chosen/tolvar,patched"], "yes")
        self.assertEqual(probes["tolvar,fixup-marker"], "absent")
        self.assertEqual(probes["tolvar,dtb-file"], "virt.dtb")

    def test_a_patch_path_without_its_leading_slash_is_a_path_from_the_root(self):
        tree = dump_qemu_tree(self.scratch)
        patches = '[[entry.dt_patch]]\nnode = "chosen"\nprop = "tolvar,no-slash"\nvalue = "applied"\n'
        probes, log, _ = self.boot_probed({"dtb": '"dtbs/virt.dtb"'}, {"virt.dtb": variant(self.scratch, tree, "virt.dtb")},
                                          patches)
        self.assertEqual(probes["chosen/tolvar,no-slash"], "applied")
        self.assertFalse([line for line in log if " failed: " in line], log)


# What the tests above read back from the booted kernel's tree.
NODE_PROBES = r"""
for probe in compatible tolvar,dtb-file tolvar,fixup-marker chosen/tolvar,patched chosen/tolvar,no-slash; do
  if [ -e /proc/device-tree/$probe ]; then
    echo "INIT: probe $probe $(tr '\000' ' ' < /proc/device-tree/$probe | sed 's/ $//')"
  else
    echo "INIT: probe $probe absent"
  fi
done
"""


if __name__ == "__main__":
    harness.main()
