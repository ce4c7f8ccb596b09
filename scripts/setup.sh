#!/bin/bash
# Prepares a Debian 12 machine for the firmware build, the host build and the
# tests: installs the host packages and unpacks the arm64 packages the
# firmware build links against into build/cache/arm64/root.
#
# Safe to run again: packages already there are not touched, apt-get update
# runs only when something has to be installed or downloaded, and arm64
# packages already unpacked are skipped.
set -euo pipefail

RepoRoot="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
Arm64Cache="$RepoRoot/build/cache/arm64"
Arm64Root="$Arm64Cache/root"
Arm64Debs="$Arm64Cache/debs"
# One marker per unpacked package, inside the root: removing the root
# removes the markers with it.
Arm64Stamps="$Arm64Root/.fetched"

HostPackages=(
  clang lld llvm cmake make pkg-config python3
  libgtest-dev libbenchmark-dev libfdt-dev libdeflate-dev libpng-dev libclang-rt-14-dev
  qemu-system-arm qemu-efi-aarch64 mtools gdisk mkbootimg
  device-tree-compiler acpica-tools cpio gzip sbsigntool openssl
  python3-pyte valgrind
)
# Nice to have; the build and the tests work without them (gdb-multiarch
# serves the debugging recipe of tests/e2e/README.md, toml++ is the
# reference of the TOML benchmark in scripts/bench.sh).
OptionalHostPackages=(dosfstools gdb-multiarch libtomlplusplus-dev)

# arm64 packages that are downloaded and unpacked, not installed: the host's
# own libfdt-dev and libdeflate-dev cannot sit next to their arm64 twins.
# The firmware build links their static libraries.
Arm64Packages=(libfdt-dev libfdt1 libdeflate-dev)

if [ "$(id -u)" -eq 0 ]; then
  Sudo=()
  # apt's download sandbox user cannot write into the build tree.
  AptDownloadOptions=(-o APT::Sandbox::User=root)
else
  Sudo=(sudo)
  AptDownloadOptions=()
fi

AptUpdated=0

Say() {
  echo "setup: $*"
}

NeedRoot() {
  if [ "${#Sudo[@]}" -gt 0 ] && ! command -v sudo >/dev/null; then
    Say "error: not root and sudo is not installed; run this script as root" >&2
    exit 1
  fi
}

# The first existing file of the arguments (a glob's expansion), or nothing:
# with pipefail, `ls GLOB | head` would end the script when nothing matches.
FirstFile() {
  local File
  for File in "$@"; do
    if [ -e "$File" ]; then
      echo "$File"
      return
    fi
  done
}

AptUpdate() {
  NeedRoot
  if [ "$AptUpdated" -eq 0 ]; then
    Say "apt-get update"
    "${Sudo[@]}" apt-get update -q
    AptUpdated=1
  fi
}

# Prints the packages of the arguments that dpkg does not have installed.
MissingPackages() {
  local Package
  for Package in "$@"; do
    local Status
    Status="$(dpkg-query -W -f='${Status}' "$Package" 2>/dev/null || true)"
    if [ "$Status" != "install ok installed" ]; then
      echo "$Package"
    fi
  done
}

InstallHostPackages() {
  local Missing Optional
  mapfile -t Missing < <(MissingPackages "${HostPackages[@]}")
  mapfile -t Optional < <(MissingPackages "${OptionalHostPackages[@]}")
  if [ "${#Missing[@]}" -eq 0 ] && [ "${#Optional[@]}" -eq 0 ]; then
    Say "host packages: all installed"
    return
  fi
  AptUpdate
  if [ "${#Missing[@]}" -gt 0 ]; then
    Say "installing ${Missing[*]}"
    "${Sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${Missing[@]}"
  fi
  if [ "${#Optional[@]}" -gt 0 ]; then
    Say "installing optional ${Optional[*]}"
    if ! "${Sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${Optional[@]}"; then
      Say "optional packages not installed: ${Optional[*]} (continuing)"
    fi
  fi
}

EnsureArm64Architecture() {
  local Architectures
  Architectures="$(dpkg --print-foreign-architectures)"
  if [[ $'\n'"$Architectures"$'\n' == *$'\n'arm64$'\n'* ]]; then
    return
  fi
  NeedRoot
  Say "dpkg --add-architecture arm64"
  "${Sudo[@]}" dpkg --add-architecture arm64
  # The package lists known so far have no arm64 entries.
  AptUpdated=0
  AptUpdate
}

# Downloads each named arm64 package and unpacks it into build/cache/arm64/root.
# Later needs (a kernel package, busybox-static, ...) call this with more
# names; a package already unpacked is skipped.
fetch_arm64() {
  local Package Wanted=()
  for Package in "$@"; do
    if [ ! -f "$Arm64Stamps/$Package" ]; then
      Wanted+=("$Package")
    fi
  done
  if [ "${#Wanted[@]}" -eq 0 ]; then
    Say "arm64 packages already unpacked: $*"
    return
  fi

  EnsureArm64Architecture
  for Package in "${Wanted[@]}"; do
    if ! apt-cache show "$Package:arm64" >/dev/null 2>&1; then
      AptUpdate
      break
    fi
  done

  mkdir -p "$Arm64Debs" "$Arm64Root" "$Arm64Stamps"
  for Package in "${Wanted[@]}"; do
    Say "downloading $Package:arm64"
    rm -f "$Arm64Debs/${Package}"_*_arm64.deb
    (cd "$Arm64Debs" && apt-get download -q "${AptDownloadOptions[@]}" "$Package:arm64")
    local Deb
    Deb="$(FirstFile "$Arm64Debs/${Package}"_*_arm64.deb)"
    if [ -z "$Deb" ]; then
      Say "error: no .deb for $Package:arm64 after download" >&2
      exit 1
    fi
    Say "unpacking $(basename "$Deb") into ${Arm64Root#"$RepoRoot"/}"
    dpkg-deb -x "$Deb" "$Arm64Root"
    basename "$Deb" >"$Arm64Stamps/$Package"
  done
}

CheckArm64Root() {
  local Name
  for Name in fdt deflate; do
    local Library="$Arm64Root/usr/lib/aarch64-linux-gnu/lib$Name.a"
    local Header="$Arm64Root/usr/include/lib$Name.h"
    if [ ! -f "$Library" ] || [ ! -f "$Header" ]; then
      Say "error: $Library or $Header missing after unpacking" >&2
      exit 1
    fi
  done
}

# The versioned kernel package a kernel metapackage (arm64) names today,
# with the package lists brought up to date once if it names none: the
# Linux boot scenarios boot Debian's arm64 cloud kernel (its vmlinuz is an
# uncompressed EFI-stub Image), the device-tree tests take trees from the
# full kernel's package.
KernelPackageOf() {
  local Meta="$1" Flavour="$2" Kernel
  Kernel="$(apt-cache depends "$Meta:arm64" 2>/dev/null |
    sed -n "s/^ *Depends: \(linux-image-[^:]*-$Flavour\).*/\1/p" | head -n 1)"
  if [ -z "$Kernel" ] && [ "$AptUpdated" -eq 0 ]; then
    # Called in a substitution: only the name may reach standard output.
    AptUpdate >&2
    KernelPackageOf "$@"
    return
  fi
  if [ -z "$Kernel" ]; then
    Say "error: $Meta:arm64 names no kernel package" >&2
    exit 1
  fi
  echo "$Kernel"
}

FetchLinuxTestPackages() {
  EnsureArm64Architecture
  local Kernel
  Kernel="$(KernelPackageOf linux-image-cloud-arm64 cloud-arm64)"
  fetch_arm64 "$Kernel" busybox-static
  if ! ls "$Arm64Root"/boot/vmlinuz-*-cloud-arm64 >/dev/null 2>&1 || [ ! -x "$Arm64Root/bin/busybox" ]; then
    Say "error: kernel or busybox missing in ${Arm64Root#"$RepoRoot"/} after unpacking" >&2
    exit 1
  fi
}

# The device-tree tests run on a few of Debian's own trees: a Qualcomm
# tablet's and a laptop's (built without labels, as every Qualcomm tree of
# the package is) and a board's built with labels (__symbols__). Only these
# files are taken out of the full arm64 kernel package (the cloud kernel of
# the Linux scenarios carries neither the tablets' trees of every vendor nor
# any tree with labels) and kept in build/cache/dtb.
SampleTreeDir="$RepoRoot/build/cache/dtb"
SampleTrees=(
  qcom/sdm850-lenovo-yoga-c630.dtb
  qcom/sc8280xp-lenovo-thinkpad-x13s.dtb
  freescale/fsl-ls1028a-qds.dtb
)

FetchSampleTrees() {
  local Tree Missing=0
  for Tree in "${SampleTrees[@]}"; do
    if [ ! -s "$SampleTreeDir/$(basename "$Tree")" ]; then
      Missing=1
    fi
  done
  if [ "$Missing" -eq 0 ]; then
    Say "sample device trees already in ${SampleTreeDir#"$RepoRoot"/}"
    return
  fi
  EnsureArm64Architecture
  local Kernel
  Kernel="$(KernelPackageOf linux-image-arm64 arm64)"
  mkdir -p "$Arm64Debs" "$SampleTreeDir"
  local Deb
  Deb="$(FirstFile "$Arm64Debs/${Kernel}"_*_arm64.deb)"
  if [ -z "$Deb" ]; then
    Say "downloading $Kernel:arm64 for its device trees"
    (cd "$Arm64Debs" && apt-get download -q "${AptDownloadOptions[@]}" "$Kernel:arm64")
    Deb="$(FirstFile "$Arm64Debs/${Kernel}"_*_arm64.deb)"
  fi
  if [ -z "$Deb" ]; then
    Say "error: no .deb for $Kernel:arm64 after download" >&2
    exit 1
  fi
  local Unpacked Patterns=()
  Unpacked="$(mktemp -d)"
  for Tree in "${SampleTrees[@]}"; do
    Patterns+=("./usr/lib/linux-image-*/$Tree")
  done
  Say "unpacking ${SampleTrees[*]} from $(basename "$Deb")"
  dpkg-deb --fsys-tarfile "$Deb" | tar -x -C "$Unpacked" --wildcards "${Patterns[@]}"
  for Tree in "${SampleTrees[@]}"; do
    local Found
    Found="$(FirstFile "$Unpacked"/usr/lib/linux-image-*/"$Tree")"
    if [ -z "$Found" ]; then
      rm -rf "$Unpacked"
      Say "error: $Tree missing in $(basename "$Deb")" >&2
      exit 1
    fi
    cp "$Found" "$SampleTreeDir/"
  done
  rm -rf "$Unpacked"
}

InstallHostPackages
fetch_arm64 "${Arm64Packages[@]}"
CheckArm64Root
FetchLinuxTestPackages
FetchSampleTrees
Say "done"
