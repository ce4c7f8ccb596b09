// The firmware's memory map: a copy of it that frees itself, and the
// question whether a range lies within descriptors of given types.
#pragma once

#include "efi/Owners.h"
#include "efi/SystemTable.h"

// The map as GetMemoryMap last gave it. Descriptors lie DescriptorSize()
// bytes apart, which need not keep them aligned.
class MemoryMapCopy {
 public:
  // Asks the firmware at most four times, growing the buffer by the size it
  // reports plus room for 16 more descriptors (allocating may split one).
  // FALSE when no map was had, or one whose descriptor size is below that
  // of EFI_MEMORY_DESCRIPTOR or does not divide its size.
  BOOLEAN Read();

  const UINT8 *Bytes() const { return Map_.Get(); }
  UINTN Size() const { return Size_; }
  UINTN DescriptorSize() const { return DescriptorSize_; }

 private:
  PoolPtr<UINT8> Map_;
  UINTN Size_ = 0;
  UINTN DescriptorSize_ = 0;
};

// TRUE when every byte of [Start, End) lies in descriptors of the map
// (MapSize bytes, DescriptorSize apart) whose type Accept takes, one
// following another without a gap. An empty range is covered.
BOOLEAN MemoryMapCovers(const UINT8 *Map, UINTN MapSize, UINTN DescriptorSize, UINT64 Start, UINT64 End,
                        BOOLEAN (*Accept)(UINT32 Type));
