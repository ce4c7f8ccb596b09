#!/usr/bin/env python3
"""Boot benchmark: Tolvar against the arm64 boot managers Debian packages.

Every boot manager boots under the same QEMU machine and EDK II firmware as
the end-to-end scenarios (tests/e2e/harness.py), from an ESP that holds the
same Debian kernel and busybox initrd and a menu of three Linux entries in
the manager's own configuration. Runs are interleaved: each run boots every
manager once to its menu and once, with a timeout of 0, to the kernel's EFI
stub, in an order that rotates from run to run; the managers that can boot a
gzip'd kernel (as Ubuntu and Fedora ship vmlinuz) boot to the stub once more
with the same kernel gzip'd, and Tolvar's log says how long its unpacking
took.

Times come from the serial port, as the machine writes it: from the
firmware's "BdsDxe: starting Boot0001" line to the third entry's title on
the console (the menu is up) and to the stub's "EFI stub: Booting Linux
Kernel" line. The firmware's own start is left out, so each figure is the
boot manager's share.

    scripts/bench.sh --boot [--runs N] [--managers tolvar,systemd-boot,...]

The other managers' binaries are read from build/cache/bench/root, which
scripts/bench.sh --boot fills with `apt-get download`; nothing of theirs is
committed.
"""

import argparse
import os
import re
import statistics
import sys
import time
from pathlib import Path

REPO_ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(REPO_ROOT / "tests" / "e2e"))

import harness  # noqa: E402
import linux  # noqa: E402

BENCH_ROOT = harness.BUILD_DIR / "cache" / "bench" / "root"
FETCH_HINT = "run scripts/bench.sh --boot, which downloads the boot managers"

TITLES = ["Bench Linux A", "Bench Linux B", "Bench Linux C"]
KERNEL_ARGS = f"{linux.CONSOLE_ARGS} panic=-1"
START_LINE = re.compile(rb"BdsDxe: starting Boot0001")
STUB_LINE = re.compile(rb"EFI stub: Booting Linux Kernel")
UNPACKED_LINE = re.compile(rb"TOLVAR: boot: [^\r\n]*: gzip, \d+ bytes unpacked to \d+ in (\d+\.\d+) ms")
# The console is a terminal: titles may come with colour and cursor
# sequences around them, never inside.
MENU_LINE = re.compile(re.escape(TITLES[2]).encode())
# A menu that waits this long is still waiting when it is measured.
MENU_TIMEOUT_S = 30
BOOT_WAIT_S = 120 * harness.TIMEOUT_SCALE


def _require(path):
    if not path.is_file():
        raise harness.HarnessError(f"{harness._relative(path)} missing: {FETCH_HINT}")
    return path


def _common_files(disk, initrd, packed=False):
    disk.add_file("vmlinuz", linux.gzip_kernel_path() if packed else linux.kernel_path())
    disk.add_file("initrd.gz", initrd)


# -- one ESP per boot manager --------------------------------------------------
# Each takes the kernel-boot flag: True for a timeout of 0 (boot the first
# entry at once), False for a menu that waits; and whether /vmlinuz is the
# gzip'd kernel.


def tolvar_config(boot_now):
    """The text of \\EFI\\Tolvar\\tolvar.toml."""
    lines = ["version = 1", "[boot]", f"timeout = {0 if boot_now else MENU_TIMEOUT_S}"]
    for index, title in enumerate(TITLES):
        lines += ["[[entry]]", f'id = "bench{index}"', f'title = "{title}"', 'type = "linux"', 'path = "/vmlinuz"',
                  'initrd = "/initrd.gz"', f'args = "{KERNEL_ARGS}"']
    return "\n".join(lines) + "\n"


def tolvar_disk(initrd, boot_now, packed=False, image=harness.tolvar_efi):
    disk = harness.Disk()
    disk.add_file("EFI/BOOT/BOOTAA64.EFI", image())
    disk.add_file("EFI/Tolvar/tolvar.toml", tolvar_config(boot_now).encode())
    _common_files(disk, initrd, packed)
    return disk


def tolvar_unpacked_efi():
    """The application as a plain image, without the unpacker of tolvar.efi."""
    return harness._require_build_output(harness.AA64_DIR / "tolvar-unpacked.efi", "the application")


def tolvar_unpacked_disk(initrd, boot_now, packed=False):
    return tolvar_disk(initrd, boot_now, packed, tolvar_unpacked_efi)


def systemd_boot_disk(initrd, boot_now, packed=False):
    disk = harness.Disk()
    disk.add_file("EFI/BOOT/BOOTAA64.EFI", _require(SYSTEMD_BOOT))
    disk.add_file("loader/loader.conf", f"timeout {0 if boot_now else MENU_TIMEOUT_S}\ndefault bench0.conf\n".encode())
    for index, title in enumerate(TITLES):
        disk.add_file(f"loader/entries/bench{index}.conf",
                      f"title {title}\nlinux /vmlinuz\ninitrd /initrd.gz\noptions {KERNEL_ARGS}\n".encode())
    _common_files(disk, initrd, packed)
    return disk


def grub_disk(initrd, boot_now, packed=False):
    disk = harness.Disk()
    disk.add_file("EFI/BOOT/BOOTAA64.EFI", _require(GRUB))
    lines = [f"set timeout={0 if boot_now else MENU_TIMEOUT_S}", "set default=0"]
    for title in TITLES:
        lines += [f"menuentry '{title}' {{", f"  linux /vmlinuz {KERNEL_ARGS}", "  initrd /initrd.gz", "}"]
    config = ("\n".join(lines) + "\n").encode()
    # Debian's monolithic image looks in its prefix, \EFI\debian, and then
    # beside itself.
    disk.add_file("EFI/debian/grub.cfg", config)
    disk.add_file("EFI/BOOT/grub.cfg", config)
    _common_files(disk, initrd, packed)
    return disk


def refind_disk(initrd, boot_now, packed=False):
    disk = harness.Disk()
    disk.add_file("EFI/BOOT/BOOTAA64.EFI", _require(REFIND))
    # -1 boots the default at once; 0 would mean no countdown at all.
    lines = [f"timeout {-1 if boot_now else MENU_TIMEOUT_S}", "textonly", "scanfor manual", "default_selection 1"]
    for title in TITLES:
        lines += [f'menuentry "{title}" {{', "  loader /vmlinuz", "  initrd /initrd.gz", f'  options "{KERNEL_ARGS}"', "}"]
    disk.add_file("EFI/BOOT/refind.conf", ("\n".join(lines) + "\n").encode())
    # Installed as its package installs it: with its icons.
    for icon in sorted(_require_dir(REFIND_ICONS).iterdir()):
        if icon.is_file():
            disk.add_file(f"EFI/BOOT/icons/{icon.name}", icon)
    _common_files(disk, initrd, packed)
    return disk


def _require_dir(path):
    if not path.is_dir():
        raise harness.HarnessError(f"{harness._relative(path)} missing: {FETCH_HINT}")
    return path


SYSTEMD_BOOT = BENCH_ROOT / "usr/lib/systemd/boot/efi/systemd-bootaa64.efi"
GRUB = BENCH_ROOT / "usr/lib/grub/arm64-efi-signed/grubaa64.efi.signed"
REFIND = BENCH_ROOT / "usr/share/refind/refind/refind_aa64.efi"
REFIND_ICONS = BENCH_ROOT / "usr/share/refind/refind/icons"


def _directory_size(path):
    return sum(item.stat().st_size for item in path.iterdir() if item.is_file())


MANAGERS = {
    # name: (ESP builder, binary, extra bytes it needs installed beside it,
    # whether it boots a gzip'd kernel: systemd-boot and rEFInd hand the
    # file to the firmware's LoadImage, which refuses it)
    "systemd-boot": (systemd_boot_disk, lambda: SYSTEMD_BOOT, lambda: 0, False),
    "rEFInd": (refind_disk, lambda: REFIND, lambda: _directory_size(_require_dir(REFIND_ICONS)), False),
    "GRUB": (grub_disk, lambda: GRUB, lambda: 0, True),
    "Tolvar": (tolvar_disk, harness.tolvar_efi, lambda: 0, True),
    # Not by default: what unpacking tolvar.efi costs, against the same
    # application as a plain image.
    "Tolvar-unpacked": (tolvar_unpacked_disk, tolvar_unpacked_efi, lambda: 0, True),
}
DEFAULT_MANAGERS = ["systemd-boot", "rEFInd", "GRUB", "Tolvar"]


# -- measuring -------------------------------------------------------------------


def time_boot(disk, marker, name):
    """Boots disk and returns the seconds from the firmware's start line to
    marker on the serial port, and the serial bytes up to then. The serial
    file is polled every millisecond; each time is taken when the bytes are
    first seen."""
    with harness.Machine([disk], name=name) as vm:
        deadline = time.monotonic() + BOOT_WAIT_S
        started_at = None
        searched = 0
        while time.monotonic() < deadline:
            data = vm.serial_bytes()
            now = time.monotonic()
            if started_at is None:
                match = START_LINE.search(data)
                if match:
                    started_at = now
                    searched = match.end()
            if started_at is not None:
                match = marker.search(data, searched)
                if match:
                    return now - started_at, data
            if not vm.running:
                break
            time.sleep(0.001)
        raise harness.GuestTimeout(f"{name}: no {marker.pattern!r} after the start line; serial tail:\n{vm.serial_tail()}")


def ratio(value, base):
    return value / base if base else float("nan")


def median_or_none(values):
    return statistics.median(values) if values else None


def seconds(value, width):
    return f"{value:{width}.3f} s" if value is not None else f"{'-':>{width + 2}}"


def times(value, base):
    return f"{ratio(value, base):6.2f}x" if value is not None and base is not None else f"{'':>7}"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--runs", type=int, default=5, help="interleaved runs (default 5, about a minute and a half)")
    parser.add_argument("--managers", default=",".join(DEFAULT_MANAGERS),
                        help=f"comma-separated, from {', '.join(MANAGERS)} (default {', '.join(DEFAULT_MANAGERS)}); "
                        "the first is the base of the ratios")
    arguments = parser.parse_args()
    names = [name.strip() for name in arguments.managers.split(",") if name.strip()]
    unknown = [name for name in names if name not in MANAGERS]
    if unknown or not names or arguments.runs < 1:
        parser.error(f"unknown manager {', '.join(unknown)}" if unknown else "need at least one manager and one run")

    initrd = linux.build_initrd()
    menu_times = {name: [] for name in names}
    stub_times = {name: [] for name in names}
    packed_times = {name: [] for name in names}
    unpack_times = []
    for run in range(arguments.runs):
        # Rotate the order so that no manager always goes first.
        order = names[run % len(names):] + names[:run % len(names)]
        for name in order:
            build, boots_gzip = MANAGERS[name][0], MANAGERS[name][3]
            menu_times[name].append(time_boot(build(initrd, False), MENU_LINE, f"bench-{name}-menu")[0])
            stub_times[name].append(time_boot(build(initrd, True), STUB_LINE, f"bench-{name}-stub")[0])
            line = f"run {run + 1}/{arguments.runs} {name:>15}: menu {menu_times[name][-1]:.3f} s, stub {stub_times[name][-1]:.3f} s"
            if boots_gzip:
                elapsed, serial = time_boot(build(initrd, True, packed=True), STUB_LINE, f"bench-{name}-gzip")
                packed_times[name].append(elapsed)
                line += f", gzip'd {elapsed:.3f} s"
                unpacked = UNPACKED_LINE.search(serial)
                if unpacked:
                    unpack_times.append(float(unpacked.group(1)) / 1000)
                    line += f" (unpacked in {unpack_times[-1]:.3f} s)"
            print(line, flush=True)

    base = names[0]
    sizes = {name: MANAGERS[name][1]().stat().st_size for name in names}
    extras = {name: MANAGERS[name][2]() for name in names}
    menu = {name: statistics.median(menu_times[name]) for name in names}
    stub = {name: statistics.median(stub_times[name]) for name in names}
    packed = {name: median_or_none(packed_times[name]) for name in names}
    print()
    print(f"{arguments.runs} interleaved runs; medians; ratios against {base}; times from the firmware's start line")
    print(f"{'':>15} {'EFI binary':>22} {'to menu':>18} {'to EFI stub (timeout 0)':>26} {'gzip kernel to stub':>22}")
    for name in names:
        size = f"{sizes[name]:,} B" + (f" +{extras[name]:,}" if extras[name] else "")
        print(f"{name:>15} {size:>15} {ratio(sizes[name], sizes[base]):5.2f}x "
              f"{menu[name]:7.3f} s {ratio(menu[name], menu[base]):6.2f}x "
              f"{stub[name]:13.3f} s {ratio(stub[name], stub[base]):6.2f}x "
              f"{seconds(packed[name], 11)} {times(packed[name], packed[base])}")
    if "Tolvar" in names and "Tolvar-unpacked" in names:
        print(f"unpacking tolvar.efi adds to the menu: {menu['Tolvar'] - menu['Tolvar-unpacked']:+.3f} s, "
              f"to the stub: {stub['Tolvar'] - stub['Tolvar-unpacked']:+.3f} s (medians)")
    if unpack_times:
        print(f"Tolvar's unpacking of the gzip'd kernel (its log): median {statistics.median(unpack_times):.3f} s")
    if packed.get("Tolvar") is not None and packed.get("GRUB") is not None:
        print(f"gzip'd kernel to the stub, Tolvar against GRUB: {ratio(packed['Tolvar'], packed['GRUB']):.2f}x")
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except (harness.HarnessError, harness.GuestTimeout) as error:
        sys.exit(f"boot-bench: {error}")
