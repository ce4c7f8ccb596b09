#!/bin/bash
# Prepares a Debian 12 machine for the firmware build, the host build and the
# tests: installs the host packages and unpacks the arm64 packages the
# firmware build links against into build/cache/arm64/root.
#
#   scripts/setup.sh            what the builds and the demo need
#   scripts/setup.sh --tests    also what the tests boot and read: Debian's
#                               arm64 kernel and busybox, a few device trees,
#                               and the arm64 libraries of --package
#   scripts/setup.sh --package  also Debian's arm64 libraries the arm64 tools
#                               are built against (scripts/package.sh)
#
# Safe to run again: packages already there are not touched, apt-get update
# runs only when something has to be installed or downloaded, and arm64
# packages already unpacked are skipped. Each download says what it is and
# how big.
set -euo pipefail

RepoRoot="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
Arm64Cache="$RepoRoot/build/cache/arm64"
Arm64Root="$Arm64Cache/root"
Arm64Debs="$Arm64Cache/debs"
# One marker per unpacked package, inside the root: removing the root
# removes the markers with it.
Arm64Stamps="$Arm64Root/.fetched"
# The arm64 tools' sysroot is a root of its own: glibc's headers in the
# firmware build's include path would stand in for the freestanding ones.
Arm64ToolRoot="$Arm64Cache/sysroot"

HostPackages=(
  clang lld llvm cmake make pkg-config python3
  libgtest-dev libbenchmark-dev libfdt-dev libdeflate-dev libpng-dev libclang-rt-14-dev
  qemu-system-arm qemu-efi-aarch64 mtools gdisk mkbootimg
  device-tree-compiler acpica-tools cpio gzip sbsigntool openssl zopfli
  python3-pyte valgrind
  lintian qemu-user-static systemd man-db
  xz-utils lz4 zstd file
)
# Nice to have; the build and the tests work without them (gdb-multiarch
# serves the debugging recipe of tests/e2e/README.md, toml++ is the
# reference of the TOML benchmark in scripts/bench.sh).
OptionalHostPackages=(dosfstools gdb-multiarch libtomlplusplus-dev)

# arm64 packages that are downloaded and unpacked, not installed: the host's
# own libfdt-dev and libdeflate-dev cannot sit next to their arm64 twins.
# The firmware build links their static libraries.
Arm64Packages=(libfdt-dev libfdt1 libdeflate-dev)
# What the arm64 tolvarctl and tolvar-guard are compiled and linked against
# with clang's aarch64 target (scripts/package.sh), and what they run with
# under qemu-user-static in the tests: the C and C++ runtimes and the
# libraries the tools load.
Arm64ToolPackages=(
  libc6 libc6-dev linux-libc-dev libgcc-s1 libgcc-12-dev libstdc++6 libstdc++-12-dev
  libpng16-16 libpng-dev zlib1g zlib1g-dev libdeflate0
)

WantTests=0
WantPackage=0
for Argument in "$@"; do
  case "$Argument" in
    --tests) WantTests=1 WantPackage=1 ;;
    --package) WantPackage=1 ;;
    *)
      echo "usage: scripts/setup.sh [--tests] [--package]" >&2
      exit 2
      ;;
  esac
done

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

# The download size of a package, as apt knows it ("27.3 MB").
DownloadSize() {
  local Bytes
  Bytes="$(apt-cache show --no-all-versions "$1" 2>/dev/null | sed -n 's/^Size: //p' | head -n 1)"
  if [ -z "$Bytes" ]; then
    echo "size unknown"
  else
    awk -v b="$Bytes" 'BEGIN { if (b >= 1000000) printf "%.1f MB", b / 1000000; else printf "%d kB", b / 1000 }'
  fi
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
  local Root="${FetchRoot:-$Arm64Root}"
  local Stamps="$Root/.fetched"
  local Package Wanted=()
  for Package in "$@"; do
    if [ ! -f "$Stamps/$Package" ]; then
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

  mkdir -p "$Arm64Debs" "$Root" "$Stamps"
  local Why="${FetchReason:-}"
  for Package in "${Wanted[@]}"; do
    local Deb
    # A package the other root already took is not downloaded again.
    Deb="$(FirstFile "$Arm64Debs/${Package}"_*_arm64.deb)"
    if [ -z "$Deb" ] || [ "$Root" = "$Arm64Root" ]; then
      Say "downloading $Package:arm64 ($(DownloadSize "$Package:arm64"))${Why:+ $Why}"
      rm -f "$Arm64Debs/${Package}"_*_arm64.deb
      (cd "$Arm64Debs" && apt-get download -q "${AptDownloadOptions[@]}" "$Package:arm64")
      Deb="$(FirstFile "$Arm64Debs/${Package}"_*_arm64.deb)"
    fi
    if [ -z "$Deb" ]; then
      Say "error: no .deb for $Package:arm64 after download" >&2
      exit 1
    fi
    Say "unpacking $(basename "$Deb") into ${Root#"$RepoRoot"/}"
    dpkg-deb -x "$Deb" "$Root"
    basename "$Deb" >"$Stamps/$Package"
  done
}

# Links that name an absolute path (libz.so -> /lib/.../libz.so.1) point
# into this machine's own root; made relative, they stay inside Root, so
# that the linker finds the shared library and not its static twin.
RelativeLinks() {
  local Root="$1" Link Target
  while IFS= read -r -d '' Link; do
    Target="$(readlink "$Link")"
    ln -sfn "$(realpath -m --relative-to="$(dirname "$Link")" "$Root$Target")" "$Link"
  done < <(find "$Root" -type l -lname '/*' -print0)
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
  # systemd-boot-efi brings the stub that unified kernel images are made of.
  FetchReason="for the tests that boot Linux" fetch_arm64 "$Kernel" busybox-static systemd-boot-efi
  if ! ls "$Arm64Root"/boot/vmlinuz-*-cloud-arm64 >/dev/null 2>&1 || [ ! -x "$Arm64Root/bin/busybox" ] ||
    [ ! -f "$Arm64Root/usr/lib/systemd/boot/efi/linuxaa64.efi.stub" ]; then
    Say "error: kernel, busybox or the systemd stub missing in ${Arm64Root#"$RepoRoot"/} after unpacking" >&2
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
    Say "downloading $Kernel:arm64 ($(DownloadSize "$Kernel:arm64")) for three of its device trees, which the tests read"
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

CheckArm64ToolRoot() {
  local Needed
  for Needed in usr/lib/aarch64-linux-gnu/crt1.o usr/lib/aarch64-linux-gnu/libpng16.so \
    usr/include/c++/12/vector lib/ld-linux-aarch64.so.1; do
    if [ ! -e "$Arm64ToolRoot/$Needed" ]; then
      Say "error: $Needed missing in ${Arm64ToolRoot#"$RepoRoot"/} after unpacking" >&2
      exit 1
    fi
  done
}

InstallHostPackages
fetch_arm64 "${Arm64Packages[@]}"
CheckArm64Root
if [ "$WantPackage" -eq 1 ]; then
  FetchRoot="$Arm64ToolRoot" FetchReason="for the arm64 tools" fetch_arm64 "${Arm64ToolPackages[@]}" libfdt1 libfdt-dev libdeflate-dev
  RelativeLinks "$Arm64ToolRoot"
  CheckArm64ToolRoot
fi
if [ "$WantTests" -eq 1 ]; then
  FetchLinuxTestPackages
  FetchSampleTrees
fi
Say "done"
