#!/usr/bin/env python3
"""The installed systems' own entries on the real firmware, as a Debian
system makes them:

- the kernel hooks that `cmake --install` puts in etc/ run Debian's
  kernel-install (systemd 252) for three kernel versions, one a release
  candidate (and remove a fourth), on an ESP prepared by `tolvarctl
  install`; Tolvar lists the entries in the Boot Loader Specification's
  order (sort-key and version; then hand-written entries without a
  sort-key, by file name) and boots the newest with the options, initrd,
  device tree and overlay of its entry file, all read back in Linux;
- inside Linux, efivarfs holds the Boot Loader Interface variables:
  LoaderTimeInitUSec < LoaderTimeExecUSec, LoaderEntries with every id in
  menu order, LoaderEntrySelected, LoaderInfo, the ESP's partition GUID;
  a LoaderEntryOneShot written from Linux boots that entry once, and the
  start after that boots the default again;
- a unified kernel image made of Debian's systemd stub, on an Extended Boot
  Loader partition, is listed by its PRETTY_NAME and boots with its own
  .cmdline and .initrd.
"""

import os
import re
import shutil
import subprocess
from pathlib import Path

import harness
import linux
from harness import Disk, E2ETestCase
from test_devicetree import MACHINE_OPTIONS, compile_overlay, dump_qemu_tree

REPO = Path(__file__).resolve().parents[2]
HOST_BUILD = Path(os.environ.get("TOLVAR_HOST_BUILD", REPO / "build" / "host"))

LOADER_VENDOR = "4a67b082-0a4c-41cf-b6c7-440b29bb8c4f"
TEST_VENDOR = "6e4f2c1a-8b3d-4f5e-9a7c-0d1e2f3a4b5c"
MACHINE_ID = "5f0b9a3e1c2d4e6f8a7b9c0d1e2f3a4b"
XBOOTLDR_TYPE = "BC13C2FF-59E6-4262-A352-B275FD6F7172"
OPTIONS = f"{linux.CONSOLE_ARGS} panic=-1 tolvar.test=kernel-install"
VERSIONS = ["6.1.0-9-arm64", "6.1.0-10~rc1-arm64", "6.1.0-10-arm64"]
REMOVED = "6.1.0-8-arm64"
VARIABLES = ["LoaderInfo", "LoaderTimeInitUSec", "LoaderTimeExecUSec", "LoaderEntries", "LoaderEntrySelected",
             "LoaderDevicePartUUID", "LoaderImageIdentifier", "LoaderFirmwareType", "LoaderFeatures",
             "LoaderEntryOneShot"]

OVERLAY = """/dts-v1/;
/plugin/;
&{/} {
	tolvar,overlay-marker = "from the entry's overlay";
};
"""


def printf_bytes(data):
    """data as the octal escapes of a printf format."""
    return "".join(f"\\{byte:03o}" for byte in data)


def probe_script(oneshot_id):
    """Mounts efivarfs, prints the loader's variables and the device tree's
    markers; on the first start (no round marker yet) writes the marker and
    LoaderEntryOneShot, as `bootctl set-oneshot` would."""
    directory = "/sys/firmware/efi/efivars"
    oneshot = printf_bytes(b"\x07\0\0\0" + (oneshot_id + "\0").encode("utf-16-le"))
    return f"""
insmod /lib/modules/efivarfs.ko 2>/dev/null
mount -t efivarfs efivarfs {directory} || echo "INIT: no efivarfs"
for name in {" ".join(VARIABLES)}; do
  f={directory}/$name-{LOADER_VENDOR}
  if [ -e "$f" ]; then echo "INIT: var $name $(od -An -v -tx1 "$f" | tr -d ' \\n')"; else echo "INIT: var $name absent"; fi
done
for probe in tolvar,dtb-file tolvar,overlay-marker; do
  echo "INIT: dt $probe $(tr '\\000' ' ' < /proc/device-tree/$probe 2>/dev/null || echo absent)"
done
if [ ! -e {directory}/TolvarE2eRound-{TEST_VENDOR} ]; then
  printf '\\007\\000\\000\\000\\001' > /tmp/round
  cat /tmp/round > {directory}/TolvarE2eRound-{TEST_VENDOR}
  printf '{oneshot}' > /tmp/oneshot
  cat /tmp/oneshot > {directory}/LoaderEntryOneShot-{LOADER_VENDOR} && echo "INIT: one-shot written"
fi
"""


def variables(vm):
    """The loader's variables Linux printed: name -> data (without the
    attributes), None when absent."""
    found = {}
    for name, value in re.findall(r"INIT: var (\w+) ([0-9a-f]+|absent)\r?\n", vm.serial_text()):
        found[name] = None if value == "absent" else bytes.fromhex(value)[4:]
    return found


def text(data):
    return data.decode("utf-16-le").rstrip("\0")


def probes(vm):
    return dict(re.findall(r"INIT: dt (\S+) ([^\r\n]*)\r?\n", vm.serial_text()))


def esp_disk(folder, size_mib, xbootldr=None, xbootldr_mib=0):
    """A GPT disk whose ESP of size_mib holds every file under folder (and,
    with xbootldr, a second folder on an Extended Boot Loader partition)."""
    disk = Disk(size_mib=size_mib)
    for path in sorted(folder.rglob("*")):
        if path.is_file():
            disk.add_file(str(path.relative_to(folder)), path)
    if xbootldr is not None:
        partition = disk.add_partition(xbootldr_mib, name="Linux extended boot", type_guid=XBOOTLDR_TYPE,
                                       label="XBOOTLDR")
        for path in sorted(xbootldr.rglob("*")):
            if path.is_file():
                partition.add_file(str(path.relative_to(xbootldr)), path)
    return disk


class LoaderEntriesTest(E2ETestCase):
    def install_tools(self):
        """The tools and hooks as `cmake --install` puts them under a prefix."""
        prefix = self.scratch / "prefix"
        subprocess.run(["cmake", "--install", str(HOST_BUILD), "--prefix", str(prefix)], check=True,
                       capture_output=True)
        return prefix

    def run_hooks(self, esp, boot, env, commands):
        """Runs the hooks as Debian's maintainer scripts do, with a /boot of
        their own (the test kernels) bound over the machine's and the ESP
        a file system of its own, mounted at ESP_MOUNT: kernel-install
        writes the paths in an entry from the root of the ESP's mount. The
        ESP folder's files go in first and come back after."""
        mount = self.scratch / "mnt"
        mount.mkdir()
        script = (f"mount --bind {boot} /boot\nmount -t tmpfs tolvar-esp {mount}\ncp -a {esp}/. {mount}/\n" +
                  "\n".join(commands) + f"\nrm -rf {esp}/*\ncp -a {mount}/. {esp}/\n")
        result = subprocess.run(["unshare", "-m", "sh", "-ec", script], env=dict(env, BOOT_ROOT=str(mount)),
                                capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        return result.stdout.replace(str(mount), "ESP_MOUNT")

    def test_kernel_install_entries_are_sorted_booted_and_told_to_the_booted_system(self):
        if os.geteuid() != 0 or shutil.which("unshare") is None or shutil.which("kernel-install") is None:
            self.skipTest("the kernel hooks run as root with kernel-install, and a /boot of their own (unshare)")
        prefix = self.install_tools()
        esp = self.scratch / "esp"
        (esp / "EFI/Tolvar").mkdir(parents=True)
        (esp / "EFI/Tolvar/tolvar.toml").write_text("version = 1\n[boot]\ntimeout = 0\n")
        conf = self.scratch / "kernel"
        conf.mkdir()
        (conf / "cmdline").write_text(OPTIONS + "\n")
        # Boot counting names the files NAME+3.conf; the ids stay NAME.
        (conf / "tries").write_text("3\n")
        env = dict(os.environ, MACHINE_ID=MACHINE_ID, KERNEL_INSTALL_CONF_ROOT=str(conf))
        installed = subprocess.run([str(prefix / "bin/tolvarctl"), "install", str(esp), "--removable",
                                    "--no-boot-option"], env=env, capture_output=True, text=True)
        self.assertEqual(installed.returncode, 0, installed.stderr)
        self.assertIn(f"made {MACHINE_ID}/ (kernel-install's folder for this system's kernels)", installed.stdout)

        boot = self.scratch / "boot"
        boot.mkdir()
        initrd = linux.build_initrd(probe_script(f"{MACHINE_ID}-6.1.0-9-arm64"),
                                    {"/lib/modules/efivarfs.ko": linux.module_path("efivarfs")})
        for version in VERSIONS + [REMOVED]:
            (boot / f"vmlinuz-{version}").symlink_to(linux.kernel_path())
            (boot / f"initrd.img-{version}").write_bytes(initrd)
        postinst = prefix / "etc/kernel/postinst.d/zz-tolvar"
        postrm = prefix / "etc/kernel/postrm.d/zz-tolvar"
        post_update = prefix / "etc/initramfs/post-update.d/tolvar"
        commands = [f"{postinst} {version} /boot/vmlinuz-{version}" for version in [REMOVED] + VERSIONS]
        commands += [f"{post_update} {VERSIONS[0]} /boot/initrd.img-{VERSIONS[0]}", f"{postrm} {REMOVED} /boot/vmlinuz-{REMOVED}"]
        said = self.run_hooks(esp, boot, env, commands)
        self.assertIn(f"tolvar: adding kernel {VERSIONS[2]} to ESP_MOUNT/loader/entries", said)
        self.assertIn(f"tolvar: updating kernel {VERSIONS[0]} in ESP_MOUNT/loader/entries", said)
        self.assertIn(f"tolvar: removing kernel {REMOVED} from ESP_MOUNT/loader/entries", said)
        entries = esp / "loader/entries"
        self.assertEqual(sorted(path.name for path in entries.iterdir()),
                         sorted(f"{MACHINE_ID}-{version}+3.conf" for version in VERSIONS))

        # The newest kernel's entry gets a device tree and an overlay, which
        # this kernel-install does not write; three more entries without a
        # sort-key are ordered by their file names.
        tree = dump_qemu_tree(self.scratch)
        (esp / "dtbs").mkdir()
        (esp / "dtbs/virt.dtb").write_bytes(tree)
        subprocess.run(["fdtput", "-t", "s", str(esp / "dtbs/virt.dtb"), "/", "tolvar,dtb-file", "virt.dtb"], check=True)
        (esp / "dtbs/marker.dtbo").write_bytes(compile_overlay(self.scratch, "marker", OVERLAY))
        newest = entries / f"{MACHINE_ID}-{VERSIONS[2]}+3.conf"
        with newest.open("a") as entry:
            entry.write("devicetree /dtbs/virt.dtb\ndevicetree-overlay /dtbs/marker.dtbo\n")
        written = newest.read_text()
        self.assertRegex(written, rf"(?m)^linux +/{MACHINE_ID}/{re.escape(VERSIONS[2])}/linux$")
        self.assertRegex(written, rf"(?m)^initrd +/{MACHINE_ID}/{re.escape(VERSIONS[2])}/initrd.img-")
        options = re.search(r"^options\s+(.*)$", written, re.M).group(1)
        self.assertTrue(options.startswith(OPTIONS), options)
        for version in ("6.1.0-9", "6.1.0-10~rc1", "6.1.0-10"):
            (entries / f"manual-{version}.conf").write_text(
                f"title Manual {version}\nlinux /{MACHINE_ID}/{VERSIONS[0]}/linux\n"
                f"initrd /{MACHINE_ID}/{VERSIONS[0]}/initrd.img-{VERSIONS[0]}\noptions {OPTIONS} manual\n")

        ids = [f"{MACHINE_ID}-6.1.0-10-arm64", f"{MACHINE_ID}-6.1.0-10~rc1-arm64", f"{MACHINE_ID}-6.1.0-9-arm64",
               "manual-6.1.0-10", "manual-6.1.0-10~rc1", "manual-6.1.0-9"]
        store = harness.fresh_vars(self.scratch / "vars.fd")
        size = sum(path.stat().st_size for path in esp.rglob("*") if path.is_file()) // harness.MIB + 48

        def start(expected_id):
            disk = esp_disk(esp, size)
            vm = self.machine([disk], machine_options=MACHINE_OPTIONS, vars_file=store)
            with vm:
                self.assertIn("tolvar.test=kernel-install", linux.wait_for_init(vm))
                vm.wait_for(r"INIT: done", linux.LINUX_TIMEOUT)
            seen = variables(vm)
            self.assertFalse("INIT: no efivarfs" in vm.serial_text(), "efivarfs could not be mounted")
            self.assertEqual(text(seen["LoaderEntrySelected"]), expected_id)
            self.assertIn(f"boot: entry '{expected_id}' ", "\n".join(vm.log_lines()))
            return vm, seen, disk

        # First start: the default, the newest kernel by version.
        vm, seen, disk = start(ids[0])
        log = vm.log_lines()
        title = "Debian GNU/Linux 12 (bookworm)"
        self.assertIn(f"config: entry 0 '{title} (6.1.0-10-arm64)' linux \\{MACHINE_ID}\\6.1.0-10-arm64\\linux (default)",
                      log)
        self.assertIn(f"config: entry 3 'Manual 6.1.0-10' linux \\{MACHINE_ID}\\{VERSIONS[0]}\\linux", log)
        self.assertEqual(text(seen["LoaderEntries"]).split("\0"), ids)
        self.assertLess(int(text(seen["LoaderTimeInitUSec"])), int(text(seen["LoaderTimeExecUSec"])))
        self.assertRegex(text(seen["LoaderInfo"]), r"^Tolvar \d+\.\d+\.\d+")
        self.assertRegex(text(seen["LoaderFirmwareType"]), r"^UEFI \d\.\d\d$")
        self.assertEqual(text(seen["LoaderDevicePartUUID"]).lower(), disk.esp.guid.lower())
        self.assertEqual(text(seen["LoaderImageIdentifier"]).upper(), "\\EFI\\BOOT\\BOOTAA64.EFI")
        self.assertEqual(seen["LoaderFeatures"], bytes([0x2F, 0, 0, 0, 0, 0, 0, 0]))
        self.assertIsNone(seen["LoaderEntryOneShot"])
        # The entry file's options, initrd, device tree and overlay.
        self.assertRegex(vm.serial_text(), rf"INIT: cmdline {re.escape(options)}\r?\n")
        self.assertRegex(vm.serial_text(), linux.STUB_INITRD_LINE)
        self.assertEqual(probes(vm)["tolvar,dtb-file"].strip(), "virt.dtb")
        self.assertEqual(probes(vm)["tolvar,overlay-marker"].strip(), "from the entry's overlay")
        self.assertIn("INIT: one-shot written", vm.serial_text())

        # Second start: the entry Linux asked for, once.
        vm, seen, _ = start(ids[2])
        self.assertIn(f"bli: LoaderEntryOneShot '{ids[2]}' is the default", vm.log_lines())
        self.assertIsNone(seen["LoaderEntryOneShot"], "the request is deleted when read")
        self.assertEqual(probes(vm)["tolvar,overlay-marker"].strip(), "absent")

        # Third start: the default again.
        vm, seen, _ = start(ids[0])
        self.assertFalse([line for line in vm.log_lines() if line.startswith("bli: ")])

    def test_a_unified_kernel_image_on_an_extended_boot_loader_partition_boots(self):
        cmdline = f"{linux.CONSOLE_ARGS} panic=-1 tolvar.from=uki"
        initrd = linux.build_initrd()
        image = linux.build_uki({
            ".osrel": b'NAME="Tolvar Test OS"\nPRETTY_NAME="Tolvar Test OS 1.0 (UKI)"\nID=tolvartest\nVERSION_ID=1.0\n',
            ".cmdline": cmdline.encode(),
            ".linux": linux.kernel_path().read_bytes(),
            ".initrd": initrd,
        })
        esp = self.scratch / "esp"
        (esp / "EFI/BOOT").mkdir(parents=True)
        shutil.copy(harness.tolvar_efi(), esp / "EFI/BOOT/BOOTAA64.EFI")
        (esp / "EFI/Tolvar").mkdir()
        (esp / "EFI/Tolvar/tolvar.toml").write_text("version = 1\n[boot]\ntimeout = 0\n")
        xbootldr = self.scratch / "xbootldr"
        (xbootldr / "EFI/Linux").mkdir(parents=True)
        (xbootldr / "EFI/Linux/tolvartest-1.0.efi").write_bytes(image)
        (xbootldr / "EFI/Linux/notes.efi").write_bytes(b"not an image")
        disk = esp_disk(esp, 16, xbootldr=xbootldr, xbootldr_mib=len(image) // harness.MIB + 16)
        with self.machine([disk], machine_options=MACHINE_OPTIONS) as vm:
            self.assertEqual(linux.wait_for_init(vm), cmdline)
            vm.wait_for(r"INIT: done", linux.LINUX_TIMEOUT)
            log = vm.log_lines()
        self.assertIn("config: entry 0 'Tolvar Test OS 1.0 (UKI)' efi \\EFI\\Linux\\tolvartest-1.0.efi (default)", log)
        self.assertIn("config: xbootldr:\\EFI\\Linux\\notes.efi is no unified kernel image (a PE image with .osrel), "
                      "not listed", log)
        self.assertIn("boot: entry 'tolvartest-1.0' (Tolvar Test OS 1.0 (UKI))", log)
        # The stub's own initrd, not one of Tolvar's.
        self.assertFalse([line for line in log if line.startswith("boot: initrd")])


if __name__ == "__main__":
    harness.main()
