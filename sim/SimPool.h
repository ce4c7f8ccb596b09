// Pool and page memory of the simulated firmware, with the accounting tests
// use to find leaks and the failure injection they use to walk every
// out-of-memory path.
//
// Memory is host memory (malloc for pool, page-aligned allocations for
// pages); EFI_PHYSICAL_ADDRESS values are host addresses. Fresh memory is
// filled with 0xAF, as debug firmware does, so code that expects zeroed pool
// shows up in tests.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "efi/SystemTable.h"

struct SimPoolBlock {
  VOID *Address;
  UINTN Size;
  EFI_MEMORY_TYPE Type;
  UINTN Serial;  // which allocation it was, counting from 1 (see AllocationCount)
};

struct SimPageRange {
  EFI_PHYSICAL_ADDRESS Address;
  UINTN Pages;
  EFI_MEMORY_TYPE Type;
  UINTN Serial;
};

class SimPool {
 public:
  SimPool() = default;
  ~SimPool();  // releases whatever is still live; judging leaks is the test's business
  SimPool(const SimPool &) = delete;
  SimPool &operator=(const SimPool &) = delete;

  // The boot services. Freeing memory the pool never handed out (or already
  // took back) is a fatal test error rather than a status.
  EFI_STATUS AllocatePool(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID **Buffer);
  EFI_STATUS FreePool(VOID *Buffer);
  // AllocateAnyPages and AllocateMaxAddress; AllocateAddress gives
  // EFI_NOT_FOUND, since host memory cannot be placed at a chosen address.
  EFI_STATUS AllocatePages(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType, UINTN Pages, EFI_PHYSICAL_ADDRESS *Memory);
  // Memory must start a live range and Pages must be its page count.
  EFI_STATUS FreePages(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages);

  // Every AllocatePool and AllocatePages call with valid parameters counts
  // as one allocation, failed ones included. A test runs a scenario once,
  // reads the count, then fails each allocation in turn.
  UINTN AllocationCount() const { return AllocationCount_; }
  // Fails the K-th allocation from now (K = 1: the next one) with
  // EFI_OUT_OF_RESOURCES; the ones after it succeed again.
  void FailAllocation(UINTN K);
  // Fails the K-th allocation from now and every one after it.
  void FailAllocationsFrom(UINTN K);
  void ClearAllocationFailures();
  // How many allocations the injection has failed, so a test can tell that
  // the path it meant to walk was walked.
  UINTN InjectedFailureCount() const { return InjectedFailures_; }

  UINTN LivePoolCount() const { return Blocks_.size(); }
  UINTN LivePoolBytes() const;
  std::vector<SimPoolBlock> LivePoolBlocks() const;  // in allocation order
  // The live pool block that starts at Address, or null.
  const SimPoolBlock *FindPoolBlock(const VOID *Address) const;
  UINTN LivePageRangeCount() const { return Ranges_.size(); }
  std::vector<SimPageRange> LivePageRanges() const;  // in allocation order

  // One line per live allocation, in allocation order; empty when nothing
  // is live.
  std::string LeakReport() const;

  // Larger requests fail with EFI_OUT_OF_RESOURCES, as they would on a
  // tablet, instead of exhausting the host.
  static constexpr UINTN kMaxAllocationBytes = 1ULL << 30;

 private:
  bool TakeAllocation();

  std::map<const VOID *, SimPoolBlock> Blocks_;
  std::map<EFI_PHYSICAL_ADDRESS, SimPageRange> Ranges_;
  UINTN AllocationCount_ = 0;
  UINTN FailAt_ = 0;    // serial of the one allocation to fail, 0 for none
  UINTN FailFrom_ = 0;  // first serial of the failing run, 0 for none
  UINTN InjectedFailures_ = 0;
};

// The name EDK II gives a memory type ("EfiBootServicesData"), or
// "memory type 0x..." for others.
std::string SimMemoryTypeName(UINT32 Type);
