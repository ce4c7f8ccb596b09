// EFI_DT_FIXUP_PROTOCOL: firmware that offers it writes what only it knows
// at boot time (memory reservations, board serials, addresses found on the
// way) into a device tree that did not come from it.
#pragma once

#include "efi/Types.h"

// What Fixup is asked to do; Flags is any combination.
#define EFI_DT_APPLY_FIXUPS 0x00000001U
#define EFI_DT_RESERVE_MEMORY 0x00000002U

struct EFI_DT_FIXUP_PROTOCOL {
  UINT64 Revision;
  // Edits the tree at Fdt in place within its *BufferSize bytes. A buffer
  // too small for the result gives EFI_BUFFER_TOO_SMALL with *BufferSize
  // set to the size needed, the tree unchanged.
  EFI_STATUS(EFIAPI *Fixup)(EFI_DT_FIXUP_PROTOCOL *This, VOID *Fdt, UINTN *BufferSize, UINT32 Flags);
};
