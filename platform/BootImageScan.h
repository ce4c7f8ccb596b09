// Finding the boot image a loader left in memory: the memory-map walk with
// its candidate rules and the Android boot-image test. The rules take plain
// data; only FindBootImageInMemory asks the firmware for its map.
#pragma once

#include "efi/SystemTable.h"

// The candidate rules.
#define BOOT_IMAGE_MIN_REGION 0x4000000ULL       // 64 MiB
#define BOOT_IMAGE_MAX_TOTAL 0x80000000ULL       // 2 GiB of candidates in all
#define BOOT_IMAGE_MAX_CANDIDATES 64
// The boot-image test.
#define BOOT_IMAGE_PAGE_SIZE 4096
#define BOOT_IMAGE_MIN_RAMDISK 0x1000000ULL      // 16 MiB
#define BOOT_IMAGE_MIN_KERNEL 64

// The ramdisk of a boot image: physical addresses, End exclusive.
struct BootImageRamdisk {
  UINT64 Start;
  UINT64 End;
};

// TRUE when Descriptor may hold a boot image: loader or boot-services data,
// write-back cacheable, neither read-protected nor runtime memory, starting
// on a nonzero page boundary, at least 64 MiB long and not wrapping.
BOOLEAN IsBootImageCandidate(const EFI_MEMORY_DESCRIPTOR *Descriptor);

// The Android boot-image test on the Length bytes at Region, the image's
// start: header "ANDROID!" with page size 4,096, a kernel of 64 bytes or more
// that is an ARM64 PE image, a ramdisk of 16 MiB or more, all inside the
// region. On TRUE, *Offset and *Size are the ramdisk's place in the region.
// Reads nothing outside the region.
BOOLEAN FindBootImageRamdisk(const UINT8 *Region, UINT64 Length, UINT64 *Offset, UINT64 *Size);

// Walks a memory map (MapSize bytes of descriptors DescriptorSize apart, a
// usable map: DescriptorSize of 40 or more dividing MapSize) in order and
// tests each counted candidate's memory with FindBootImageRamdisk, which
// reads it in place. Logs each candidate, and the match or the "no match"
// line. TRUE with *Ramdisk set for the first boot image found.
BOOLEAN ScanMemoryMapForBootImage(const UINT8 *Map, UINTN MapSize, UINTN DescriptorSize, BootImageRamdisk *Ramdisk);

// Gets the firmware's memory map (at most four GetMemoryMap calls) and
// scans it. FALSE when the map cannot be had or is unusable, or no boot
// image is in it. The map's buffer is freed before returning.
BOOLEAN FindBootImageInMemory(BootImageRamdisk *Ramdisk);
