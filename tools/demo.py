#!/usr/bin/env python3
"""Boots tolvar.efi in QEMU with a demo configuration, interactively.

The ESP holds tolvar.efi as the removable-media loader and a tolvar.toml
with a few entries (the demo's, --config FILE, or with --esp DIR a whole
folder laid out like an ESP); QEMU shows the firmware's framebuffer in a
window when there is a display (keys go to the menu there), and the serial
log, which also takes keys, on this terminal. With --headless the machine
has no display device at all, so the firmware and Tolvar use the serial
text console; without a display (no DISPLAY or WAYLAND_DISPLAY) it runs
headless by itself and says so. Ctrl-A X ends QEMU."""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "e2e"))
import harness  # noqa: E402

DEMO_CONFIG = """\
# The demo configuration: every entry here works on QEMU's virt machine.
version = 1

[boot]
timeout = 10
default = "setup"

[ui]
title = "Tolvar demo"

[[entry]]
id = "setup"
title = "Firmware setup"
path = "fv:462CAA21-7614-4503-836E-8AB6F4662331"

[[entry]]
id = "missing"
title = "Missing image (shows an error and comes back)"
path = "/EFI/Demo/missing.efi"

[[entry]]
title = "Restart"
type = "action"
action = "reset"

[[entry]]
title = "Power off"
type = "action"
action = "shutdown"

[[entry]]
title = "Return to firmware"
type = "action"
action = "exit"
"""


class DemoError(Exception):
    """Something the demo needs is missing: one line says what."""


def esp_files(folder):
    """Every file under folder as (ESP path, host path), and whether it has
    a removable-media loader of its own (FAT matches names in any case)."""
    files = [(path.relative_to(folder).as_posix(), path) for path in sorted(folder.rglob("*")) if path.is_file()]
    has_loader = any(name.lower() == "efi/boot/bootaa64.efi" for name, _ in files)
    return files, has_loader


def build_disk(options, scratch):
    disk_files = []
    if options.esp is not None:
        if not options.esp.is_dir():
            raise DemoError(f"{options.esp}: no such folder")
        disk_files, has_loader = esp_files(options.esp)
        if not has_loader:
            disk_files.append(("EFI/BOOT/BOOTAA64.EFI", harness.tolvar_efi()))
        if not any(name.lower() == "efi/tolvar/tolvar.toml" for name, _ in disk_files):
            print(f"demo: {options.esp} has no EFI/Tolvar/tolvar.toml: Tolvar uses its built-in configuration", flush=True)
    else:
        config = scratch / "tolvar.toml"
        if options.config:
            if not options.config.is_file():
                raise DemoError(f"{options.config}: no such file")
            shutil.copyfile(options.config, config)
        else:
            config.write_text(DEMO_CONFIG)
        disk_files = [("EFI/BOOT/BOOTAA64.EFI", harness.tolvar_efi()), ("EFI/Tolvar/tolvar.toml", config)]
    # Room for what the folder holds (kernels, initrds) and some to spare.
    size = sum(Path(source).stat().st_size for _, source in disk_files)
    disk = harness.Disk(size_mib=max(64, size * 5 // 4 // (1024 * 1024) + 16))
    for name, source in disk_files:
        disk.add_file(name, source)
    image = scratch / "esp.img"
    disk.build(image, scratch)
    return image


def qemu_command(options, image, vars_file):
    windowed = not options.headless and bool(os.environ.get("DISPLAY") or os.environ.get("WAYLAND_DISPLAY"))
    # Without ACPI tables the firmware hands on QEMU's device tree, as a
    # tablet's firmware does: entries with dtb = "firmware" get it, and a
    # kernel boots with the tree Tolvar installs.
    command = [harness.QEMU, "-M", "virt,acpi=off", "-cpu", "cortex-a57", "-m", "1024",
               "-accel", "tcg,thread=multi",
               "-drive", f"if=pflash,format=raw,unit=0,readonly=on,file={harness.FIRMWARE_CODE}",
               "-drive", f"if=pflash,format=raw,unit=1,file={vars_file}",
               "-drive", f"if=none,id=esp,format=raw,file={image}",
               "-device", "virtio-blk-pci,drive=esp",
               "-nic", "none", "-boot", "menu=on,splash-time=0",
               "-serial", "mon:stdio", "-display", "default" if windowed else "none"]
    # Headless means no display device: with a framebuffer nobody sees, the
    # firmware and the menu would draw there instead of on the serial console.
    if not options.headless:
        command += ["-device", "ramfb", "-device", "qemu-xhci", "-device", "usb-kbd"]
    return command


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    source = parser.add_mutually_exclusive_group()
    source.add_argument("--config", type=Path, help="use this tolvar.toml instead of the demo one")
    source.add_argument("--esp", type=Path, help="boot this folder as the ESP, with every file in it "
                        "(tolvar.efi is added as EFI/BOOT/BOOTAA64.EFI unless the folder has one)")
    parser.add_argument("--headless", action="store_true",
                        help="no display device: the serial text console only, on this terminal")
    options = parser.parse_args()
    # Without a display the framebuffer's menu would be drawn where nobody
    # sees it: the serial console on this terminal is then the demo.
    if not options.headless and not (os.environ.get("DISPLAY") or os.environ.get("WAYLAND_DISPLAY")):
        options.headless = True
        print("demo: no display (DISPLAY and WAYLAND_DISPLAY are not set): running headless, "
              "the menu on the serial console below", flush=True)

    scratch = Path(tempfile.mkdtemp(prefix="tolvar-demo-"))
    try:
        harness.check_host_tools()
        image = build_disk(options, scratch)
        vars_file = scratch / "vars.fd"
        harness.copy_sparse(harness.FIRMWARE_VARS, vars_file)
        command = qemu_command(options, image, vars_file)
        print("demo: " + " ".join(command), flush=True)
        print("demo: serial log below; Ctrl-A X ends QEMU", flush=True)
        return subprocess.call(command)
    except (DemoError, harness.HarnessError, OSError) as error:
        print(f"demo: {error}", file=sys.stderr)
        return 1
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
