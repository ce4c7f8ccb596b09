// Pool memory and raw memory helpers over the boot services.
//
// Whoever receives a buffer from these frees it with FreePool (or hands it
// to a PoolPtr of efi/Owners.h). FreePool of a null pointer does nothing.
#pragma once

#include "efi/Types.h"

VOID *AllocatePool(UINTN Size);
VOID *AllocateZeroPool(UINTN Size);
VOID *AllocateCopyPool(UINTN Size, const VOID *Buffer);
// Grows or shrinks a pool buffer, keeping min(OldSize, NewSize) bytes; on
// failure the old buffer is left as it was and null is returned.
VOID *ReallocatePool(UINTN OldSize, UINTN NewSize, VOID *OldBuffer);
VOID FreePool(VOID *Buffer);

VOID *CopyMem(VOID *Destination, const VOID *Source, UINTN Length);
VOID *SetMem(VOID *Buffer, UINTN Length, UINT8 Value);
VOID *ZeroMem(VOID *Buffer, UINTN Length);
INTN CompareMem(const VOID *Left, const VOID *Right, UINTN Length);
BOOLEAN CompareGuid(const EFI_GUID *Left, const EFI_GUID *Right);
EFI_GUID *CopyGuid(EFI_GUID *Destination, const EFI_GUID *Source);
