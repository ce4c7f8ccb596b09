#!/usr/bin/env python3
"""Start-up in QEMU: the start line on the serial port, how the load
options tell a firmware boot option from an application started by hand, and
an image whose packed application is damaged refused before it runs."""

import struct
import sys

import harness
from harness import Disk, E2ETestCase, ucs2

sys.path.insert(0, str(harness.REPO_ROOT / "tools"))
import pecheck  # noqa: E402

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


def damaged_tolvar(where):
    """tolvar.efi with one byte of the application it carries changed: where
    is "stream" (the middle of the deflate stream) or "header" (the
    application's size, which the header's CRC covers)."""
    image = harness.tolvar_efi().read_bytes()
    packed = [s for s in pecheck.PeImage(image).sections if s.name == ".packed"][0]
    (stream_size,) = struct.unpack_from("<I", image, packed.raw_pointer + 28)
    damaged = bytearray(image)
    damaged[packed.raw_pointer + {"stream": 40 + stream_size // 2, "header": 5}[where]] ^= 0x5A
    return bytes(damaged)


class DamagedImageTest(E2ETestCase):

    def test_damaged_packed_application_stops_the_start_with_a_line_and_a_load_error(self):
        loader = harness.fixture_efi("LoadTolvar")
        for where in ("stream", "header"):
            with self.subTest(where):
                disk = Disk()
                disk.add_file("EFI/BOOT/BOOTAA64.EFI", loader)
                disk.add_file("EFI/Tolvar/tolvar.efi", damaged_tolvar(where))
                with self.machine([disk]) as vm:
                    vm.wait_for(r"FIXTURE: starting ")
                    vm.wait_for(r"TOLVAR: cannot unpack the image: it is damaged; not started\r\n")
                    returned = vm.wait_for(r"FIXTURE: tolvar returned ([^\r\n]*)\r\n")
                    self.assertEqual(returned.group(1), "Load Error")
                    self.assertEqual(vm.log_lines(), ["cannot unpack the image: it is damaged; not started"],
                                     "nothing of the application ran")


if __name__ == "__main__":
    harness.main()
