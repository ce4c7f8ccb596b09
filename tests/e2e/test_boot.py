#!/usr/bin/env python3
"""Booting the chosen entry in QEMU: a real Linux kernel with its initrd
over LoadFile2, an EFI image that returns, the firmware's own setup
application out of its firmware volume, the actions, and the errors a user
meets. Every scenario is one boot of the default entry of its own
configuration."""

import re

import harness
import linux
from harness import Disk, E2ETestCase

# The firmware's setup application (UiApp) in its firmware volume.
UI_APP = "462CAA21-7614-4503-836E-8AB6F4662331"
NOWHERE = "0C1D2E3F-4A5B-4C6D-8E9F-A0B1C2D3E4F5"

LINUX_ARGS = f"{linux.CONSOLE_ARGS} tolvar.e2e=linux-args panic=-1"


def toml_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def entry(**keys):
    """One [[entry]] table; values are strings."""
    lines = ["[[entry]]"] + [f"{key} = {toml_string(value)}" for key, value in keys.items()]
    return "\n".join(lines) + "\n"


def esp(config, files=(), through_loader=False):
    """An ESP with tolvar and config as \\EFI\\Tolvar\\tolvar.toml. With
    through_loader, the LoadTolvar fixture is the removable-media loader and
    reports the status tolvar returns; otherwise tolvar is."""
    disk = Disk()
    if through_loader:
        disk.add_file("EFI/BOOT/BOOTAA64.EFI", harness.fixture_efi("LoadTolvar"))
        disk.add_file("EFI/Tolvar/tolvar.efi", harness.tolvar_efi())
    else:
        disk.add_file("EFI/BOOT/BOOTAA64.EFI", harness.tolvar_efi())
    disk.add_file("EFI/Tolvar/tolvar.toml", config.encode())
    for path, source in files:
        disk.add_file(path, source)
    return disk


class BootTest(E2ETestCase):

    def test_linux_takes_initrd_and_command_line(self):
        initrd = linux.build_initrd('echo "INIT: initrd from the stub"')
        config = entry(id="linux", title="Linux", type="linux", path="linux/vmlinuz", initrd="linux/initrd.gz",
                       args=LINUX_ARGS)
        disk = esp(config, [("EFI/Tolvar/linux/vmlinuz", linux.kernel_path()),
                            ("EFI/Tolvar/linux/initrd.gz", initrd)])
        # panic=-1 and no_reboot: a kernel that cannot go on ends QEMU at once.
        with self.machine([disk], no_reboot=True) as vm:
            vm.wait_for(re.escape(f"TOLVAR: boot: initrd \\EFI\\Tolvar\\linux\\initrd.gz, {len(initrd)} bytes "
                                  "on LoadFile2 initrd media\r\n"))
            vm.wait_for(re.escape("TOLVAR: boot: starting \\EFI\\Tolvar\\linux\\vmlinuz\r\n"))
            vm.wait_for(linux.STUB_INITRD_LINE, linux.LINUX_TIMEOUT)
            self.assertEqual(linux.wait_for_init(vm), LINUX_ARGS)
            vm.wait_for(r"INIT: initrd from the stub")
            vm.wait_exit(harness.STEP_TIMEOUT)

    def test_returning_image_reports_its_status(self):
        config = entry(id="show", title="Show", path="ShowArgs.efi", args="status=14 hello there")
        disk = esp(config, [("EFI/Tolvar/ShowArgs.efi", harness.fixture_efi("ShowArgs"))], through_loader=True)
        with self.machine([disk]) as vm:
            vm.wait_for(r"TOLVAR: boot: entry 'show' \(Show\)\r\n")
            # 21 characters and the zero.
            vm.wait_for(r"FIXTURE: ShowArgs: load options 44 bytes: 'status=14 hello there'\r\n")
            vm.wait_for(re.escape("TOLVAR: boot: \\EFI\\Tolvar\\ShowArgs.efi returned Not Found\r\n"))
            vm.wait_for(r"TOLVAR: menu: entry 0 returned Not Found\r\n")
            vm.wait_for(r"FIXTURE: tolvar returned ")
        self.assertNotIn("boot: cannot publish initrd", "\n".join(vm.log_lines()))

    def test_firmware_volume_path_starts_the_setup_application(self):
        config = entry(id="setup", title="Setup", path=f"fv:{UI_APP}")
        with self.machine([esp(config)]) as vm:
            vm.wait_for(re.escape(f"TOLVAR: boot: starting \\fv:{UI_APP}\r\n"))
            # The front page of the setup application paints the console.
            vm.wait_for(r"Boot Manager", harness.STEP_TIMEOUT)
            self.assertNotIn(f"boot: \\fv:{UI_APP} returned", "\n".join(vm.log_lines()))

    def test_errors_come_back_with_their_status(self):
        kernel = ("EFI/Tolvar/linux/vmlinuz", linux.kernel_path())
        cases = [
            ("missing kernel file", entry(id="k", type="linux", path="linux/nothere"), [],
             r"boot: LoadImage \\EFI\\Tolvar\\linux\\nothere: Not Found"),
            ("missing initrd", entry(id="k", type="linux", path="linux/vmlinuz", initrd="linux/none.gz"), [kernel],
             r"boot: cannot read initrd \\EFI\\Tolvar\\linux\\none\.gz: Not Found"),
            ("entry without path", entry(id="k", title="No path"), [], r"boot: cannot resolve .*"),
            ("firmware file no volume holds", entry(id="k", path=f"fv:{NOWHERE}"), [],
             re.escape(f"boot: cannot resolve \\fv:{NOWHERE}")),
        ]
        for case, config, files, line in cases:
            with self.subTest(case):
                with self.machine([esp(config, files, through_loader=True)]) as vm:
                    vm.wait_for(r"TOLVAR: menu: entry 0 returned Not Found\r\n")
                    vm.wait_for(r"FIXTURE: tolvar returned ")
                    self.assertLogLine(vm, line)
                    self.assertNotIn("boot: starting", "\n".join(vm.log_lines()))

    def test_actions(self):
        cases = [
            ("shutdown", {}, "powers off"),
            ("reset", {"no_reboot": True}, "restarts"),
        ]
        for action, options, _ in cases:
            with self.subTest(action):
                config = entry(id=action, type="action", action=action)
                with self.machine([esp(config)], **options) as vm:
                    vm.wait_for(rf"TOLVAR: action: {action}\r\n")
                    vm.wait_exit(harness.STEP_TIMEOUT)
                    self.assertNotIn("menu: entry", "\n".join(vm.log_lines()))
        with self.subTest("exit"):
            config = entry(id="bye", type="action", action="exit")
            with self.machine([esp(config, through_loader=True)]) as vm:
                vm.wait_for(r"TOLVAR: action: exit\r\n")
                # The loader handed over the boot-option marker.
                vm.wait_for(r"FIXTURE: tolvar returned Aborted\r\n")
                self.assertNotIn("menu: entry", "\n".join(vm.log_lines()))


if __name__ == "__main__":
    harness.main()
