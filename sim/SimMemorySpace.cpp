#include "sim/SimMemorySpace.h"

#include <cstring>

#include "sim/SimMemoryMap.h"
#include "sim/SimMmio.h"

namespace {

EFI_GCD_MEMORY_TYPE GcdTypeOf(UINT32 Type) {
  switch (Type) {
    case EfiMemoryMappedIO:
    case EfiMemoryMappedIOPortSpace:
      return EfiGcdMemoryTypeMemoryMappedIo;
    case EfiReservedMemoryType:
    case EfiUnusableMemory:
    case EfiPalCode:
    case EfiUnacceptedMemoryType:
      return EfiGcdMemoryTypeReserved;
    case EfiPersistentMemory:
      return EfiGcdMemoryTypePersistent;
    default:
      return EfiGcdMemoryTypeSystemMemory;
  }
}

}  // namespace

SimMemorySpace::SimMemorySpace(SimMmio &Mmio, SimMemoryMap &MemoryMap) : Mmio_(Mmio), MemoryMap_(MemoryMap) {
  std::memset(&Table_, 0, sizeof(Table_));
  Table_.Hdr = EFI_TABLE_HEADER{DXE_SERVICES_SIGNATURE, 0x00010000, sizeof(Table_), 0, 0};
}

EFI_STATUS SimMemorySpace::GetMemorySpaceDescriptor(EFI_PHYSICAL_ADDRESS Address, EFI_GCD_MEMORY_SPACE_DESCRIPTOR *Descriptor) {
  if (Descriptor == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  std::memset(Descriptor, 0, sizeof(*Descriptor));
  UINT64 Base = 0;
  UINT64 Size = 0;
  if (Mmio_.RangeAt(Address, &Base, &Size)) {
    *Descriptor = EFI_GCD_MEMORY_SPACE_DESCRIPTOR{Base, Size, 0, 0, EfiGcdMemoryTypeMemoryMappedIo, nullptr, nullptr};
    return EFI_SUCCESS;
  }
  for (const EFI_MEMORY_DESCRIPTOR &Each : MemoryMap_.Descriptors()) {
    const UINT64 Length = Each.NumberOfPages * EFI_PAGE_SIZE;
    if (Address >= Each.PhysicalStart && Address - Each.PhysicalStart < Length) {
      *Descriptor = EFI_GCD_MEMORY_SPACE_DESCRIPTOR{Each.PhysicalStart, Length, 0, 0, GcdTypeOf(Each.Type), nullptr, nullptr};
      return EFI_SUCCESS;
    }
  }
  *Descriptor = EFI_GCD_MEMORY_SPACE_DESCRIPTOR{Address & ~static_cast<UINT64>(EFI_PAGE_MASK), EFI_PAGE_SIZE, 0, 0,
                                                EfiGcdMemoryTypeNonExistent, nullptr, nullptr};
  return EFI_SUCCESS;
}
