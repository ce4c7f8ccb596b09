#!/usr/bin/env python3
"""tolvarctl run: whole starts of the boot manager on a simulated device,
one process each, with the PMIC's boot-guard cell kept in a file between
them. Checked as a user sees them: the log lines, the last line, the exit
status and the cell file.

Needs the host build's tolvarctl (TOLVAR_HOST_BUILD names the build folder,
else build/host) and dtc. Runs standalone:
python3 tests/tools/test_tolvarctl_run.py
"""

import gzip
import lzma
import os
import shutil
import struct
import subprocess
import tempfile
import unittest
from pathlib import Path

from test_tolvarctl_check import make_volume

REPO = Path(__file__).resolve().parents[2]
BUILD = Path(os.environ.get("TOLVAR_HOST_BUILD", REPO / "build" / "host"))
TOLVARCTL = BUILD / "tolvarctl"

ARBITER = "boot-guard: SPMI arbiter at 0x0C400000 (fixed for qcom-sm8845)"
READY = "boot-guard: SPMI v8 sdam@7100 ready (qcom-sm8845, apid=21)"
NO_LOADER = "xnu: no loader protocol installed; Tolvar does not provide one"


def pe_image(subsystem, tag=b""):
    """The start of a PE32+ image: enough for its subsystem to be read."""
    header = bytearray(0x40 + 0x60)
    header[0:2] = b"MZ"
    struct.pack_into("<I", header, 0x3C, 0x40)
    header[0x40:0x44] = b"PE\0\0"
    struct.pack_into("<H", header, 0x40 + 0x5C, subsystem)
    return bytes(header) + tag


def entry(**keys):
    return "[[entry]]\n" + "".join(f'{key} = "{value}"\n' for key, value in keys.items())


def guard_config(default="macos", fallback="stable", max_failures=2, platform="qcom-sm8845", timeout=0, extra=""):
    lines = ["version = 1", "[boot]", f"timeout = {timeout}", f'default = "{default}"', f"max_failures = {max_failures}"]
    if fallback:
        lines.append(f'fallback = "{fallback}"')
    if platform:
        lines.append(f'boot_guard_platform = "{platform}"')
    return "\n".join(lines) + "\n" + extra + entry(id="macos", title="macOS", type="xnu", path="kernelcache") + \
        entry(id="stable", title="Stable", type="linux", path="linux/vmlinuz", initrd="linux/initrd", args="quiet") + \
        entry(id="exit", title="Leave", type="action", action="exit")


def cell_bytes(value):
    return struct.pack("<I", value)


class Run:
    def __init__(self, result):
        self.status = result.returncode
        self.stdout = result.stdout.decode()
        self.stderr = result.stderr.decode()
        self.lines = self.stdout.splitlines()
        self.guard = [line for line in self.lines if line.startswith("boot-guard: ")]
        self.last = self.lines[-1] if self.lines else ""


class RunTestCase(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not TOLVARCTL.is_file():
            raise AssertionError(f"{TOLVARCTL} is missing: build the host target tolvarctl first")

    def setUp(self):
        scratch = tempfile.TemporaryDirectory(prefix="tolvarctl-run-")
        self.addCleanup(scratch.cleanup)
        self.scratch = Path(scratch.name)
        self.cell = self.scratch / "cell.bin"

    def esp(self, config, files=None):
        files = dict(files or {})
        files.setdefault("EFI/Tolvar/linux/vmlinuz", pe_image(10, b"kernel"))
        files.setdefault("EFI/Tolvar/linux/initrd", b"i" * 1000)
        files["EFI/Tolvar/tolvar.toml"] = config
        folder = self.scratch / "esp"
        shutil.rmtree(folder, ignore_errors=True)
        return make_volume(folder, files)

    def run_tolvar(self, *args, stdin=None):
        # Without a loader, an XNU attempt comes back, so that each start of
        # these tests ends where the guard's cell has been written.
        if "--xnu-loader" not in args:
            args = (*args, "--xnu-loader", "none")
        result = subprocess.run([str(TOLVARCTL), "run", *map(str, args)], input=stdin, capture_output=True, timeout=120)
        return Run(result)

    def start(self, esp, *options):
        return self.run_tolvar(esp, "--pmic", self.cell, *options)

    def cell_value(self):
        return struct.unpack("<I", self.cell.read_bytes())[0]


class XnuLoaderTest(RunTestCase):

    def test_the_simulated_loader_prints_the_request_and_ends_the_run_as_a_boot(self):
        esp = self.esp(guard_config())
        for revision in ("2", "1"):
            with self.subTest(revision=revision):
                run = self.run_tolvar(esp, "--xnu-loader", revision)
                self.assertEqual(run.status, 0, run.stdout + run.stderr)
                self.assertIn(f"FIXTURE: XnuLoader: boot request to revision 0x000{revision}0000", run.lines)
                self.assertIn(r"FIXTURE: XnuLoader: kernel \EFI\Tolvar\kernelcache", run.lines)
                self.assertEqual(run.last, "run: entry 'macos' (macOS) was handed to the XNU loader")
        refused = self.run_tolvar(esp, "--xnu-loader", "3")
        self.assertEqual(refused.status, 2)
        self.assertIn("--xnu-loader takes none, 1 or 2, not '3'", refused.stderr)


class FallbackTest(RunTestCase):

    def test_two_unconfirmed_xnu_boots_make_the_fallback_the_default(self):
        esp = self.esp(guard_config())

        first = self.start(esp)
        self.assertEqual(first.status, 4, first.stdout + first.stderr)
        self.assertEqual(first.guard, [ARBITER, READY, "boot-guard: armed next (pending=1 fails=0 cell=0xF8001A47)"])
        self.assertLess(first.lines.index(first.guard[-1]), first.lines.index("boot: entry 'macos' (macOS)"))
        self.assertIn(NO_LOADER, first.lines)
        self.assertEqual(first.last, "run: entry 'macos' (macOS) came back: Unsupported")
        self.assertEqual(self.cell.read_bytes(), cell_bytes(0xF8001A47))

        second = self.start(esp)
        self.assertEqual(second.status, 4)
        self.assertEqual(second.guard, [ARBITER, READY, "boot-guard: unconfirmed attempt (1/2), retrying",
                                        "boot-guard: armed next (pending=1 fails=1 cell=0xF9011A47)"])
        self.assertEqual(self.cell_value(), 0xF9011A47)

        third = self.start(esp)
        self.assertEqual(third.status, 0, third.stdout)
        self.assertEqual(third.guard, [ARBITER, READY, "boot-guard: TRIPPED (2/2) -> falling back to entry 1"])
        self.assertIn("menu: shown 3 entries, default 1 'stable', timeout 0 ms, input yes, rotate 0 ms", third.lines)
        self.assertEqual(third.last, "run: entry 'stable' (Stable) took over: \\EFI\\Tolvar\\linux\\vmlinuz, "
                                     "load options 'quiet', initrd 1000 bytes")
        self.assertEqual(self.cell_value(), 0xF5021547)

        # The fallback stays the default in later starts.
        fourth = self.start(esp)
        self.assertEqual(fourth.guard, [ARBITER, READY, "boot-guard: fallback already tripped (fails=2) -> default=1"])
        self.assertEqual(fourth.status, 0)
        self.assertEqual(self.cell_value(), 0xF5021547)

    def test_choosing_the_normal_entry_while_the_fallback_is_in_force_arms_count_0(self):
        esp = self.esp(guard_config(timeout=5))
        self.cell.write_bytes(cell_bytes(0xF5021547))
        chosen = self.start(esp, "--keys", "1")
        self.assertEqual(chosen.guard, [ARBITER, READY, "boot-guard: fallback already tripped (fails=2) -> default=1",
                                        "boot-guard: armed next (pending=1 fails=0 cell=0xF8001A47)"])
        self.assertEqual(chosen.last, "run: entry 'macos' (macOS) came back: Unsupported")
        self.assertEqual(self.cell_value(), 0xF8001A47)

    def test_a_count_of_15_stays_15(self):
        esp = self.esp(guard_config(max_failures=15))
        self.cell.write_bytes(cell_bytes(0xF70F1A47))
        run = self.start(esp)
        self.assertEqual(run.guard, [ARBITER, READY, "boot-guard: TRIPPED (15/15) -> falling back to entry 1"])
        self.assertEqual(self.cell_value(), 0xF80F1547)


class CellTest(RunTestCase):

    def test_a_foreign_cell_disables_the_guard_and_is_never_written(self):
        esp = self.esp(guard_config())
        self.cell.write_bytes(cell_bytes(0x12345678))
        before = self.cell.stat().st_mtime_ns
        run = self.start(esp)
        self.assertEqual(run.guard, [ARBITER, READY, "boot-guard: foreign non-zero cell 0x12345678 at sdam@71b8; disabled"])
        self.assertIn("boot: entry 'macos' (macOS)", run.lines)
        self.assertEqual(self.cell.read_bytes(), cell_bytes(0x12345678))
        self.assertEqual(self.cell.stat().st_mtime_ns, before)

    def test_a_confirmed_cell_means_nothing_pending(self):
        esp = self.esp(guard_config())
        for value in (0, 0xF0001247, 0xF2021247, 0xF6001447):
            with self.subTest(cell=hex(value)):
                self.cell.write_bytes(cell_bytes(value))
                run = self.start(esp)
                self.assertEqual(run.guard, [ARBITER, READY, "boot-guard: armed next (pending=1 fails=0 cell=0xF8001A47)"])

    def test_a_missing_cell_file_reads_as_0_and_is_written_at_the_first_write(self):
        esp = self.esp(guard_config())
        self.assertFalse(self.cell.exists())
        run = self.start(esp)
        self.assertEqual(run.guard[-1], "boot-guard: armed next (pending=1 fails=0 cell=0xF8001A47)")
        self.assertEqual(self.cell.read_bytes(), cell_bytes(0xF8001A47))

    def test_without_counting_or_a_fallback_the_cell_is_neither_read_nor_written(self):
        for name, config in (("max_failures = 0", guard_config(max_failures=0)),
                             ("no fallback", guard_config(fallback=""))):
            with self.subTest(name):
                esp = self.esp(config)
                self.cell.write_bytes(cell_bytes(0xF9011A47))
                before = self.cell.stat().st_mtime_ns
                run = self.start(esp)
                self.assertEqual(run.guard, [])
                self.assertIn("boot: entry 'macos' (macOS)", run.lines)
                self.assertEqual(self.cell.stat().st_mtime_ns, before)
                self.assertEqual(self.cell_value(), 0xF9011A47)

    def test_a_cell_file_that_cannot_be_written_fails_the_run_as_a_write_protected_cell_would(self):
        esp = self.esp(guard_config())
        (self.scratch / "file").write_bytes(b"")
        unwritable = self.scratch / "file" / "cell.bin"
        run = self.run_tolvar(esp, "--pmic", unwritable)
        # The chip keeps nothing, so the guard does not say it armed.
        self.assertEqual(run.guard, [ARBITER, READY])
        self.assertEqual(run.last, "run: entry 'macos' (macOS) came back: Unsupported")
        self.assertEqual(run.status, 1, run.stdout + run.stderr)
        self.assertEqual(run.stderr, f"tolvarctl run: cannot write the cell to {unwritable}: Not a directory\n")

    def test_a_cell_file_of_another_size_is_refused(self):
        esp = self.esp(guard_config())
        self.cell.write_bytes(b"\x47\x1a\x00")
        run = self.start(esp)
        self.assertEqual(run.status, 2)
        self.assertIn("does not hold 4 bytes", run.stderr)
        self.assertEqual(run.stdout, "")


class FaultTest(RunTestCase):

    CASES = [
        ("foreign-owner", [ARBITER, "boot-guard: sdam@7100 EE=0 APID not found (qcom-sm8845)"]),
        ("size-8", [ARBITER, "boot-guard: sdam@7144 sanity failed (sz=0x08)"]),
        ("read-error", [ARBITER, "boot-guard: sdam@7144 sanity failed (sz=0x00)"]),
        ("read-hang", [ARBITER, "boot-guard: sdam@7144 sanity failed (sz=0x00)"]),
        ("version-7", [ARBITER, "boot-guard: SPMI ver=0x70000000 unsupported (qcom-sm8845)"]),
        ("dead-bus", [ARBITER, "boot-guard: SPMI ver=0xFFFFFFFF unsupported (qcom-sm8845)"]),
        ("cell-read-error", [ARBITER, READY, "boot-guard: sdam@71b8 read failed"]),
        # The guard reads the cell but no attempt can be recorded; silently.
        ("write-error", [ARBITER, READY]),
        ("write-hang", [ARBITER, READY]),
        ("write-protect", [ARBITER, READY]),
    ]

    def test_every_fault_ends_in_its_line_or_silence_and_the_attempt_goes_on(self):
        esp = self.esp(guard_config())
        for fault, guard in self.CASES:
            with self.subTest(fault):
                self.cell.unlink(missing_ok=True)
                run = self.start(esp, "--pmic-fault", fault)
                self.assertEqual(run.guard, guard)
                self.assertEqual(run.last, "run: entry 'macos' (macOS) came back: Unsupported")
                self.assertFalse(self.cell.exists())

    def test_a_trip_whose_write_fails_still_falls_back(self):
        esp = self.esp(guard_config())
        self.cell.write_bytes(cell_bytes(0xF9011A47))
        run = self.start(esp, "--pmic-fault", "write-protect")
        self.assertEqual(run.guard, [ARBITER, READY, "boot-guard: TRIPPED (2/2) -> falling back to entry 1"])
        self.assertEqual(run.status, 0)
        self.assertEqual(self.cell_value(), 0xF9011A47)

    def test_an_unknown_fault_is_a_usage_error(self):
        run = self.start(self.esp(guard_config()), "--pmic-fault", "gremlins")
        self.assertEqual(run.status, 2)
        self.assertIn("unknown PMIC fault 'gremlins'", run.stderr)


SPMI_DTS = """/dts-v1/;
/ {
    #address-cells = <2>;
    #size-cells = <2>;
    soc {
        #address-cells = <2>;
        #size-cells = <2>;
        spmi@30000000 {
            compatible = "%s";
            reg = <0x0 0x30000000 0x0 0x1000>, <0x0 0x30010000 0x0 0x2000>,
                  <0x0 0x30100000 0x0 0x10000>, <0x0 0x30200000 0x0 0x100000>;
            reg-names = "core", "chnl_map", "obsrvr", "chnls";
            #address-cells = <2>;
            #size-cells = <2>;
            pmic@0 {
                compatible = "qcom,spmi-pmic";
            };
            arbiter@30020000 {
                %s
            };
        };
    };
};
"""
OWNER = 'reg = <0x0 0x30020000 0x0 0x2000>; reg-names = "chnl_owner";'


class DeviceTreeTest(RunTestCase):

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        if shutil.which("dtc") is None:
            raise AssertionError("dtc is missing: run scripts/setup.sh")

    def dtb(self, compatible="qcom,spmi-pmic-arb", owner=OWNER):
        source = self.scratch / "firmware.dts"
        source.write_text(SPMI_DTS % (compatible, owner))
        blob = self.scratch / "firmware.dtb"
        subprocess.run(["dtc", "-I", "dts", "-O", "dtb", "-o", str(blob), str(source)], check=True, capture_output=True)
        return blob

    def test_the_arbiter_sits_where_the_firmware_tree_says(self):
        for compatible in ("qcom,spmi-pmic-arb", "qcom,canoe-spmi-pmic-arb"):
            with self.subTest(compatible):
                self.cell.unlink(missing_ok=True)
                esp = self.esp(guard_config(platform=""))
                run = self.start(esp, "--fdt", self.dtb(compatible))
                self.assertEqual(run.guard, ["boot-guard: SPMI arbiter at 0x30000000 (from the device tree)",
                                             "boot-guard: SPMI v8 sdam@7100 ready (fdt, apid=21)",
                                             "boot-guard: armed next (pending=1 fails=0 cell=0xF8001A47)"])
                self.assertEqual(self.cell_value(), 0xF8001A47)

    def test_a_tree_without_chnl_owner_falls_back_to_the_platform_or_to_silence(self):
        blob = self.dtb(owner="")
        named = self.start(self.esp(guard_config(platform="QCOM-SM8845")), "--fdt", blob)
        self.assertEqual(named.guard[:2], [ARBITER, READY])
        self.cell.unlink()
        unnamed = self.start(self.esp(guard_config(platform="")), "--fdt", blob)
        self.assertEqual(unnamed.guard, [])
        self.assertIn(NO_LOADER, unnamed.lines)
        self.assertFalse(self.cell.exists())

    def test_a_machine_without_the_arbiter_refuses_the_fixed_addresses_and_boots_on(self):
        # No --pmic and no arbiter node: the machine has no such chip, and
        # the fixed addresses are no registers the firmware knows.
        for options in ((), ("--fdt", self.dtb(owner=""))):
            with self.subTest(options=options):
                run = self.run_tolvar(self.esp(guard_config()), *options)
                self.assertEqual(run.guard, ["boot-guard: fixed SPMI arbiter at 0x0C400000 (qcom-sm8845) is not "
                                             "memory-mapped I/O the firmware knows; guard off"])
                self.assertIn(NO_LOADER, run.lines)
                self.assertEqual(run.last, "run: entry 'macos' (macOS) came back: Unsupported")
                self.assertFalse(self.cell.exists())

    def test_an_initrd_range_of_the_tree_is_not_read_from_the_host(self):
        # A tree dumped from a running Linux names its initrd; the simulated
        # machine has no memory there.
        source = self.scratch / "chosen.dts"
        source.write_text('/dts-v1/;\n/ {\n  chosen {\n    linux,initrd-start = /bits/ 64 <0x84000000>;\n'
                          '    linux,initrd-end = /bits/ 64 <0x86000000>;\n  };\n};\n')
        blob = self.scratch / "chosen.dtb"
        subprocess.run(["dtc", "-I", "dts", "-O", "dtb", "-o", str(blob), str(source)], check=True, capture_output=True)
        run = self.run_tolvar(self.esp(guard_config(platform="")), "--fdt", blob)
        self.assertIn("boot ramdisk: initrd range 0x84000000-0x86000000 is not in memory", run.lines)
        self.assertEqual(run.last, "run: entry 'macos' (macOS) came back: Unsupported", run.stderr)


class EndingTest(RunTestCase):

    def test_how_the_first_attempt_ended_decides_the_last_line_and_the_status(self):
        cases = [
            ("an EFI application takes over", entry(id="app", title="App", path="app.efi", args="a b"), 0,
             "run: entry 'app' (App) took over: \\EFI\\Tolvar\\app.efi, load options 'a b'"),
            ("a missing image comes back", entry(id="gone", title="Gone", path="gone.efi"), 4,
             "run: entry 'gone' (Gone) came back: Not Found"),
            ("a file that is no image comes back", entry(id="text", title="Text", path="notes.txt"), 4,
             "run: entry 'text' (Text) came back: Load Error"),
            ("a restart ends the run", entry(id="reset", title="Restart", type="action", action="reset"), 0,
             "run: entry 'reset' (Restart) restarted the machine"),
            ("a power-off ends the run", entry(id="off", title="Off", type="action", action="shutdown"), 0,
             "run: entry 'off' (Off) powered the machine off"),
            ("leaving returns to the firmware", entry(id="exit", title="Leave", type="action", action="exit"), 1,
             "run: entry 'exit' (Leave) returned to the firmware: Success"),
        ]
        for name, config, status, last in cases:
            with self.subTest(name):
                esp = self.esp("version = 1\n[boot]\ntimeout = 0\n" + config,
                               {"EFI/Tolvar/app.efi": pe_image(10, b"app"), "EFI/Tolvar/notes.txt": b"not an image"})
                run = self.run_tolvar(esp)
                self.assertEqual((run.status, run.last), (status, last), run.stdout + run.stderr)

    def test_a_gzip_kernel_boots_as_on_the_device_and_xz_is_refused(self):
        kernel = pe_image(10, b"kernel" * 100)
        packed = gzip.compress(kernel, mtime=0)
        config = "version = 1\n[boot]\ntimeout = 0\n" + entry(id="linux", title="Linux", type="linux", path="linux/vmlinuz",
                                                              args="quiet")
        run = self.run_tolvar(self.esp(config, {"EFI/Tolvar/linux/vmlinuz": packed}))
        unpacked = [line for line in run.lines if line.startswith("boot: \\EFI\\Tolvar\\linux\\vmlinuz: gzip, ")]
        self.assertEqual(len(unpacked), 1, run.stdout + run.stderr)
        self.assertIn(f"gzip, {len(packed)} bytes unpacked to {len(kernel)} in ", unpacked[0])
        self.assertEqual(run.last, "run: entry 'linux' (Linux) took over: \\EFI\\Tolvar\\linux\\vmlinuz, load options 'quiet'")

        refused = self.run_tolvar(self.esp(config, {"EFI/Tolvar/linux/vmlinuz": lzma.compress(kernel)}))
        self.assertIn("boot: \\EFI\\Tolvar\\linux\\vmlinuz is xz-compressed; only gzip kernels are unpacked", refused.lines)
        self.assertEqual(refused.last, "run: entry 'linux' (Linux) came back: Unsupported")

    def test_the_installed_systems_entries_boot_as_on_the_device(self):
        # An entry file's kernel with its options, and a unified kernel
        # image (here a PE image with an .osrel section) without any.
        osrel = b'PRETTY_NAME="Image OS"\n'
        image = bytearray(pe_image(10))
        struct.pack_into("<H", image, 0x40 + 4, 0xAA64)  # machine
        struct.pack_into("<H", image, 0x40 + 6, 1)  # sections
        struct.pack_into("<H", image, 0x40 + 20, 0x60 - 24)  # optional header up to the table
        table = 0x40 + 0x60
        image += struct.pack("<8sIIIIIIHHI", b".osrel", len(osrel), 0x1000, len(osrel), table + 40, 0, 0, 0, 0, 0x40000040)
        image += osrel
        config = "version = 1\n[boot]\ntimeout = 0\n"
        files = {"loader/entries/debian-6.1.0-10.conf": "title Debian\nlinux /debian/linux\noptions root=/dev/vda2\n",
                 "debian/linux": pe_image(10, b"kernel"), "EFI/Linux/image-os.efi": bytes(image)}
        run = self.run_tolvar(self.esp(config + 'default = "debian-6.1.0-10"\n', files))
        self.assertIn("config: entry 0 'Image OS' efi \\EFI\\Linux\\image-os.efi", run.lines, run.stdout)
        self.assertEqual(run.last, "run: entry 'debian-6.1.0-10' (Debian) took over: \\debian\\linux, load options 'root=/dev/vda2'")
        uki = self.run_tolvar(self.esp(config, files))
        self.assertEqual(uki.last, "run: entry 'image-os' (Image OS) took over: \\EFI\\Linux\\image-os.efi", uki.stdout)

    def test_keys_edit_the_command_line_of_one_attempt(self):
        config = "version = 1\n[boot]\ntimeout = 5\n" + entry(id="app", title="App", path="app.efi", args="a b")
        esp = self.esp(config, {"EFI/Tolvar/app.efi": pe_image(10, b"app")})
        run = self.run_tolvar(esp, "--keys", "e backspace c space d enter")
        self.assertIn("menu: edited arguments 'a c d'", run.lines)
        self.assertEqual(run.last, "run: entry 'app' (App) took over: \\EFI\\Tolvar\\app.efi, load options 'a c d'")
        kept = self.run_tolvar(esp, "--keys", "e x esc enter")
        self.assertEqual(kept.last, "run: entry 'app' (App) took over: \\EFI\\Tolvar\\app.efi, load options 'a b'")

    def test_drivers_start_and_stay_before_the_attempt(self):
        config = 'version = 1\n[boot]\ntimeout = 0\n[[driver]]\npath = "drivers/Thing.efi"\n' + \
            entry(id="app", title="App", path="app.efi")
        esp = self.esp(config, {"EFI/Tolvar/drivers/Thing.efi": pe_image(11, b"driver"),
                                "EFI/Tolvar/app.efi": pe_image(10, b"app")})
        run = self.run_tolvar(esp)
        self.assertIn("config: 1 entries, 1 drivers, 0 dt patches, 0 acpi tables, 0 slices, 0 kits loaded, 0 skipped",
                      run.lines)
        self.assertEqual(run.last, "run: entry 'app' (App) took over: \\EFI\\Tolvar\\app.efi")

    def test_the_last_line_names_the_file_started_among_images_of_the_same_bytes(self):
        same = pe_image(10, b"one and the same")
        files = {"EFI/Tolvar/a.efi": same, "EFI/Tolvar/b.efi": same, "EFI/Tolvar/c.efi": same}
        other = make_volume(self.scratch / "other", {"EFI/Tolvar/d.efi": same})
        for default in ("a", "b", "c"):
            with self.subTest(default):
                config = f'version = 1\n[boot]\ntimeout = 0\ndefault = "{default}"\n' + \
                    "".join(entry(id=name, title=name.upper(), path=f"{name}.efi") for name in "abc")
                run = self.run_tolvar(self.esp(config, files), other)
                self.assertEqual(run.last, f"run: entry '{default}' ({default.upper()}) took over: \\EFI\\Tolvar\\{default}.efi")

    def test_a_menu_without_keys_left_ends_the_run(self):
        esp = self.esp(guard_config(timeout=-1))
        run = self.start(esp, "--keys", "down")
        self.assertEqual(run.status, 1)
        self.assertEqual(run.last, "run: the menu waits for a key and none is left to press")
        self.assertFalse(self.cell.exists())

    def test_a_countdown_runs_out_on_a_device_without_keys(self):
        esp = self.esp(guard_config(timeout=3))
        run = self.start(esp, "--no-input")
        self.assertIn("menu: timeout, booting default 0", run.lines)
        self.assertEqual(run.last, "run: entry 'macos' (macOS) came back: Unsupported")

    def test_the_vendor_shows_in_the_start_line(self):
        run = self.run_tolvar(self.esp(guard_config()), "--vendor", "Qualcomm Technologies")
        self.assertEqual(run.lines[0], "Tolvar 0.1.0 starting as application, firmware Qualcomm Technologies rev 0x10000")

    def test_a_screenshot_shows_the_menu_the_attempt_came_back_to(self):
        esp = self.esp(guard_config())
        for option, size in ((("--size", "640x480"), (640, 480)), (("--console", "100x30"), (800, 570))):
            with self.subTest(option[0]):
                shot = self.scratch / "shot.png"
                run = self.start(esp, *option, "--screenshot", shot)
                self.assertEqual(run.status, 4)
                data = shot.read_bytes()
                self.assertEqual(data[:8], b"\x89PNG\r\n\x1a\n")
                self.assertEqual(struct.unpack(">II", data[16:24]), size)

    def test_usage_errors(self):
        esp = self.esp(guard_config())
        for args, message in (((esp, "--headless", "--screenshot", self.scratch / "x.png"), "needs a screen"),
                              ((esp, "--size", "640x480", "--headless"), "exclude each other"),
                              ((esp, "--size", "640"), "bad dimensions"),
                              ((esp, "--frobnicate"), "unknown option"),
                              ((self.scratch / "nowhere",), "is not a folder"),
                              ((esp, "--keys", "sideways"), "--keys")):
            with self.subTest(args[1:]):
                run = self.run_tolvar(*args)
                self.assertEqual(run.status, 2)
                self.assertIn(message, run.stderr)

    def test_help_lists_every_option_and_fault(self):
        run = self.run_tolvar("--help")
        self.assertEqual(run.status, 0)
        for word in ("--image PATH", "--fdt FIRMWARE.dtb", "--vendor TEXT", "--pmic CELL_FILE", "--keys KEYS", "--no-input",
                     "--size WxH", "--console COLSxROWS", "--headless", "--screenshot OUT.png", "write-protect", "dead-bus"):
            self.assertIn(word, run.stdout)


if __name__ == "__main__":
    unittest.main()
