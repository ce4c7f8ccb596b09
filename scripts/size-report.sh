#!/bin/bash
# Prints the size of the firmware image and of each of its PE sections.
# Usage: scripts/size-report.sh [IMAGE]   (default build/aa64/tolvar.efi)
set -euo pipefail

RepoRoot="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
Image="${1:-$RepoRoot/build/aa64/tolvar.efi}"

if [ ! -f "$Image" ]; then
  echo "size-report: $Image not found; build it with: make -f firmware.mk -j" >&2
  exit 1
fi

exec python3 - "$RepoRoot/tools" "$Image" <<'EOF'
import os
import sys

sys.path.insert(0, sys.argv[1])
import pecheck

path = sys.argv[2]
with open(path, "rb") as handle:
    data = handle.read()
try:
    image = pecheck.PeImage(data)
except pecheck.PeFormatError as error:
    sys.exit("size-report: %s: %s" % (path, error))

def kib(size):
    return "%.1f KiB" % (size / 1024)

print("%s: %d bytes (%s), %s in memory" % (os.path.relpath(path), len(data), kib(len(data)), kib(image.size_of_image)))
print("%-8s %23s %23s" % ("section", "in memory", "in the file"))
for section in image.sections:
    print("%-8s %10d %12s %10d %12s" % (section.name, section.virtual_size, "(" + kib(section.virtual_size) + ")",
                                        section.raw_size, "(" + kib(section.raw_size) + ")"))
EOF
