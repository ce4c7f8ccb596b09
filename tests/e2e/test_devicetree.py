#!/usr/bin/env python3
"""The device tree a real Linux kernel gets, on QEMU's virt machine with
ACPI off so that the firmware installs its device tree: global patches, an
overlay and the entry's /chosen values on the firmware's tree; the same on
QEMU's own tree read from a file; and the firmware's tree untouched for an
entry without `dtb`. /init prints what it finds in /proc/device-tree.

Every scenario is one boot of the default entry of its own configuration.
"""

import json
import re
import subprocess
from pathlib import Path

import harness
import linux
from harness import Disk, E2ETestCase

MACHINE_OPTIONS = ["acpi=off"]
LINUX_ARGS = f"{linux.CONSOLE_ARGS} panic=-1"

OVERLAY_DTS = """/dts-v1/;
/plugin/;
&{/} {
	tolvar-overlay {
		label = "from overlay";
	};
};
&{/chosen} {
	tolvar,from-overlay = <7>;
};
"""

# Refers to a label: QEMU's tree, like most firmware trees, has none.
LABEL_OVERLAY_DTS = """/dts-v1/;
/plugin/;
&tolvar_panel {
	status = "okay";
};
"""

GLOBAL_PATCHES = """
[[dt_patch]]
node = "/chosen"
prop = "tolvar,string"
value = "hello tolvar"

[[dt_patch]]
node = "/tolvar-test"
prop = "cells"
value = [1, 2, 3735928559]

[[dt_patch]]
node = "/tolvar-test"
prop = "names"
value = ["alpha", "beta"]

[[dt_patch]]
op = "delete-prop"
node = "/fw-cfg@9020000"
prop = "dma-coherent"

[[dt_patch]]
op = "add-node"
node = "/tolvar-added/inner"

[[dt_patch]]
op = "delete-node"
node = "/virtio_mmio@a003e00"

[[dt_patch]]
node = "/chosen"
prop = "tolvar,who"
value = "global"

[[dt_patch]]
op = "delete-prop"
node = "/chosen"
prop = "tolvar,missing"

[[dt_patch]]
op = "overlay"
file = "dt/test.dtbo"

[[dt_patch]]
op = "overlay"
file = "dt/label.dtbo"
"""

# What /init looks at, relative to /proc/device-tree.
PROBES = [
    "chosen/tolvar,string", "tolvar-test/cells", "tolvar-test/names", "fw-cfg@9020000/dma-coherent",
    "fw-cfg@9020000/compatible", "tolvar-added/inner", "virtio_mmio@a003e00", "virtio_mmio@a003c00",
    "chosen/tolvar,who", "chosen/tolvar,flag", "chosen/tolvar,number", "tolvar-overlay/label",
    "chosen/tolvar,from-overlay",
]

PROBE_SCRIPT = """
for probe in {probes}; do
  file="/proc/device-tree/$probe"
  if [ -d "$file" ]; then
    echo "INIT: dt $probe node"
  elif [ -e "$file" ]; then
    echo "INIT: dt $probe [$(od -An -tx1 -v "$file" | tr -d ' \\n')]"
  else
    echo "INIT: dt $probe absent"
  fi
done
""".format(probes=" ".join(PROBES))


def hex_of(text):
    return "[" + (text.encode() + b"\0").hex() + "]"


PATCHED = {
    "chosen/tolvar,string": hex_of("hello tolvar"),
    "tolvar-test/cells": "[0000000100000002deadbeef]",
    "tolvar-test/names": "[" + b"alpha\0beta\0".hex() + "]",
    "fw-cfg@9020000/dma-coherent": "absent",
    "fw-cfg@9020000/compatible": hex_of("qemu,fw-cfg-mmio"),
    "tolvar-added/inner": "node",
    "virtio_mmio@a003e00": "absent",
    "virtio_mmio@a003c00": "node",
    # The entry's /chosen value is applied after the global patch.
    "chosen/tolvar,who": hex_of("entry"),
    "chosen/tolvar,flag": "[]",
    "chosen/tolvar,number": "[0000002a]",
    "tolvar-overlay/label": hex_of("from overlay"),
    "chosen/tolvar,from-overlay": "[00000007]",
}

UNTOUCHED = dict(PATCHED, **{
    "chosen/tolvar,string": "absent", "tolvar-test/cells": "absent", "tolvar-test/names": "absent",
    "fw-cfg@9020000/dma-coherent": "[]", "tolvar-added/inner": "absent", "virtio_mmio@a003e00": "node",
    "chosen/tolvar,who": "absent", "chosen/tolvar,flag": "absent", "chosen/tolvar,number": "absent",
    "tolvar-overlay/label": "absent", "chosen/tolvar,from-overlay": "absent",
})

FAILED_PATCH_LINE = "dt: config: delete-prop on /chosen:tolvar,missing failed: FDT_ERR_NOTFOUND"
# The patches that made nodes, and the overlay that needs a label.
CREATED_LINES = [
    "dt: config: set on /tolvar-test:cells created /tolvar-test",
    "dt: config: add-node on /tolvar-added/inner created /tolvar-added",
]
FAILED_OVERLAY_LINES = [
    "dt: config: overlay on (overlay) failed: FDT_ERR_NOTFOUND",
    "dt: config: overlay \\EFI\\Tolvar\\dt\\label.dtbo not applied: it uses labels, and the tree was built without "
    "labels (dtc -@), so only &{/path} overlays can apply",
]
STUB_DTB_LINE = "EFI stub: Using DTB from configuration table"


def compile_overlay(scratch, name="test", text=OVERLAY_DTS):
    source = Path(scratch) / f"{name}.dts"
    source.write_text(text)
    output = Path(scratch) / f"{name}.dtbo"
    subprocess.run(["dtc", "-@", "-q", "-I", "dts", "-O", "dtb", "-o", str(output), str(source)], check=True)
    return output.read_bytes()


def dump_qemu_tree(scratch):
    """QEMU's own tree for the machine the scenarios boot."""
    output = Path(scratch) / "virt.dtb"
    machine = ",".join(["virt"] + MACHINE_OPTIONS + [f"dumpdtb={output}"])
    subprocess.run([harness.QEMU, "-M", machine, "-cpu", "cortex-a57", "-m", "1024", "-nic", "none",
                    "-display", "none"], check=True, capture_output=True)
    return output.read_bytes()


class DeviceTreeTest(E2ETestCase):
    def boot(self, dtb, files=()):
        """Boots the Linux entry with `dtb` (None: no key) under the global
        patches; returns the probes /init printed and the machine's log."""
        initrd = linux.build_initrd(PROBE_SCRIPT)
        entry = ('[[entry]]\nid = "linux"\ntype = "linux"\npath = "linux/vmlinuz"\ninitrd = "linux/initrd.gz"\n'
                 f"args = {json.dumps(LINUX_ARGS)}\n")
        if dtb is not None:
            entry += f"dtb = {json.dumps(dtb)}\n"
        entry += '[entry.chosen]\n"tolvar,who" = "entry"\n"tolvar,flag" = true\n"tolvar,number" = 42\n'
        disk = Disk()
        disk.add_file("EFI/BOOT/BOOTAA64.EFI", harness.tolvar_efi())
        disk.add_file("EFI/Tolvar/tolvar.toml", ("version = 1\n" + GLOBAL_PATCHES + entry).encode())
        disk.add_file("EFI/Tolvar/linux/vmlinuz", linux.kernel_path())
        disk.add_file("EFI/Tolvar/linux/initrd.gz", initrd)
        disk.add_file("EFI/Tolvar/dt/test.dtbo", compile_overlay(self.scratch))
        disk.add_file("EFI/Tolvar/dt/label.dtbo", compile_overlay(self.scratch, "label", LABEL_OVERLAY_DTS))
        for path, data in files:
            disk.add_file(path, data)
        with self.machine([disk], machine_options=MACHINE_OPTIONS) as vm:
            self.assertEqual(linux.wait_for_init(vm), LINUX_ARGS)
            vm.wait_for(r"INIT: done", linux.LINUX_TIMEOUT)
            probes = dict(re.findall(r"INIT: dt (\S+) (\[[0-9a-f]*\]|absent|node)\r?\n", vm.serial_text()))
            return probes, vm.log_lines(), vm.serial_text()

    def test_patches_overlay_and_chosen_values_on_the_firmware_tree(self):
        probes, log, serial = self.boot("firmware")
        self.assertEqual(probes, PATCHED)
        self.assertIn(FAILED_PATCH_LINE, log)
        self.assertEqual([line for line in log if " created " in line], CREATED_LINES)
        failed = log.index(FAILED_OVERLAY_LINES[0])
        self.assertEqual(log[failed:failed + 2], FAILED_OVERLAY_LINES)
        # The two failed patches of ten are not counted.
        self.assertTrue(any(re.fullmatch(r"dt: installed \d+ bytes, 8 global \+ 3 entry patch\(es\)", line)
                            for line in log), log)
        self.assertIn(STUB_DTB_LINE, serial)

    def test_a_dtb_file_boots_the_same_way(self):
        probes, log, serial = self.boot("dt/virt.dtb", [("EFI/Tolvar/dt/virt.dtb", dump_qemu_tree(self.scratch))])
        self.assertEqual(probes, PATCHED)
        self.assertIn(FAILED_PATCH_LINE, log)
        self.assertEqual([line for line in log if " created " in line], CREATED_LINES)
        self.assertTrue(any(line.startswith("dt: installed ") for line in log), log)
        self.assertIn(STUB_DTB_LINE, serial)

    def test_an_entry_without_dtb_gets_the_firmware_tree_untouched(self):
        probes, log, serial = self.boot(None)
        self.assertEqual(probes, UNTOUCHED)
        self.assertFalse([line for line in log if line.startswith("dt: ")], log)
        self.assertIn(STUB_DTB_LINE, serial)


if __name__ == "__main__":
    harness.main()
