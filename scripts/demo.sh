#!/usr/bin/env bash
# Builds tolvar.efi and boots it in QEMU with a demo configuration:
#
#   scripts/demo.sh                       the demo configuration
#   scripts/demo.sh --config my.toml      your own tolvar.toml
#   scripts/demo.sh --headless            serial console only
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
make -f firmware.mk -j"$(nproc)"
exec python3 tools/demo.py "$@"
