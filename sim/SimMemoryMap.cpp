#include "sim/SimMemoryMap.h"

#include <sys/mman.h>

#include <algorithm>
#include <cinttypes>
#include <cstring>

#include "sim/HostRuntime.h"
#include "sim/SimPool.h"

namespace {

const UINT32 kDescriptorVersion = 1;

// Where the descriptors GrowOnEachCall adds start: far from host memory,
// so nothing mistakes them for memory a test may read.
const EFI_PHYSICAL_ADDRESS kGrowthBase = 0xFFF0000000000000ULL;

bool SameDescriptors(const std::vector<EFI_MEMORY_DESCRIPTOR> &Left, const std::vector<EFI_MEMORY_DESCRIPTOR> &Right) {
  return Left.size() == Right.size() &&
         (Left.empty() || std::memcmp(Left.data(), Right.data(), Left.size() * sizeof(EFI_MEMORY_DESCRIPTOR)) == 0);
}

}  // namespace

SimMemoryRegion::SimMemoryRegion(UINT32 Type, UINT64 Bytes, UINT64 Attribute, EFI_PHYSICAL_ADDRESS At) : Type_(Type), Attribute_(Attribute) {
  Size_ = Bytes == 0 ? EFI_PAGE_SIZE : (Bytes + EFI_PAGE_MASK) & ~static_cast<UINT64>(EFI_PAGE_MASK);
  // Reserved address space only: pages are backed (with zeros) when touched.
  const int Flags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | (At != 0 ? MAP_FIXED_NOREPLACE : 0);
  VOID *Memory = mmap(reinterpret_cast<VOID *>(static_cast<uintptr_t>(At)), Size_, PROT_READ | PROT_WRITE, Flags, -1, 0);
  if (Memory == MAP_FAILED || (At != 0 && reinterpret_cast<uintptr_t>(Memory) != At)) {
    SimFatal("cannot map a memory region of %" PRIu64 " bytes at 0x%" PRIx64, Size_, At);
  }
  Bytes_ = static_cast<UINT8 *>(Memory);
}

SimMemoryRegion::~SimMemoryRegion() { munmap(Bytes_, Size_); }

void SimMemoryRegion::Write(UINT64 Offset, const std::vector<UINT8> &Data) {
  if (Offset > Size_ || Data.size() > Size_ - Offset) {
    SimFatal("writing %zu bytes at %" PRIu64 " into a region of %" PRIu64 " bytes", Data.size(), Offset, Size_);
  }
  std::memcpy(Bytes_ + Offset, Data.data(), Data.size());
}

EFI_MEMORY_DESCRIPTOR SimMemoryRegion::Descriptor() const { return EFI_MEMORY_DESCRIPTOR{Type_, Address(), 0, Size_ / EFI_PAGE_SIZE, Attribute_}; }

SimMemoryRegion &SimMemoryMap::AddRegion(UINT32 Type, UINT64 Bytes, UINT64 Attribute, EFI_PHYSICAL_ADDRESS At) {
  Regions_.push_back(std::make_unique<SimMemoryRegion>(Type, Bytes, Attribute, At));
  return *Regions_.back();
}

void SimMemoryMap::AddDescriptor(const EFI_MEMORY_DESCRIPTOR &Descriptor) { Extra_.push_back(Descriptor); }

void SimMemoryMap::Clear() {
  Regions_.clear();
  Extra_.clear();
}

EFI_PHYSICAL_ADDRESS SimMemoryMap::ReserveLoaderMemory(UINT64 Bytes, EFI_MEMORY_TYPE Type) {
  EFI_PHYSICAL_ADDRESS Address = 0;
  if (EFI_ERROR(Pool_.AllocatePages(AllocateAnyPages, Type, EFI_SIZE_TO_PAGES(Bytes), &Address))) {
    return 0;
  }
  return Address;
}

EFI_PHYSICAL_ADDRESS SimMemoryMap::PlaceInLoaderMemory(const std::vector<UINT8> &Image, UINT64 MinimumBytes, EFI_MEMORY_TYPE Type) {
  const EFI_PHYSICAL_ADDRESS Address = ReserveLoaderMemory(std::max<UINT64>(MinimumBytes, Image.size()), Type);
  if (Address == 0) {
    return 0;
  }
  std::memcpy(reinterpret_cast<VOID *>(static_cast<uintptr_t>(Address)), Image.data(), Image.size());
  return Address;
}

std::vector<EFI_MEMORY_DESCRIPTOR> SimMemoryMap::Descriptors() const {
  std::vector<EFI_MEMORY_DESCRIPTOR> Map;
  for (const SimPageRange &Range : Pool_.LivePageRanges()) {
    Map.push_back(EFI_MEMORY_DESCRIPTOR{static_cast<UINT32>(Range.Type), Range.Address, 0, Range.Pages, kSimRamAttributes});
  }
  for (const auto &Region : Regions_) {
    Map.push_back(Region->Descriptor());
  }
  Map.insert(Map.end(), Extra_.begin(), Extra_.end());
  std::stable_sort(Map.begin(), Map.end(),
                   [](const EFI_MEMORY_DESCRIPTOR &A, const EFI_MEMORY_DESCRIPTOR &B) { return A.PhysicalStart < B.PhysicalStart; });
  return Map;
}

EFI_STATUS SimMemoryMap::GetMemoryMap(UINTN *MemoryMapSize, EFI_MEMORY_DESCRIPTOR *MemoryMap, UINTN *MapKey, UINTN *DescriptorSize,
                                      UINT32 *DescriptorVersion) {
  CallCount_++;
  if (FailCalls_ > 0) {
    FailCalls_--;
    return FailStatus_;
  }
  if (MemoryMapSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  for (UINTN Index = 0; Index < GrowthPerCall_; Index++) {
    Extra_.push_back(EFI_MEMORY_DESCRIPTOR{EfiReservedMemoryType, kGrowthBase + Extra_.size() * EFI_PAGE_SIZE, 0, 1, 0});
  }
  const std::vector<EFI_MEMORY_DESCRIPTOR> Map = Descriptors();
  if (!SameDescriptors(Map, LastReported_)) {
    MapKey_++;
    LastReported_ = Map;
  }
  // As in EDK II, the descriptor size and version are reported even when
  // the buffer is too small, so the caller can size the next one.
  if (DescriptorSize != nullptr) {
    *DescriptorSize = DescriptorSize_;
  }
  if (DescriptorVersion != nullptr) {
    *DescriptorVersion = kDescriptorVersion;
  }
  const UINTN Needed = Map.size() * DescriptorSize_;
  if (*MemoryMapSize < Needed) {
    *MemoryMapSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  if ((MemoryMap == nullptr && Needed != 0) || MapKey == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  UINT8 *Out = reinterpret_cast<UINT8 *>(MemoryMap);
  for (size_t Index = 0; Index < Map.size(); Index++) {
    UINT8 *Slot = Out + Index * DescriptorSize_;
    std::memset(Slot, 0, DescriptorSize_);
    std::memcpy(Slot, &Map[Index], std::min<UINTN>(DescriptorSize_, sizeof(EFI_MEMORY_DESCRIPTOR)));
  }
  *MemoryMapSize = Needed;
  *MapKey = MapKey_;
  return EFI_SUCCESS;
}
