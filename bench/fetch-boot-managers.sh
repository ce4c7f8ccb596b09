#!/bin/bash
# Downloads the arm64 boot managers the boot benchmark measures Tolvar
# against (Debian's systemd-boot, GRUB's signed monolithic image and rEFInd)
# with apt-get download and unpacks them into build/cache/bench/root. They
# stay in the cache: nothing of theirs is committed.
#
# Safe to run again: a package already unpacked is skipped.
set -euo pipefail

RepoRoot="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BenchCache="$RepoRoot/build/cache/bench"
Debs="$BenchCache/debs"
Root="$BenchCache/root"
Stamps="$Root/.fetched"
Packages=(systemd-boot-efi grub-efi-arm64-signed refind)

if [ "$(id -u)" -eq 0 ]; then
  # apt's download sandbox user cannot write into the build tree.
  AptDownloadOptions=(-o APT::Sandbox::User=root)
  Sudo=()
else
  AptDownloadOptions=()
  Sudo=(sudo)
fi

Say() {
  echo "bench: $*"
}

# The arm64 architecture and its package lists come from scripts/setup.sh
# (the e2e kernel is arm64 too); update the lists once when one of ours is
# not known yet.
Updated=0
for Package in "${Packages[@]}"; do
  if [ -f "$Stamps/$Package" ]; then
    continue
  fi
  if [ "$Updated" -eq 0 ] && ! apt-cache show "$Package:arm64" >/dev/null 2>&1; then
    Say "apt-get update"
    "${Sudo[@]}" apt-get update -q
    Updated=1
  fi
  mkdir -p "$Debs" "$Root" "$Stamps"
  Say "downloading $Package:arm64"
  rm -f "$Debs/${Package}"_*_arm64.deb
  (cd "$Debs" && apt-get download -q "${AptDownloadOptions[@]}" "$Package:arm64")
  Deb="$(ls "$Debs/${Package}"_*_arm64.deb 2>/dev/null | head -n 1 || true)"
  if [ -z "$Deb" ]; then
    Say "error: no .deb for $Package:arm64 after download" >&2
    exit 1
  fi
  dpkg-deb -x "$Deb" "$Root"
  basename "$Deb" >"$Stamps/$Package"
done
Say "boot managers in ${Root#"$RepoRoot"/}: ${Packages[*]}"
