#include "sim/SimPool.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sim/HostRuntime.h"

namespace {

const UINT8 kFreshMemoryFill = 0xAF;

// The memory types a caller may ask for; the rest are the firmware's own or
// reserved, and the boot services refuse them.
bool IsAllocatableType(EFI_MEMORY_TYPE Type) {
  const UINT32 Value = static_cast<UINT32>(Type);
  if (Value >= 0x70000000U) {
    return true;  // OEM and OS loader ranges
  }
  return Value < EfiMaxMemoryType && Value != EfiConventionalMemory && Value != EfiPersistentMemory &&
         Value != EfiUnacceptedMemoryType;
}

template <typename Map>
std::vector<typename Map::mapped_type> InAllocationOrder(const Map &Records) {
  std::vector<typename Map::mapped_type> Result;
  for (const auto &Entry : Records) {
    Result.push_back(Entry.second);
  }
  std::sort(Result.begin(), Result.end(), [](const auto &A, const auto &B) { return A.Serial < B.Serial; });
  return Result;
}

}  // namespace

SimPool::~SimPool() {
  for (auto &Entry : Blocks_) {
    std::free(Entry.second.Address);
  }
  for (auto &Entry : Ranges_) {
    std::free(reinterpret_cast<VOID *>(static_cast<uintptr_t>(Entry.second.Address)));
  }
}

bool SimPool::TakeAllocation() {
  AllocationCount_++;
  const bool Fail = AllocationCount_ == FailAt_ || (FailFrom_ != 0 && AllocationCount_ >= FailFrom_);
  if (Fail) {
    InjectedFailures_++;
  }
  return !Fail;
}

void SimPool::FailAllocation(UINTN K) {
  if (K == 0) {
    SimFatal("FailAllocation(0): allocations are counted from 1");
  }
  FailAt_ = AllocationCount_ + K;
}

void SimPool::FailAllocationsFrom(UINTN K) {
  if (K == 0) {
    SimFatal("FailAllocationsFrom(0): allocations are counted from 1");
  }
  FailFrom_ = AllocationCount_ + K;
}

void SimPool::ClearAllocationFailures() {
  FailAt_ = 0;
  FailFrom_ = 0;
}

EFI_STATUS SimPool::AllocatePool(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID **Buffer) {
  if (Buffer == nullptr || !IsAllocatableType(PoolType)) {
    return EFI_INVALID_PARAMETER;
  }
  if (!TakeAllocation() || Size > kMaxAllocationBytes) {
    return EFI_OUT_OF_RESOURCES;
  }
  // A zero-byte request still gets a distinct block, as from the firmware.
  VOID *Memory = std::malloc(Size == 0 ? 1 : Size);
  if (Memory == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  std::memset(Memory, kFreshMemoryFill, Size);
  Blocks_[Memory] = SimPoolBlock{Memory, Size, PoolType, AllocationCount_};
  *Buffer = Memory;
  return EFI_SUCCESS;
}

EFI_STATUS SimPool::FreePool(VOID *Buffer) {
  if (Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  auto Found = Blocks_.find(Buffer);
  if (Found == Blocks_.end()) {
    SimFatal("FreePool(%p): not a live pool allocation (never allocated, already freed, or not its start)", Buffer);
  }
  std::free(Buffer);
  Blocks_.erase(Found);
  return EFI_SUCCESS;
}

EFI_STATUS SimPool::AllocatePages(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType, UINTN Pages, EFI_PHYSICAL_ADDRESS *Memory) {
  if (Memory == nullptr || Pages == 0 || !IsAllocatableType(MemoryType) ||
      (Type != AllocateAnyPages && Type != AllocateMaxAddress && Type != AllocateAddress)) {
    return EFI_INVALID_PARAMETER;
  }
  if (Type == AllocateAddress) {
    return EFI_NOT_FOUND;
  }
  if (!TakeAllocation() || Pages > kMaxAllocationBytes / EFI_PAGE_SIZE) {
    return EFI_OUT_OF_RESOURCES;
  }
  const UINTN Size = EFI_PAGES_TO_SIZE(Pages);
  VOID *Host = std::aligned_alloc(EFI_PAGE_SIZE, Size);
  if (Host == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  const EFI_PHYSICAL_ADDRESS Address = reinterpret_cast<uintptr_t>(Host);
  if (Type == AllocateMaxAddress && Address + Size - 1 > *Memory) {
    std::free(Host);
    return EFI_NOT_FOUND;
  }
  std::memset(Host, kFreshMemoryFill, Size);
  Ranges_[Address] = SimPageRange{Address, Pages, MemoryType, AllocationCount_};
  *Memory = Address;
  return EFI_SUCCESS;
}

EFI_STATUS SimPool::FreePages(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages) {
  auto Found = Ranges_.find(Memory);
  if (Found == Ranges_.end()) {
    SimFatal("FreePages(0x%" PRIx64 ", %" PRIu64 "): not the start of a live page range", Memory, Pages);
  }
  if (Found->second.Pages != Pages) {
    SimFatal("FreePages(0x%" PRIx64 ", %" PRIu64 "): the range has %" PRIu64 " pages", Memory, Pages, Found->second.Pages);
  }
  std::free(reinterpret_cast<VOID *>(static_cast<uintptr_t>(Memory)));
  Ranges_.erase(Found);
  return EFI_SUCCESS;
}

UINTN SimPool::LivePoolBytes() const {
  UINTN Bytes = 0;
  for (const auto &Entry : Blocks_) {
    Bytes += Entry.second.Size;
  }
  return Bytes;
}

std::vector<SimPoolBlock> SimPool::LivePoolBlocks() const { return InAllocationOrder(Blocks_); }

std::vector<SimPageRange> SimPool::LivePageRanges() const { return InAllocationOrder(Ranges_); }

const SimPoolBlock *SimPool::FindPoolBlock(const VOID *Address) const {
  auto Found = Blocks_.find(Address);
  return Found == Blocks_.end() ? nullptr : &Found->second;
}

std::string SimPool::LeakReport() const {
  struct Line {
    UINTN Serial;
    std::string Text;
  };
  std::vector<Line> Lines;
  char Buffer[160];
  for (const SimPoolBlock &Block : LivePoolBlocks()) {
    std::snprintf(Buffer, sizeof(Buffer), "pool allocation #%" PRIu64 ": %" PRIu64 " bytes of %s at %p\n", Block.Serial,
                  Block.Size, SimMemoryTypeName(Block.Type).c_str(), Block.Address);
    Lines.push_back({Block.Serial, Buffer});
  }
  for (const SimPageRange &Range : LivePageRanges()) {
    std::snprintf(Buffer, sizeof(Buffer), "page allocation #%" PRIu64 ": %" PRIu64 " pages of %s at 0x%" PRIx64 "\n",
                  Range.Serial, Range.Pages, SimMemoryTypeName(Range.Type).c_str(), Range.Address);
    Lines.push_back({Range.Serial, Buffer});
  }
  std::sort(Lines.begin(), Lines.end(), [](const Line &A, const Line &B) { return A.Serial < B.Serial; });
  std::string Report;
  for (const Line &Entry : Lines) {
    Report += Entry.Text;
  }
  return Report;
}

std::string SimMemoryTypeName(UINT32 Type) {
  static const char *const kNames[] = {
      "EfiReservedMemoryType", "EfiLoaderCode",          "EfiLoaderData",        "EfiBootServicesCode",
      "EfiBootServicesData",   "EfiRuntimeServicesCode", "EfiRuntimeServicesData", "EfiConventionalMemory",
      "EfiUnusableMemory",     "EfiACPIReclaimMemory",   "EfiACPIMemoryNVS",     "EfiMemoryMappedIO",
      "EfiMemoryMappedIOPortSpace", "EfiPalCode",        "EfiPersistentMemory",  "EfiUnacceptedMemoryType",
  };
  if (Type < sizeof(kNames) / sizeof(kNames[0])) {
    return kNames[Type];
  }
  char Buffer[32];
  std::snprintf(Buffer, sizeof(Buffer), "memory type 0x%x", Type);
  return Buffer;
}
