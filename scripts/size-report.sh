#!/bin/bash
# Prints the size of the firmware image and of each of its PE sections; for
# the packed image (tolvar.efi: the unpacker carrying the application
# deflated) what the unpacker costs and what packing saves, and the rest for
# the application as the plain image the build also writes
# (tolvar-unpacked.efi): its sections, then
# where its bytes come from (from the link map, the image's name with .map:
# the application's code, each libfdt and libdeflate object, strings, font and logo tables,
# other data, PE headers, relocations and padding), then the biggest functions and tables
# of the ELF it was converted from (the image's name with .elf), which keeps
# the symbols. The image is optimised as one program, so a function called
# from one place is counted in its caller.
#
# For the default image it then says what each folder's code costs: the
# same sources are built again with DWARF (-g, which changes no code: the
# image must come out the same size, which is checked) into
# build/aa64-sized, and each function's bytes go to the folder of the
# source file it was compiled from (a function inlined into another counts
# in its caller's folder). The rest of the code is the compiler's outlined
# sequences, which functions of every folder share, and the libraries.
# Usage: scripts/size-report.sh [IMAGE [COUNT]]   (default
# build/aa64/tolvar.efi, the 25 biggest)
set -euo pipefail

RepoRoot="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
Image="${1:-$RepoRoot/build/aa64/tolvar.efi}"
Count="${2:-25}"

if [ ! -f "$Image" ]; then
  echo "size-report: $Image not found; build it with: make -f firmware.mk -j" >&2
  exit 1
fi

Sized=""
if [ -z "${1:-}" ]; then
  Sized="$RepoRoot/build/aa64-sized/tolvar.efi"
  if ! make -C "$RepoRoot" -f firmware.mk -j"${TOLVAR_JOBS:-$(nproc)}" OUT=build/aa64-sized EXTRA_CXXFLAGS=-g \
      build/aa64-sized/tolvar.efi >/dev/null; then
    echo "size-report: the build with DWARF failed; the folders are not listed" >&2
    Sized=""
  fi
fi

exec python3 - "$RepoRoot/tools" "$Image" "$Count" "$Sized" "$RepoRoot" <<'EOF'
import os
import shutil
import struct
import subprocess
import sys

sys.path.insert(0, sys.argv[1])
import pecheck

def read_image(path):
    try:
        with open(path, "rb") as handle:
            data = handle.read()
        return data, pecheck.PeImage(data)
    except OSError as error:
        sys.exit("size-report: %s: %s" % (path, error.strerror))
    except pecheck.PeFormatError as error:
        sys.exit("size-report: %s: %s" % (path, error))


def kib(size):
    return "%.1f KiB" % (size / 1024)


def print_sections(path, data, image):
    print("%s: %d bytes (%s), %s in memory" % (os.path.relpath(path), len(data), kib(len(data)), kib(image.size_of_image)))
    print("%-8s %23s %23s" % ("section", "in memory", "in the file"))
    for section in image.sections:
        print("%-8s %10d %12s %10d %12s" % (section.name, section.virtual_size, "(" + kib(section.virtual_size) + ")",
                                            section.raw_size, "(" + kib(section.raw_size) + ")"))


path = sys.argv[2]
data, image = read_image(path)
print_sections(path, data, image)
# tolvar.efi is the unpacker carrying the application deflated (.packed);
# the rest describes the application, as the plain image the build also
# writes (NAME-unpacked.efi), whose map and ELF are NAME.map and NAME.elf.
packed = next((section for section in image.sections if section.name == ".packed"), None)
if packed is not None:
    plain_path = os.path.splitext(path)[0] + "-unpacked.efi"
    plain_data, plain_image = read_image(plain_path)
    # The header's sixth word: the bytes the stream unpacks to before its pointer table.
    content = struct.unpack("<I", image.read(packed.virtual_address + 20, 4))[0]
    print("packed: the application's %d bytes of code and data deflated to %d (%.1f%%); the unpacker with the "
          "headers %d bytes; %d bytes less than the plain image"
          % (content, packed.virtual_size, 100.0 * packed.virtual_size / content, len(data) - packed.raw_size,
             len(plain_data) - len(data)))
    print()
    print("the application, unpacked:")
    print_sections(plain_path, plain_data, plain_image)
    data, image = plain_data, plain_image

def print_shares(map_path):
    # Input sections of the loaded output sections, by origin. Sections the
    # linker made itself (<internal>) are merged strings (alignment 1 for
    # ASCII, 2 for UTF-16) and merged constants.
    shares = {}
    loaded = {".text", ".data"}
    output = None
    with open(map_path) as handle:
        header = handle.readline()
        # The name's column tells an output section, an input section and a symbol apart.
        output_column, input_column = header.index("Out"), header.index("In ")
        for line in handle:
            fields = line.split()
            if len(fields) != 5:
                continue
            size, alignment, name = int(fields[2], 16), fields[3], fields[4]
            column = line.index(name, len(line) - len(line.lstrip()) + len(" ".join(fields[:4])))
            if column == output_column:
                output = name
                continue
            if column != input_column or output not in loaded or size == 0 or ":(" not in name:
                continue
            origin, section = name.split(":(", 1)
            section = section.rstrip(")")
            library = next((name for name in ("libfdt", "libdeflate") if name + ".a(" in origin), None)
            if library is not None:
                start = origin.index(library + ".a(") + len(library) + 3
                share = library + " " + origin[start:].rstrip(")")
            elif output == ".text":
                share = "application code"
            elif origin == "<internal>":
                share = {"1": "strings (ASCII)", "2": "strings (UTF-16)"}.get(alignment, "merged constants")
            elif section.startswith((".rodata.Font", ".rodata.kPackedFontTables")):
                share = "font tables"
            elif section.startswith((".rodata.kLogo", ".rodata.kWordmark", ".rodata.kPackedLogo")):
                share = "logo tables"
            else:
                share = "other data"
            shares[share] = shares.get(share, 0) + size
    # The rest: the PE headers, .reloc, padding to the file alignment and
    # the alignment gaps between input sections.
    shares["PE headers, relocations, alignment"] = len(data) - sum(shares.values())
    print()
    print("where the file's bytes come from:")
    for share, size in sorted(shares.items(), key=lambda item: -item[1]):
        print("%7d  %5.1f%%  %s" % (size, 100.0 * size / len(data), share))


map_path = os.path.splitext(path)[0] + ".map"
if os.path.isfile(map_path):
    print_shares(map_path)
else:
    print("size-report: no %s: the shares are not listed" % os.path.relpath(map_path))

elf = os.path.splitext(path)[0] + ".elf"
nm = shutil.which("llvm-nm") or shutil.which("nm")
if not os.path.isfile(elf) or nm is None:
    sys.exit("size-report: no %s or no llvm-nm: the biggest symbols are not listed" % os.path.relpath(elf))
listing = subprocess.run([nm, "--print-size", "--size-sort", "--demangle", "--defined-only", elf],
                         capture_output=True, text=True, check=True).stdout
symbols = []
for line in listing.splitlines():
    fields = line.split(None, 3)
    if len(fields) == 4 and fields[2] in "tTdDrRbB":
        symbols.append((int(fields[1], 16), fields[2].lower(), fields[3]))
symbols.sort(reverse=True)
kinds = {"t": "code", "d": "data", "r": "data", "b": "bss"}
code = sum(size for size, kind, _ in symbols if kind == "t")
print()
print("%d biggest of %d symbols (code %s in all):" % (min(int(sys.argv[3]), len(symbols)), len(symbols), kib(code)))
for size, kind, name in symbols[:int(sys.argv[3])]:
    print("%7d  %-4s  %s" % (size, kinds[kind], name[:100]))


def print_folders(sized, root):
    sized_elf = os.path.splitext(sized)[0] + ".elf"
    if packed is not None:
        sized = os.path.splitext(sized)[0] + "-unpacked.efi"
    if os.path.getsize(sized) != len(data):
        sys.exit("size-report: the build with DWARF is %d bytes, not %d: the folders are not listed" % (os.path.getsize(sized), len(data)))
    dwarfdump = shutil.which("llvm-dwarfdump")
    if dwarfdump is None:
        sys.exit("size-report: no llvm-dwarfdump: the folders are not listed")
    dump = subprocess.run([dwarfdump, "--debug-info", sized_elf],
                          capture_output=True, text=True, check=True).stdout
    folders = {}
    unit = None
    expect_unit_name = False
    low = None
    tag = None
    for line in dump.splitlines():
        text = line.strip()
        if " DW_TAG_" in line:
            tag, low = text.rsplit(None, 1)[-1], None
            if tag == "DW_TAG_compile_unit":
                expect_unit_name, unit = True, None
        # Only a function's own range: inlined copies lie inside it.
        if tag not in ("DW_TAG_compile_unit", "DW_TAG_subprogram"):
            continue
        if expect_unit_name and text.startswith("DW_AT_name"):
            name = text.split("(", 1)[1].rstrip(")").strip('"')
            relative = os.path.relpath(os.path.join(root, name) if not os.path.isabs(name) else name, root)
            parts = relative.split(os.sep)
            if parts[0] == "build":
                unit = "/".join(parts[-2:-1]) + " (generated tables)"
            else:
                unit = "/".join(parts[:2]) if parts[0] == "efi" and parts[1] == "fw" else parts[0]
            expect_unit_name = False
        elif text.startswith("DW_AT_low_pc"):
            low = int(text.split("(", 1)[1].rstrip(")"), 16)
        elif text.startswith("DW_AT_high_pc") and tag == "DW_TAG_subprogram" and low is not None and unit is not None:
            folders[unit] = folders.get(unit, 0) + int(text.split("(", 1)[1].rstrip(")"), 16) - low
            low = None
    outlined = sum(size for size, kind, name in symbols if kind == "t" and name.startswith("OUTLINED_FUNCTION"))
    print()
    print("code by folder (each function in its source's folder, inlined code in its caller's):")
    for folder, size in sorted(folders.items(), key=lambda item: -item[1]):
        print("%7d  %5.1f%%  %s" % (size, 100.0 * size / len(data), folder))
    print("%7d  %5.1f%%  %s" % (outlined, 100.0 * outlined / len(data), "outlined sequences, shared by all"))


if sys.argv[4]:
    print_folders(sys.argv[4], sys.argv[5])
EOF
