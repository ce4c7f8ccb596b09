#!/usr/bin/env python3
"""Boots tolvar.efi in QEMU with a demo configuration, interactively.

The ESP holds tolvar.efi as the removable-media loader and a tolvar.toml
with a few entries; QEMU shows the firmware's framebuffer in a window when
there is a display (keys go to the menu there), and the serial log, which
also takes keys, on this terminal. Ctrl-A X ends QEMU."""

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


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--config", type=Path, help="use this tolvar.toml instead of the demo one")
    parser.add_argument("--headless", action="store_true", help="no window, even when a display is there")
    options = parser.parse_args()

    harness.check_host_tools()
    scratch = Path(tempfile.mkdtemp(prefix="tolvar-demo-"))
    try:
        config = scratch / "tolvar.toml"
        if options.config:
            shutil.copyfile(options.config, config)
        else:
            config.write_text(DEMO_CONFIG)
        disk = harness.Disk()
        disk.add_file("EFI/BOOT/BOOTAA64.EFI", harness.tolvar_efi())
        disk.add_file("EFI/Tolvar/tolvar.toml", config)
        image = scratch / "esp.img"
        disk.build(image, scratch)
        vars_file = scratch / "vars.fd"
        harness.copy_sparse(harness.FIRMWARE_VARS, vars_file)

        windowed = not options.headless and bool(os.environ.get("DISPLAY") or os.environ.get("WAYLAND_DISPLAY"))
        command = [harness.QEMU, "-M", "virt", "-cpu", "cortex-a57", "-m", "1024",
                   "-accel", "tcg,thread=multi",
                   "-drive", f"if=pflash,format=raw,unit=0,readonly=on,file={harness.FIRMWARE_CODE}",
                   "-drive", f"if=pflash,format=raw,unit=1,file={vars_file}",
                   "-drive", f"if=none,id=esp,format=raw,file={image}",
                   "-device", "virtio-blk-pci,drive=esp",
                   "-nic", "none", "-boot", "menu=on,splash-time=0",
                   "-device", "ramfb", "-device", "qemu-xhci", "-device", "usb-kbd",
                   "-serial", "mon:stdio"]
        command += ["-display", "default"] if windowed else ["-display", "none"]
        print("demo: serial log below; Ctrl-A X ends QEMU", flush=True)
        return subprocess.call(command)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
