// libFuzzer target for the boot RAM disk's memory scan: the input is read
// as a memory map (descriptor size, then descriptors of any type,
// attributes, address and length) and as boot-image headers written at the
// start of some descriptors, with GetMemoryMap sometimes failing or
// growing. PublishBootRamDisk runs on it with no firmware tree.
//
// Descriptors the candidate rules admit lie in a 3 GiB arena of zero pages;
// all others point into memory that cannot be read, so the scan touching
// one is a crash. A published ramdisk must lie inside a candidate whose
// header describes it, at most 32 candidates (2 GiB of 64 MiB regions) may
// be counted, and the device's last block must read.
#include <fuzzer/FuzzedDataProvider.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/Log.h"
#include "efi/Globals.h"
#include "efi/Guids.h"
#include "platform/BootRamDisk.h"
#include "sim/SimFirmware.h"

namespace {

const size_t kMaxInput = 4096;
const UINT64 kArenaSize = 3ULL << 30;
const UINT64 kForbiddenSize = 1ULL << 30;
const UINT64 kPage = 4096;
const UINT64 kMiB = 1ULL << 20;
const size_t kMaxDescriptors = 80;

void Check(bool Condition) {
  if (!Condition) {
    __builtin_trap();
  }
}

UINT8 *MapArena(UINT64 Size, int Protection) {
  VOID *Memory = mmap(nullptr, Size, Protection, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  Check(Memory != MAP_FAILED);
  return static_cast<UINT8 *>(Memory);
}

// The candidate rules as the scan states them, restated here so that a
// descriptor the scan may read is given memory behind it.
bool MayBeRead(const EFI_MEMORY_DESCRIPTOR &D) {
  return (D.Type == EfiLoaderData || D.Type == EfiBootServicesData) && (D.Attribute & 0x8) != 0 && (D.Attribute & 0x2000) == 0 &&
         (D.Attribute >> 63) == 0 && D.PhysicalStart != 0 && D.PhysicalStart % kPage == 0 && D.NumberOfPages < (1ULL << 52) &&
         D.NumberOfPages * kPage >= 64 * kMiB && D.NumberOfPages * kPage <= 0 - D.PhysicalStart;
}

UINT64 PickPages(FuzzedDataProvider &Input) {
  static const UINT64 kPages[] = {0, 1, 16383, 16384, 16385, 32768, 262144, 393216, 524288, 524289, (1ULL << 52) - 1, 1ULL << 52};
  return Input.ConsumeBool() ? Input.PickValueInArray(kPages) : Input.ConsumeIntegralInRange<UINT64>(0, 786432);
}

void PutLe32(UINT8 *At, UINT32 Value) { std::memcpy(At, &Value, 4); }

// A boot image header, kernel start and PE header at Base, most fields
// sensible, some not.
void WriteBootImage(FuzzedDataProvider &Input, UINT8 *Base, std::vector<std::pair<UINT8 *, size_t>> *Dirty) {
  static const UINT32 kKernelSizes[] = {0, 63, 64, 4096, 8192, 1000000};
  static const UINT32 kRamdiskSizes[] = {0, 16 * 1024 * 1024 - 1, 16 * 1024 * 1024, 32 * 1024 * 1024, 0xFFFFFFFF};
  static const UINT32 kPageSizes[] = {2048, 4096, 4096, 4096, 8192};
  const UINT32 KernelSize = Input.ConsumeBool() ? Input.PickValueInArray(kKernelSizes) : Input.ConsumeIntegral<UINT32>();
  const UINT32 RamdiskSize = Input.ConsumeBool() ? Input.PickValueInArray(kRamdiskSizes) : Input.ConsumeIntegral<UINT32>();
  const UINT32 PeOffset = Input.ConsumeBool() ? 0x40 : Input.ConsumeIntegral<UINT32>();
  const size_t Span = 2 * kPage;
  std::memcpy(Base, Input.ConsumeBool() ? "ANDROID!" : "ANDROID?", 8);
  PutLe32(Base + 8, KernelSize);
  PutLe32(Base + 16, RamdiskSize);
  PutLe32(Base + 36, Input.PickValueInArray(kPageSizes));
  UINT8 *Kernel = Base + kPage;
  Kernel[0] = 'M';
  Kernel[1] = Input.ConsumeBool() ? 'Z' : 'z';
  PutLe32(Kernel + 0x3C, PeOffset);
  if (PeOffset < kPage - 6) {
    std::memcpy(Kernel + PeOffset, Input.ConsumeBool() ? "PE\0\0" : "PE\0\1", 4);
    const UINT16 Machine = Input.ConsumeBool() ? 0xAA64 : 0x8664;
    std::memcpy(Kernel + PeOffset + 4, &Machine, 2);
  }
  Dirty->push_back({Base, Span});
}

std::vector<std::string> Lines(const std::string &Text) {
  std::vector<std::string> Result;
  size_t Start = 0;
  while (Start < Text.size()) {
    size_t End = Text.find("\r\n", Start);
    Result.push_back(Text.substr(Start, End - Start));
    if (End == std::string::npos) {
      break;
    }
    Start = End + 2;
  }
  return Result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size > kMaxInput) {
    return 0;
  }
  static UINT8 *Arena = MapArena(kArenaSize, PROT_READ | PROT_WRITE);
  static UINT8 *Forbidden = MapArena(kForbiddenSize, PROT_NONE);
  FuzzedDataProvider Input(Data, Size);
  SimFirmware Sim;
  LogFindSerialPort();

  static const UINTN kDescriptorSizes[] = {40, 48, 48, 56, 64, 32, 41};
  Sim.MemoryMap().SetDescriptorSize(Input.PickValueInArray(kDescriptorSizes));
  if (Input.ConsumeIntegralInRange(0, 7) == 0) {
    Sim.MemoryMap().GrowOnEachCall(Input.ConsumeIntegralInRange<UINTN>(0, 24));
  }
  if (Input.ConsumeIntegralInRange(0, 15) == 0) {
    Sim.MemoryMap().FailCalls(EFI_DEVICE_ERROR, Input.ConsumeIntegralInRange<UINTN>(1, 4));
  }

  std::vector<EFI_MEMORY_DESCRIPTOR> Readable;
  std::vector<std::pair<UINT8 *, size_t>> Dirty;
  const size_t Count = Input.ConsumeIntegralInRange<size_t>(0, kMaxDescriptors);
  for (size_t Index = 0; Index < Count && Input.remaining_bytes() > 0; Index++) {
    EFI_MEMORY_DESCRIPTOR D = {};
    static const UINT32 kTypes[] = {EfiLoaderData, EfiBootServicesData, EfiLoaderData, EfiBootServicesData, EfiConventionalMemory,
                                    EfiRuntimeServicesData, EfiLoaderCode, 0x70000002};
    D.Type = Input.ConsumeBool() ? Input.PickValueInArray(kTypes) : Input.ConsumeIntegral<UINT32>();
    static const UINT64 kAttributes[] = {0xF, 0x8, 0x7, 0x200F, 0x800000000000000FULL, 0x100F};
    D.Attribute = Input.ConsumeBool() ? Input.PickValueInArray(kAttributes) : Input.ConsumeIntegral<UINT64>();
    D.NumberOfPages = PickPages(Input);
    // Somewhere in the arena, page-aligned or not, or at 0.
    const UINT64 Offset = Input.ConsumeIntegralInRange<UINT64>(0, kArenaSize / kPage - 1) * kPage;
    D.PhysicalStart = reinterpret_cast<uintptr_t>(Arena) + Offset + (Input.ConsumeIntegralInRange(0, 15) == 0 ? 8 : 0);
    if (Input.ConsumeIntegralInRange(0, 31) == 0) {
      D.PhysicalStart = 0;
    }
    if (MayBeRead(D) && Offset + D.NumberOfPages * kPage > kArenaSize) {
      D.Type = EfiConventionalMemory;  // no room for it: never a candidate
    }
    if (!MayBeRead(D)) {
      D.PhysicalStart = reinterpret_cast<uintptr_t>(Forbidden) + (D.PhysicalStart % kForbiddenSize);
      // Still no candidate where the rules would admit it by its address alone.
      if (MayBeRead(D)) {
        D.Type = EfiConventionalMemory;
      }
    } else {
      Readable.push_back(D);
      if (Input.ConsumeBool()) {
        WriteBootImage(Input, reinterpret_cast<UINT8 *>(D.PhysicalStart), &Dirty);
      }
    }
    Sim.MemoryMap().AddDescriptor(D);
  }

  PlatformState State;
  InitPlatformState(&State);
  PublishBootRamDisk(&State);

  UINTN Candidates = 0;
  UINT64 Start = 0;
  UINT64 End = 0;
  bool Found = false;
  for (const std::string &Line : Lines(Sim.SerialText())) {
    unsigned long long A = 0, B = 0;
    if (Line.rfind("TOLVAR: boot ramdisk: candidate ", 0) == 0) {
      Candidates++;
    } else if (std::sscanf(Line.c_str(), "TOLVAR: boot ramdisk: found boot image ramdisk at 0x%llX-0x%llX", &A, &B) == 2) {
      Found = true;
      Start = A;
      End = B;
    }
  }
  Check(Candidates <= 32);
  Check(Found == (State.RamDiskHandle != nullptr));
  if (Found) {
    bool Inside = false;
    for (const EFI_MEMORY_DESCRIPTOR &D : Readable) {
      const UINT64 Base = D.PhysicalStart;
      if (Start >= Base + 2 * kPage && End <= Base + D.NumberOfPages * kPage && std::memcmp(reinterpret_cast<VOID *>(Base), "ANDROID!", 8) == 0) {
        Inside = true;
      }
    }
    Check(Inside);
    Check(End - Start >= 16 * kMiB);
    EFI_BLOCK_IO_PROTOCOL *Disk = nullptr;
    Check(gBS->HandleProtocol(State.RamDiskHandle, &gEfiBlockIoProtocolGuid, reinterpret_cast<VOID **>(&Disk)) == EFI_SUCCESS);
    std::vector<UINT8> Block(512);
    Check(Disk->ReadBlocks(Disk, 1, Disk->Media->LastBlock, Block.size(), Block.data()) == EFI_SUCCESS);
  }

  for (const auto &Range : Dirty) {
    std::memset(Range.first, 0, Range.second);
  }
  LogSerialPort = nullptr;
  return 0;
}
