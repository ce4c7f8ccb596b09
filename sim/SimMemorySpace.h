// The simulated firmware's view of the address space, as the DXE services
// table reports it to GetMemorySpaceDescriptor: the registers device models
// claim (SimMmio) are memory-mapped I/O, what the memory map lists is
// system memory (reserved for reserved and unusable memory, memory-mapped
// I/O for its MMIO descriptors), and every other page is non-existent.
// SimFirmware publishes the table as EDK II does; RemoveDxeServices takes
// it away, as firmware that has none.
#pragma once

#include "efi/DxeServices.h"

class SimMemoryMap;
class SimMmio;

class SimMemorySpace {
 public:
  SimMemorySpace(SimMmio &Mmio, SimMemoryMap &MemoryMap);
  SimMemorySpace(const SimMemorySpace &) = delete;
  SimMemorySpace &operator=(const SimMemorySpace &) = delete;

  DXE_SERVICES *Table() { return &Table_; }
  // The service: the range around Address. A non-existent page is reported
  // one page at a time. EFI_INVALID_PARAMETER for a null Descriptor.
  EFI_STATUS GetMemorySpaceDescriptor(EFI_PHYSICAL_ADDRESS Address, EFI_GCD_MEMORY_SPACE_DESCRIPTOR *Descriptor);

 private:
  SimMmio &Mmio_;
  SimMemoryMap &MemoryMap_;
  DXE_SERVICES Table_;
};
