// EFI_MEMORY_ATTRIBUTE_PROTOCOL: firmware that maps memory with page
// protections lets an image change them, for example to run code it placed
// in memory itself.
#pragma once

#include "efi/Types.h"

// The page attributes it reads and changes.
#define EFI_MEMORY_RP 0x0000000000002000ULL
#define EFI_MEMORY_XP 0x0000000000004000ULL
#define EFI_MEMORY_RO 0x0000000000020000ULL

struct EFI_MEMORY_ATTRIBUTE_PROTOCOL {
  EFI_STATUS(EFIAPI *GetMemoryAttributes)(EFI_MEMORY_ATTRIBUTE_PROTOCOL *This, EFI_PHYSICAL_ADDRESS BaseAddress,
                                          UINT64 Length, UINT64 *Attributes);
  EFI_STATUS(EFIAPI *SetMemoryAttributes)(EFI_MEMORY_ATTRIBUTE_PROTOCOL *This, EFI_PHYSICAL_ADDRESS BaseAddress,
                                          UINT64 Length, UINT64 Attributes);
  EFI_STATUS(EFIAPI *ClearMemoryAttributes)(EFI_MEMORY_ATTRIBUTE_PROTOCOL *This, EFI_PHYSICAL_ADDRESS BaseAddress,
                                            UINT64 Length, UINT64 Attributes);
};
