#!/usr/bin/env python3
"""`tolvarctl dt --fdt FIRMWARE.dtb` for an entry with dtb = "auto:DIR": the
file chosen for the machine FIRMWARE.dtb describes is written, and the
choice is among the printed log lines; a machine no file fits gets the
line that stops the entry and exit status 1.

The trees are compiled with Debian's device-tree-compiler.
Needs the host build (TOLVAR_HOST_BUILD, default build/host) with tolvarctl.
Runs standalone: python3 tests/tools/test_tolvarctl_dt_auto.py
"""

import os
import subprocess
import tempfile
import unittest

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
HOST_BUILD = os.environ.get("TOLVAR_HOST_BUILD", os.path.join(REPO, "build", "host"))
TOLVARCTL = os.path.join(HOST_BUILD, "tolvarctl")

TREE_DTS = """/dts-v1/;
/ {
	compatible = %s;
	model = "%s";
	chosen { };
};
"""

# name in EFI/Tolvar/dtbs -> (compatible list, model)
DTBS = {
    "acme-soc.dtb": (["acme,sm8250"], "soc"),
    "acme-tab7.dtb": (["acme,tab-7", "acme,sm8250"], "tab-7"),
    "acme-tab9.dtb": (["acme,tab-9", "acme,sm8250"], "tab-9"),
}

CONFIG = """version = 1
[[entry]]
id = "linux"
type = "linux"
path = "linux/vmlinuz"
dtb = "auto:dtbs"
[entry.chosen]
bootargs = "console=ttyMSM0"
"""


def compile_tree(path, compatible, model):
    source = TREE_DTS % (", ".join('"%s"' % each for each in compatible), model)
    subprocess.run(["dtc", "-q", "-I", "dts", "-O", "dtb", "-o", path], input=source.encode(), check=True)


def property_of(path, name):
    return subprocess.run(["fdtget", path, "/", name], capture_output=True, text=True, check=True).stdout.strip()


class DtAutoTest(unittest.TestCase):
    def setUp(self):
        if not os.path.exists(TOLVARCTL):
            raise AssertionError("%s is missing: build the host tool first (cmake --build %s --target tolvarctl)"
                                 % (TOLVARCTL, HOST_BUILD))
        self.work = tempfile.TemporaryDirectory()
        self.esp = os.path.join(self.work.name, "esp")
        dtbs = os.path.join(self.esp, "EFI", "Tolvar", "dtbs")
        os.makedirs(dtbs)
        with open(os.path.join(self.esp, "EFI", "Tolvar", "tolvar.toml"), "w") as config:
            config.write(CONFIG)
        for name, (compatible, model) in DTBS.items():
            compile_tree(os.path.join(dtbs, name), compatible, model)

    def tearDown(self):
        self.work.cleanup()

    def run_dt(self, firmware_compatible):
        firmware = os.path.join(self.work.name, "firmware.dtb")
        compile_tree(firmware, firmware_compatible, "firmware")
        output = os.path.join(self.work.name, "out.dtb")
        if os.path.exists(output):
            os.remove(output)
        result = subprocess.run([TOLVARCTL, "dt", self.esp, "--entry", "linux", "--fdt", firmware, "-o", output],
                                capture_output=True, text=True)
        return result, output

    def test_the_choice_is_shown_and_its_tree_written(self):
        cases = [
            (["acme,tab-9", "acme,sm8250"], "tab-9", r"\EFI\Tolvar\dtbs\acme-tab9.dtb", "acme,tab-9"),
            (["acme,tab-7", "acme,sm8250"], "tab-7", r"\EFI\Tolvar\dtbs\acme-tab7.dtb", "acme,tab-7"),
            # No file for this board: the SoC's generic tree, never another
            # board's of the same SoC.
            (["acme,tab-8", "acme,sm8250"], "soc", r"\EFI\Tolvar\dtbs\acme-soc.dtb", "acme,sm8250"),
        ]
        for compatible, model, chosen, why in cases:
            with self.subTest(compatible=compatible):
                result, output = self.run_dt(compatible)
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                lines = result.stdout.splitlines()
                self.assertIn("dt: auto chose %s for the firmware's compatible '%s'" % (chosen, why), lines)
                self.assertEqual(property_of(output, "model"), model)
                self.assertEqual(subprocess.run(["fdtget", output, "/chosen", "bootargs"], capture_output=True,
                                                text=True, check=True).stdout.strip(), "console=ttyMSM0")

    def test_a_machine_no_file_fits_stops_the_entry(self):
        result, output = self.run_dt(["other,board", "other,soc"])
        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
        self.assertIn(r"dt: no DTB in \EFI\Tolvar\dtbs matches the firmware's compatible 'other,board', 'other,soc'",
                      result.stdout.splitlines())
        self.assertIn("the entry's device tree was not installed: Not Found", result.stderr)
        self.assertFalse(os.path.exists(output))

    def test_another_board_of_the_same_soc_is_never_chosen(self):
        # Without the SoC's generic tree, only other boards' trees share a
        # string with the firmware (the SoC's): none of them is this board.
        os.remove(os.path.join(self.esp, "EFI", "Tolvar", "dtbs", "acme-soc.dtb"))
        result, output = self.run_dt(["acme,tab-8", "acme,sm8250"])
        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
        self.assertIn(r"dt: no DTB in \EFI\Tolvar\dtbs matches the firmware's compatible 'acme,tab-8', 'acme,sm8250'",
                      result.stdout.splitlines())
        self.assertFalse(os.path.exists(output))

    def test_debians_layout_of_one_folder_per_vendor_is_read(self):
        # As the kernel package installs them: dtbs/VENDOR/BOARD.dtb.
        tolvar = os.path.join(self.esp, "EFI", "Tolvar")
        os.rename(os.path.join(tolvar, "dtbs"), os.path.join(self.work.name, "acme"))
        os.makedirs(os.path.join(tolvar, "dtbs"))
        os.rename(os.path.join(self.work.name, "acme"), os.path.join(tolvar, "dtbs", "acme"))
        compile_tree(os.path.join(tolvar, "dtbs", "other-board.dtb"), ["other,board"], "other")
        result, output = self.run_dt(["acme,tab-7", "acme,sm8250"])
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertIn(r"dt: auto chose \EFI\Tolvar\dtbs\acme\acme-tab7.dtb for the firmware's compatible 'acme,tab-7'",
                      result.stdout.splitlines())
        self.assertEqual(property_of(output, "model"), "tab-7")


if __name__ == "__main__":
    unittest.main()
