#!/usr/bin/env python3
"""The tools users run and install, build/release/tolvarctl and
build/release/tolvar-guard (scripts/build-tools.sh): built without
sanitizers from the same sources as the tested build, installed by
and installed by `cmake --install` with DESTDIR. How fast they are next to
fdtput is measured by bench/tool_speed.py (scripts/bench.sh).

TOLVAR_RELEASE_BUILD names the release build folder, else build/release;
TOLVAR_HOST_BUILD the sanitized one (ctest sets it), else build/host.
Runs standalone: python3 tests/tools/test_release_tools.py
"""

import os
import re
import resource
import shutil
import struct
import subprocess
import tempfile
import unittest
import zlib
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
RELEASE = Path(os.environ.get("TOLVAR_RELEASE_BUILD", REPO / "build" / "release"))
HOST = Path(os.environ.get("TOLVAR_HOST_BUILD", REPO / "build" / "host"))
TOOLS = ("tolvarctl", "tolvar-guard")
SANITIZER_MARKS = ("__asan_", "__ubsan_", "__sanitizer_", "libasan", "libubsan", "libclang_rt")


def manual(page):
    """A manual page as man shows it, without the overstrike of bold."""
    shown = subprocess.run(["man", "-l", str(page)], capture_output=True, text=True, timeout=60,
                           env=dict(os.environ, MANWIDTH="100", LC_ALL="C.UTF-8"))
    return shown.returncode, re.sub(".\b", "", shown.stdout), shown.stderr


def output(*command, **options):
    return subprocess.run(list(map(str, command)), capture_output=True, text=True, check=True, timeout=120,
                          **options).stdout


class ReleaseToolsTestCase(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        for tool in TOOLS:
            if not (RELEASE / tool).is_file():
                raise AssertionError(f"{RELEASE / tool} is missing: run scripts/build-tools.sh first")


class ReleaseBuildTest(ReleaseToolsTestCase):
    def test_no_sanitizer_runtime_is_linked(self):
        for tool in TOOLS:
            with self.subTest(tool=tool):
                linked = output("ldd", RELEASE / tool) + output("nm", "-D", RELEASE / tool)
                # clang links its sanitizer runtimes statically: their
                # symbols would be in the program's own table.
                symbols = output("nm", RELEASE / tool)
                for mark in SANITIZER_MARKS:
                    self.assertNotIn(mark, linked + symbols)
        # The check finds them where they are.
        self.assertIn("__asan_", output("nm", HOST / "tolvarctl"))

    def test_the_same_sources_as_the_tested_build(self):
        for arguments in (["--version"], ["--help"], ["help", "install"], ["help", "dt"]):
            with self.subTest(arguments=arguments):
                self.assertEqual(output(RELEASE / "tolvarctl", *arguments), output(HOST / "tolvarctl", *arguments))
        self.assertEqual(output(RELEASE / "tolvar-guard", "--help"), output(HOST / "tolvar-guard", "--help"))


class CmakeInstallTest(ReleaseToolsTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        scratch = tempfile.TemporaryDirectory(prefix="tolvar-destdir-")
        cls.addClassCleanup(scratch.cleanup)
        cls.destdir = Path(scratch.name)
        subprocess.run(["cmake", "--install", str(RELEASE), "--prefix", "/usr"], check=True, capture_output=True,
                       env=dict(os.environ, DESTDIR=str(cls.destdir)), timeout=120)
        cls.usr = cls.destdir / "usr"

    def test_install_with_destdir(self):
        destdir, usr = self.destdir, self.usr
        installed = sorted(str(p.relative_to(destdir)) for p in destdir.rglob("*") if p.is_file())
        for needed in ("usr/bin/tolvarctl", "usr/bin/tolvar-guard", "usr/lib/tolvar/tolvar.efi",
                       "usr/share/man/man1/tolvarctl.1", "usr/share/man/man5/tolvar.toml.5",
                       "usr/share/man/man8/tolvar-guard.8", "usr/share/doc/tolvar/README.md",
                       "usr/share/bash-completion/completions/tolvarctl",
                       "usr/share/bash-completion/completions/tolvar-guard",
                       "lib/systemd/system/tolvar-guard-confirm.service"):
            self.assertIn(needed, installed)
        if (REPO / "docs" / "tolvar.toml.sample").is_file():
            self.assertIn("usr/share/tolvar/tolvar.toml.sample", installed)
        self.assertEqual((usr / "lib/tolvar/tolvar.efi").read_bytes(), (REPO / "build/aa64/tolvar.efi").read_bytes())
        page = (usr / "share/man/man1/tolvarctl.1").read_text()
        for command in ("CHECK", "DT", "INSTALL", "IS-INSTALLED", "PREVIEW", "RUN", "STATUS", "TOML"):
            self.assertIn(f'.SH "TOLVARCTL {command}"', page)
        self.assertIn(".SH SYNOPSIS", (usr / "share/man/man8/tolvar-guard.8").read_text())

        # The installed tolvarctl installs the image installed beside it.
        esp = destdir / "esp"
        esp.mkdir()
        result = subprocess.run([str(usr / "bin/tolvarctl"), "install", str(esp), "--no-boot-option"],
                                capture_output=True, text=True, timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual((esp / "EFI/Tolvar/tolvar.efi").read_bytes(), (usr / "lib/tolvar/tolvar.efi").read_bytes())

    def test_the_manual_pages_have_their_sections(self):
        pages = {
            "man1/tolvarctl.1": ["NAME", "SYNOPSIS", "DESCRIPTION", "EXIT STATUS", "FILES", "SEE ALSO"],
            "man8/tolvar-guard.8": ["NAME", "SYNOPSIS", "DESCRIPTION", "EXIT STATUS", "FILES", "SEE ALSO"],
            "man5/tolvar.toml.5": ["NAME", "SYNOPSIS", "DESCRIPTION", "FILES", "SEE ALSO"],
        }
        for page, sections in pages.items():
            with self.subTest(page=page):
                status, text, errors = manual(self.usr / "share/man" / page)
                self.assertEqual(status, 0, errors)
                headings = [line for line in text.splitlines() if line and not line[0].isspace()]
                for section in sections:
                    self.assertIn(section, headings)
        reference = manual(self.usr / "share/man/man5/tolvar.toml.5")[1]
        # The reference's own sections and tables come through.
        for text in ("[boot]", "[[entry]]", "max_failures", "tolvar.toml - the configuration file of the Tolvar boot manager"):
            self.assertIn(text, reference)
        self.assertNotIn("](#", reference, "links keep their text only")
        # Each command's own exit statuses are gathered in EXIT STATUS.
        overview = manual(self.usr / "share/man/man1/tolvarctl.1")[1]
        exits = overview[overview.index("\nEXIT STATUS\n"):overview.index("\nFILES\n")]
        for command in ("check", "install", "is-installed", "status"):
            self.assertIn(f"\n       {command}: 0 when", exits)
        guard = manual(self.usr / "share/man/man8/tolvar-guard.8")[1]
        self.assertIn("tolvar-guard-confirm.service", guard)

    def test_the_confirm_unit_verifies_and_runs_after_boot_complete(self):
        unit = self.destdir / "lib/systemd/system/tolvar-guard-confirm.service"
        text = unit.read_text()
        keys = {}
        section = None
        for line in text.splitlines():
            if line.startswith("["):
                section = line
            elif "=" in line and not line.startswith("#"):
                key, _, value = line.partition("=")
                keys[(section, key)] = value
        self.assertEqual(keys[("[Unit]", "After")], "boot-complete.target")
        self.assertEqual(keys[("[Unit]", "Requires")], "boot-complete.target")
        self.assertEqual(keys[("[Service]", "Type")], "oneshot")
        self.assertEqual(keys[("[Service]", "ExecStart")], "/usr/bin/tolvar-guard confirm --if-found")
        self.assertIn(("[Install]", "WantedBy"), keys)
        if shutil.which("systemd-analyze") is None:
            self.skipTest("systemd-analyze is not installed")
        # systemd-analyze verify in a root of its own: this machine's units
        # and the installed tree, so that the unit's program and manual page
        # are the installed ones.
        with tempfile.TemporaryDirectory(prefix="tolvar-unit-root-") as scratch:
            root = Path(scratch)
            shutil.copytree(self.destdir, root, dirs_exist_ok=True, symlinks=True)
            shutil.copytree("/lib/systemd/system", root / "lib/systemd/system", dirs_exist_ok=True, symlinks=True)
            verified = subprocess.run(["systemd-analyze", "verify", f"--root={root}",
                                       "/lib/systemd/system/tolvar-guard-confirm.service"], capture_output=True,
                                      text=True, timeout=120, env=dict(os.environ, MANPATH=str(root / "usr/share/man")))
            self.assertEqual((verified.returncode, verified.stderr), (0, ""))
            # A fault in the unit is found by the same check.
            broken = root / "lib/systemd/system/tolvar-guard-confirm.service"
            broken.write_text(text.replace("ExecStart=/usr/bin/", "ExecStart=/usr/nonexistent/"))
            failed = subprocess.run(["systemd-analyze", "verify", f"--root={root}",
                                     "/lib/systemd/system/tolvar-guard-confirm.service"], capture_output=True,
                                    text=True, timeout=120, env=dict(os.environ, MANPATH=str(root / "usr/share/man")))
            self.assertNotEqual(failed.returncode, 0)

    def complete(self, line):
        """What the installed bash completion offers for the words of line
        (the last one being completed), with the installed tools on PATH."""
        words = line.split(" ")
        completions = self.usr / "share/bash-completion/completions"
        program = words[0]
        script = (f". {completions / program}\n"
                  f"COMP_WORDS=({' '.join(repr(word) for word in words)})\n"
                  f"COMP_CWORD={len(words) - 1}\n"
                  f"$(complete -p {program} | sed -E 's/.*-F ([^ ]+) .*/\\1/')\n"
                  "printf '%s\\n' \"${COMPREPLY[@]}\"\n")
        result = subprocess.run(["bash", "-c", script], capture_output=True, text=True, timeout=60, cwd=self.destdir,
                                env=dict(os.environ, PATH=f"{self.usr / 'bin'}:{os.environ['PATH']}"))
        self.assertEqual(result.stderr, "")
        return sorted(filter(None, result.stdout.splitlines()))

    def test_bash_completion(self):
        (self.destdir / "esp-a").mkdir(exist_ok=True)
        (self.destdir / "esp-b.txt").write_text("")
        cases = [
            ("tolvarctl i", ["install", "is-installed"]),
            ("tolvarctl help st", ["status"]),
            ("tolvarctl install --no", ["--no-boot-option"]),
            ("tolvarctl install --ef", ["--efivars"]),
            ("tolvarctl status --", ["--json"]),
            ("tolvarctl install esp-", ["esp-a"]),
            ("tolvarctl toml esp-", ["esp-a", "esp-b.txt"]),
            ("tolvarctl check --fdt esp-", ["esp-a", "esp-b.txt"]),
            ("tolvarctl check --vendor x", []),
            ("tolvar-guard ", ["bad", "confirm", "reset", "status"]),
            ("tolvar-guard --nvmem esp-", ["esp-a", "esp-b.txt"]),
            ("tolvar-guard --esp esp-", ["esp-a"]),
            ("tolvar-guard status --j", ["--json"]),
            ("tolvar-guard confirm --if", ["--if-found"]),
        ]
        for line, expected in cases:
            with self.subTest(line=line):
                self.assertEqual(self.complete(line), expected)


def gpt_disk(path, count, entry_size):
    """An 8 MiB disk whose primary GPT header has a valid CRC over Count
    entries of Entry_size bytes, and no backup."""
    blocks = 8 * 2048
    header = bytearray(struct.pack("<8sIIIIQQQQ16sQIII", b"EFI PART", 0x10000, 92, 0, 0, 1, blocks - 1, 34, blocks - 34,
                                   bytes(16), 2, count, entry_size, 0))
    header[16:20] = struct.pack("<I", zlib.crc32(header))
    with open(path, "wb") as out:
        out.truncate(blocks * 512)
        out.seek(512)
        out.write(header)
    return path


def sparse(path, size):
    path.parent.mkdir(parents=True, exist_ok=True)
    with open(path, "wb") as out:
        out.truncate(size)
    return path


def fat_disk_claiming(path, size):
    """A FAT32 file system over a sparse file of 3 GiB whose
    \\EFI\\Tolvar\\tolvar.toml has a directory entry claiming Size bytes and a
    cluster chain that loops on its one cluster, as damage can leave it."""
    sparse(path, 3 << 30)
    subprocess.run(["mformat", "-i", str(path), "-F", "::"], check=True, capture_output=True)
    subprocess.run(["mmd", "-i", str(path), "::/EFI", "::/EFI/TOLVAR"], check=True, capture_output=True)
    config = path.with_suffix(".toml")
    config.write_text("version = 1\n")
    subprocess.run(["mcopy", "-i", str(path), str(config), "::/EFI/TOLVAR/tolvar.toml"], check=True, capture_output=True)
    with open(path, "r+b") as image:
        boot = image.read(512)
        sector, per_cluster, reserved = struct.unpack_from("<HBH", boot, 11)
        fats, fat_sectors, root = boot[16], *struct.unpack_from("<I", boot, 36), *struct.unpack_from("<I", boot, 44)
        data = reserved + fats * fat_sectors

        def entry(cluster, name):
            at = (data + (cluster - 2) * per_cluster) * sector
            image.seek(at)
            listing = image.read(per_cluster * sector)
            for offset in range(0, len(listing), 32):
                if listing[offset:offset + 11] == name:
                    first = struct.unpack_from("<H", listing, offset + 20)[0] << 16 | struct.unpack_from(
                        "<H", listing, offset + 26)[0]
                    return at + offset, first
            raise AssertionError(f"no {name} in the image")

        _, efi = entry(root, b"EFI        ")
        _, tolvar = entry(efi, b"TOLVAR     ")
        at, first = entry(tolvar, b"TOLVAR~1TOM")  # the short name beside the long one
        image.seek(at + 28)
        image.write(struct.pack("<I", size))
        for fat in range(fats):
            image.seek((reserved + fat * fat_sectors) * sector + first * 4)
            image.write(struct.pack("<I", first))
    return path


class HostileFilesTest(ReleaseToolsTestCase):
    """Files from anywhere cost the optimized tool what its work needs, not
    what they claim or hold: at most 64 MiB at its peak. The address space
    is limited too, so that a tool that would read such a file whole fails
    here at once rather than taking the memory."""

    PEAK_LIMIT_KIB = 64 * 1024

    def setUp(self):
        scratch = tempfile.TemporaryDirectory(prefix="tolvar-hostile-")
        self.addCleanup(scratch.cleanup)
        self.scratch = Path(scratch.name)
        self.esp = self.scratch / "esp"
        (self.esp / "EFI" / "Tolvar").mkdir(parents=True)
        (self.esp / "EFI" / "Tolvar" / "tolvar.toml").write_text(
            'version = 1\n[boot]\ntimeout = 0\n[[entry]]\nid = "leave"\ntitle = "Leave"\ntype = "action"\naction = "shutdown"\n'
            '[[entry]]\nid = "dt"\ntitle = "Tree"\ntype = "linux"\npath = "vmlinuz"\ndtb = "firmware"\n')

    def run_tool(self, *arguments):
        """Runs tolvarctl; its exit status, standard output and error, and
        its peak memory in KiB."""
        def limit():
            resource.setrlimit(resource.RLIMIT_AS, (1 << 30, 1 << 30))
        with open(self.scratch / "out", "w+") as out, open(self.scratch / "err", "w+") as err:
            tool = subprocess.Popen([str(RELEASE / "tolvarctl"), *map(str, arguments)], stdout=out, stderr=err,
                                    preexec_fn=limit)
            _, status, usage = os.wait4(tool.pid, 0)
            tool.returncode = os.waitstatus_to_exitcode(status)
            out.seek(0)
            err.seek(0)
            return tool.returncode, out.read() + err.read(), usage.ru_maxrss

    def test_hostile_files_are_refused_or_read_within_64_mib(self):
        big = 3 << 30
        tree = sparse(self.scratch / "tree.dtb", big)
        cases = [
            ("GPT entries of 0xFFFFFFF8 bytes", ["run", self.esp, "--headless", "--disk",
                                                 gpt_disk(self.scratch / "wide.img", 128, 0xFFFFFFF8)], 0, ""),
            ("1024 GPT entries of 1 MiB", ["run", self.esp, "--headless", "--disk",
                                           gpt_disk(self.scratch / "many.img", 1024, 1 << 20)], 0, ""),
            ("a boot image of 3 GiB", ["run", self.esp, "--headless", "--ramdisk", sparse(self.scratch / "boot.img", big)], 2,
             "do not fit in the simulated memory"),
            ("a firmware tree of 3 GiB", ["dt", self.esp, "--entry", "dt", "--fdt", tree, "-o", self.scratch / "out.dtb"], 1,
             f"tolvarctl dt: {tree} is {big} bytes, more than the 8388608 allowed\n"),
            ("a firmware tree that never ends", ["run", self.esp, "--headless", "--fdt", "/dev/zero"], 2,
             "tolvarctl run: /dev/zero holds more than the 8388608 bytes allowed\n"),
            ("a cell file of 3 GiB", ["run", self.esp, "--headless", "--pmic", sparse(self.scratch / "cell.bin", big)], 2,
             "does not hold 4 bytes"),
        ]
        for name, arguments, status, message in cases:
            with self.subTest(name):
                code, output, peak = self.run_tool(*arguments)
                self.assertEqual(code, status, output)
                self.assertIn(message, output)
                self.assertLessEqual(peak, self.PEAK_LIMIT_KIB)

    def test_a_huge_file_on_the_esp_costs_only_its_size(self):
        # The device learns a file's size before it reads any of it: a
        # tolvar.toml of 3 GiB (in a folder, or by its FAT entry on a disk
        # image) is refused by the cap, and a kernel of 3 GiB is never read
        # to list or check its folder.
        sparse(self.esp / "EFI" / "Tolvar" / "vmlinuz", 3 << 30)
        big = sparse(self.scratch / "big" / "EFI" / "Tolvar" / "tolvar.toml", 3 << 30).parents[2]
        cap = "file \\EFI\\Tolvar\\tolvar.toml is 3221225472 bytes, more than the 1048576 allowed\n"
        claims = fat_disk_claiming(self.scratch / "claims.img", 3 << 30)
        (self.scratch / "bare" / "EFI").mkdir(parents=True)
        for name, arguments, status, message in (
                ("run", ["run", big, "--headless"], 1, cap),
                ("a FAT entry claiming 3 GiB", ["run", self.scratch / "bare", "--headless", "--disk", claims], 1, cap),
                ("check", ["check", big], 1, cap),
                ("check of the folder of a big kernel", ["check", self.esp], 0, "config: entry 1 'Tree' linux")):
            with self.subTest(name):
                code, output, peak = self.run_tool(*arguments)
                self.assertEqual(code, status, output)
                self.assertIn(message, output)
                self.assertLessEqual(peak, self.PEAK_LIMIT_KIB)


if __name__ == "__main__":
    unittest.main()
