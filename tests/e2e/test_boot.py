#!/usr/bin/env python3
"""Booting the chosen entry in QEMU: a real Linux kernel with its initrd
over LoadFile2, an EFI image that returns, the firmware's own setup
application out of its firmware volume, the actions, and the errors a user
meets. Every scenario boots the default entry of its own configuration at
once (timeout 0); an entry that comes back brings the menu back, which then
waits for a key."""

import re
import subprocess
import time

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


def esp(config, files=(), through_loader=False, timeout=0):
    """An ESP with tolvar and config (its entries; the default boots at
    once unless timeout says otherwise) as \\EFI\\Tolvar\\tolvar.toml. With
    through_loader, the LoadTolvar fixture is the removable-media loader and
    reports the status tolvar returns; otherwise tolvar is."""
    disk = Disk()
    if through_loader:
        disk.add_file("EFI/BOOT/BOOTAA64.EFI", harness.fixture_efi("LoadTolvar"))
        disk.add_file("EFI/Tolvar/tolvar.efi", harness.tolvar_efi())
    else:
        disk.add_file("EFI/BOOT/BOOTAA64.EFI", harness.tolvar_efi())
    disk.add_file("EFI/Tolvar/tolvar.toml", f"version = 1\n[boot]\ntimeout = {timeout}\n{config}".encode())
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

    def test_gzip_kernel_boots_the_image_inside(self):
        # As Ubuntu and Fedora ship it: vmlinuz is the Image gzip'd, which
        # the firmware's LoadImage refuses.
        packed = linux.gzip_kernel_path()
        config = entry(id="linux", title="Linux", type="linux", path="linux/vmlinuz", initrd="linux/initrd.gz",
                       args=LINUX_ARGS)
        disk = esp(config, [("EFI/Tolvar/linux/vmlinuz", packed), ("EFI/Tolvar/linux/initrd.gz", linux.build_initrd())])
        with self.machine([disk], no_reboot=True) as vm:
            vm.wait_for(re.escape(f"TOLVAR: boot: \\EFI\\Tolvar\\linux\\vmlinuz: gzip, {packed.stat().st_size} bytes "
                                  f"unpacked to {linux.kernel_path().stat().st_size} in ") + r"\d+\.\d{3} ms\r\n",
                        linux.LINUX_TIMEOUT)
            vm.wait_for(re.escape("TOLVAR: boot: starting \\EFI\\Tolvar\\linux\\vmlinuz\r\n"))
            vm.wait_for(linux.STUB_INITRD_LINE, linux.LINUX_TIMEOUT)
            self.assertEqual(linux.wait_for_init(vm), LINUX_ARGS)
            vm.wait_exit(harness.STEP_TIMEOUT)

    def test_kernels_of_other_compressions_are_refused_by_name(self):
        # Made by the real tools, from the head of the kernel: only the first
        # bytes tell the format, and the menu comes back for the next.
        head = linux.kernel_path().read_bytes()[:65536]
        config = "".join(entry(id=name, title=name, type="linux", path=f"linux/Image.{name}") for name in ("xz", "lz4", "zst"))
        files = [(f"EFI/Tolvar/linux/Image.{name}", subprocess.run(tool, input=head, stdout=subprocess.PIPE, check=True).stdout)
                 for name, tool in (("xz", ["xz", "-c"]), ("lz4", ["lz4", "-l", "-c"]), ("zst", ["zstd", "-c"]))]
        disk = esp(config, files, timeout=-1)
        with self.machine([disk], devices=["qemu-xhci", "usb-kbd"]) as vm:
            for key, (name, word) in enumerate((("xz", "xz"), ("lz4", "lz4"), ("zst", "zstd")), start=1):
                vm.wait_for(r"TOLVAR: menu: shown 3 entries")
                vm.press(str(key))
                vm.wait_for(re.escape(f"TOLVAR: boot: \\EFI\\Tolvar\\linux\\Image.{name} is {word}-compressed; "
                                      "only gzip kernels are unpacked\r\n"))
                vm.wait_for(re.escape(f"TOLVAR: menu: entry {key - 1} returned Unsupported\r\n"))
            self.assertNotIn(b"TOLVAR: boot: starting", vm.serial_bytes())

    def test_linux_gets_the_arguments_of_the_confirmed_variant(self):
        config = entry(id="stay", title="Stay", type="action", action="exit") + entry(
            id="linux", title="Linux", type="linux", path="linux/vmlinuz", initrd="linux/initrd.gz", args=LINUX_ARGS,
            confirm="Boot Linux?") + 'confirm_titles = ["Normal", "Debug"]\n' + \
            'confirm_args = ["tolvar.variant=normal", "tolvar.variant=debug"]\n'
        disk = esp(config, [("EFI/Tolvar/linux/vmlinuz", linux.kernel_path()),
                            ("EFI/Tolvar/linux/initrd.gz", linux.build_initrd())], timeout=-1)
        with self.machine([disk], devices=["qemu-xhci", "usb-kbd"], no_reboot=True) as vm:
            vm.wait_for(r"TOLVAR: menu: shown 2 entries")
            vm.press("2")
            vm.wait_for(r"Boot Linux\?")
            # Drawn once the prompt has let go of the keys pressed before it.
            vm.wait_for(r"<  Cancel  >")
            vm.press("down", "down", "ret")
            vm.wait_for(r"TOLVAR: menu: confirmed 'linux' choice 1\r\n")
            vm.wait_for(linux.STUB_INITRD_LINE, linux.LINUX_TIMEOUT)
            self.assertEqual(linux.wait_for_init(vm), LINUX_ARGS + " tolvar.variant=debug")
            vm.wait_exit(harness.STEP_TIMEOUT)

    def test_linux_gets_the_command_line_edited_on_the_menu(self):
        config = entry(id="stay", title="Stay", type="action", action="exit") + entry(
            id="linux", title="Linux", type="linux", path="linux/vmlinuz", initrd="linux/initrd.gz", args=LINUX_ARGS)
        disk = esp(config, [("EFI/Tolvar/linux/vmlinuz", linux.kernel_path()),
                            ("EFI/Tolvar/linux/initrd.gz", linux.build_initrd())], timeout=-1)
        with self.machine([disk], devices=["qemu-xhci", "usb-kbd"], no_reboot=True) as vm:
            vm.wait_for(r"TOLVAR: menu: shown 2 entries")
            vm.press("down", "e")
            vm.wait_for(r"TOLVAR: menu: editing the arguments of 'linux'\r\n")
            # A word before the configured text, one after it with a typo
            # taken back, and a character deleted under the cursor.
            vm.press("home", "x", "left", "delete", "a", "equal", "1", "spc", "end",
                     "spc", "t", "o", "l", "v", "a", "r", "dot", "e", "d", "i", "t", "equal", "y", "e", "s", "s", "backspace",
                     "ret")
            edited = "a=1 " + LINUX_ARGS + " tolvar.edit=yes"
            vm.wait_for(re.escape(f"TOLVAR: menu: edited arguments '{edited}'\r\n"))
            vm.wait_for(r"TOLVAR: menu: edit, booting 1\r\n")
            vm.wait_for(linux.STUB_INITRD_LINE, linux.LINUX_TIMEOUT)
            self.assertEqual(linux.wait_for_init(vm), edited)
            vm.wait_exit(harness.STEP_TIMEOUT)

    def test_returning_image_reports_its_status(self):
        # Any image can see the initrd, not only a kernel. The image leaves
        # the watchdog armed for 2 s: once back, the menu must disarm it, or
        # the firmware resets the machine (which no_reboot turns into an exit).
        config = entry(id="show", title="Show", path="ShowArgs.efi", args="status=14 watchdog=2 hello",
                       initrd="some.img")
        disk = esp(config, [("EFI/Tolvar/ShowArgs.efi", harness.fixture_efi("ShowArgs")),
                            ("EFI/Tolvar/some.img", bytes(range(256)) * 7)])
        with self.machine([disk], no_reboot=True) as vm:
            vm.wait_for(r"TOLVAR: boot: entry 'show' \(Show\)\r\n")
            # 26 characters and the zero.
            vm.wait_for(r"FIXTURE: ShowArgs: load options 54 bytes: 'status=14 watchdog=2 hello'\r\n")
            vm.wait_for(r"FIXTURE: ShowArgs: initrd 1792 bytes\r\n")
            vm.wait_for(r"FIXTURE: ShowArgs: watchdog armed for 2 seconds\r\n")
            vm.wait_for(re.escape("TOLVAR: boot: \\EFI\\Tolvar\\ShowArgs.efi returned Not Found\r\n"))
            vm.wait_for(r"TOLVAR: menu: entry 0 returned Not Found\r\n")
            vm.wait_for(r"'Show' returned: Not Found")
            vm.wait_for(r"TOLVAR: menu: shown 1 entries, default 0 'show', timeout -1 ms")
            # Well past the watchdog's 2 s; the menu waits for a key meanwhile.
            time.sleep(6 * harness.TIMEOUT_SCALE)
            self.assertTrue(vm.running, f"the machine was reset:\n{vm.serial_tail()}")
            self.assertEqual(len(re.findall(r"TOLVAR: Tolvar .* starting", vm.serial_text())), 1)

    def test_returning_image_leaves_the_firmware_as_it_was(self):
        # Entry 1 sees the firmware's own state; entry 0 boots with an
        # initrd and its own copy of the device tree. After entry 0 has
        # come back, entry 1 must see exactly what it saw before.
        show = ("EFI/Tolvar/ShowArgs.efi", harness.fixture_efi("ShowArgs"))
        config = entry(id="prepared", path="ShowArgs.efi", initrd="some.img", dtb="firmware") + \
            entry(id="plain", path="ShowArgs.efi")
        disk = esp(config, [show, ("EFI/Tolvar/some.img", b"initrd" * 100)], timeout=-1)
        tree = r"FIXTURE: ShowArgs: device tree at ([0-9A-Fa-f]+)\r\n"
        with self.machine([disk], devices=["qemu-xhci", "usb-kbd"], machine_options=["acpi=off"]) as vm:
            seen = []
            for key in ("2", "1", "2"):
                vm.wait_for(r"TOLVAR: menu: shown 2 entries")
                vm.press(key)
                initrd = vm.wait_for(r"FIXTURE: ShowArgs: (initrd \d+ bytes|no initrd \(Not Found\))\r\n").group(1)
                seen.append((initrd, vm.wait_for(tree).group(1)))
                vm.wait_for(r"TOLVAR: menu: entry \d returned Success\r\n")
        (before_initrd, firmware_tree), (initrd, own_tree), after = seen
        self.assertEqual(before_initrd, "no initrd (Not Found)")
        self.assertNotEqual(int(firmware_tree, 16), 0, "the firmware has a device tree")
        self.assertEqual(initrd, "initrd 600 bytes")
        self.assertNotEqual(own_tree, firmware_tree)
        self.assertEqual(after, (before_initrd, firmware_tree))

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
            ("entry without path", entry(id="k"), [], r"boot: cannot resolve .*"),
            ("firmware file no volume holds", entry(id="k", path=f"fv:{NOWHERE}"), [],
             re.escape(f"boot: cannot resolve \\fv:{NOWHERE}")),
        ]
        for case, config, files, line in cases:
            with self.subTest(case):
                with self.machine([esp(config, files)]) as vm:
                    vm.wait_for(r"TOLVAR: menu: entry 0 returned Not Found\r\n")
                    # The notice names the entry and the status; the menu is back.
                    vm.wait_for(r"'k' returned: Not Found")
                    vm.wait_for(r"TOLVAR: menu: shown 1 entries")
                    self.assertLogLine(vm, line)
                    self.assertNotIn("boot: starting", "\n".join(vm.log_lines()))

    def test_actions(self):
        # A power-off ends QEMU; a restart does too with no_reboot.
        cases = [("shutdown", {}), ("reset", {"no_reboot": True})]
        for action, options in cases:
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
