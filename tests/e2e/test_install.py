#!/usr/bin/env python3
"""An ESP made by `tolvarctl install` boots: a user's folder with a Linux
kernel, its initrd, a DTB and their configuration, with Tolvar installed
into it as the removable-media loader, boots that Linux with the patched
DTB, in QEMU through the harness and through `scripts/demo.sh --esp DIR
--headless` (tools/demo.py), whose machine has no display device, so the
menu shows on the serial console."""

import os
import re
import signal
import subprocess
import sys
from pathlib import Path

import harness
import linux
from harness import Disk, E2ETestCase

REPO = Path(__file__).resolve().parents[2]
TOLVARCTL = Path(os.environ.get("TOLVAR_HOST_BUILD", REPO / "build" / "host")) / "tolvarctl"
LINUX_ARGS = f"{linux.CONSOLE_ARGS} panic=-1"
TITLE = "Installed Tolvar"
CONFIG = f"""version = 1
[boot]
timeout = 1
default = "linux"
[ui]
title = "{TITLE}"
console = "text"
[[entry]]
id = "linux"
title = "Linux"
type = "linux"
path = "/EFI/Linux/vmlinuz"
initrd = "/EFI/Linux/initrd.gz"
dtb = "virt.dtb"
args = "{LINUX_ARGS}"
[[entry.dt_patch]]
op = "set"
node = "/chosen"
prop = "tolvar,installed"
value = "yes"
"""
PROBE = 'echo "INIT: installed $(cat /proc/device-tree/chosen/tolvar,installed)"'


class InstalledEspTest(E2ETestCase):
    def user_folder(self):
        """The user's ESP folder after `tolvarctl install --removable`."""
        folder = self.scratch / "esp"
        (folder / "EFI/Linux").mkdir(parents=True)
        (folder / "EFI/Tolvar").mkdir(parents=True)
        (folder / "EFI/Linux/vmlinuz").write_bytes(linux.kernel_path().read_bytes())
        (folder / "EFI/Linux/initrd.gz").write_bytes(linux.build_initrd(PROBE))
        dtb = folder / "EFI/Tolvar/virt.dtb"
        subprocess.run([harness.QEMU, "-M", f"virt,dumpdtb={dtb}", "-cpu", "cortex-a57", "-m", "1024",
                        "-nic", "none", "-display", "none"], check=True, capture_output=True)
        (folder / "EFI/Tolvar/tolvar.toml").write_text(CONFIG)
        result = subprocess.run([str(TOLVARCTL), "install", str(folder), "--removable"], capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("kept EFI/Tolvar/tolvar.toml", result.stdout)
        return folder

    def test_the_installed_folder_boots_its_linux_with_its_dtb(self):
        folder = self.user_folder()
        disk = Disk(size_mib=128)
        for path in sorted(folder.rglob("*")):
            if path.is_file():
                disk.add_file(path.relative_to(folder).as_posix(), path)
        with self.machine([disk], machine_options=["acpi=off"], no_reboot=True) as vm:
            vm.wait_for(r"TOLVAR: Tolvar \S+ starting as application")
            vm.wait_for(re.escape("TOLVAR: config: loaded \\EFI\\Tolvar\\tolvar.toml"))
            self.assertEqual(linux.wait_for_init(vm), LINUX_ARGS)
            vm.wait_for(r"INIT: installed yes", harness.STEP_TIMEOUT)
            vm.wait_exit(harness.STEP_TIMEOUT)

    def test_the_demo_boots_the_folder_on_the_serial_console(self):
        folder = self.user_folder()
        # Its own session, so that QEMU, demo.py's child, ends with it.
        demo = subprocess.Popen([sys.executable, str(REPO / "tools/demo.py"), "--esp", str(folder), "--headless"],
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                start_new_session=True)
        try:
            out, _ = demo.communicate(timeout=harness.BOOT_TIMEOUT + linux.LINUX_TIMEOUT)
        except subprocess.TimeoutExpired:
            os.killpg(demo.pid, signal.SIGKILL)
            out, _ = demo.communicate()
            self.fail("the demo did not end: " + out.decode("latin-1")[-3000:])
        text = out.decode("latin-1")
        command = next(line for line in text.splitlines() if line.startswith("demo: " + harness.QEMU))
        self.assertNotIn("ramfb", command)
        self.assertNotIn("-device", command.replace("-device virtio-blk-pci", ""), "no display or input device")
        self.assertIn("TOLVAR: config: loaded \\EFI\\Tolvar\\tolvar.toml", text)
        self.assertIn(TITLE, text.replace("TOLVAR: ", ""), "the menu is drawn on the serial console")
        self.assertIn("INIT: installed yes", text)
        self.assertEqual(demo.returncode, 0)


if __name__ == "__main__":
    harness.main()
