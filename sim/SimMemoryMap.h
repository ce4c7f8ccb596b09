// The memory map of the simulated firmware: what GetMemoryMap reports.
//
// It lists the pool's live page allocations (each with its memory type, as
// firmware does for AllocatePages) together with the regions and raw
// descriptors a test adds, in ascending order of address. Regions are fresh
// zero-filled host memory a test fills, for instance with a boot image; raw
// descriptors describe memory the test owns, or none at all (the code under
// test must not read those). Physical addresses are host addresses.
#pragma once

#include <memory>
#include <vector>

#include "efi/SystemTable.h"

class SimPool;

// The attributes firmware gives ordinary RAM: UC, WC, WT and WB.
const UINT64 kSimRamAttributes = 0x0F;

// A region's memory, mapped when it is added and given back with the map.
// Only the pages a test touches are ever backed, so regions of gigabytes
// are cheap.
class SimMemoryRegion {
 public:
  // At 0 lets the host choose the address; another value asks for exactly
  // that one (below 4 GiB, say, for a tree's 32-bit cells).
  SimMemoryRegion(UINT32 Type, UINT64 Bytes, UINT64 Attribute, EFI_PHYSICAL_ADDRESS At = 0);
  ~SimMemoryRegion();
  SimMemoryRegion(const SimMemoryRegion &) = delete;
  SimMemoryRegion &operator=(const SimMemoryRegion &) = delete;

  UINT8 *Bytes() const { return Bytes_; }
  UINT64 Size() const { return Size_; }  // whole pages
  EFI_PHYSICAL_ADDRESS Address() const { return reinterpret_cast<UINTN>(Bytes_); }
  // Copies Data to Offset; writing past the region is a fatal test error.
  void Write(UINT64 Offset, const std::vector<UINT8> &Data);
  EFI_MEMORY_DESCRIPTOR Descriptor() const;

 private:
  UINT8 *Bytes_;
  UINT64 Size_;
  UINT32 Type_;
  UINT64 Attribute_;
};

class SimMemoryMap {
 public:
  explicit SimMemoryMap(SimPool &Pool) : Pool_(Pool) {}
  SimMemoryMap(const SimMemoryMap &) = delete;
  SimMemoryMap &operator=(const SimMemoryMap &) = delete;

  // The boot service: UEFI's statuses, a map key that changes whenever the
  // map does, descriptor version 1.
  EFI_STATUS GetMemoryMap(UINTN *MemoryMapSize, EFI_MEMORY_DESCRIPTOR *MemoryMap, UINTN *MapKey, UINTN *DescriptorSize, UINT32 *DescriptorVersion);

  // Bytes of fresh zeroed memory (rounded up to pages) listed as Type, at
  // the host's choice of address or at At; an address the host cannot give
  // is a fatal test error.
  SimMemoryRegion &AddRegion(UINT32 Type, UINT64 Bytes, UINT64 Attribute = kSimRamAttributes, EFI_PHYSICAL_ADDRESS At = 0);
  // A descriptor as it is; nothing is mapped for it.
  void AddDescriptor(const EFI_MEMORY_DESCRIPTOR &Descriptor);
  // Drops the test's regions and descriptors; the pool's pages stay listed.
  void Clear();

  // Places Image at the start of fresh pages of Type (loader data by
  // default), as a loader that read a boot image into memory leaves it: at
  // least MinimumBytes, and the image's size rounded up to pages. The pages
  // come from the pool (AllocatePages) and stay until the simulation ends.
  // Returns their address, or 0 when the pool refuses (too large, or a
  // failure a test injected).
  EFI_PHYSICAL_ADDRESS PlaceInLoaderMemory(const std::vector<UINT8> &Image, UINT64 MinimumBytes = kLoaderMinimumBytes,
                                           EFI_MEMORY_TYPE Type = EfiLoaderData);
  // The pages alone, Bytes rounded up, for a caller that fills them itself;
  // 0 when the pool refuses (more than SimPool::kMaxAllocationBytes).
  EFI_PHYSICAL_ADDRESS ReserveLoaderMemory(UINT64 Bytes, EFI_MEMORY_TYPE Type = EfiLoaderData);
  static constexpr UINT64 kLoaderMinimumBytes = 64ULL << 20;

  // The bytes between descriptors the map reports: UEFI lets firmware use
  // more than sizeof(EFI_MEMORY_DESCRIPTOR); EDK II uses 48. Sizes below
  // the descriptor's own are allowed so that code that checks can be tested.
  void SetDescriptorSize(UINTN Size) { DescriptorSize_ = Size; }
  // Every GetMemoryMap call first adds Descriptors reserved descriptors, as
  // firmware whose map keeps splitting would; 0 stops that.
  void GrowOnEachCall(UINTN Descriptors) { GrowthPerCall_ = Descriptors; }
  // GetMemoryMap returns Status (once Calls times, then as normal) without
  // touching its arguments.
  void FailCalls(EFI_STATUS Status, UINTN Calls) {
    FailStatus_ = Status;
    FailCalls_ = Calls;
  }
  UINTN CallCount() const { return CallCount_; }

  // The descriptors as GetMemoryMap would report them now.
  std::vector<EFI_MEMORY_DESCRIPTOR> Descriptors() const;

 private:
  SimPool &Pool_;
  std::vector<std::unique_ptr<SimMemoryRegion>> Regions_;
  std::vector<EFI_MEMORY_DESCRIPTOR> Extra_;
  UINTN DescriptorSize_ = 48;
  UINTN GrowthPerCall_ = 0;
  EFI_STATUS FailStatus_ = EFI_SUCCESS;
  UINTN FailCalls_ = 0;
  UINTN CallCount_ = 0;
  UINTN MapKey_ = 1;
  std::vector<EFI_MEMORY_DESCRIPTOR> LastReported_;
};
