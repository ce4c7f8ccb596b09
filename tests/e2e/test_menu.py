#!/usr/bin/env python3
"""The boot menu on the real firmware: the graphics screen on ramfb equals
what `tolvarctl preview` draws for the same configuration and resolution,
keys on a USB keyboard choose and boot, the countdown stops at the first
key and boots the default when it runs out, a confirmation offers its
variants, and the tools menu lists and runs a plug-in driver.

The booted entries are the ShowArgs fixture, which logs the load options it
got. Needs the host build's tolvarctl for the screenshot comparison:
TOLVAR_HOST_BUILD names the build folder (ctest sets it), else build/host.
"""

import os
import subprocess
import tempfile
import time
import zlib
from pathlib import Path

import harness
from harness import Disk, E2ETestCase

try:
    import pyte
except ImportError:
    # Debian's python3-pyte, for an interpreter that is not Debian's own.
    import sys
    sys.path.append("/usr/lib/python3/dist-packages")
    try:
        import pyte
    except ImportError:
        pyte = None

REPO = Path(__file__).resolve().parents[2]
BUILD = Path(os.environ.get("TOLVAR_HOST_BUILD", REPO / "build" / "host"))
TOLVARCTL = BUILD / "tolvarctl"

GRAPHICS = ["ramfb", "qemu-xhci", "usb-kbd"]
SHOWN = r"TOLVAR: menu: shown (\d+) entries"
BOOTED = r"FIXTURE: ShowArgs: load options \d+ bytes: '([^'\r\n]*)'"
# Keys pressed before the menu is up would be lost or stop the countdown
# early; the screen also needs a moment after the line is logged.
SETTLE = 0.5


def entry(id_, title, args, extra=""):
    return f'[[entry]]\nid = "{id_}"\ntitle = "{title}"\npath = "ShowArgs.efi"\nargs = "{args}"\n{extra}\n'


THREE_ENTRIES = (entry("first", "First system", "entry=first") + entry("second", "Second system", "entry=second") +
                 entry("third", "Third system", "entry=third"))


# A driver that switches the screen to its largest mode before the menu.
LARGEST_MODE = '[[driver]]\npath = "GopModeDriver.efi"\n'
LARGEST_MODE_LOG = r"FIXTURE: GopMode: set mode \d+ \((\d+x\d+)\): Success"
OC_LIKE = '[ui]\ntheme = "oc-like"\n'
HIGHLIGHTED_ROW = {"default": [0x2A, 0x5B, 0xD7], "oc-like": [0x1E, 0x1B, 0x29]}


def config(boot, entries, extra=""):
    return f"version = 1\n[boot]\n{boot}\n{extra}\n{entries}"


def read_png(path):
    """(width, height, rows of RGB bytes) of an 8-bit RGB or RGBA PNG."""
    data = Path(path).read_bytes()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise AssertionError(f"{path} is not a PNG")
    position, idat, header = 8, b"", None
    while position < len(data):
        length = int.from_bytes(data[position:position + 4], "big")
        kind = data[position + 4:position + 8]
        body = data[position + 8:position + 8 + length]
        if kind == b"IHDR":
            header = body
        elif kind == b"IDAT":
            idat += body
        position += 12 + length
    width, height = int.from_bytes(header[0:4], "big"), int.from_bytes(header[4:8], "big")
    depth, colour, interlace = header[8], header[9], header[12]
    if depth != 8 or colour not in (2, 6) or interlace != 0:
        raise AssertionError(f"{path}: unsupported PNG (depth {depth}, colour type {colour}, interlace {interlace})")
    step = 3 if colour == 2 else 4
    raw = zlib.decompress(idat)
    stride = width * step
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for x in range(stride):
            left = line[x - step] if x >= step else 0
            up = previous[x]
            corner = previous[x - step] if x >= step else 0
            if kind == 1:
                line[x] = (line[x] + left) & 0xFF
            elif kind == 2:
                line[x] = (line[x] + up) & 0xFF
            elif kind == 3:
                line[x] = (line[x] + (left + up) // 2) & 0xFF
            elif kind == 4:
                estimate = left + up - corner
                pa, pb, pc = abs(estimate - left), abs(estimate - up), abs(estimate - corner)
                line[x] = (line[x] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 0xFF
        previous = line
        rows.append(bytes(line) if step == 3 else bytes(b for i, b in enumerate(line) if i % 4 != 3))
    return width, height, rows


def highlighted_row_centre(path):
    """(x, y) in the middle of the highlighted row of a default-theme picture."""
    _, _, rows = read_png(path)
    selected = bytes([0x2A, 0x5B, 0xD7])
    lines = [y for y, row in enumerate(rows) if selected * 16 in row]
    if not lines:
        raise AssertionError(f"{path}: no highlighted row")
    y = (lines[0] + lines[-1]) // 2
    row = rows[y]
    columns = [x for x in range(len(row) // 3) if row[3 * x:3 * x + 3] == selected]
    return (columns[0] + columns[-1]) // 2, y


class MenuTest(E2ETestCase):

    def disk(self, toml, files=()):
        disk = Disk()
        disk.add_file("EFI/BOOT/BOOTAA64.EFI", harness.tolvar_efi())
        disk.add_file("EFI/Tolvar/tolvar.toml", toml.encode())
        disk.add_file("EFI/Tolvar/ShowArgs.efi", harness.fixture_efi("ShowArgs"))
        for name in files:
            disk.add_file(f"EFI/Tolvar/{name}.efi", harness.fixture_efi(name))
        return disk

    def booted(self, vm):
        return vm.wait_for(BOOTED).group(1)

    def test_graphics_menu_matches_the_preview(self):
        self.compare_with_preview(config("timeout = -1", THREE_ENTRIES))

    def test_graphics_menu_matches_the_preview_in_the_largest_mode(self):
        # A driver switches the screen to its largest mode before the menu.
        toml = config("timeout = -1", THREE_ENTRIES, LARGEST_MODE)
        self.compare_with_preview(toml, files=["GopModeDriver"], expected_log=LARGEST_MODE_LOG)

    def test_oc_like_menu_matches_the_preview(self):
        self.compare_with_preview(config("timeout = -1", THREE_ENTRIES, OC_LIKE), theme="oc-like")

    def test_oc_like_menu_matches_the_preview_in_the_largest_mode(self):
        toml = config("timeout = -1", THREE_ENTRIES, LARGEST_MODE + OC_LIKE)
        self.compare_with_preview(toml, files=["GopModeDriver"], expected_log=LARGEST_MODE_LOG, theme="oc-like")

    def test_menus_sized_by_the_firmwares_panel_match_the_preview(self):
        # QEMU's own tree with a panel node: the screen's size comes from
        # it on the firmware as in the preview given the same tree.
        tree = self.tree_with_panel(300, 190)
        for theme, extra in (("default", ""), ("oc-like", OC_LIKE)):
            with self.subTest(theme=theme):
                log = self.compare_with_preview(config("timeout = -1", THREE_ENTRIES, extra), theme=theme, tree=tree)
                self.assertRegex(log, r"TOLVAR: ui: graphics \d+x\d+, scale \d+, landscape layout, [a-z-]+ theme, 300x190 mm from the "
                                      r"firmware's panel node, \d+\.\d px/mm\r\n")

    def tree_with_panel(self, width_mm, height_mm):
        """QEMU's tree for the scenarios' machine without ACPI (whose
        firmware hands on the tree), with a panel node."""
        tree = self.scratch / "panel.dtb"
        self.scratch.mkdir(parents=True, exist_ok=True)
        machine = ",".join(["virt", "acpi=off", f"dumpdtb={tree}"])
        subprocess.run([harness.QEMU, "-M", machine, "-cpu", "cortex-a57", "-m", "1024", "-nic", "none", "-display", "none"],
                       check=True, capture_output=True)
        subprocess.run(["fdtput", "-c", str(tree), "/panel"], check=True)
        subprocess.run(["fdtput", "-t", "s", str(tree), "/panel", "compatible", "simple-panel"], check=True)
        subprocess.run(["fdtput", "-t", "u", str(tree), "/panel", "width-mm", str(width_mm)], check=True)
        subprocess.run(["fdtput", "-t", "u", str(tree), "/panel", "height-mm", str(height_mm)], check=True)
        return tree

    def test_graphics_menu_matches_the_preview_with_a_scrolled_window(self):
        # More entries than fit: End scrolls the window to the last ones.
        entries = "".join(entry(f"e{n}", f"System {n}", f"entry={n}") for n in range(1, 31))
        self.compare_with_preview(config("timeout = -1", entries), keys=["end", "up"])

    def test_command_line_editor_matches_the_preview_in_both_themes(self):
        # The second entry's arguments with a character typed, the cursor
        # moved back onto it and one erased before it.
        keys = ["down", "e", "x", "left", "left", "backspace"]
        for theme, extra in (("default", ""), ("oc-like", OC_LIKE)):
            with self.subTest(theme=theme):
                self.compare_with_preview(config("timeout = -1", THREE_ENTRIES, extra), theme=theme, keys=keys)

    def test_taps_on_a_touch_screen_select_and_boot(self):
        width, height = self.graphics_mode()
        toml = config("timeout = -1", THREE_ENTRIES)
        # Where the second row is, from the preview with it highlighted.
        esp = self.scratch_esp(toml)
        picture = Path(self.scratch_dir) / "second.png"
        result = subprocess.run([str(TOLVARCTL), "preview", str(esp), "--size", f"{width}x{height}", "--keys", "down",
                                 "-o", str(picture)], capture_output=True, text=True, timeout=120)
        self.assertEqual(result.returncode, 0, result.stderr)
        x, y = highlighted_row_centre(picture)
        taps = f"{x},{y} {x},{y}"
        # The same taps on the simulated touch screen choose the same entry.
        result = subprocess.run([str(TOLVARCTL), "preview", str(esp), "--size", f"{width}x{height}", "--log", "--taps",
                                 f"wait:500 {x},{y} wait:500 {x},{y}", "-o", str(picture)], capture_output=True, text=True,
                                timeout=120)
        self.assertIn("TOLVAR: menu: tap, booting 1\n", result.stderr)

        driver = f'[[driver]]\npath = "TouchDriver.efi"\nargs = "{taps}"\n'
        with self.machine([self.disk(config("timeout = -1", THREE_ENTRIES, driver), files=["TouchDriver"])],
                          devices=GRAPHICS) as vm:
            vm.wait_for(rf"FIXTURE: Touch: installed over {width}x{height} with 2 taps: Success\r\n")
            vm.wait_for(SHOWN)
            vm.wait_for(r"TOLVAR: menu: tap, booting 1\r\n")
            self.assertEqual(self.booted(vm), "entry=second")

    def graphics_mode(self):
        """The resolution the firmware's ramfb screen starts in."""
        if not hasattr(MenuTest, "_graphics_mode"):
            with self.machine([self.disk(config("timeout = -1", THREE_ENTRIES))], devices=GRAPHICS) as vm:
                mode = vm.wait_for(r"TOLVAR: ui: graphics (\d+)x(\d+), scale")
                MenuTest._graphics_mode = (int(mode.group(1)), int(mode.group(2)))
        return MenuTest._graphics_mode

    def scratch_esp(self, toml):
        if not hasattr(self, "scratch_dir"):
            scratch = tempfile.TemporaryDirectory(prefix="tolvar-menu-")
            self.addCleanup(scratch.cleanup)
            self.scratch_dir = scratch.name
        esp = Path(self.scratch_dir) / "esp"
        (esp / "EFI" / "Tolvar").mkdir(parents=True, exist_ok=True)
        (esp / "EFI" / "Tolvar" / "tolvar.toml").write_text(toml)
        return esp

    def compare_with_preview(self, toml, files=(), expected_log=None, theme="default", keys=(), tree=None):
        """Boots the configuration (on a firmware handed tree, when given)
        and compares its screen with the preview; returns the serial log."""
        if not TOLVARCTL.is_file():
            self.fail(f"{TOLVARCTL} is missing: build the host target tolvarctl first")
        with self.machine([self.disk(toml, files)], devices=GRAPHICS, machine_options=["acpi=off"] if tree else [],
                          extra_args=["-dtb", str(tree)] if tree else []) as vm:
            if expected_log:
                vm.wait_for(expected_log)
            mode = vm.wait_for(rf"TOLVAR: ui: graphics (\d+)x(\d+), scale \d+, landscape layout, {theme} theme")
            vm.wait_for(SHOWN)
            time.sleep(SETTLE)
            if keys:
                vm.press(*keys)
                time.sleep(SETTLE)
            shot = vm.screendump("menu")

            esp = vm.dir / "esp"
            (esp / "EFI" / "Tolvar").mkdir(parents=True)
            (esp / "EFI" / "Tolvar" / "tolvar.toml").write_text(toml)
            picture = vm.dir / "preview.png"
            size = f"{mode.group(1)}x{mode.group(2)}"
            result = subprocess.run([str(TOLVARCTL), "preview", str(esp), "--size", size, "--keys", " ".join(keys), "-o",
                                     str(picture), *(["--fdt", str(tree)] if tree else [])],
                                    capture_output=True, text=True, timeout=120)
            self.assertEqual(result.returncode, 0, result.stderr)
            vm.screendumps.append(picture)

            width, height, screen = read_png(shot)
            self.assertEqual((width, height), (int(mode.group(1)), int(mode.group(2))))
            _, _, drawn = read_png(picture)
            differing = [y for y in range(height) if screen[y] != drawn[y]]
            self.assertEqual(differing, [], f"{len(differing)} of {height} rows differ from the preview, "
                             f"the first at y = {differing[0] if differing else 0}")
            # Not a blank screen that happens to match: the highlighted row
            # is there, and in the default theme the logo in full white.
            pixels = b"".join(screen)
            self.assertIn(bytes(HIGHLIGHTED_ROW[theme]) * 8, pixels)
            if theme == "default":
                self.assertIn(bytes([0xFF, 0xFF, 0xFF]) * 8, pixels)
            return vm.serial_text()

    def test_keys_choose_and_boot(self):
        toml = config("timeout = 30", THREE_ENTRIES)
        for keys, log, args in [(["down", "ret"], "menu: enter, booting 1", "entry=second"),
                                (["3"], "menu: key 3, booting 2", "entry=third"),
                                (["up", "up", "spc"], "menu: enter, booting 1", "entry=second")]:
            with self.subTest(keys=keys):
                with self.machine([self.disk(toml)], devices=GRAPHICS) as vm:
                    vm.wait_for(SHOWN)
                    time.sleep(SETTLE)
                    vm.press(*keys)
                    vm.wait_for(f"TOLVAR: {log}\r\n")
                    self.assertEqual(self.booted(vm), args)

    def test_first_key_stops_the_countdown_and_the_timeout_boots_the_default(self):
        toml = config('timeout = 2\ndefault = "third"', THREE_ENTRIES)
        with self.machine([self.disk(toml)], devices=GRAPHICS) as vm:
            vm.wait_for(SHOWN)
            vm.wait_for(r"TOLVAR: menu: timeout, booting default 2\r\n")
            self.assertEqual(self.booted(vm), "entry=third")
        with self.machine([self.disk(toml)], devices=GRAPHICS) as vm:
            vm.wait_for(SHOWN)
            time.sleep(SETTLE)
            vm.press("esc")
            time.sleep(4)
            self.assertNotIn("menu: timeout", vm.serial_text())
            # The countdown's highlight is back on the default entry.
            vm.press("down", "ret")
            vm.wait_for(r"TOLVAR: menu: enter, booting 0\r\n")
            self.assertEqual(self.booted(vm), "entry=first")

    def test_confirmation_with_two_variants(self):
        prompt = ('confirm = "Boot the recovery system?"\nconfirm_titles = ["Normal", "Verbose"]\n'
                  'confirm_args = ["mode=normal", "mode=verbose"]')
        toml = config("timeout = -1", entry("first", "First system", "entry=first") +
                      entry("recovery", "Recovery", "entry=recovery", prompt))
        with self.machine([self.disk(toml)], devices=GRAPHICS) as vm:
            vm.wait_for(SHOWN)
            time.sleep(SETTLE)
            # The prompt starts on "Cancel": Down reaches the first variant,
            # Up the second; keys in the first half second are discarded.
            for steps, choice, args in [(["down"], 0, "entry=recovery mode=normal"),
                                        (["up"], 1, "entry=recovery mode=verbose")]:
                vm.press("2")
                time.sleep(1.0)
                vm.press(*steps, "ret")
                vm.wait_for(f"TOLVAR: menu: confirmed 'recovery' choice {choice}\r\n")
                self.assertEqual(self.booted(vm), args)
                vm.wait_for(SHOWN)
                time.sleep(SETTLE)
            vm.press("2")
            time.sleep(1.0)
            vm.press("esc")
            vm.wait_for(r"TOLVAR: menu: entry 1 not confirmed\r\n")
            vm.wait_for(SHOWN)

    def test_tools_menu_runs_a_plugin_driver(self):
        tools = '[[entry]]\nid = "tools"\ntitle = "Tools"\ntype = "action"\naction = "tools"\n'
        toml = config("timeout = -1", tools + entry("first", "First system", "entry=first"),
                      '[[driver]]\npath = "MenuPluginDriver.efi"\n')
        with self.machine([self.disk(toml, files=["MenuPluginDriver"])], devices=GRAPHICS) as vm:
            vm.wait_for(r"FIXTURE: MenuPlugin: installed two plug-ins: Success\r\n")
            vm.wait_for(SHOWN)
            time.sleep(SETTLE)
            vm.press("1")
            # Only the plug-in of the known revision is listed, after "Back".
            vm.wait_for(r"TOLVAR: menu: shown 2 entries, default 0 'back'")
            time.sleep(SETTLE)
            vm.press("2")
            run = vm.wait_for(r"FIXTURE: MenuPlugin: run in (\d+)x(\d+) at 0,(\d+)\r\n")
            self.assertGreater(int(run.group(2)), 0)
            vm.wait_for(r"TOLVAR: menu: shown 2 entries, default 0 'back'")
            time.sleep(SETTLE)
            vm.press("1")
            vm.wait_for(r"TOLVAR: menu: shown 2 entries, default 0 'tools'")
            self.assertNotIn("revision 2 ran", vm.serial_text())


    def test_text_console_menu_on_the_serial_terminal(self):
        if pyte is None:
            self.fail("python3-pyte is missing: run scripts/setup.sh")
        toml = config("timeout = -1", THREE_ENTRIES)
        # No ramfb: the firmware's console is the serial terminal.
        with self.machine([self.disk(toml)], devices=["qemu-xhci", "usb-kbd"]) as vm:
            mode = vm.wait_for(r"TOLVAR: ui: text console (\d+)x(\d+)\r\n")
            columns, rows = int(mode.group(1)), int(mode.group(2))
            vm.wait_for(SHOWN)
            time.sleep(SETTLE)
            screen = self.terminal(vm, columns, rows)
            footer = rows - 5
            self.assertEqual(screen.display[0].rstrip(), "Tolvar  (Tolvar 0.1.0)")
            self.assertEqual(screen.display[1].rstrip(), "config: \\EFI\\Tolvar\\tolvar.toml")
            self.assertEqual([screen.display[row].rstrip() for row in (3, 4, 5)],
                             [" > 1. First system  [efi]", "   2. Second system  [efi]", "   3. Third system  [efi]"])
            self.assertEqual(screen.buffer[3][1].bg, "red")
            self.assertEqual(screen.buffer[4][1].bg, "black")
            self.assertEqual(screen.display[footer].rstrip(), "Select an entry")
            # The log shares the wire and may run on from the hint's last column.
            self.assertTrue(screen.display[footer + 1].startswith(
                "Up/Down: select    Enter: boot    1-9: boot entry    Esc: stop timer"))
            self.assertEqual(screen.display[footer + 4].rstrip(), "drivers 0/0  kits 0")

            vm.press("down")
            time.sleep(SETTLE)
            screen = self.terminal(vm, columns, rows)
            self.assertEqual(screen.display[3].rstrip(), "   1. First system  [efi]")
            self.assertEqual(screen.display[4].rstrip(), " > 2. Second system  [efi]")
            self.assertEqual(screen.buffer[4][1].bg, "red")

    def terminal(self, vm, columns, rows):
        """The serial terminal as a user would see it since the menu started."""
        data = vm.serial_bytes()
        screen = pyte.Screen(columns, rows)
        pyte.ByteStream(screen).feed(data[data.rfind(b"TOLVAR: ui: "):])
        return screen


if __name__ == "__main__":
    harness.main()
