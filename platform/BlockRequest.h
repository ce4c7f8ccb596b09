// What the block devices this application publishes (the boot RAM disk and
// block slices) share: the range check of a request, and a reset that has
// nothing to reset.
#pragma once

#include "efi/Types.h"
#include "efi/protocols/BlockIo.h"

// TRUE when Blocks blocks from Lba lie within blocks 0 to LastBlock. Blocks
// of 0 never fit. Written so that no sum can wrap, whatever the numbers.
inline BOOLEAN BlockRangeFits(EFI_LBA Lba, UINT64 Blocks, EFI_LBA LastBlock) {
  return Lba <= LastBlock && Blocks != 0 && Blocks - 1 <= LastBlock - Lba;
}

// The Reset and FlushBlocks slots of a device that keeps no state and
// caches nothing: EFI_SUCCESS, nothing else.
EFI_STATUS EFIAPI BlockIoResetNothing(EFI_BLOCK_IO_PROTOCOL *This, BOOLEAN ExtendedVerification);
EFI_STATUS EFIAPI BlockIoFlushNothing(EFI_BLOCK_IO_PROTOCOL *This);
