#!/usr/bin/env bash
# Builds tolvar.efi and boots it in QEMU with a demo configuration:
#
#   scripts/demo.sh                       the demo configuration
#   scripts/demo.sh --config my.toml      your own tolvar.toml
#   scripts/demo.sh --esp DIR             your own ESP: every file in DIR
#                                         (tolvar.efi added as the removable
#                                         loader unless DIR has one)
#   scripts/demo.sh --headless            no display device: the serial text
#                                         console only (also when neither
#                                         DISPLAY nor WAYLAND_DISPLAY is set)
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
make -f firmware.mk -j"$(nproc)"
exec python3 tools/demo.py "$@"
