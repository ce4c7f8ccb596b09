#include "platform/BootImageScan.h"

#include "core/Log.h"
#include "efi/Globals.h"
#include "efi/Memory.h"
#include "efi/MemoryMap.h"

namespace {

const UINT64 kMaxPageCount = 1ULL << 52;
const UINT64 kAttributeWriteBack = 0x8;
const UINT64 kAttributeReadProtect = 0x2000;
const UINT64 kAttributeRuntime = 0x8000000000000000ULL;

const UINT8 kBootMagic[8] = {'A', 'N', 'D', 'R', 'O', 'I', 'D', '!'};
const UINT32 kPeSignature = 0x00004550;  // "PE\0\0"
const UINT16 kMachineArm64 = 0xAA64;

// The header's fields are little-endian and the kernel's PE header offset
// need not be aligned.
UINT32 ReadLe32(const UINT8 *Bytes) {
  return (UINT32)Bytes[0] | ((UINT32)Bytes[1] << 8) | ((UINT32)Bytes[2] << 16) | ((UINT32)Bytes[3] << 24);
}

UINT16 ReadLe16(const UINT8 *Bytes) { return (UINT16)(Bytes[0] | (Bytes[1] << 8)); }

const UINT8 *RegionBytes(UINT64 PhysicalStart) { return reinterpret_cast<const UINT8 *>(static_cast<UINTN>(PhysicalStart)); }

}  // namespace

BOOLEAN IsBootImageCandidate(const EFI_MEMORY_DESCRIPTOR *Descriptor) {
  if (Descriptor->Type != EfiLoaderData && Descriptor->Type != EfiBootServicesData) {
    return FALSE;
  }
  const UINT64 Attribute = Descriptor->Attribute;
  if ((Attribute & kAttributeWriteBack) == 0 || (Attribute & (kAttributeReadProtect | kAttributeRuntime)) != 0) {
    return FALSE;
  }
  const UINT64 Start = Descriptor->PhysicalStart;
  if (Start == 0 || (Start & EFI_PAGE_MASK) != 0 || Descriptor->NumberOfPages >= kMaxPageCount) {
    return FALSE;
  }
  const UINT64 Length = Descriptor->NumberOfPages * EFI_PAGE_SIZE;
  // Start is not 0, so 0 - Start is the room left below 2^64.
  return Length >= BOOT_IMAGE_MIN_REGION && Length <= 0 - Start ? TRUE : FALSE;
}

BOOLEAN FindBootImageRamdisk(const UINT8 *Region, UINT64 Length, UINT64 *Offset, UINT64 *Size) {
  // The header page comes first; without it there is nothing to read.
  if (Length < BOOT_IMAGE_PAGE_SIZE || CompareMem(Region, kBootMagic, sizeof(kBootMagic)) != 0) {
    return FALSE;
  }
  const UINT64 KernelSize = ReadLe32(Region + 8);
  const UINT64 RamdiskSize = ReadLe32(Region + 16);
  const UINT32 PageSize = ReadLe32(Region + 36);
  if (RamdiskSize < BOOT_IMAGE_MIN_RAMDISK || KernelSize < BOOT_IMAGE_MIN_KERNEL || PageSize != BOOT_IMAGE_PAGE_SIZE ||
      KernelSize > Length - BOOT_IMAGE_PAGE_SIZE) {
    return FALSE;
  }
  // Both sizes are 32-bit numbers, so none of these sums can wrap.
  const UINT64 RamdiskOffset = BOOT_IMAGE_PAGE_SIZE + ((KernelSize + EFI_PAGE_MASK) & ~(UINT64)EFI_PAGE_MASK);
  if (RamdiskOffset > Length || Length - RamdiskOffset < RamdiskSize) {
    return FALSE;
  }
  const UINT8 *Kernel = Region + BOOT_IMAGE_PAGE_SIZE;
  if (Kernel[0] != 0x4D || Kernel[1] != 0x5A) {
    return FALSE;
  }
  const UINT64 PeOffset = ReadLe32(Kernel + 0x3C);
  if (PeOffset > KernelSize - 6 || ReadLe32(Kernel + PeOffset) != kPeSignature || ReadLe16(Kernel + PeOffset + 4) != kMachineArm64) {
    return FALSE;
  }
  *Offset = RamdiskOffset;
  *Size = RamdiskSize;
  return TRUE;
}

BOOLEAN ScanMemoryMapForBootImage(const UINT8 *Map, UINTN MapSize, UINTN DescriptorSize, BootImageRamdisk *Ramdisk) {
  UINT32 Candidates = 0;
  UINT64 Total = 0;
  for (UINTN At = 0; At + DescriptorSize <= MapSize; At += DescriptorSize) {
    // Descriptors sit DescriptorSize apart, which need not keep them aligned.
    EFI_MEMORY_DESCRIPTOR Descriptor;
    CopyMem(&Descriptor, Map + At, sizeof(Descriptor));
    if (!IsBootImageCandidate(&Descriptor)) {
      continue;
    }
    if (Candidates == BOOT_IMAGE_MAX_CANDIDATES) {
      break;
    }
    const UINT64 Length = Descriptor.NumberOfPages * EFI_PAGE_SIZE;
    if (Length > BOOT_IMAGE_MAX_TOTAL - Total) {
      continue;
    }
    Candidates++;
    Total += Length;
    LogPrint("boot ramdisk: candidate %u base 0x%lx bytes 0x%lx type %u", Candidates, Descriptor.PhysicalStart, Length, Descriptor.Type);
    UINT64 Offset = 0;
    UINT64 Size = 0;
    if (FindBootImageRamdisk(RegionBytes(Descriptor.PhysicalStart), Length, &Offset, &Size)) {
      Ramdisk->Start = Descriptor.PhysicalStart + Offset;
      Ramdisk->End = Ramdisk->Start + Size;
      LogPrint("boot ramdisk: boot image layout matched");
      LogPrint("boot ramdisk: found boot image ramdisk at 0x%lx-0x%lx", Ramdisk->Start, Ramdisk->End);
      return TRUE;
    }
  }
  LogPrint("boot ramdisk: no match (%u candidates, 0x%lx bytes)", Candidates, Total);
  return FALSE;
}

BOOLEAN FindBootImageInMemory(BootImageRamdisk *Ramdisk) {
  MemoryMapCopy Map;
  return Map.Read() && ScanMemoryMapForBootImage(Map.Bytes(), Map.Size(), Map.DescriptorSize(), Ramdisk);
}
