#!/usr/bin/env bash
# Builds the Debian packages of Tolvar in build/package/:
#
#   tolvar_VERSION_arm64.deb  for the arm64 device itself: tolvar.efi, and
#                             tolvarctl and tolvar-guard built for arm64 with
#                             clang's aarch64 target against Debian's arm64
#                             libraries (unpacked by scripts/setup.sh --package
#                             into build/cache/arm64/sysroot)
#   tolvar_VERSION_amd64.deb  the same with the tools for this machine, to
#                             prepare an ESP from a PC
#
# Both ship tolvar.efi under /usr/lib/tolvar (where the packaged tolvarctl
# install takes it from), the confirm unit, the kernel hooks, the manual
# pages, bash completion and the documents, and are checked with lintian.
#
# TOLVAR_JOBS sets the number of parallel jobs (default: all cores).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh --package
scripts/build-tools.sh
jobs=${TOLVAR_JOBS:-$(nproc)}
Version="$(sed -n 's/^#define TOLVAR_VERSION "\(.*\)"$/\1/p' efi/Version.h)"
HostArch="$(dpkg --print-architecture)"
Out=build/package

Say() {
  echo "package: $*"
}

# The tools for arm64, with the flags Debian builds its packages with.
Hardening="-O2 -fstack-protector-strong -D_FORTIFY_SOURCE=2"
cmake -S . -B build/arm64 -DCMAKE_TOOLCHAIN_FILE="$PWD/scripts/arm64-toolchain.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DTOLVAR_TOOLS_ONLY=ON -DCMAKE_CXX_FLAGS="$Hardening" -DCMAKE_C_FLAGS="$Hardening" \
  -DCMAKE_EXE_LINKER_FLAGS="-fuse-ld=lld -Wl,-z,relro,-z,now" >/dev/null
cmake --build build/arm64 -j"$jobs" --target tolvarctl tolvar-guard

# Everything else comes from the release build's own installation.
Tree="$(mktemp -d)"
trap 'rm -rf "$Tree"' EXIT
DESTDIR="$Tree" cmake --install build/release --prefix /usr >/dev/null

mkdir -p "$Out"
rm -f "$Out"/tolvar_*.deb
python3 tools/debpackage.py --arch arm64 --version "$Version" --tree "$Tree" --tools build/arm64 \
  --sysroot build/cache/arm64/sysroot --debs build/cache/arm64/debs --out "$Out/tolvar_${Version}_arm64.deb"
python3 tools/debpackage.py --arch "$HostArch" --version "$Version" --tree "$Tree" --tools build/release \
  --out "$Out/tolvar_${Version}_${HostArch}.deb"

for Deb in "$Out/tolvar_${Version}_arm64.deb" "$Out/tolvar_${Version}_${HostArch}.deb"; do
  Say "lintian $(basename "$Deb")"
  # Errors fail the build; warnings are shown.
  lintian --fail-on error --tag-display-limit 0 "$Deb"
done
Say "done: $Out/tolvar_${Version}_arm64.deb $Out/tolvar_${Version}_${HostArch}.deb"
