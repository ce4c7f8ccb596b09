#!/usr/bin/env python3
"""Start-up in QEMU: the start line on the serial port, and how the load
options tell a firmware boot option from an application started by hand."""

import harness
from harness import Disk, E2ETestCase, ucs2

# Any start line with whatever ends it, so that a wrong wording or line end
# fails at once with what was seen. A lone CR counts only once something
# follows it: the UART delivers the line byte by byte.
START_LINE = r"TOLVAR: Tolvar 0\.1\.0 starting as ([^,\r\n]*), firmware ([^\r\n]*)(\r\n|\n|\r[^\n])"
FIRMWARE = r"EDK II rev 0x[0-9A-Fa-f]+"

MARKER = ucs2("tolvar:firmware")  # with its zero: 32 bytes

# (case, bytes of \EFI\Tolvar\load-options.bin or None for the fixture's
# own marker, how the start line says tolvar was started, the status the
# fixture sees tolvar return)
LOAD_OPTION_CASES = [
    ("the marker", None, "firmware boot option", "Aborted"),
    ("the marker without its zero", ucs2("tolvar:firmware", terminated=False), "application", "Success"),
    ("the marker and 8 bytes more", MARKER + ucs2("more", terminated=False), "firmware boot option", "Aborted"),
    ("another character in place of the zero", ucs2("tolvar:firmwareX", terminated=False), "application",
     "Success"),
    ("the marker as ASCII", b"tolvar:firmware\0".ljust(32, b"\0"), "application", "Success"),
    ("no load options", b"", "application", "Success"),
]


class StartupTest(E2ETestCase):

    def test_removable_media_loader_logs_start_line_first(self):
        disk = Disk()
        disk.add_file("EFI/BOOT/BOOTAA64.EFI", harness.tolvar_efi())
        with self.machine([disk]) as vm:
            start = vm.wait_for(START_LINE)
            self.assertEqual(start.group(1), "application")
            self.assertRegex(start.group(2), f"^{FIRMWARE}$")
            self.assertEqual(start.group(3), "\r\n")
            self.assertEqual("TOLVAR: " + vm.log_lines()[0] + "\r\n", start.group(0),
                             "the start line is the first line tolvar writes")

    def test_load_options_tell_boot_option_from_application(self):
        tolvar = harness.tolvar_efi()
        loader = harness.fixture_efi("LoadTolvar")
        for case, options, how, status in LOAD_OPTION_CASES:
            with self.subTest(case):
                disk = Disk()
                disk.add_file("EFI/BOOT/BOOTAA64.EFI", loader)
                disk.add_file("EFI/Tolvar/tolvar.efi", tolvar)
                if options is not None:
                    disk.add_file("EFI/Tolvar/load-options.bin", options)
                with self.machine([disk]) as vm:
                    start = vm.wait_for(START_LINE)
                    self.assertEqual(start.group(1), how)
                    self.assertRegex(start.group(2), f"^{FIRMWARE}$")
                    self.assertEqual(start.group(3), "\r\n")
                    returned = vm.wait_for(r"FIXTURE: tolvar returned ([^\r\n]*)\r\n")
                    self.assertEqual(returned.group(1), status)


if __name__ == "__main__":
    harness.main()
