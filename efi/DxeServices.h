// The DXE services table of firmware built on the Platform Initialization
// interfaces (EDK II and its descendants): a configuration table, not
// guaranteed elsewhere. Only what the application reads is typed: the
// header and the first five services, of which it calls
// GetMemorySpaceDescriptor.
#pragma once

#include "efi/SystemTable.h"

// Its GUID is gDxeServicesTableGuid (efi/Guids.h).

enum EFI_GCD_MEMORY_TYPE {
  EfiGcdMemoryTypeNonExistent,
  EfiGcdMemoryTypeReserved,
  EfiGcdMemoryTypeSystemMemory,
  EfiGcdMemoryTypeMemoryMappedIo,
  EfiGcdMemoryTypePersistent,
  EfiGcdMemoryTypeMoreReliable,
};

// What the firmware knows of the address space around one address.
struct EFI_GCD_MEMORY_SPACE_DESCRIPTOR {
  EFI_PHYSICAL_ADDRESS BaseAddress;
  UINT64 Length;
  UINT64 Capabilities;
  UINT64 Attributes;
  EFI_GCD_MEMORY_TYPE GcdMemoryType;
  EFI_HANDLE ImageHandle;
  EFI_HANDLE DeviceHandle;
};

// "DXE_SERV", the table header's signature.
#define DXE_SERVICES_SIGNATURE 0x565245535F455844ULL

struct DXE_SERVICES {
  EFI_TABLE_HEADER Hdr;
  VOID *AddMemorySpace;
  VOID *AllocateMemorySpace;
  VOID *FreeMemorySpace;
  VOID *RemoveMemorySpace;
  EFI_STATUS(EFIAPI *GetMemorySpaceDescriptor)(EFI_PHYSICAL_ADDRESS BaseAddress, EFI_GCD_MEMORY_SPACE_DESCRIPTOR *Descriptor);
  // More services follow; they are not used.
};
