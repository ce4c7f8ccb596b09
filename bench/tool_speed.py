#!/usr/bin/env python3
"""How fast the tolvarctl users run (build/release, scripts/build-tools.sh)
patches a real Qualcomm tablet's tree next to fdtput: one `tolvarctl dt`
call with one patch against one fdtput call, and one call with 46 patches
against 46 fdtput calls. Prints the best of several runs and the ratios;
asserts nothing.

TOLVAR_RELEASE_BUILD names the release build folder, else build/release.
Run by scripts/bench.sh; standalone: python3 bench/tool_speed.py
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

REPO = Path(__file__).resolve().parents[1]
RELEASE = Path(os.environ.get("TOLVAR_RELEASE_BUILD", REPO / "build" / "release"))
TREE = REPO / "build" / "cache" / "dtb" / "sdm850-lenovo-yoga-c630.dtb"
PATCHES = 46


def best_time(run, repeats=7):
    """The shortest of several runs: what the program costs, not the load
    of the machine at that moment."""
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        run()
        times.append(time.perf_counter() - start)
    return min(times)


def main():
    for needed in (RELEASE / "tolvarctl", TREE):
        if not needed.is_file():
            sys.exit(f"tool_speed: {needed} is missing: run scripts/build-tools.sh")
    if shutil.which("fdtput") is None:
        sys.exit("tool_speed: fdtput is missing: run scripts/setup.sh")
    with tempfile.TemporaryDirectory(prefix="tolvar-speed-") as scratch:
        work = Path(scratch)
        listed = subprocess.run(["fdtget", "-l", str(TREE), "/soc@0"], capture_output=True, text=True, check=True)
        nodes = ["/soc@0/" + name for name in listed.stdout.split()[:PATCHES]]
        (work / "esp/EFI/Tolvar").mkdir(parents=True)
        shutil.copy(TREE, work / "esp/EFI/Tolvar/board.dtb")

        def tolvarctl_time(count):
            text = 'version = 1\n[[entry]]\nid = "e"\ntype = "linux"\npath = "vmlinuz"\ndtb = "board.dtb"\n'
            for node in nodes[:count]:
                text += f'[[entry.dt_patch]]\nop = "set"\nnode = "{node}"\nprop = "status"\nvalue = "okay"\n'
            (work / "esp/EFI/Tolvar/tolvar.toml").write_text(text)
            command = [str(RELEASE / "tolvarctl"), "dt", str(work / "esp"), "--entry", "e", "-o", str(work / "out.dtb")]
            return best_time(lambda: subprocess.run(command, check=True, capture_output=True))

        def fdtput_time(count):
            tree = work / "fdtput.dtb"

            def edits():
                shutil.copy(TREE, tree)
                for node in nodes[:count]:
                    subprocess.run(["fdtput", "-t", "s", str(tree), node, "status", "okay"], check=True)
            return best_time(edits)

        print()
        print("%-28s %12s %12s %16s" % ("tree edits (sdm850)", "tolvarctl ms", "fdtput ms", "fdtput/tolvarctl"))
        for count in (1, len(nodes)):
            ours, theirs = tolvarctl_time(count), fdtput_time(count)
            print("%-28s %12.1f %12.1f %15.2fx" % (f"{count} patch(es)", ours * 1000, theirs * 1000, theirs / ours))


if __name__ == "__main__":
    main()
