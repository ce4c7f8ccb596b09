#include "efi/Memory.h"

#include "efi/Globals.h"

VOID *AllocatePool(UINTN Size) {
  VOID *Buffer = nullptr;
  if (gBS == nullptr || EFI_ERROR(gBS->AllocatePool(EfiBootServicesData, Size, &Buffer))) {
    return nullptr;
  }
  return Buffer;
}

VOID *AllocateZeroPool(UINTN Size) {
  VOID *Buffer = AllocatePool(Size);
  if (Buffer != nullptr) {
    ZeroMem(Buffer, Size);
  }
  return Buffer;
}

VOID *AllocateCopyPool(UINTN Size, const VOID *Source) {
  VOID *Buffer = AllocatePool(Size);
  if (Buffer != nullptr) {
    CopyMem(Buffer, Source, Size);
  }
  return Buffer;
}

VOID *ReallocatePool(UINTN OldSize, UINTN NewSize, VOID *OldBuffer) {
  VOID *Buffer = AllocateZeroPool(NewSize);
  if (Buffer != nullptr && OldBuffer != nullptr) {
    CopyMem(Buffer, OldBuffer, OldSize < NewSize ? OldSize : NewSize);
    FreePool(OldBuffer);
  }
  return Buffer;
}

VOID FreePool(VOID *Buffer) {
  if (Buffer != nullptr && gBS != nullptr) {
    gBS->FreePool(Buffer);
  }
}

// Both go to the C runtime's memmove and memset: the firmware build's own
// (efi/fw) or the host's, which the sanitizers check and which stay quick
// in long fuzz runs. They are never inlined: the firmware build is
// strict-align, where a copy of constant size but unknown alignment expands
// into byte loads and stores at every caller (2 KB of the image in all).
__attribute__((noinline)) VOID *CopyMem(VOID *Destination, const VOID *Source, UINTN Length) {
  // memmove semantics: overlapping ranges are copied as if through a buffer.
  if (Destination == Source || Length == 0) {
    return Destination;
  }
  return __builtin_memmove(Destination, Source, Length);
}

__attribute__((noinline)) VOID *SetMem(VOID *Buffer, UINTN Length, UINT8 Value) {
  if (Length == 0) {
    return Buffer;
  }
  return __builtin_memset(Buffer, Value, Length);
}

VOID *ZeroMem(VOID *Buffer, UINTN Length) { return SetMem(Buffer, Length, 0); }

INTN CompareMem(const VOID *Left, const VOID *Right, UINTN Length) {
  const UINT8 *A = static_cast<const UINT8 *>(Left);
  const UINT8 *B = static_cast<const UINT8 *>(Right);
  for (UINTN Index = 0; Index < Length; Index++) {
    if (A[Index] != B[Index]) {
      return (INTN)A[Index] - (INTN)B[Index];
    }
  }
  return 0;
}

BOOLEAN CompareGuid(const EFI_GUID *Left, const EFI_GUID *Right) {
  return CompareMem(Left, Right, sizeof(EFI_GUID)) == 0 ? TRUE : FALSE;
}

EFI_GUID *CopyGuid(EFI_GUID *Destination, const EFI_GUID *Source) {
  CopyMem(Destination, Source, sizeof(EFI_GUID));
  return Destination;
}
