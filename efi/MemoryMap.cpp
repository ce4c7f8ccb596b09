#include "efi/MemoryMap.h"

#include "efi/Globals.h"
#include "efi/Memory.h"

namespace {

const UINTN kMapCalls = 4;
const UINTN kSpareDescriptors = 16;

EFI_MEMORY_DESCRIPTOR DescriptorAt(const UINT8 *Map, UINTN DescriptorSize, UINTN Index) {
  EFI_MEMORY_DESCRIPTOR Descriptor;
  CopyMem(&Descriptor, Map + Index * DescriptorSize, sizeof(Descriptor));
  return Descriptor;
}

}  // namespace

BOOLEAN MemoryMapCopy::Read() {
  UINTN BufferSize = 0;
  EFI_STATUS Status = EFI_BUFFER_TOO_SMALL;
  Map_.Reset();
  Size_ = 0;
  for (UINTN Call = 0; Call < kMapCalls; Call++) {
    UINTN MapKey = 0;
    UINT32 DescriptorVersion = 0;
    Size_ = BufferSize;
    Status = gBS->GetMemoryMap(&Size_, reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(Map_.Get()), &MapKey, &DescriptorSize_,
                               &DescriptorVersion);
    if (Status != EFI_BUFFER_TOO_SMALL) {
      break;
    }
    // A size that would wrap is no size the firmware could mean.
    Map_.Reset();
    if (DescriptorSize_ > MAX_UINTN / kSpareDescriptors || Size_ > MAX_UINTN - DescriptorSize_ * kSpareDescriptors) {
      return FALSE;
    }
    BufferSize = Size_ + DescriptorSize_ * kSpareDescriptors;
    Map_.Reset(static_cast<UINT8 *>(AllocatePool(BufferSize)));
    if (!Map_) {
      return FALSE;
    }
  }
  if (Status != EFI_SUCCESS || DescriptorSize_ < sizeof(EFI_MEMORY_DESCRIPTOR) || Size_ % DescriptorSize_ != 0 ||
      Size_ > BufferSize) {
    Size_ = 0;
    return FALSE;
  }
  return TRUE;
}

BOOLEAN MemoryMapCovers(const UINT8 *Map, UINTN MapSize, UINTN DescriptorSize, UINT64 Start, UINT64 End,
                        BOOLEAN (*Accept)(UINT32 Type)) {
  const UINTN Count = DescriptorSize != 0 ? MapSize / DescriptorSize : 0;
  // Each round moves past the end of one more descriptor, so Count rounds
  // are enough for any map, ordered or not.
  UINT64 Covered = Start;
  for (UINTN Round = 0; Round <= Count && Covered < End; Round++) {
    UINT64 Next = Covered;
    for (UINTN Index = 0; Index < Count; Index++) {
      const EFI_MEMORY_DESCRIPTOR Descriptor = DescriptorAt(Map, DescriptorSize, Index);
      // A descriptor that would pass 2^64 ends at the top of the address space.
      const UINT64 Room = MAX_UINT64 - Descriptor.PhysicalStart;
      const UINT64 DescriptorEnd = Descriptor.NumberOfPages > Room / EFI_PAGE_SIZE
                                       ? MAX_UINT64
                                       : Descriptor.PhysicalStart + Descriptor.NumberOfPages * EFI_PAGE_SIZE;
      if (Accept(Descriptor.Type) && Descriptor.PhysicalStart <= Covered && Covered < DescriptorEnd) {
        Next = DescriptorEnd;
        break;
      }
    }
    if (Next == Covered) {
      return FALSE;
    }
    Covered = Next;
  }
  return Covered >= End ? TRUE : FALSE;
}
