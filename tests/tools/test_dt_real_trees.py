#!/usr/bin/env python3
"""Device-tree patches on real trees from Debian's arm64 kernel package.

Three trees that scripts/setup.sh --tests takes out of the kernel package into
build/cache/dtb: a Qualcomm tablet's (sdm850, Lenovo Yoga C630) and a
laptop's (sc8280xp, ThinkPad X13s), both built without labels as every
Qualcomm tree of the package is, and a freescale board's (LS1028A QDS) built
with labels (__symbols__).

On each, `tolvarctl dt` applies a patch list and the same edits are made
with fdtput/fdtoverlay; `dtc -I dtb -O dts` must print the same tree. An
edit through an alias path goes to fdtput as the full path the alias names,
since fdtput -p itself would create such nodes at the root. Around that:
the lines that say which nodes a patch made, what a failed overlay lacked,
the edits that are refused (deleting the root, a name longer than a node
name may be), each of which leaves the rest of the tree as the differential
expects it, and a broken tree that fails libfdt's full check and is not
written.

Needs the host build (TOLVAR_HOST_BUILD, default build/host) with tolvarctl,
Debian's device-tree-compiler, and the trees (scripts/setup.sh --tests).
"""

import os
import shutil
import struct
import subprocess
import tempfile
import unittest

from test_dt_differential import TOLVARCTL, Patch, dts_of

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
TREES = os.path.join(REPO, "build", "cache", "dtb")
TABLET = "sdm850-lenovo-yoga-c630.dtb"
LAPTOP = "sc8280xp-lenovo-thinkpad-x13s.dtb"
LABELLED = "fsl-ls1028a-qds.dtb"

APR = "/remoteproc-adsp/glink-edge/apr"
I2C0 = "/soc@0/geniqup@8c0000/i2c@880000"

# Overlays, compiled with dtc -@ as users build them.
OVERLAYS = {
    # By path only: applies to any tree.
    "by-path": """/dts-v1/;
/plugin/;
&{/chosen} {
	tolvar,overlay = "by path";
};
&{/soc@0} {
	tolvar-overlay-node {
		compatible = "tolvar,test";
		value = <0x12345678>;
	};
};
""",
    # By label: applies only to a tree built with labels.
    "by-label": """/dts-v1/;
/plugin/;
&duart0 {
	status = "disabled";
	tolvar,from-label = "duart0";
};
&soc {
	tolvar-led@0 {
		compatible = "gpio-leds";
		reg = <0x0 0x0>;
	};
};
""",
    # Labels that no tree here has.
    "missing-labels": """/dts-v1/;
/plugin/;
&duart0 {
	tolvar,x = <1>;
};
&tolvar_panel {
	status = "okay";
};
&tolvar_touch {
	status = "okay";
};
""",
}

# The edits per tree: the patch and, for an alias path, the full path
# fdtput is given instead.
CASES = {
    TABLET: [
        Patch("set", "/chosen", "bootargs", "console=ttyMSM0 quiet"),
        Patch("set", "/", "model", "Lenovo Yoga C630 (tolvar)"),
        # An alias path creates under the alias's target, not at the root.
        Patch("set", "i2c0/tolvar-dev@38", "compatible", ["tolvar,dev", "tolvar,generic"]),
        Patch("add-node", "i2c1/touch@10/inner"),
        Patch("set", "i2c2", "status", "okay"),
        # A path without its leading '/' whose first name is no alias is a
        # path from the root.
        Patch("set", "chosen", "tolvar,no-slash", 1),
        Patch("set", "soc@0/rsc@179c0000/regulators-0", "tolvar,no-slash", 2),
        Patch("set", I2C0, "clock-frequency", 400000),
        # A unit address that does not exist creates a whole branch.
        Patch("set", APR + "/apr-service@1/dais/dai@0", "status", "okay"),
        Patch("set", APR + "/apr-service@7/dais/dai@1", "tolvar,cells", [1, 2, 0xFFFFFFFF]),
        Patch("set", APR + "/apr-service@7/dais/dai@2", "tolvar,wide", 0x123456789, "u64"),
        Patch("set", "/chosen", "tolvar,mac", "0x00:11:22:aa:bb:cc", "bytes"),
        Patch("set", "/chosen", "tolvar,flag", True),
        Patch("delete-prop", I2C0, "pinctrl-names"),
        # A node other nodes refer to by phandle.
        Patch("delete-node", APR + "/apr-service@4/dais"),
        Patch("overlay", overlay="by-path"),
    ],
    LAPTOP: [
        # The laptop's tree has no /chosen: the first edit makes it.
        Patch("set", "/chosen", "bootargs", "clk_ignore_unused pd_ignore_unused"),
        Patch("set", "/chosen", "linux,initrd-start", 0x90000000, "u64"),
        Patch("set", "/soc@0/tolvar/deep/new/node@1", "reg", [1, 0x1000], "u32"),
        Patch("add-node", "/soc@0/geniqup@9c0000/tolvar@0"),
        Patch("delete-prop", "/memory@80000000", "device_type"),
        Patch("delete-node", "/thermal-zones"),
        Patch("set", "/", "chassis-type", "laptop"),
        Patch("overlay", overlay="by-path"),
        Patch("set", "/soc@0/tolvar-overlay-node", "after-overlay", "yes"),
    ],
    LABELLED: [
        # A tree with labels takes &label overlays, and edits of its
        # __symbols__ and aliases.
        Patch("overlay", overlay="by-label"),
        Patch("set", "/__symbols__", "tolvar_serial", "/soc/serial@21c0500"),
        Patch("set", "serial0", "tolvar,via-alias", 1),
        Patch("add-node", "serial0/tolvar-child@0"),
        # In a tree with aliases, a first name that is none of them is a
        # node of the root.
        Patch("add-node", "nosuchalias/dev@1"),
        Patch("set", "/chosen", "stdout-path", "serial0:115200n8"),
        Patch("delete-prop", "/soc/serial@21c0500", "status"),
        Patch("set", "/soc/tolvar-led@0", "label", "added by the overlay"),
        Patch("delete-node", "/soc/tolvar-led@0"),
    ],
}

# Edits that tolvarctl refuses; each must leave the tree as the rest of its
# list leaves it, and print its line.
LONG_NAME = "tolvar-" + "n" * 130
REFUSED = [
    (Patch("delete-node", "/", "model"), "dt: config: delete-node on /:model failed: FDT_ERR_BADPATH"),
    (Patch("set", "/soc@0/" + LONG_NAME + "/x", "p", 1),
     "dt: config: set on /soc@0/%s/x:p failed: FDT_ERR_BADPATH" % LONG_NAME),
]


def have_trees():
    return all(os.path.isfile(os.path.join(TREES, name)) for name in (TABLET, LAPTOP, LABELLED))


class RealTreesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not os.access(TOLVARCTL, os.X_OK):
            raise AssertionError("%s is missing: build the host tool first" % TOLVARCTL)
        if not have_trees():
            raise AssertionError("the sample trees are missing in %s: run scripts/setup.sh --tests" % TREES)
        for tool in ("dtc", "fdtput", "fdtoverlay", "fdtget"):
            if shutil.which(tool) is None:
                raise AssertionError("%s is missing: install device-tree-compiler (scripts/setup.sh)" % tool)
        cls.work = tempfile.mkdtemp(prefix="tolvar-real-dt-")
        for name, source in OVERLAYS.items():
            path = os.path.join(cls.work, name + ".dtbo")
            with open(path + ".dts", "w") as handle:
                handle.write(source)
            subprocess.run(["dtc", "-@", "-q", "-I", "dts", "-O", "dtb", "-o", path, path + ".dts"], check=True)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def tree(self, name):
        return os.path.join(TREES, name)

    def run_tolvarctl(self, case, tree, patches):
        """`tolvarctl dt` with the patches as global ones of an entry that boots
        with the firmware's tree `tree`; the output tree's path and the run."""
        esp = os.path.join(self.work, case)
        tolvar = os.path.join(esp, "EFI", "Tolvar")
        os.makedirs(tolvar, exist_ok=True)
        for name in OVERLAYS:
            shutil.copy(os.path.join(self.work, name + ".dtbo"), tolvar)
        text = "version = 1\n" + "".join("[[dt_patch]]\n" + patch.toml() for patch in patches)
        text += '[[entry]]\nid = "e"\ntype = "linux"\npath = "vmlinuz"\ndtb = "firmware"\n'
        with open(os.path.join(tolvar, "tolvar.toml"), "w") as handle:
            handle.write(text)
        out = os.path.join(self.work, case + ".ours.dtb")
        run = subprocess.run([TOLVARCTL, "dt", esp, "--entry", "e", "--fdt", tree, "-o", out],
                             capture_output=True, text=True)
        return out, run

    def alias_target(self, tree, path):
        """The full path of a patch's path, as the boot manager resolves it:
        through the alias its first name is, else from the root."""
        if path.startswith("/"):
            return path
        alias, _, rest = path.partition("/")
        found = subprocess.run(["fdtget", "-t", "s", tree, "/aliases", alias], capture_output=True, text=True)
        if found.returncode != 0:
            return "/" + path
        return found.stdout.strip() + ("/" + rest if rest else "")

    def run_dtc_tools(self, case, tree, patches):
        theirs = os.path.join(self.work, case + ".theirs.dtb")
        shutil.copy(tree, theirs)
        for patch in patches:
            if patch.node is not None:
                patch = Patch(patch.op, self.alias_target(tree, patch.node), patch.prop, patch.value,
                              patch.type_word, patch.overlay)
            patch.apply_with_dtc_tools(theirs, self.work)
        return theirs

    def test_tolvarctl_agrees_with_fdtput_and_fdtoverlay(self):
        for name, patches in CASES.items():
            with self.subTest(name):
                tree = self.tree(name)
                ours, run = self.run_tolvarctl(name, tree, patches)
                self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
                self.assertNotIn(" failed: ", run.stdout)
                self.assertIn(", %d global + 0 entry patch(es)\n" % len(patches), run.stdout)
                theirs = self.run_dtc_tools(name, tree, patches)
                self.assertNotEqual(dts_of(ours), dts_of(tree), "no patch took effect")
                self.assertEqual(dts_of(ours), dts_of(theirs))
                check = subprocess.run(["dtc", "-I", "dtb", "-O", "dtb", "-o", os.devnull, ours],
                                       capture_output=True, text=True)
                self.assertEqual(check.returncode, 0, check.stderr)

    def test_a_patch_that_makes_nodes_names_the_first_one_made(self):
        _, run = self.run_tolvarctl("created", self.tree(TABLET), CASES[TABLET])
        lines = run.stdout.splitlines()
        created = [line for line in lines if " created " in line]
        self.assertEqual(created, [
            "dt: config: set on i2c0/tolvar-dev@38:compatible created %s/tolvar-dev@38" % I2C0,
            "dt: config: add-node on i2c1/touch@10/inner created /soc@0/geniqup@8c0000/i2c@884000/touch@10",
            "dt: config: set on %s/apr-service@1/dais/dai@0:status created %s/apr-service@1" % (APR, APR),
        ])
        # A new node whose name the tree has with another unit address: the
        # hint names the existing sibling, on standard error.
        self.assertEqual([line for line in run.stderr.splitlines() if "did you mean" in line], [
            "tolvarctl dt: config: dt_patch %s/apr-service@1/dais/dai@0 would create %s/apr-service@1; "
            "did you mean %s/apr-service@3?" % (APR, APR, APR)])
        # Nothing is said for a path that exists, and nothing lands at the root.
        ours = os.path.join(self.work, "created.ours.dtb")
        self.assertNotIn("i2c0", subprocess.run(["fdtget", "-l", ours, "/"], capture_output=True,
                                                text=True).stdout.split())

    def test_a_failed_overlay_names_its_file_and_what_the_tree_lacks(self):
        cases = [
            (TABLET, "by-label", "FDT_ERR_NOTFOUND",
             "it uses labels, and the tree was built without labels (dtc -@), so only &{/path} overlays can apply"),
            (LAPTOP, "missing-labels", "FDT_ERR_NOTFOUND",
             "it uses labels, and the tree was built without labels (dtc -@), so only &{/path} overlays can apply"),
            (LABELLED, "missing-labels", "FDT_ERR_NOTFOUND",
             "the tree's __symbols__ has no label tolvar_panel, tolvar_touch"),
        ]
        for name, overlay, error, reason in cases:
            with self.subTest(name=name, overlay=overlay):
                patches = [Patch("overlay", overlay=overlay), Patch("set", "/chosen", "after", "still applied")]
                ours, run = self.run_tolvarctl("overlay-" + overlay + "-" + name, self.tree(name), patches)
                self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
                lines = run.stdout.splitlines()
                failure = "dt: config: overlay on (overlay) failed: " + error
                self.assertIn(failure, lines)
                self.assertEqual(lines[lines.index(failure) + 1],
                                 "dt: config: overlay \\EFI\\Tolvar\\%s.dtbo not applied: %s" % (overlay, reason))
                self.assertIn(", 1 global + 0 entry patch(es)", run.stdout, "the failed overlay is not counted")
                # The tree is the source with only the second patch.
                theirs = self.run_dtc_tools("overlay-" + overlay + "-" + name, self.tree(name), patches[1:])
                self.assertEqual(dts_of(ours), dts_of(theirs))

    def test_refused_edits_say_why_and_leave_the_rest_as_fdtput_does(self):
        patches = CASES[TABLET]
        with_refused = patches[:3] + [patch for patch, _ in REFUSED] + patches[3:]
        ours, run = self.run_tolvarctl("refused", self.tree(TABLET), with_refused)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        for _, line in REFUSED:
            self.assertIn(line + "\n", run.stdout)
        self.assertIn("dt: config: node name '%s...' is longer than 127 characters\n" % LONG_NAME[:32], run.stdout)
        self.assertIn(", %d global + 0 entry patch(es)\n" % len(patches), run.stdout)
        theirs = self.run_dtc_tools("refused", self.tree(TABLET), patches)
        self.assertEqual(dts_of(ours), dts_of(theirs))

    def test_a_tree_that_fails_the_full_check_is_not_written(self):
        # The tablet's tree with its root's end tag broken: its header still
        # passes, the patch on /chosen still applies, the full check does not.
        with open(self.tree(TABLET), "rb") as handle:
            blob = bytearray(handle.read())
        off_struct = struct.unpack(">I", blob[8:12])[0]
        size_struct = struct.unpack(">I", blob[36:40])[0]
        root_end = off_struct + size_struct - 8
        self.assertEqual(struct.unpack(">I", blob[root_end:root_end + 4])[0], 2, "FDT_END_NODE of the root")
        blob[root_end:root_end + 4] = struct.pack(">I", 0x0A)
        broken = os.path.join(self.work, "broken.dtb")
        with open(broken, "wb") as handle:
            handle.write(blob)
        out, run = self.run_tolvarctl("broken", broken, [Patch("set", "/chosen", "bootargs", "x")])
        self.assertEqual(run.returncode, 1, run.stdout + run.stderr)
        self.assertIn("dt: the tree for the entry is not valid (FDT_ERR_BADSTRUCTURE) and is not installed\n",
                      run.stdout)
        self.assertNotIn("dt: installed ", run.stdout)
        self.assertFalse(os.path.exists(out))

    def test_a_version_16_tree_whose_structure_block_is_not_aligned_is_read(self):
        # Version 16 does not ask for an aligned structure block: the
        # tablet's tree with its blocks moved 2 bytes on, as an audit
        # fuzzer's tree had it. The sanitizers of the host build see any
        # misaligned read of its fields.
        with open(self.tree(TABLET), "rb") as handle:
            blob = handle.read()
        fields = list(struct.unpack(">10I", blob[:40]))
        off_struct = fields[2]
        odd = bytearray(blob[:off_struct] + b"\0\0" + blob[off_struct:])
        fields[1] += 2          # totalsize
        fields[2] += 2          # off_dt_struct
        fields[3] += 2          # off_dt_strings
        fields[5], fields[6] = 16, 16  # version, last_comp_version
        odd[:40] = struct.pack(">10I", *fields)
        self.assertEqual(fields[2] % 4, 2)
        path = os.path.join(self.work, "unaligned-v16.dtb")
        with open(path, "wb") as handle:
            handle.write(odd)
        ours, run = self.run_tolvarctl("unaligned", path, [Patch("set", "/chosen", "bootargs", "x")])
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        self.assertNotIn("runtime error", run.stderr)
        theirs = self.run_dtc_tools("unaligned", self.tree(TABLET), [Patch("set", "/chosen", "bootargs", "x")])
        self.assertEqual(dts_of(ours), dts_of(theirs))


if __name__ == "__main__":
    unittest.main()
