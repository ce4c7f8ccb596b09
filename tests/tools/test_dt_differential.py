#!/usr/bin/env python3
"""Differential test of the device-tree patches against dtc's own tools.

For each patch list, `tolvarctl dt` writes the tree an entry boots with, and
the same edits are made separately with `fdtput` and `fdtoverlay` on the
same input tree; both trees printed by `dtc -I dtb -O dts` must be the same.
The values given to fdtput are worked out here from the value rules
(strings, stringlists, 32- and 64-bit cells, byte strings, empty values), so
the encoder is checked as well as the tree edits.

Needs the host build (TOLVAR_HOST_BUILD, default build/host) with tolvarctl,
and Debian's device-tree-compiler.
Runs standalone: TOLVAR_HOST_BUILD=build/h-x python3 tests/tools/test_dt_differential.py
"""

import json
import os
import re
import shutil
import subprocess
import tempfile
import unittest

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
HOST_BUILD = os.environ.get("TOLVAR_HOST_BUILD", os.path.join(REPO, "build", "host"))
TOLVARCTL = os.path.join(HOST_BUILD, "tolvarctl")

BASE_DTS = """/dts-v1/;
/ {
	model = "base";
	#address-cells = <1>;
	#size-cells = <1>;
	aliases {
		serial0 = "/soc/pl011@9000000";
	};
	chosen {
		bootargs = "console=ttyAMA0";
		stdout-path = "/soc/pl011@9000000";
	};
	memory@40000000 {
		device_type = "memory";
		reg = <0x40000000 0x8000000>;
	};
	soc: soc {
		compatible = "simple-bus";
		#address-cells = <1>;
		#size-cells = <1>;
		ranges;
		uart0: pl011@9000000 {
			compatible = "arm,pl011", "arm,primecell";
			reg = <0x9000000 0x1000>;
			status = "okay";
		};
		gpio@9030000 {
			compatible = "arm,pl061";
			reg = <0x9030000 0x1000>;
		};
	};
	removeme {
		child {
			x = <1>;
		};
	};
};
"""

OVERLAY_DTS = """/dts-v1/;
/plugin/;
&soc {
	led@1000 {
		compatible = "gpio-leds";
		label = "red";
	};
};
&uart0 {
	status = "disabled";
};
&{/chosen} {
	overlay-was-here;
};
"""

SECOND_OVERLAY_DTS = """/dts-v1/;
/plugin/;
&{/memory@40000000} {
	reg = <0x40000000 0x10000000>;
};
"""


def toml_value(value):
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, int):
        return str(value)
    if isinstance(value, str):
        return json.dumps(value)
    return "[" + ", ".join(toml_value(item) for item in value) + "]"


def cells(value, width):
    """Big-endian cells of value's low `width` bits as fdtput hex words."""
    value &= (1 << width) - 1
    if width == 64:
        return ["%x" % (value >> 32), "%x" % (value & 0xFFFFFFFF)]
    return ["%x" % value]


def fdtput_values(value, type_word):
    """fdtput's -t format and arguments for a value, by the encoding rules."""
    if type_word is None:
        if isinstance(value, bool):
            type_word = "empty"
        elif isinstance(value, str):
            type_word = "string"
        elif isinstance(value, int):
            type_word = "u64" if (value & 0xFFFFFFFFFFFFFFFF) >> 32 else "u32"
        else:
            type_word = "stringlist" if value and isinstance(value[0], str) else "u32"
    items = value if isinstance(value, list) else [value]
    if type_word == "empty" or (type_word != "bytes" and not items):
        return None, []
    if type_word in ("string", "stringlist"):
        return "s", items
    if type_word in ("u32", "u64"):
        width = 64 if type_word == "u64" else 32
        return "x", [word for item in items for word in cells(item, width)]
    if type_word == "bytes":
        if isinstance(value, str):
            digits = re.sub(r"[ :\-_]", "", value[2:] if value[:2].lower() == "0x" else value)
            items = [int(digits[index:index + 2], 16) for index in range(0, len(digits), 2)]
        if not items:
            return None, []
        return "bx", ["%02x" % item for item in items]
    raise ValueError(type_word)


class Patch:
    """One [[dt_patch]] (or [entry.chosen] member) and its fdtput/fdtoverlay twin."""

    def __init__(self, op, node=None, prop=None, value=None, type_word=None, overlay=None, chosen=False):
        self.op, self.node, self.prop, self.value = op, node, prop, value
        self.type_word, self.overlay, self.chosen = type_word, overlay, chosen

    def toml(self):
        lines = ['op = "%s"' % self.op]
        if self.node is not None:
            lines.append("node = " + json.dumps(self.node))
        if self.prop is not None:
            lines.append("prop = " + json.dumps(self.prop))
        if self.value is not None:
            lines.append("value = " + toml_value(self.value))
        if self.type_word is not None:
            lines.append("type = " + json.dumps(self.type_word))
        if self.overlay is not None:
            lines.append('file = "%s.dtbo"' % self.overlay)
        return "\n".join(lines) + "\n"

    def apply_with_dtc_tools(self, tree, work):
        """Makes the edit on the file `tree`; a failing edit leaves it as it was."""
        if self.op == "set":
            node = self.node if self.node.startswith("/") else "/" + self.node
            fmt, args = fdtput_values(self.value, self.type_word)
            command = ["fdtput", "-p"] + (["-t", fmt] if fmt else []) + [tree, node, self.prop] + args
        elif self.op == "delete-prop":
            command = ["fdtput", "-d", tree, self.node, self.prop]
        elif self.op == "add-node":
            command = ["fdtput", "-c", "-p", tree, self.node]
        elif self.op == "delete-node":
            command = ["fdtput", "-r", tree, self.node]
        else:
            command = ["fdtoverlay", "-i", tree, "-o", tree, os.path.join(work, self.overlay + ".dtbo")]
        subprocess.run(command, check=False, capture_output=True)


def dts_of(path):
    return subprocess.run(["dtc", "-I", "dtb", "-O", "dts", "-q", path], check=True, capture_output=True,
                          text=True).stdout


CASES = {
    "strings_and_cells": [
        Patch("set", "/chosen", "bootargs", "console=ttyAMA0 quiet"),
        Patch("set", "/", "model", "Tolvar test board"),
        Patch("set", "/soc/gpio@9030000", "ngpios", 8),
        Patch("set", "/soc/gpio@9030000", "cells", [1, 2, 0xFFFFFFFF]),
        Patch("set", "/soc/gpio@9030000", "big", 4294967296),
        Patch("set", "/soc/gpio@9030000", "negative", -1),
        Patch("set", "/soc/gpio@9030000", "negative32", -2, "u32"),
        Patch("set", "/soc/gpio@9030000", "wide", [1, 2], "u64"),
        Patch("set", "/soc/gpio@9030000", "names", ["default", "sleep", ""]),
        Patch("set", "/soc/gpio@9030000", "one-name", "only", "stringlist"),
    ],
    "bytes_and_empty_values": [
        Patch("set", "/chosen", "mac", "0x12:34-ab cd_EF", "bytes"),
        Patch("set", "/chosen", "raw", [0, 1, 127, 255], "bytes"),
        Patch("set", "/chosen", "flag", True),
        Patch("set", "/chosen", "marker", None, "empty"),
        Patch("set", "/chosen", "no-cells", [], "u32"),
        Patch("set", "/soc/pl011@9000000", "compatible", ["vendor,uart", "arm,pl011"]),
    ],
    "nodes": [
        Patch("set", "/a/b/c", "p", 7),
        Patch("add-node", "/soc/i2c@9040000/sensor@48"),
        Patch("add-node", "/soc/pl011@9000000"),
        Patch("delete-node", "/removeme"),
        Patch("delete-prop", "/memory@40000000", "device_type"),
        Patch("delete-prop", "/chosen", "no-such-property"),
        Patch("set", "/removeme/again", "back", "yes"),
    ],
    "replace_then_delete": [
        Patch("set", "/chosen", "stdout-path", "serial0:115200n8"),
        Patch("delete-prop", "/chosen", "stdout-path"),
        Patch("set", "/chosen", "stdout-path", "/soc/gpio@9030000"),
        Patch("delete-node", "/soc/gpio@9030000"),
        Patch("add-node", "/soc/gpio@9030000"),
    ],
    "overlays": [
        Patch("overlay", overlay="leds"),
        Patch("set", "/soc/led@1000", "default-state", "on"),
        Patch("overlay", node="/memory@40000000", overlay="memory"),
    ],
    "chosen_members_after_global_patches": [
        Patch("set", "/chosen", "bootargs", "global"),
        Patch("set", "/chosen", "linux,initrd-start", 0x48000000),
        Patch("set", "/chosen", "bootargs", "from the entry", chosen=True),
        Patch("set", "/chosen", "kaslr-seed", 0x123456789ABCDEF0, chosen=True),
        Patch("set", "/chosen", "rng-seed", [1, 2, 3, 4], chosen=True),
    ],
}

# The global patches of a case that fail on the base tree (all of them
# global): "nodes" deletes a property the tree does not have.
EXPECTED_FAILURES = {"nodes": 1}


class DtDifferentialTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not os.access(TOLVARCTL, os.X_OK):
            raise AssertionError("%s is missing: build the host tool first (cmake --build %s --target tolvarctl)"
                                 % (TOLVARCTL, HOST_BUILD))
        for tool in ("dtc", "fdtput", "fdtoverlay"):
            if shutil.which(tool) is None:
                raise AssertionError("%s is missing: install device-tree-compiler (scripts/setup.sh)" % tool)
        cls.work = tempfile.mkdtemp(prefix="tolvar-dt-")
        cls.base = os.path.join(cls.work, "base.dtb")
        cls.compile(BASE_DTS, cls.base)
        cls.compile(OVERLAY_DTS, os.path.join(cls.work, "leds.dtbo"))
        cls.compile(SECOND_OVERLAY_DTS, os.path.join(cls.work, "memory.dtbo"))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    @classmethod
    def compile(cls, source, output):
        source_path = output + ".dts"
        with open(source_path, "w") as handle:
            handle.write(source)
        subprocess.run(["dtc", "-@", "-q", "-I", "dts", "-O", "dtb", "-o", output, source_path], check=True)

    def esp_with(self, name, patches):
        """An ESP folder whose configuration holds the patches: global ones and
        those of the entry "e", which boots with the firmware's tree."""
        esp = os.path.join(self.work, name)
        tolvar = os.path.join(esp, "EFI", "Tolvar")
        os.makedirs(tolvar, exist_ok=True)
        for overlay in ("leds", "memory"):
            shutil.copy(os.path.join(self.work, overlay + ".dtbo"), tolvar)
        text = "version = 1\n"
        for patch in patches:
            if not patch.chosen:
                text += "[[dt_patch]]\n" + patch.toml()
        text += '[[entry]]\nid = "e"\ntype = "linux"\npath = "vmlinuz"\ndtb = "firmware"\n[entry.chosen]\n'
        for patch in patches:
            if patch.chosen:
                text += "%s = %s\n" % (json.dumps(patch.prop), toml_value(patch.value))
        with open(os.path.join(tolvar, "tolvar.toml"), "w") as handle:
            handle.write(text)
        return esp

    def test_tolvarctl_agrees_with_fdtput_and_fdtoverlay(self):
        for name, patches in CASES.items():
            with self.subTest(name):
                esp = self.esp_with(name, patches)
                ours = os.path.join(self.work, name + ".ours.dtb")
                run = subprocess.run([TOLVARCTL, "dt", esp, "--entry", "e", "--fdt", self.base, "-o", ours],
                                     capture_output=True, text=True)
                self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
                faults = [line for line in run.stdout.splitlines()
                          if line.startswith("config: ") and not line.startswith("config: loaded ")]
                self.assertEqual(faults, [])
                global_count = sum(1 for patch in patches if not patch.chosen)
                # A patch that fails (as fdtput's twin does) is not counted.
                failed = EXPECTED_FAILURES.get(name, 0)
                self.assertEqual(run.stdout.count(" failed: "), failed, run.stdout)
                self.assertIn("dt: installed ", run.stdout)
                self.assertIn(", %d global + %d entry patch(es)" % (global_count - failed, len(patches) - global_count),
                              run.stdout)

                theirs = os.path.join(self.work, name + ".theirs.dtb")
                shutil.copy(self.base, theirs)
                for patch in patches:
                    patch.apply_with_dtc_tools(theirs, self.work)
                self.assertNotEqual(dts_of(ours), dts_of(self.base), "no patch took effect")
                self.assertEqual(dts_of(ours), dts_of(theirs))

    def test_a_failing_patch_is_logged_and_the_rest_still_apply(self):
        patches = CASES["nodes"]
        esp = self.esp_with("failing", patches)
        ours = os.path.join(self.work, "failing.dtb")
        run = subprocess.run([TOLVARCTL, "dt", esp, "--entry", "e", "--fdt", self.base, "-o", ours],
                             capture_output=True, text=True)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        self.assertIn("dt: config: delete-prop on /chosen:no-such-property failed: FDT_ERR_NOTFOUND\n", run.stdout)
        self.assertIn("back = \"yes\";", dts_of(ours))


    def test_without_a_firmware_tree_or_without_dtb(self):
        esp = self.esp_with("no_firmware", CASES["nodes"])
        out = os.path.join(self.work, "no_firmware.dtb")
        run = subprocess.run([TOLVARCTL, "dt", esp, "--entry", "e", "-o", out], capture_output=True, text=True)
        self.assertEqual(run.returncode, 1)
        self.assertIn("dt: entry wants the firmware DTB but none is installed\n", run.stdout)
        self.assertFalse(os.path.exists(out))

        # An entry without dtb boots with the firmware's tree as it is.
        with open(os.path.join(esp, "EFI", "Tolvar", "tolvar.toml"), "a") as handle:
            handle.write('[[entry]]\nid = "plain"\npath = "a.efi"\n')
        run = subprocess.run([TOLVARCTL, "dt", esp, "--entry", "plain", "--fdt", self.base, "-o", out],
                             capture_output=True, text=True)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        self.assertNotIn("dt: ", run.stdout)
        with open(out, "rb") as ours, open(self.base, "rb") as base:
            self.assertEqual(ours.read(), base.read())


if __name__ == "__main__":
    unittest.main()
