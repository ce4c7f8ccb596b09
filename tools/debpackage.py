#!/usr/bin/env python3
"""Makes a Debian package of Tolvar from an installed tree.

    debpackage.py --arch ARCH --version VERSION --tree DIR --tools DIR
                  [--sysroot DIR --debs DIR] --out FILE.deb

--tree is a DESTDIR install of the release build with the prefix /usr
(every file the package ships: the image, the docs, the pages, the
completion, the unit, the kernel hooks under /etc); --tools holds the
tolvarctl and tolvar-guard built for ARCH, which replace the tree's. The
package's Depends names, for every shared library the tools load, the
package that ships it, with the version its shlibs file asks for: from
dpkg's database for the build machine's architecture, or from the .debs
in --debs that were unpacked into --sysroot for another one.
"""

import argparse
import gzip
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

MAINTAINER = "Tolvar developers <developers@tolvar.example>"
DESCRIPTION = """\
boot manager for 64-bit ARM tablets, with its Linux tools
 Tolvar is a UEFI boot manager for AArch64 machines, chiefly tablets on
 Qualcomm SoCs whose firmware provides a device tree: a boot menu with
 device-tree patches and overlays, UEFI variables per entry, Linux, EFI and
 XNU entries, and a boot-attempt guard in the PMIC's storage.
 .
 This package ships tolvar.efi, tolvarctl (installs Tolvar on the EFI system
 partition with its boot option, checks and previews the configuration on
 the simulated firmware) and tolvar-guard with the unit that confirms a good
 boot to the boot guard."""
UNIT = "tolvar-guard-confirm.service"

# The unit is enabled on installation and its state cleaned up on removal,
# as debhelper's scripts for units do.
POSTINST = f"""#!/bin/sh
set -e
if [ "$1" = "configure" ] || [ "$1" = "abort-upgrade" ] || [ "$1" = "abort-deconfigure" ] || [ "$1" = "abort-remove" ]; then
	deb-systemd-helper unmask '{UNIT}' >/dev/null || true
	if deb-systemd-helper --quiet was-enabled '{UNIT}'; then
		deb-systemd-helper enable '{UNIT}' >/dev/null || true
	else
		deb-systemd-helper update-state '{UNIT}' >/dev/null || true
	fi
fi
"""
POSTRM = f"""#!/bin/sh
set -e
if [ "$1" = "remove" ] && [ -x "/usr/bin/deb-systemd-helper" ]; then
	deb-systemd-helper mask '{UNIT}' >/dev/null || true
fi
if [ "$1" = "purge" ] && [ -x "/usr/bin/deb-systemd-helper" ]; then
	deb-systemd-helper purge '{UNIT}' >/dev/null || true
	deb-systemd-helper unmask '{UNIT}' >/dev/null || true
fi
"""
COPYRIGHT = """\
Tolvar, a boot manager for 64-bit ARM machines.

Copyright (C) {year} the Tolvar developers <developers@tolvar.example>

No licence has been chosen for Tolvar yet: until one is, all rights are
reserved by its authors.
"""
MULTIARCH = {"arm64": "aarch64-linux-gnu", "amd64": "x86_64-linux-gnu"}


def run(*command, **options):
    return subprocess.run(list(map(str, command)), check=True, capture_output=True, text=True, **options).stdout


def needed_libraries(program):
    """The sonames a program's dynamic section asks for."""
    return re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", run("llvm-readelf", "-d", program))


def shlibs_entry(shlibs, soname):
    """The dependency a shlibs file gives for soname ("libpng16.so.16" is
    "libpng16 16"), or None."""
    match = re.fullmatch(r"(.+)\.so\.(.+)", soname)
    if not match:
        return None
    for line in shlibs.splitlines():
        fields = line.split(None, 2)
        if len(fields) == 3 and (fields[0], fields[1]) == match.groups():
            return fields[2].strip()
    return None


class HostLibraries:
    """Libraries of the build machine's own architecture, by dpkg."""

    def __init__(self, arch):
        self.arch = arch

    def dependency(self, soname):
        for folder in (f"/lib/{MULTIARCH[self.arch]}", f"/usr/lib/{MULTIARCH[self.arch]}"):
            path = Path(folder) / soname
            if path.exists():
                owner = subprocess.run(["dpkg", "-S", str(path)], capture_output=True, text=True)
                if owner.returncode != 0:
                    owner = subprocess.run(["dpkg", "-S", str(path.resolve())], capture_output=True, text=True)
                if owner.returncode == 0:
                    package = owner.stdout.split(":")[0].strip()
                    info = Path("/var/lib/dpkg/info")
                    for name in (f"{package}:{self.arch}.shlibs", f"{package}.shlibs"):
                        if (info / name).is_file():
                            entry = shlibs_entry((info / name).read_text(), soname)
                            if entry:
                                return entry
                    return package
        raise SystemExit(f"debpackage: no package of this machine ships {soname}")


class UnpackedLibraries:
    """Libraries of the .debs that were unpacked into a sysroot."""

    def __init__(self, arch, sysroot, debs):
        self.arch = arch
        # Each unpacked package leaves the name of its .deb in .fetched.
        self.debs = sorted(Path(debs) / stamp.read_text().strip() for stamp in (Path(sysroot) / ".fetched").iterdir())
        self.contents = {deb: None for deb in self.debs}

    def files(self, deb):
        if self.contents[deb] is None:
            listing = run("dpkg-deb", "-c", deb)
            # "... ./usr/lib/x/libz.so.1 -> libz.so.1.2.13": the name before the arrow.
            self.contents[deb] = [line.split(" -> ")[0].split()[-1] for line in listing.splitlines()]
        return self.contents[deb]

    def dependency(self, soname):
        for deb in self.debs:
            if any(Path(name).name == soname for name in self.files(deb)):
                package = run("dpkg-deb", "-f", deb, "Package").strip()
                control = tempfile.mkdtemp(prefix="tolvar-control-")
                try:
                    run("dpkg-deb", "-e", deb, control)
                    shlibs = Path(control) / "shlibs"
                    entry = shlibs_entry(shlibs.read_text(), soname) if shlibs.is_file() else None
                finally:
                    shutil.rmtree(control)
                return entry or package
        raise SystemExit(f"debpackage: no unpacked {self.arch} package ships {soname}")


def changelog(version):
    """The package's changelog, dated by the last commit for a package
    that is the same when made again."""
    stamp = os.environ.get("SOURCE_DATE_EPOCH")
    if stamp is None:
        log = subprocess.run(["git", "log", "-1", "--format=%ct"], capture_output=True, text=True)
        stamp = log.stdout.strip() or "0"
    date = time.strftime("%a, %d %b %Y %H:%M:%S +0000", time.gmtime(int(stamp)))
    text = (f"tolvar ({version}) unstable; urgency=medium\n\n"
            f"  * Release {version}.\n\n"
            f" -- {MAINTAINER}  {date}\n")
    return text, int(stamp)


def gzip_file(path, stamp):
    data = path.read_bytes()
    with open(str(path) + ".gz", "wb") as out:
        with gzip.GzipFile(filename="", mode="wb", fileobj=out, compresslevel=9, mtime=stamp) as packed:
            packed.write(data)
    path.unlink()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--arch", required=True, choices=sorted(MULTIARCH))
    parser.add_argument("--version", required=True)
    parser.add_argument("--tree", type=Path, required=True)
    parser.add_argument("--tools", type=Path, required=True)
    parser.add_argument("--sysroot", type=Path, help="the sysroot the tools were built against (another architecture)")
    parser.add_argument("--debs", type=Path, help="where the .debs unpacked into the sysroot are")
    parser.add_argument("--out", type=Path, required=True)
    options = parser.parse_args()

    stage = Path(tempfile.mkdtemp(prefix="tolvar-package-"))
    try:
        root = stage / "root"
        shutil.copytree(options.tree, root, symlinks=True)
        for tool in ("tolvarctl", "tolvar-guard"):
            target = root / "usr/bin" / tool
            shutil.copyfile(options.tools / tool, target)
            # As dh_strip does: no symbols, no notes or comments.
            run("llvm-strip", "--strip-unneeded", "--remove-section=.comment", "--remove-section=.note", target)
            target.chmod(0o755)
        text, stamp = changelog(options.version)
        doc = root / "usr/share/doc/tolvar"
        doc.mkdir(parents=True, exist_ok=True)
        (doc / "copyright").write_text(COPYRIGHT.format(year=time.gmtime(stamp).tm_year))
        (doc / "changelog").write_text(text)
        gzip_file(doc / "changelog", stamp)
        for page in (root / "usr/share/man").rglob("*"):
            if page.is_file() and not page.name.endswith(".gz"):
                gzip_file(page, stamp)

        libraries = (UnpackedLibraries(options.arch, options.sysroot, options.debs) if options.sysroot
                     else HostLibraries(options.arch))
        depends = []
        for tool in ("tolvarctl", "tolvar-guard"):
            for soname in needed_libraries(root / "usr/bin" / tool):
                entry = libraries.dependency(soname)
                if entry not in depends:
                    depends.append(entry)
        # deb-systemd-helper of the maintainer scripts.
        depends.append("init-system-helpers (>= 1.52)")

        root.chmod(0o755)
        for path in sorted(root.rglob("*")):
            if path.is_dir():
                path.chmod(0o755)
            elif not path.is_symlink():
                path.chmod(0o755 if os.access(path, os.X_OK) else 0o644)
        control = root / "DEBIAN"
        control.mkdir()
        size = sum(p.stat().st_size for p in root.rglob("*") if p.is_file() and not p.is_symlink())
        fields = [("Package", "tolvar"), ("Version", options.version), ("Architecture", options.arch),
                  ("Maintainer", MAINTAINER), ("Installed-Size", str((size + 1023) // 1024)),
                  ("Depends", ", ".join(depends)), ("Section", "admin"), ("Priority", "optional"),
                  ("Description", DESCRIPTION)]
        (control / "control").write_text("".join(f"{key}: {value}\n" for key, value in fields))
        files = sorted(p for p in root.rglob("*") if p.is_file() and not p.is_symlink() and control not in p.parents)
        (control / "md5sums").write_text("".join(f"{hashlib.md5(p.read_bytes()).hexdigest()}  {p.relative_to(root)}\n"
                                                 for p in files))
        # Whatever goes to /etc (the kernel hooks) is the administrator's to change.
        conffiles = [f"/{p.relative_to(root)}" for p in files if p.relative_to(root).parts[0] == "etc"]
        if conffiles:
            (control / "conffiles").write_text("".join(f"{name}\n" for name in conffiles))
        for name, script in (("postinst", POSTINST), ("postrm", POSTRM)):
            (control / name).write_text(script)
            (control / name).chmod(0o755)
        for path in root.rglob("*"):
            os.utime(path, (stamp, stamp), follow_symlinks=False)
        options.out.parent.mkdir(parents=True, exist_ok=True)
        run("dpkg-deb", "--root-owner-group", "-Zxz", "--build", root, options.out,
            env=dict(os.environ, SOURCE_DATE_EPOCH=str(stamp)))
        print(f"package: {options.out} ({options.arch}, Depends: {', '.join(depends)})")
    finally:
        shutil.rmtree(stage)


if __name__ == "__main__":
    sys.exit(main())
