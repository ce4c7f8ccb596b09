#!/usr/bin/env python3
"""scripts/package.sh: the Debian packages for arm64 and for this machine.
The arm64 package's files, architecture and dependencies, lintian without
errors, and its tools run under qemu-user-static: --version, tolvar-guard
status on a fake sysfs tree, and install putting the package's own
tolvar.efi on an ESP folder.

Builds the packages (scripts/package.sh, which also runs setup and the
release build). TOLVAR_JOBS sets its parallel jobs. Runs standalone:
python3 tests/tools/test_package.py
"""

import os
import re
import shutil
import struct
import subprocess
import tempfile
import unittest
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
RELEASE = re.search(r'#define TOLVAR_VERSION "([^"]+)"', (REPO / "efi" / "Version.h").read_text()).group(1)
PACKAGES = REPO / "build" / "package"
SYSROOT = REPO / "build" / "cache" / "arm64" / "sysroot"
HOST_ARCH = subprocess.run(["dpkg", "--print-architecture"], capture_output=True, text=True, check=True).stdout.strip()
ELF_MACHINES = {"arm64": 183, "amd64": 62}
# The package of each shared library the tools may load.
LIBRARY_PACKAGES = {
    "libc.so.6": "libc6", "libm.so.6": "libc6", "libstdc++.so.6": "libstdc++6", "libgcc_s.so.1": "libgcc-s1",
    "libpng16.so.16": "libpng16-16", "libz.so.1": "zlib1g", "libfdt.so.1": "libfdt1", "libdeflate.so.0": "libdeflate0",
    "ld-linux-aarch64.so.1": "libc6", "ld-linux-x86-64.so.2": "libc6",
}
SHIPPED = [
    "usr/bin/tolvarctl", "usr/bin/tolvar-guard", "usr/lib/tolvar/tolvar.efi", "usr/share/tolvar/tolvar.toml.sample",
    "lib/systemd/system/tolvar-guard-confirm.service", "usr/share/man/man1/tolvarctl.1.gz",
    "usr/share/man/man5/tolvar.toml.5.gz", "usr/share/man/man8/tolvar-guard.8.gz",
    "usr/share/bash-completion/completions/tolvarctl", "usr/share/bash-completion/completions/tolvar-guard",
    "usr/share/doc/tolvar/copyright", "usr/share/doc/tolvar/changelog.gz", "usr/share/doc/tolvar/configuration.md",
    "etc/kernel/postinst.d/zz-tolvar", "etc/kernel/postrm.d/zz-tolvar", "etc/initramfs/post-update.d/tolvar",
]


def elf_machine(path):
    header = Path(path).read_bytes()[:20]
    assert header[:4] == b"\x7fELF", path
    return struct.unpack_from("<H", header, 18)[0]


class PackageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        built = subprocess.run(["scripts/package.sh"], cwd=REPO, capture_output=True, text=True, timeout=3600,
                               env=dict(os.environ, TOLVAR_JOBS=os.environ.get("TOLVAR_JOBS", "4")))
        cls.log = built.stdout + built.stderr
        if built.returncode != 0:
            raise AssertionError(f"scripts/package.sh failed:\n{cls.log[-4000:]}")
        scratch = tempfile.TemporaryDirectory(prefix="tolvar-package-test-")
        cls.addClassCleanup(scratch.cleanup)
        cls.scratch = Path(scratch.name)
        cls.debs = {arch: PACKAGES / f"tolvar_{RELEASE}_{arch}.deb" for arch in ("arm64", HOST_ARCH)}
        cls.trees = {}
        for arch, deb in cls.debs.items():
            tree = cls.scratch / arch
            subprocess.run(["dpkg-deb", "-x", str(deb), str(tree)], check=True)
            cls.trees[arch] = tree

    def field(self, arch, name):
        return subprocess.run(["dpkg-deb", "-f", str(self.debs[arch]), name], capture_output=True, text=True,
                              check=True).stdout.strip()

    def arm64(self, *args):
        """An arm64 tool of the package, run under qemu-user-static."""
        return subprocess.run(["qemu-aarch64-static", "-L", str(SYSROOT), *map(str, args)], capture_output=True,
                              text=True, timeout=120)

    def test_files_architecture_and_dependencies(self):
        for arch, tree in self.trees.items():
            with self.subTest(arch=arch):
                self.assertEqual((self.field(arch, "Package"), self.field(arch, "Version"), self.field(arch, "Architecture")),
                                 ("tolvar", RELEASE, arch))
                for path in SHIPPED:
                    self.assertTrue((tree / path).is_file(), path)
                # The kernel hooks ask the packaged tolvarctl.
                self.assertIn("\ntolvarctl=/usr/bin/tolvarctl\n", (tree / "etc/kernel/postinst.d/zz-tolvar").read_text())
                self.assertEqual((tree / "usr/lib/tolvar/tolvar.efi").read_bytes(),
                                 (REPO / "build/aa64/tolvar.efi").read_bytes())
                depends = [entry.split()[0] for entry in self.field(arch, "Depends").split(", ")]
                for tool in ("tolvarctl", "tolvar-guard"):
                    program = tree / "usr/bin" / tool
                    self.assertEqual(elf_machine(program), ELF_MACHINES[arch])
                    dynamic = subprocess.run(["llvm-readelf", "-d", "-S", str(program)], capture_output=True, text=True,
                                             check=True).stdout
                    self.assertNotIn(".symtab", dynamic, "stripped")
                    for soname in re.findall(r"Shared library: \[([^\]]+)\]", dynamic):
                        self.assertIn(soname, LIBRARY_PACKAGES, f"{tool} loads {soname}")
                        self.assertIn(LIBRARY_PACKAGES[soname], depends, f"{tool} loads {soname}")
                # Whatever the package puts under /etc is a conffile.
                etc = sorted(f"/{p.relative_to(tree)}" for p in (tree / "etc").rglob("*") if p.is_file()) \
                    if (tree / "etc").is_dir() else []
                listed = subprocess.run(["dpkg-deb", "-I", str(self.debs[arch]), "conffiles"], capture_output=True,
                                        text=True).stdout.split()
                self.assertEqual(sorted(listed), etc)

    def test_lintian_finds_no_errors(self):
        for deb in self.debs.values():
            self.assertIn(f"package: lintian {deb.name}", self.log)
        errors = [line for line in self.log.splitlines() if line.startswith("E: ")]
        self.assertEqual(errors, [])

    def test_the_arm64_tools_run_under_qemu(self):
        tree = self.trees["arm64"]
        for tool in ("tolvarctl", "tolvar-guard"):
            result = self.arm64(tree / "usr/bin" / tool, "--version")
            self.assertEqual((result.returncode, result.stdout), (0, f"{tool} {RELEASE}\n"), result.stderr)

        # A fake sysfs tree with the SDAM at 0x7100 of PMIC slave 0.
        sysfs = self.scratch / "sys"
        pmic = sysfs / "firmware/devicetree/base/soc/spmi/pmic@0"
        node = pmic / "nvram@7100"
        node.mkdir(parents=True)
        (pmic / "reg").write_bytes(struct.pack(">II", 0, 0))
        (node / "compatible").write_bytes(b"qcom,spmi-sdam\0")
        (node / "reg").write_bytes(struct.pack(">II", 0x7100, 0x100))
        device = sysfs / "bus/nvmem/devices/spmi_sdam0"
        device.mkdir(parents=True)
        (device / "of_node").symlink_to(os.path.relpath(node, device))
        memory = bytearray(0x100)
        memory[0x78:0x7C] = struct.pack("<I", 0xF9011A47)
        (device / "nvmem").write_bytes(bytes(memory))
        esp = self.scratch / "esp"
        (esp / "EFI/Tolvar").mkdir(parents=True)
        (esp / "EFI/Tolvar/tolvar.toml").write_text(
            'version = 1\n[boot]\nmax_failures = 3\ndefault = "next"\nfallback = "stable"\n'
            '[[entry]]\nid = "next"\ntype = "xnu"\npath = "next.efi"\n'
            '[[entry]]\nid = "stable"\ntype = "xnu"\npath = "stable.efi"\n')
        result = self.arm64(tree / "usr/bin/tolvar-guard", "--sysfs", sysfs, "--esp", esp, "status")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout.splitlines(), [
            f"device: {device / 'nvmem'}, offset 0x78", "cell: 0xF9011A47 (valid)", "state: pending",
            "failures: 2 at the next start (the cell holds 1; the unconfirmed boot counts)", "tripped: no",
            "pending: yes (the last boot is not confirmed)", "target: next",
            f"tries left: 1 (max_failures = 3 in {esp}/EFI/Tolvar/tolvar.toml)"])

    def test_the_packaged_install_puts_the_packages_own_image(self):
        for arch, tree in self.trees.items():
            with self.subTest(arch=arch):
                esp = self.scratch / f"esp-{arch}"
                esp.mkdir()
                command = [tree / "usr/bin/tolvarctl", "install", esp, "--no-boot-option"]
                result = self.arm64(*command) if arch == "arm64" else subprocess.run(
                    list(map(str, command)), capture_output=True, text=True, timeout=120)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual((esp / "EFI/Tolvar/tolvar.efi").read_bytes(),
                                 (tree / "usr/lib/tolvar/tolvar.efi").read_bytes())
                self.assertIn(f"sample configuration, {tree / 'usr/share/tolvar/tolvar.toml.sample'}", result.stdout)


if __name__ == "__main__":
    unittest.main()
