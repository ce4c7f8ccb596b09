#!/usr/bin/env python3
"""docs/tolvar.toml.sample, the configuration users start from: tolvarctl
check accepts it without a fault or warning once the files it names are
there, Tolvar's TOML reader reads it as standard TOML does, and its
device-tree patches apply to a tablet's tree as its comments say.

Needs the host build's tolvarctl (TOLVAR_HOST_BUILD names the build folder,
else build/host) and dtc. Runs standalone:
python3 tests/tools/test_sample_config.py
"""

import json
import os
import re
import subprocess
import tempfile
import tomllib
import unittest
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
BUILD = Path(os.environ.get("TOLVAR_HOST_BUILD", REPO / "build" / "host"))
TOLVARCTL = BUILD / "tolvarctl"
SAMPLE = REPO / "docs" / "tolvar.toml.sample"

# The firmware's tree of a tablet, with the nodes the sample's patches name.
TABLET_DTS = """/dts-v1/;
/ {
    compatible = "vendor,tablet";
    #address-cells = <2>;
    #size-cells = <2>;
    aliases { serial0 = "/soc@0/serial@a84000"; };
    chosen { };
    soc@0 {
        #address-cells = <2>;
        #size-cells = <2>;
        serial@a84000 { status = "okay"; };
        watchdog@17c10000 { status = "okay"; };
        display-subsystem@ae00000 {
            status = "disabled";
            panel { compatible = "vendor,panel"; };
        };
        usb@a600000 { maximum-speed = "high-speed"; dr_mode = "otg"; };
    };
};
"""


def swap_in_alternatives(text):
    """The sample with each commented alternative in force: a line
    "# KEY = VALUE" right after the line that sets KEY replaces it."""
    lines = text.splitlines()
    swapped = 0
    for index in range(1, len(lines)):
        match = re.match(r"# ([a-z_]+) = (.*)$", lines[index])
        if match and re.match(re.escape(match.group(1)) + r" = ", lines[index - 1]):
            lines[index - 1], lines[index] = match.group(0)[2:], "# was: " + lines[index - 1]
            swapped += 1
    return "\n".join(lines) + "\n", swapped


def tolvarctl(*args):
    return subprocess.run([str(TOLVARCTL), *map(str, args)], capture_output=True, text=True, timeout=60)


def volume_path(path):
    """Where a configuration path lands on the ESP, as a relative host path."""
    if path.startswith("fv:"):
        return None
    path = path.replace("\\", "/")
    return path.lstrip("/") if path.startswith("/") else "EFI/Tolvar/" + path


class SampleConfigTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not TOLVARCTL.is_file():
            raise AssertionError(f"{TOLVARCTL} is missing: build the host target tolvarctl first")
        cls.config = tomllib.loads(SAMPLE.read_text())

    def setUp(self):
        scratch = tempfile.TemporaryDirectory(prefix="tolvar-sample-")
        self.addCleanup(scratch.cleanup)
        self.scratch = Path(scratch.name)
        self.esp = self.make_esp(SAMPLE.read_text(), self.config)

    def make_esp(self, text, config, name="esp"):
        """An ESP with text as its configuration and every file config
        names (images, initrds, device trees, `auto:` folders, overlays,
        drivers, tables)."""
        esp = self.scratch / name
        (esp / "EFI" / "Tolvar").mkdir(parents=True)
        (esp / "EFI" / "Tolvar" / "tolvar.toml").write_text(text)
        for path in self.named_files(config):
            target = volume_path(path)
            if target is not None:
                (esp / target).parent.mkdir(parents=True, exist_ok=True)
                (esp / target).write_bytes(b"MZ sample file")
        return esp

    @staticmethod
    def named_files(config):
        files = [d["path"] for d in config.get("driver", [])]
        files += [p["file"] for p in config.get("dt_patch", []) if "file" in p]
        files += config.get("acpi", {}).get("add", [])
        for entry in config["entry"]:
            files += [entry[key] for key in ("path", "initrd") if isinstance(entry.get(key), str)]
            files += entry["initrd"] if isinstance(entry.get("initrd"), list) else []
            if entry.get("dtb", "firmware").startswith("auto:"):
                files.append(entry["dtb"][len("auto:"):] + "/board.dtb")  # a folder with a tree in it
            elif entry.get("dtb", "firmware") != "firmware":
                files.append(entry["dtb"])
            files += [p["file"] for p in entry.get("dt_patch", []) if "file" in p]
        return files

    def test_check_accepts_it_without_a_fault_or_warning(self):
        result = tolvarctl("check", self.esp)
        log, _, table = result.stdout.partition("\n\n")
        lines = log.splitlines()

        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertEqual(result.stderr, "")
        self.assertNotRegex(result.stdout.lower(), r"warning|error|not found|cannot|unknown|needs")
        entries = [e for e in self.config["entry"] if e.get("enabled", True)]
        self.assertEqual(lines[0], "config: loaded \\EFI\\Tolvar\\tolvar.toml")
        self.assertEqual(lines[1], f"config: {len(entries)} entries, 0 drivers, {len(self.config.get('dt_patch', []))} "
                                   "dt patches, 0 acpi tables, 0 slices, 0 kits loaded, 0 skipped")
        # Every other line is an entry's line, in file order with its
        # title: no fault line among them.
        self.assertEqual(len(lines), 2 + len(entries))
        for index, (line, entry) in enumerate(zip(lines[2:], entries)):
            self.assertTrue(line.startswith(f"config: entry {index} '{entry['title']}' "), line)
        # The default is the entry the sample names, and it boots without
        # a question.
        default = next(i for i, e in enumerate(entries) if e["id"] == self.config["boot"]["default"])
        self.assertRegex(lines[2 + default], r" \(default\)$")
        self.assertIn(f"{default}  {entries[default]['id']}", table)

    def test_its_commented_alternatives_pass_check_too(self):
        text, swapped = swap_in_alternatives(SAMPLE.read_text())
        config = tomllib.loads(text)
        esp = self.make_esp(text, config, "alternatives")

        result = tolvarctl("check", esp)

        self.assertGreaterEqual(swapped, 2, "the sample shows an initrd array and an auto: folder")
        debian = next(e for e in config["entry"] if e["id"] == "debian")
        self.assertIsInstance(debian["initrd"], list)
        self.assertTrue(debian["dtb"].startswith("auto:"), debian["dtb"])
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertEqual(result.stderr, "")
        self.assertNotRegex(result.stdout.lower(), r"warning|error|not found|cannot|unknown|needs")

    def test_tolvar_reads_it_as_standard_toml_does(self):
        result = tolvarctl("toml", SAMPLE)

        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(json.loads(result.stdout), self.config)

    def test_its_device_tree_patches_apply_to_a_tablet_tree(self):
        dts = self.scratch / "tablet.dts"
        dts.write_text(TABLET_DTS)
        firmware = self.scratch / "tablet.dtb"
        subprocess.run(["dtc", "-q", "-I", "dts", "-O", "dtb", "-o", firmware, dts], check=True)
        patched = self.scratch / "debian.dtb"

        result = tolvarctl("dt", self.esp, "--entry", "debian", "--fdt", firmware, "-o", patched)

        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertNotIn("failed", result.stdout)
        tree = subprocess.run(["dtc", "-q", "-I", "dtb", "-O", "dts", patched], capture_output=True, text=True,
                              check=True).stdout

        def node(name):
            match = re.search(r"\b" + re.escape(name) + r" \{(.*?)\n\t*\};", tree, re.S)
            self.assertIsNotNone(match, f"{name} missing from\n{tree}")
            return match.group(1)

        self.assertIn('status = "disabled";', node("watchdog@17c10000"))
        self.assertIn('status = "okay";', node("display-subsystem@ae00000"))
        self.assertIn("rotation = <0x10e>;", node("panel"))
        usb = node("usb@a600000")
        self.assertNotIn("maximum-speed", usb)
        self.assertIn('dr_mode = "otg";', usb)
        self.assertIn('stdout-path = "serial0:115200n8";', node("chosen"))


if __name__ == "__main__":
    unittest.main()
