"""A real Linux for the end-to-end scenarios: Debian's arm64 cloud kernel and
busybox initrds built in Python.

scripts/setup.sh --tests unpacks the kernel package (the versioned one that
linux-image-cloud-arm64:arm64 depends on) and busybox-static:arm64 into
build/cache/arm64/root. The kernel's vmlinuz is an uncompressed EFI-stub
Image, so an entry `type = "linux"` boots it straight from the ESP.

API:

    kernel_path()            the kernel Image (a Path; Disk.add_file takes it)
    gzip_kernel_path()       the same Image gzip'd as Ubuntu's and Fedora's
                             vmlinuz are (gzip -9, with its file name in the
                             header), made once into build/cache/e2e
    module_dir()             lib/modules/<version> of that kernel
    module_path("efivarfs")  the .ko of one module under module_dir()
    build_archive(files) -> bytes
        a plain newc cpio of just `files` (path -> bytes, str or a Path),
        mode 0644, with their directories: a further initrd part
    build_initrd(script="", extra_files=None) -> bytes
        a gzip-compressed newc cpio whose /init (busybox sh) mounts /proc,
        /sys and /dev, prints INIT_MARKER and "INIT: cmdline <text>", runs
        `script` (shell text, in a subshell, so `exit` in it is harmless),
        prints "INIT: done" and powers the machine off (QEMU exits).
        extra_files maps initrd paths ("/lib/modules/efivarfs.ko") to bytes,
        str or a Path to copy; they are mode 0755, their directories are
        made. Every busybox applet is on PATH inside the script.
    wait_for_init(vm)        waits for INIT_MARKER and returns the command
                             line the kernel got (the "INIT: cmdline" line)
    systemd_stub_path()      Debian's systemd EFI stub for arm64
                             (systemd-boot-efi:arm64, linuxaa64.efi.stub)
    build_uki(sections) -> bytes
        a unified kernel image: the systemd stub with the sections given
        (name -> bytes, e.g. ".osrel", ".cmdline", ".linux", ".initrd")
        appended as initialized, read-only data

    CONSOLE_ARGS     kernel arguments that put the console on the serial log
    STUB_INITRD_LINE the EFI stub's line when it took the initrd through the
                     Linux initrd media device path (LoadFile2)
    INIT_MARKER      the first line /init prints
    LINUX_TIMEOUT    seconds a boot to /init may take under TCG

Keep kernel output apart from ours: lines /init prints begin with "INIT: ".
Do not pass "quiet": the stub's line would go with it.
"""

import gzip
import struct
import os
import re
import subprocess
from pathlib import Path

import harness

ARM64_ROOT = harness.BUILD_DIR / "cache" / "arm64" / "root"
SETUP_HINT = "run scripts/setup.sh --tests first"

CONSOLE_ARGS = "console=ttyAMA0"
STUB_INITRD_LINE = r"EFI stub: Loaded initrd from LINUX_EFI_INITRD_MEDIA_GUID device path"
INIT_MARKER = "INIT: tolvar e2e init running"
LINUX_TIMEOUT = 180 * harness.TIMEOUT_SCALE

_INIT_TEMPLATE = """#!/bin/busybox sh
/bin/busybox --install -s
export PATH=/bin:/sbin:/usr/bin:/usr/sbin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
# Kernel messages would cut into the lines the scenario reads.
echo 1 > /proc/sys/kernel/printk
echo "{marker}"
echo "INIT: cmdline $(cat /proc/cmdline)"
(
{script}
)
echo "INIT: done"
poweroff -f
"""


def _kernels():
    return sorted(ARM64_ROOT.glob("boot/vmlinuz-*-cloud-arm64"))


def kernel_path():
    """The cloud kernel's EFI-stub Image (the newest when several are unpacked)."""
    kernels = _kernels()
    if not kernels:
        raise harness.HarnessError(f"no kernel in {harness._relative(ARM64_ROOT / 'boot')}: {SETUP_HINT}")
    return kernels[-1]


def gzip_kernel_path():
    """The kernel Image gzip'd (see the module text), remade when the kernel
    is newer than it."""
    kernel = kernel_path()
    packed = harness.BUILD_DIR / "cache" / "e2e" / f"{kernel.name}.gz"
    if not packed.is_file() or packed.stat().st_mtime < kernel.stat().st_mtime:
        packed.parent.mkdir(parents=True, exist_ok=True)
        partial = packed.with_name(f"{packed.name}.{os.getpid()}")
        with open(partial, "wb") as out:
            subprocess.run(["gzip", "-9", "-c", str(kernel)], stdout=out, check=True)
        partial.replace(packed)
    return packed


def kernel_version():
    return kernel_path().name[len("vmlinuz-"):]


def module_dir():
    """The kernel's module tree, lib/modules/<version> (no modules.dep: load
    modules with insmod and their full path)."""
    directory = ARM64_ROOT / "lib" / "modules" / kernel_version()
    if not directory.is_dir():
        raise harness.HarnessError(f"{harness._relative(directory)} missing: {SETUP_HINT}")
    return directory


def module_path(name):
    """The .ko file of module `name` (e.g. "efivarfs")."""
    found = sorted(module_dir().rglob(f"{name}.ko*"))
    if not found:
        raise harness.HarnessError(f"module {name} not found under {harness._relative(module_dir())}")
    return found[0]


def busybox_path():
    path = ARM64_ROOT / "bin" / "busybox"
    if not path.is_file():
        raise harness.HarnessError(f"{harness._relative(path)} missing: {SETUP_HINT}")
    return path


class _Cpio:
    """A newc archive written from memory; no root needed for device nodes."""

    def __init__(self):
        self._data = bytearray()
        self._inode = 1
        self._dirs = set()

    def _entry(self, name, mode, data=b"", rdev=(0, 0)):
        encoded = name.encode() + b"\0"
        fields = [self._inode, mode, 0, 0, 1, 0, len(data), 0, 0, rdev[0], rdev[1], len(encoded), 0]
        self._inode += 1
        self._data += b"070701" + b"".join(b"%08X" % field for field in fields)
        self._data += encoded
        self._pad()
        self._data += data
        self._pad()

    def _pad(self):
        self._data += b"\0" * (-len(self._data) % 4)

    def directory(self, name):
        name = name.strip("/")
        if not name or name in self._dirs:
            return
        parent = name.rpartition("/")[0]
        self.directory(parent)
        self._dirs.add(name)
        self._entry(name, 0o040755)

    def file(self, name, data, mode=0o755):
        name = name.strip("/")
        self.directory(name.rpartition("/")[0])
        self._entry(name, 0o100000 | mode, data)

    def char_device(self, name, major, minor):
        name = name.strip("/")
        self.directory(name.rpartition("/")[0])
        self._entry(name, 0o020600, rdev=(major, minor))

    def finish(self):
        self._entry("TRAILER!!!", 0)
        return bytes(self._data)


def _contents(source):
    if isinstance(source, (bytes, bytearray)):
        return bytes(source)
    if isinstance(source, str):
        return source.encode()
    return Path(source).read_bytes()


def build_archive(files):
    """An uncompressed newc cpio of `files`; see the module text."""
    archive = _Cpio()
    for name, source in files.items():
        archive.file(name, _contents(source), mode=0o644)
    return archive.finish()


def build_initrd(script="", extra_files=None):
    """The initrd bytes (gzip-compressed newc cpio); see the module text."""
    archive = _Cpio()
    for directory in ("bin", "sbin", "usr/bin", "usr/sbin", "proc", "sys", "dev", "tmp", "mnt"):
        archive.directory(directory)
    # The kernel opens it for init's output before devtmpfs is mounted.
    archive.char_device("dev/console", 5, 1)
    archive.file("bin/busybox", busybox_path().read_bytes())
    archive.file("init", _INIT_TEMPLATE.format(marker=INIT_MARKER, script=script or ":").encode())
    for name, source in (extra_files or {}).items():
        archive.file(name, _contents(source))
    return gzip.compress(archive.finish(), compresslevel=6, mtime=0)


def wait_for_init(vm, timeout=LINUX_TIMEOUT):
    """Waits until /init runs; returns the kernel's command line."""
    vm.wait_for(re.escape(INIT_MARKER), timeout)
    return vm.wait_for(r"INIT: cmdline ([^\r\n]*)\r?\n", harness.STEP_TIMEOUT).group(1)


def systemd_stub_path():
    path = ARM64_ROOT / "usr" / "lib" / "systemd" / "boot" / "efi" / "linuxaa64.efi.stub"
    if not path.is_file():
        raise harness.HarnessError(f"{harness._relative(path)} missing: {SETUP_HINT}")
    return path


def _align(value, alignment):
    return (value + alignment - 1) // alignment * alignment


def build_uki(sections):
    """The stub with `sections` appended; see the module text. The stub's
    section table has room for four more headers before its first section."""
    image = bytearray(systemd_stub_path().read_bytes())
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    count, = struct.unpack_from("<H", image, pe + 6)
    optional_size, = struct.unpack_from("<H", image, pe + 20)
    optional = pe + 24
    section_alignment, file_alignment = struct.unpack_from("<II", image, optional + 32)
    table = optional + optional_size
    first_data = min(struct.unpack_from("<I", image, table + 40 * index + 20)[0] for index in range(count))
    if table + 40 * (count + len(sections)) > first_data:
        raise harness.HarnessError("no room for the sections' headers in the stub")
    last = table + 40 * (count - 1)
    virtual_end = struct.unpack_from("<I", image, last + 12)[0] + struct.unpack_from("<I", image, last + 8)[0]
    image += b"\0" * (_align(len(image), file_alignment) - len(image))
    for name, data in sections.items():
        address = _align(virtual_end, section_alignment)
        raw_size = _align(len(data), file_alignment)
        header = struct.pack("<8sIIIIIIHHI", name.encode(), len(data), address, raw_size, len(image), 0, 0, 0, 0,
                             0x40000040)  # initialized data, readable
        struct.pack_into("<40s", image, table + 40 * count, header)
        image += data + b"\0" * (raw_size - len(data))
        count += 1
        virtual_end = address + len(data)
    struct.pack_into("<H", image, pe + 6, count)
    struct.pack_into("<I", image, optional + 56, _align(virtual_end, section_alignment))  # SizeOfImage
    return bytes(image)
