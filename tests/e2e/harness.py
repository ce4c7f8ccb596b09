"""End-to-end harness: the real firmware build of Tolvar booted by QEMU.

A scenario builds its disks (`Disk`), boots a `Machine` with Debian's AArch64
EDK II firmware, reads the serial log (`wait_for`), drives the machine over
QMP (screendumps, keys) and always stops QEMU by its PID at the end. Runs are
independent: every machine has its own scratch directory, its own copy of the
variable store and its own QMP socket, so scenarios may run in parallel.
When a scenario fails, the serial log, QEMU's stderr, the command line and
any screendumps are copied to build/e2e-logs/<test>-<timestamp>/.

Python standard library only; the tools it drives are QEMU
(qemu-system-aarch64), the firmware (/usr/share/AAVMF) and mtools.
"""

import binascii
import ctypes
import datetime
import json
import os
import re
import shlex
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import uuid
from pathlib import Path

REPO_ROOT = Path(__file__).resolve().parents[2]
BUILD_DIR = REPO_ROOT / "build"
# TOLVAR_E2E_AA64=build/aa64-debug boots the DEBUG=1 build instead.
AA64_DIR = REPO_ROOT / os.environ.get("TOLVAR_E2E_AA64", "build/aa64")
FIXTURE_SOURCE_DIR = REPO_ROOT / "tests" / "e2e" / "fixtures"
FIXTURE_BUILD_DIR = AA64_DIR / "fixtures"
FAILED_LOG_DIR = BUILD_DIR / "e2e-logs"

QEMU = os.environ.get("TOLVAR_QEMU", "qemu-system-aarch64")
FIRMWARE_CODE = Path(os.environ.get("TOLVAR_AAVMF_CODE", "/usr/share/AAVMF/AAVMF_CODE.fd"))
FIRMWARE_VARS = Path(os.environ.get("TOLVAR_AAVMF_VARS", "/usr/share/AAVMF/AAVMF_VARS.fd"))

# Bounds for waiting on the guest, not expectations: TCG on a loaded
# two-core machine is much slower than on an idle workstation.
TIMEOUT_SCALE = float(os.environ.get("TOLVAR_E2E_TIMEOUT_SCALE", "1"))

# For debugging (tests/e2e/README.md): TOLVAR_E2E_QEMU_ARGS is appended to
# every machine's command line; TOLVAR_E2E_GDB=PORT opens QEMU's gdb stub on
# that port and leaves the machine paused until gdb continues it.
EXTRA_QEMU_ARGS = shlex.split(os.environ.get("TOLVAR_E2E_QEMU_ARGS", ""))
GDB_PORT = os.environ.get("TOLVAR_E2E_GDB")
BOOT_TIMEOUT = 90 * TIMEOUT_SCALE
STEP_TIMEOUT = 30 * TIMEOUT_SCALE

BUILD_HINT = "run `make -f firmware.mk -j` first"

SECTOR = 512
MIB = 1024 * 1024

ESP_TYPE = "C12A7328-F81F-11D2-BA4B-00A0C93EC93B"
BASIC_DATA_TYPE = "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7"

ANSI_ESCAPE = re.compile(r"\x1b(\[[0-9;=?]*[A-Za-z]|[()][0-9A-Za-z]|[=>])")


class HarnessError(Exception):
    """The harness could not do what the scenario asked (missing tools or
    build outputs, QEMU failing to start, a disk that does not fit)."""


class GuestTimeout(AssertionError):
    """The guest did not show what a scenario waited for in time."""


def _relative(path):
    try:
        return str(Path(path).resolve().relative_to(REPO_ROOT))
    except ValueError:
        return str(path)


# ---------------------------------------------------------------------------
# Build outputs and host tools


def _require_build_output(path, what):
    if not path.is_file():
        raise HarnessError(f"{_relative(path)} ({what}) is missing: {BUILD_HINT}")
    return path


def tolvar_efi():
    """The firmware build of the application, build/aa64/tolvar.efi."""
    return _require_build_output(AA64_DIR / "tolvar.efi", "the application")


def fixture_efi(name):
    """A fixture application built from tests/e2e/fixtures/NAME.cpp."""
    built = _require_build_output(FIXTURE_BUILD_DIR / f"{name}.efi", f"fixture {name}")
    source = FIXTURE_SOURCE_DIR / f"{name}.cpp"
    if source.is_file() and source.stat().st_mtime > built.stat().st_mtime:
        raise HarnessError(f"{_relative(built)} is older than {_relative(source)}: {BUILD_HINT}")
    return built


def _require_tool(name, package):
    if shutil.which(name) is None:
        raise HarnessError(f"`{name}` not found: install Debian's {package} package")


def check_host_tools():
    _require_tool(QEMU, "qemu-system-arm")
    for tool in ("mformat", "mmd", "mcopy"):
        _require_tool(tool, "mtools")
    for path in (FIRMWARE_CODE, FIRMWARE_VARS):
        if not path.is_file():
            raise HarnessError(f"{path} not found: install Debian's qemu-efi-aarch64 package")


def copy_sparse(source, destination):
    """Copies a file leaving its zero runs as holes: the variable store is
    64 MiB of mostly nothing, copied once per run."""
    chunk = 1024 * 1024
    size = os.path.getsize(source)
    with open(source, "rb") as src, open(destination, "wb") as dst:
        while True:
            data = src.read(chunk)
            if not data:
                break
            if data.count(0) == len(data):
                dst.seek(len(data), os.SEEK_CUR)
            else:
                dst.write(data)
        dst.truncate(size)
    return Path(destination)


# Debian's test firmware variables with its "snakeoil" key enrolled as PK,
# KEK and db: Secure Boot is on, and images signed with that key start.
SECURE_BOOT_VARS = Path("/usr/share/AAVMF/AAVMF_VARS.snakeoil.fd")
SNAKEOIL_KEY = Path("/usr/share/qemu-efi-aarch64/PkKek-1-snakeoil.key")
SNAKEOIL_CERT = Path("/usr/share/qemu-efi-aarch64/PkKek-1-snakeoil.pem")
SNAKEOIL_PASSPHRASE = "snakeoil"  # as the package documents it


def secure_boot_vars(destination):
    """A copy of the Secure Boot variable store at destination."""
    check_host_tools()
    if not SECURE_BOOT_VARS.is_file():
        raise HarnessError(f"{SECURE_BOOT_VARS} not found: install Debian's qemu-efi-aarch64 package")
    return copy_sparse(SECURE_BOOT_VARS, destination)


def signed(image, scratch):
    """The bytes of the EFI image at path `image`, signed with the test key
    that the Secure Boot variable store trusts."""
    _require_tool("sbsign", "sbsigntool")
    _require_tool("openssl", "openssl")
    scratch = Path(scratch)
    key = scratch / "snakeoil.key"
    if not key.exists():
        subprocess.run(["openssl", "pkey", "-in", str(SNAKEOIL_KEY), "-passin", f"pass:{SNAKEOIL_PASSPHRASE}",
                        "-out", str(key)], check=True, capture_output=True)
    output = scratch / (Path(image).stem + ".signed.efi")
    subprocess.run(["sbsign", "--key", str(key), "--cert", str(SNAKEOIL_CERT), "--output", str(output), str(image)],
                   check=True, capture_output=True)
    return output.read_bytes()


def fresh_vars(destination):
    """A new copy of the firmware's empty variable store at destination, for
    scenarios that boot several times with one store."""
    check_host_tools()
    return copy_sparse(FIRMWARE_VARS, destination)


def ucs2(text, terminated=True):
    """UCS-2 little-endian bytes of text, with its zero unless told not to."""
    return text.encode("utf-16-le") + (b"\0\0" if terminated else b"")


# ---------------------------------------------------------------------------
# Disk images


def _volume_path(path):
    """'EFI/BOOT/X.EFI' or '\\EFI\\BOOT\\X.EFI' to the parts of the path."""
    parts = [p for p in re.split(r"[\\/]+", str(path)) if p]
    if not parts:
        raise HarnessError(f"empty volume path {path!r}")
    return parts


class Partition:
    """One partition of a GPT disk (or the whole of a superfloppy). A FAT
    partition is formatted with mformat and filled with mcopy; any other
    partition gets raw content."""

    def __init__(self, size_mib, name="", type_guid=BASIC_DATA_TYPE, fat=True, label=None,
                 fat_bits=None, content=None, guid=None):
        if fat and content is not None:
            raise HarnessError("a FAT partition is filled with add_file, not raw content")
        self.size_mib = size_mib
        self.name = name
        self.type_guid = type_guid
        self.guid = guid or str(uuid.uuid4()).upper()
        self.fat = fat
        self.label = label
        self.fat_bits = fat_bits
        self.content = content
        self.entries = []  # ("dir", parts) or ("file", parts, source)
        self.first_lba = None

    def add_dir(self, path):
        self._require_fat()
        self.entries.append(("dir", _volume_path(path)))
        return self

    def add_file(self, path, source):
        """Adds a file: source is a path on the host (str or Path) or the
        file's bytes."""
        self._require_fat()
        if not isinstance(source, (bytes, bytearray)) and not os.path.isfile(source):
            raise HarnessError(f"no such file {source!r} for {path}")
        self.entries.append(("file", _volume_path(path), source))
        return self

    def manifest(self):
        lines = []
        for entry in self.entries:
            name = "\\" + "\\".join(entry[1])
            if entry[0] == "dir":
                lines.append(f"{name}\\")
            else:
                source = entry[2]
                if isinstance(source, (bytes, bytearray)):
                    origin = f"{len(source)} bytes"
                else:
                    origin = _relative(source)
                lines.append(f"{name}  <- {origin}")
        return lines

    def _require_fat(self):
        if not self.fat:
            raise HarnessError("files go on a FAT partition")

    def write(self, image, offset, scratch):
        size = self.size_mib * MIB
        if not self.fat:
            if self.content is not None:
                data = bytes(self.content)
                if len(data) > size:
                    raise HarnessError(f"content of partition {self.name!r} exceeds {self.size_mib} MiB")
                with open(image, "r+b") as f:
                    f.seek(offset)
                    f.write(data)
            return
        target = f"{image}@@{offset}"
        command = ["mformat", "-i", target, "-T", str(size // SECTOR), "-H", str(offset // SECTOR),
                   "-h", "64", "-s", "32", "-N", self.guid[:8]]
        if self.label:
            command += ["-v", self.label[:11]]
        if self.fat_bits == 32:
            command.append("-F")
        _mtools(command + ["::"])
        made = set()
        for index, entry in enumerate(self.entries):
            parts = entry[1]
            dirs = parts if entry[0] == "dir" else parts[:-1]
            for depth in range(1, len(dirs) + 1):
                key = tuple(p.upper() for p in dirs[:depth])
                if key not in made:
                    _mtools(["mmd", "-i", target, "::/" + "/".join(dirs[:depth])])
                    made.add(key)
            if entry[0] == "file":
                source = entry[2]
                if isinstance(source, (bytes, bytearray)):
                    staged = Path(scratch) / f"staged-{index}"
                    staged.write_bytes(bytes(source))
                    source = staged
                _mtools(["mcopy", "-i", target, "-o", str(source), "::/" + "/".join(parts)])


def _mtools(command):
    env = dict(os.environ, MTOOLS_SKIP_CHECK="1", MTOOLSRC="/dev/null")
    done = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, env=env)
    if done.returncode != 0:
        raise HarnessError(f"{shlex.join(command)} failed ({done.returncode}):\n"
                           f"{done.stderr.decode(errors='replace')}{done.stdout.decode(errors='replace')}")


def _crc32(data):
    return binascii.crc32(data) & 0xFFFFFFFF


class Disk:
    """A disk image: by default a GPT disk with one EFI system partition;
    with layout="superfloppy" a FAT file system over the whole disk.

        disk = Disk()
        disk.add_file("EFI/BOOT/BOOTAA64.EFI", tolvar_efi())
        data = disk.add_partition(8, name="data", fat=False, content=b"...")

    size_mib is the size of the ESP (GPT; 0 for a disk without one) or of the
    whole file system (superfloppy). add_file and add_dir go to the first
    FAT partition."""

    ALIGN_MIB = 1  # first partition at 1 MiB, partitions on MiB boundaries

    def __init__(self, layout="gpt", size_mib=64, label="TOLVAR ESP", fat_bits=None,
                 disk_guid=None):
        if layout not in ("gpt", "superfloppy"):
            raise HarnessError(f"unknown disk layout {layout!r}")
        self.layout = layout
        self.disk_guid = disk_guid or str(uuid.uuid4()).upper()
        self.partitions = []
        if size_mib:
            self.esp = Partition(size_mib, name="EFI system partition", type_guid=ESP_TYPE,
                                 label=label, fat_bits=fat_bits)
            self.partitions.append(self.esp)
        else:
            self.esp = None

    def add_partition(self, size_mib, name="", type_guid=BASIC_DATA_TYPE, fat=True, label=None,
                      fat_bits=None, content=None, guid=None):
        if self.layout == "superfloppy" and self.partitions:
            raise HarnessError("a superfloppy holds a single file system")
        partition = Partition(size_mib, name, type_guid, fat, label, fat_bits, content, guid)
        self.partitions.append(partition)
        if self.esp is None and fat:
            self.esp = partition
        return partition

    def _first_fat(self):
        if self.esp is None:
            raise HarnessError("this disk has no FAT partition for files")
        return self.esp

    def add_file(self, path, source):
        self._first_fat().add_file(path, source)
        return self

    def add_dir(self, path):
        self._first_fat().add_dir(path)
        return self

    def manifest(self):
        lines = [f"layout {self.layout}"]
        for number, partition in enumerate(self.partitions, 1):
            kind = "FAT" if partition.fat else "raw"
            lines.append(f"partition {number} {partition.name!r} {kind} {partition.size_mib} MiB"
                         f" type {partition.type_guid} guid {partition.guid}")
            lines += ["  " + line for line in partition.manifest()]
        return lines

    def build(self, image, scratch=None):
        """Writes the image file and returns its path."""
        image = Path(image)
        scratch = Path(scratch or image.parent)
        if not self.partitions:
            raise HarnessError("a disk needs at least one partition")
        if self.layout == "superfloppy":
            partition = self.partitions[0]
            with open(image, "wb") as f:
                f.truncate(partition.size_mib * MIB)
            partition.first_lba = 0
            partition.write(image, 0, scratch)
            return image
        lba = self.ALIGN_MIB * MIB // SECTOR
        for partition in self.partitions:
            partition.first_lba = lba
            lba += partition.size_mib * MIB // SECTOR
        # One spare MiB at the end holds the backup table.
        total_sectors = lba + MIB // SECTOR
        with open(image, "wb") as f:
            f.truncate(total_sectors * SECTOR)
        self._write_gpt(image, total_sectors)
        for partition in self.partitions:
            partition.write(image, partition.first_lba * SECTOR, scratch)
        return image

    def _write_gpt(self, image, total_sectors):
        entry_count, entry_size = 128, 128
        entry_sectors = entry_count * entry_size // SECTOR
        entries = bytearray(entry_count * entry_size)
        for index, partition in enumerate(self.partitions):
            name = partition.name.encode("utf-16-le")[:72]
            last_lba = partition.first_lba + partition.size_mib * MIB // SECTOR - 1
            struct.pack_into("<16s16sQQQ72s", entries, index * entry_size,
                             uuid.UUID(partition.type_guid).bytes_le, uuid.UUID(partition.guid).bytes_le,
                             partition.first_lba, last_lba, 0, name)
        entries_crc = _crc32(entries)
        last_lba = total_sectors - 1
        first_usable = 2 + entry_sectors
        last_usable = last_lba - 1 - entry_sectors

        def header(my_lba, alternate_lba, entries_lba):
            fields = [b"EFI PART", 0x00010000, 92, 0, 0, my_lba, alternate_lba, first_usable,
                      last_usable, uuid.UUID(self.disk_guid).bytes_le, entries_lba, entry_count,
                      entry_size, entries_crc]
            layout = "<8sIIIIQQQQ16sQIII"
            crc = _crc32(struct.pack(layout, *fields))
            fields[3] = crc
            return struct.pack(layout, *fields).ljust(SECTOR, b"\0")

        mbr = bytearray(SECTOR)
        struct.pack_into("<B3sB3sII", mbr, 446, 0, b"\x00\x02\x00", 0xEE, b"\xff\xff\xff", 1,
                         min(total_sectors - 1, 0xFFFFFFFF))
        mbr[510:512] = b"\x55\xaa"
        with open(image, "r+b") as f:
            f.write(mbr)
            f.write(header(1, last_lba, 2))
            f.write(entries)
            f.seek((last_lba - entry_sectors) * SECTOR)
            f.write(entries)
            f.write(header(last_lba, 1, last_lba - entry_sectors))


# ---------------------------------------------------------------------------
# QMP


class QmpError(Exception):
    pass


class Qmp:
    """A minimal QEMU Machine Protocol client over a unix socket: one
    command at a time, events queued as they come."""

    def __init__(self, path, timeout, log=None, alive=lambda: True):
        self.events = []
        self._buffer = b""
        self._log = log
        deadline = time.monotonic() + timeout
        while True:
            try:
                self._socket = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                self._socket.connect(str(path))
                break
            except OSError:
                self._socket.close()
                if not alive():
                    raise QmpError("QEMU exited before its QMP socket was up") from None
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.05)
        greeting = self._receive(deadline)
        if "QMP" not in greeting:
            raise QmpError(f"unexpected QMP greeting {greeting!r}")
        self.execute("qmp_capabilities")

    def close(self):
        try:
            self._socket.close()
        except OSError:
            pass

    def _note(self, direction, message):
        if self._log:
            self._log.write(f"{time.strftime('%H:%M:%S')} {direction} {json.dumps(message)}\n")
            self._log.flush()

    def _receive(self, deadline):
        while b"\n" not in self._buffer:
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                raise QmpError("timed out waiting for QMP")
            self._socket.settimeout(remaining)
            try:
                data = self._socket.recv(65536)
            except socket.timeout:
                continue
            if not data:
                raise QmpError("QMP connection closed")
            self._buffer += data
        line, self._buffer = self._buffer.split(b"\n", 1)
        message = json.loads(line)
        self._note("<-", message)
        return message

    def execute(self, command, timeout=STEP_TIMEOUT, **arguments):
        request = {"execute": command}
        if arguments:
            request["arguments"] = arguments
        self._note("->", request)
        self._socket.sendall(json.dumps(request).encode() + b"\r\n")
        deadline = time.monotonic() + timeout
        while True:
            message = self._receive(deadline)
            if "event" in message:
                self.events.append(message)
                continue
            if "error" in message:
                error = message["error"]
                raise QmpError(f"{command}: {error.get('class')}: {error.get('desc')}")
            return message.get("return")

    def wait_event(self, name, timeout=STEP_TIMEOUT):
        """Returns (and removes) the first queued or arriving event named name."""
        deadline = time.monotonic() + timeout
        while True:
            for index, event in enumerate(self.events):
                if event["event"] == name:
                    return self.events.pop(index)
            self.events.append(self._receive(deadline))


# ---------------------------------------------------------------------------
# The machine


def _die_with_parent():
    # QEMU must not outlive a test process that was killed (a ctest
    # timeout): ask the kernel to end it when its parent goes.
    try:
        libc = ctypes.CDLL(None, use_errno=True)
        PR_SET_PDEATHSIG = 1
        libc.prctl(PR_SET_PDEATHSIG, signal.SIGKILL)
    except (OSError, AttributeError):
        pass


def _timestamp():
    return datetime.datetime.now().strftime("%Y%m%d-%H%M%S")


def _safe_name(text):
    return re.sub(r"[^A-Za-z0-9_.-]+", "_", text).strip("_") or "run"


class Machine:
    """One QEMU AArch64 virt machine booting the EDK II firmware.

        with Machine([disk], name="removable") as vm:
            vm.wait_for(r"TOLVAR: Tolvar .* starting")

    Disks are attached as virtio-blk in the order given. `devices` adds
    -device options (e.g. "ramfb", "qemu-xhci", "usb-kbd"), `machine_options`
    adds to -M (e.g. "acpi=off"), `extra_args` is appended as it is.
    `vars_file` uses that variable store as it is (for scenarios that boot
    twice); by default every run gets a fresh copy of the empty store."""

    def __init__(self, disks=(), *, name="vm", test_id=None, memory_mib=1024, cpu="cortex-a57",
                 machine_options=(), devices=(), extra_args=(), display="none", vars_file=None,
                 no_reboot=False, boot_menu=True, scratch=None):
        check_host_tools()
        self.name = _safe_name(name)
        self.test_id = test_id or self.name
        self.memory_mib = memory_mib
        self.cpu = cpu
        self.machine_options = list(machine_options)
        self.devices = list(devices)
        self.extra_args = list(extra_args)
        self.display = display
        self.vars_file = Path(vars_file) if vars_file else None
        self.no_reboot = no_reboot
        self.boot_menu = boot_menu
        self.disks = []
        for disk in disks:
            self.add_disk(disk)
        self._owns_scratch = scratch is None
        self.dir = Path(scratch) if scratch else Path(tempfile.mkdtemp(prefix=f"tolvar-e2e-{self.name[:24]}-"))
        self.dir.mkdir(parents=True, exist_ok=True)
        self.serial_path = self.dir / "serial.log"
        self.stdout_path = self.dir / "qemu-stdout.log"
        self.stderr_path = self.dir / "qemu-stderr.log"
        self.qmp_log_path = self.dir / "qmp.log"
        self.qmp_path = self.dir / "qmp.sock"
        self._socket_dir = None
        if len(str(self.qmp_path)) > 100:
            # A unix socket path has to fit in 108 bytes.
            self._socket_dir = Path(tempfile.mkdtemp(prefix="tolvar-qmp-"))
            self.qmp_path = self._socket_dir / "qmp.sock"
        self.process = None
        self.qmp = None
        self.started_at = None
        self.kept_logs = None
        self.screendumps = []
        self._cursor = 0
        self._serial = b""
        self._files = []

    # -- configuration -----------------------------------------------------

    def add_disk(self, disk, bootindex=None, readonly=False):
        """Attaches a Disk (built at start) or an existing image file."""
        self.disks.append((disk, bootindex, readonly))
        return self

    def add_device(self, device):
        self.devices.append(device)
        return self

    def command(self):
        machine = ",".join(["virt"] + self.machine_options)
        command = [QEMU, "-M", machine, "-cpu", self.cpu, "-m", str(self.memory_mib),
                   "-accel", "tcg,thread=multi",
                   "-drive", f"if=pflash,format=raw,unit=0,readonly=on,file={FIRMWARE_CODE}",
                   "-drive", f"if=pflash,format=raw,unit=1,file={self._vars_path()}",
                   "-nic", "none", "-display", self.display, "-monitor", "none",
                   "-serial", f"file:{self.serial_path}",
                   "-qmp", f"unix:{self.qmp_path},server=on,wait=off",
                   "-S"]
        if self.boot_menu:
            # Without a menu timeout of 0 the firmware counts down five
            # seconds before it boots the first option.
            command += ["-boot", "menu=on,splash-time=0"]
        if self.no_reboot:
            command.append("-no-reboot")
        for index, (_, bootindex, readonly) in enumerate(self.disks):
            drive = f"if=none,id=disk{index},format=raw,file={self._disk_path(index)}"
            if readonly:
                drive += ",readonly=on"
            device = f"virtio-blk-pci,drive=disk{index}"
            if bootindex is not None:
                device += f",bootindex={bootindex}"
            command += ["-drive", drive, "-device", device]
        for device in self.devices:
            command += ["-device", device]
        if GDB_PORT:
            command += ["-gdb", f"tcp:127.0.0.1:{GDB_PORT}"]
        return command + self.extra_args + EXTRA_QEMU_ARGS

    def _vars_path(self):
        return self.vars_file or (self.dir / "vars.fd")

    def _disk_path(self, index):
        disk = self.disks[index][0]
        if isinstance(disk, Disk):
            return self.dir / f"disk{index}.img"
        return Path(disk)

    # -- life cycle --------------------------------------------------------

    def start(self):
        if self.process is not None:
            raise HarnessError("machine already started")
        if self.vars_file is None:
            copy_sparse(FIRMWARE_VARS, self._vars_path())
        manifest = []
        for index, (disk, _, _) in enumerate(self.disks):
            if isinstance(disk, Disk):
                disk.build(self._disk_path(index), self.dir)
                manifest.append(f"disk{index}:")
                manifest += ["  " + line for line in disk.manifest()]
            else:
                manifest.append(f"disk{index}: {disk}")
        (self.dir / "disks.txt").write_text("\n".join(manifest) + "\n")
        command = self.command()
        (self.dir / "command.txt").write_text(shlex.join(command) + "\n")
        self.serial_path.touch()
        stdout = open(self.stdout_path, "wb")
        stderr = open(self.stderr_path, "wb")
        self._files += [stdout, stderr]
        self.started_at = time.monotonic()
        self.process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=stdout,
                                        stderr=stderr, preexec_fn=_die_with_parent)
        try:
            qmp_log = open(self.qmp_log_path, "w")
            self._files.append(qmp_log)
            self.qmp = Qmp(self.qmp_path, STEP_TIMEOUT, qmp_log, alive=lambda: self.process.poll() is None)
            # QEMU waits (-S) until QMP is there, so no early event or key
            # can be missed; now let the firmware run, unless gdb is to.
            if GDB_PORT:
                print(f"harness: {self.name} waits for gdb on 127.0.0.1:{GDB_PORT}", file=sys.stderr, flush=True)
            else:
                self.qmp.execute("cont")
        except (OSError, QmpError) as error:
            self.stop()
            raise HarnessError(f"QEMU did not come up ({error}):\n{self._stderr_tail()}") from error
        return self

    def stop(self):
        """Stops QEMU by its PID: SIGTERM, then SIGKILL. Safe to call twice."""
        if self.qmp is not None:
            self.qmp.close()
            self.qmp = None
        if self.process is not None and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        for f in self._files:
            f.close()
        self._files = []

    def cleanup(self):
        self.stop()
        if self._socket_dir is not None:
            shutil.rmtree(self._socket_dir, ignore_errors=True)
        if self._owns_scratch and os.environ.get("TOLVAR_E2E_KEEP_ALL") is None:
            shutil.rmtree(self.dir, ignore_errors=True)

    def __enter__(self):
        if self.process is None:
            try:
                self.start()
            except BaseException as error:
                if self.started_at is not None:
                    self.keep_logs(f"{type(error).__name__}: {error}")
                self.cleanup() if self._owns_scratch else self.stop()
                raise
        return self

    def __exit__(self, kind, value, traceback):
        self.stop()
        if kind is not None and not issubclass(kind, unittest.SkipTest):
            self.keep_logs(f"{kind.__name__}: {value}")
        elif os.environ.get("TOLVAR_E2E_KEEP_ALL"):
            self.keep_logs("kept on request")
        if self._owns_scratch:
            self.cleanup()
        return False

    def elapsed(self):
        return time.monotonic() - self.started_at if self.started_at else 0.0

    @property
    def running(self):
        return self.process is not None and self.process.poll() is None

    # -- serial log --------------------------------------------------------

    def serial_bytes(self):
        # The log only grows: read what was added since the last look.
        try:
            with open(self.serial_path, "rb") as f:
                f.seek(len(self._serial))
                self._serial += f.read()
        except FileNotFoundError:
            pass
        return self._serial

    def serial_text(self):
        """The serial output as text, byte for byte (latin-1), CR LF kept."""
        return self.serial_bytes().decode("latin-1")

    def log_lines(self, prefix="TOLVAR: "):
        """The lines written with the prefix, prefix and line end removed, in
        order. The firmware's own console output shares the port, so lines
        are found anywhere, not only at line starts."""
        text = self.serial_text()
        return [m.group(1) for m in re.finditer(re.escape(prefix) + r"([^\r\n]*)", text)]

    def serial_tail(self, lines=40):
        text = ANSI_ESCAPE.sub("", self.serial_text()).replace("\r\n", "\n").replace("\r", "\n")
        # Firmware screens (the setup menu) paint with cursor moves and
        # padding; squeeze the padding so the tail stays readable.
        squeezed = (re.sub(r" {4,}", "   ", line).strip() for line in text.split("\n"))
        tail = [line[:300] for line in squeezed if line][-lines:]
        return "\n".join("    | " + line for line in tail) or "    (nothing on the serial port)"

    def _stderr_tail(self):
        try:
            text = self.stderr_path.read_text(errors="replace").strip()
        except FileNotFoundError:
            text = ""
        return "\n".join("    ! " + line for line in text.splitlines()[-20:]) or "    (QEMU wrote nothing to stderr)"

    def wait_for(self, pattern, timeout=BOOT_TIMEOUT, from_start=False):
        """Waits until the serial output matches pattern (a regex, searched
        from the end of the previous match, or from the start) and returns
        the match. Raises GuestTimeout with the tail of the log on timeout,
        at once when QEMU has exited."""
        regex = re.compile(pattern) if isinstance(pattern, str) else pattern
        deadline = time.monotonic() + timeout
        start = 0 if from_start else self._cursor
        while True:
            exited = self.process is not None and self.process.poll() is not None
            match = regex.search(self.serial_text(), start)
            if match:
                self._cursor = match.end()
                return match
            if exited:
                raise GuestTimeout(f"QEMU exited with status {self.process.returncode} before the serial "
                                   f"port showed {regex.pattern!r}; serial tail:\n{self.serial_tail()}\n"
                                   f"QEMU stderr:\n{self._stderr_tail()}")
            if time.monotonic() > deadline:
                raise GuestTimeout(f"no serial output matching {regex.pattern!r} within {timeout:.0f} s; "
                                   f"serial tail:\n{self.serial_tail()}")
            time.sleep(0.1)

    def wait_exit(self, timeout=BOOT_TIMEOUT):
        """Waits for QEMU to end (a power-off, or a reset with no_reboot) and
        returns its exit status."""
        try:
            return self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise GuestTimeout(f"QEMU still running after {timeout:.0f} s; serial tail:\n"
                               f"{self.serial_tail()}") from None

    # -- QMP helpers -------------------------------------------------------

    def screendump(self, name=None):
        """Saves the display as a PNG in the scratch directory; returns its path."""
        path = self.dir / f"{_safe_name(name or f'screen-{len(self.screendumps) + 1}')}.png"
        self.qmp.execute("screendump", filename=str(path), format="png")
        self.screendumps.append(path)
        return path

    def send_key(self, *keys, hold_ms=None):
        """Presses keys together (QEMU qcodes such as "down", "ret", "esc",
        "ctrl", "a") and releases them."""
        arguments = {"keys": [{"type": "qcode", "data": key} for key in keys]}
        if hold_ms is not None:
            arguments["hold-time"] = hold_ms
        self.qmp.execute("send-key", **arguments)

    def press(self, *keys, pause=0.2):
        """Presses each key in turn, pausing between them."""
        for key in keys:
            self.send_key(key)
            time.sleep(pause)

    # -- logs of failed runs -----------------------------------------------

    def keep_logs(self, reason=""):
        """Copies the serial log, QEMU's output, the command line, the disk
        manifest and screendumps to build/e2e-logs/<test>-<timestamp>/ and
        returns that path. Once per machine."""
        if self.kept_logs is not None:
            return self.kept_logs
        base = FAILED_LOG_DIR / f"{_safe_name(self.test_id)}-{_timestamp()}"
        target = base
        counter = 1
        while True:
            try:
                target.mkdir(parents=True)
                break
            except FileExistsError:
                counter += 1
                target = Path(f"{base}-{counter}")
        for path in [self.serial_path, self.stdout_path, self.stderr_path, self.qmp_log_path,
                     self.dir / "command.txt", self.dir / "disks.txt"] + self.screendumps:
            if path.is_file():
                shutil.copy2(path, target / path.name)
        if reason:
            (target / "reason.txt").write_text(reason + "\n")
        self.kept_logs = target
        print(f"e2e: logs of {self.test_id} kept in {_relative(target)}", file=sys.stderr)
        return target


# ---------------------------------------------------------------------------
# Scenario base class and runner


class E2ETestCase(unittest.TestCase):
    """Base of the scenarios: `self.machine(...)` makes a Machine named after
    the test, in the test's own scratch directory, stopped at the end of the
    test whatever happens; the logs of every machine of a failed test are
    kept."""

    def setUp(self):
        self.scratch = Path(tempfile.mkdtemp(prefix=f"tolvar-e2e-{_safe_name(self._testMethodName)[:24]}-"))
        self._machines = []
        self.addCleanup(self._remove_scratch)

    def _remove_scratch(self):
        for machine in self._machines:
            machine.cleanup()
        if os.environ.get("TOLVAR_E2E_KEEP_ALL") is None:
            shutil.rmtree(self.scratch, ignore_errors=True)

    def scenario_name(self):
        module = sys.modules.get(type(self).__module__)
        stem = Path(module.__file__).stem if module and getattr(module, "__file__", None) else type(self).__module__
        return f"{stem}.{self._testMethodName}"

    def machine(self, disks=(), **options):
        index = len(self._machines) + 1
        name = options.pop("name", None) or (self._testMethodName if index == 1 else f"{self._testMethodName}-{index}")
        test_id = self.scenario_name() if index == 1 else f"{self.scenario_name()}-{index}"
        machine = Machine(disks, name=name, test_id=test_id, scratch=self.scratch / f"machine{index}",
                          **options)
        self._machines.append(machine)
        return machine

    def keep_failed_logs(self, reason):
        for machine in self._machines:
            if machine.started_at is not None:
                machine.keep_logs(reason)

    def assertLogLine(self, machine, pattern, msg=None):
        """Asserts that some log line (without "TOLVAR: ") matches pattern fully."""
        lines = machine.log_lines()
        if not any(re.fullmatch(pattern, line) for line in lines):
            shown = "\n".join("    " + line for line in lines[-30:]) or "    (no log lines)"
            self.fail(msg or f"no log line matches {pattern!r}; log lines:\n{shown}")


class _Result(unittest.TextTestResult):
    """Keeps the logs of failed scenarios and reports each one's duration."""

    def startTest(self, test):
        self._started = time.monotonic()
        super().startTest(test)

    def _keep(self, test, err):
        if isinstance(test, E2ETestCase):
            test.keep_failed_logs(f"{err[0].__name__}: {err[1]}")

    def addFailure(self, test, err):
        self._keep(test, err)
        super().addFailure(test, err)

    def addError(self, test, err):
        self._keep(test, err)
        super().addError(test, err)

    def addSubTest(self, test, subtest, err):
        if err is not None:
            self._keep(test, err)
        super().addSubTest(test, subtest, err)

    def stopTest(self, test):
        super().stopTest(test)
        self.stream.writeln(f"    {test.id()}: {time.monotonic() - self._started:.1f} s")


def _interrupt(number, frame):
    raise KeyboardInterrupt(f"signal {number}")


def main():
    """Runs the scenarios of the calling file (all, or those named on the
    command line as Class.test_name) and exits non-zero on failure."""
    # A SIGTERM (ctest on timeout) unwinds like an error so QEMU is stopped
    # and the logs are kept.
    signal.signal(signal.SIGTERM, _interrupt)
    runner = unittest.TextTestRunner(resultclass=_Result, verbosity=2)
    program = unittest.main(module="__main__", testRunner=runner, exit=False)
    result = program.result
    failed = len(result.failures) + len(result.errors) + len(result.unexpectedSuccesses)
    passed = result.testsRun - failed - len(result.skipped)
    summary = f"e2e: {passed} passed, {failed} failed"
    if result.skipped:
        summary += f", {len(result.skipped)} skipped"
    print(summary, file=sys.stderr)
    sys.exit(0 if result.wasSuccessful() and result.testsRun > 0 else 1)
