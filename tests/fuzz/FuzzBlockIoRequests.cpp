// libFuzzer target for the block I/O requests of the boot RAM disk and of
// block slices. The input picks a ramdisk size (its bytes sit at the very
// end of a heap buffer, so reading past them is a sanitizer error), a
// partition (block size, blocks, read-only or not) and a slice of it
// (offset, length, writable), then a run of reads, writes and flushes with
// any MediaId, LBA, size and buffer. Each answer is checked against the
// rules the devices document; data read must be the disk's, and after the
// run the partition's bytes must differ from a model only where a
// successful write put them.
#include <fuzzer/FuzzedDataProvider.h>
#include <libfdt.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "efi/Globals.h"
#include "efi/Guids.h"
#include "platform/BootRamDisk.h"
#include "platform/Slice.h"
#include "sim/SimFirmware.h"
#include "sim/SimFirmwareTree.h"

namespace {

const size_t kMaxInput = 4096;
const size_t kMaxRequests = 48;
// Larger than the biggest RAM disk, 40,000 bytes rounded up to 40,448, so a read that fits the
// disk also fits the buffer.
const UINTN kBufferSize = 64 * 1024;

void Check(bool Condition) {
  if (!Condition) {
    __builtin_trap();
  }
}

// Builds the smallest tree that names a ramdisk. libfdt's sequential writer needs this order: the
// reserve map closed before the first node, and every node ended before fdt_finish. End is the
// address just past the last byte.
std::vector<UINT8> ChosenTree(UINT64 Start, UINT64 End) {
  std::vector<UINT8> Blob(4096);
  fdt_create(Blob.data(), static_cast<int>(Blob.size()));
  fdt_finish_reservemap(Blob.data());
  fdt_begin_node(Blob.data(), "");
  fdt_begin_node(Blob.data(), "chosen");
  fdt_property_u64(Blob.data(), "linux,initrd-start", Start);
  fdt_property_u64(Blob.data(), "linux,initrd-end", End);
  fdt_end_node(Blob.data());
  fdt_end_node(Blob.data());
  fdt_finish(Blob.data());
  return Blob;
}

// Mixes far-off values, the edge (the last block and the two after it), arbitrary numbers and
// valid blocks. Some far values catch arithmetic that wraps: 0x0080000000000000 times 512 is 2^64,
// which becomes byte offset 0 in 64 bits.
UINT64 PickLba(FuzzedDataProvider &Input, UINT64 LastBlock) {
  static const UINT64 kFar[] = {0, 1, 0x0080000000000000ULL, 0xFFFFFFFFFFFFFFFFULL, 0x7FFFFFFFFFFFFFFFULL};
  switch (Input.ConsumeIntegralInRange(0, 3)) {
    case 0:
      return Input.PickValueInArray(kFar);
    case 1:
      return LastBlock + Input.ConsumeIntegralInRange<UINT64>(0, 2);
    case 2:
      return Input.ConsumeIntegral<UINT64>();
    default:
      return Input.ConsumeIntegralInRange<UINT64>(0, LastBlock);
  }
}

// Half the sizes are odd or huge, the others whole blocks up to the buffer's size, for example 0
// to 128 blocks of 512 bytes. 0xFFFFFFFFFFFFFE00 is a multiple of 512, so it passes an alignment
// check and must fail on the range.
UINTN PickSize(FuzzedDataProvider &Input, UINT32 BlockSize) {
  static const UINTN kOdd[] = {0, 1, 511, 512, 513, 0xFFFFFFFFFFFFFE00ULL, 0x8000000000000000ULL, kBufferSize + 512};
  if (Input.ConsumeBool()) {
    return Input.PickValueInArray(kOdd);
  }
  return static_cast<UINTN>(BlockSize) * Input.ConsumeIntegralInRange<UINTN>(0, kBufferSize / (BlockSize == 0 ? 512 : BlockSize));
}

// Compares by subtraction because Lba + Blocks could wrap. The order matters: LastBlock - Lba is
// taken only once Lba is known not to exceed it. With LastBlock 7 and Lba 6, two blocks fit (1 <=
// 1) and three do not (2 > 1).
bool Fits(UINT64 Lba, UINT64 Blocks, UINT64 LastBlock) { return Blocks != 0 && Lba <= LastBlock && Blocks - 1 <= LastBlock - Lba; }

void FuzzRamDisk(FuzzedDataProvider &Input, SimFirmware &Sim) {
  const size_t Size = Input.ConsumeIntegralInRange<size_t>(512, 40000);
  std::vector<UINT8> Ramdisk(Size);
  for (size_t Index = 0; Index < Size; Index++) {
    Ramdisk[Index] = static_cast<UINT8>(Index * 13 + 5);
  }
  // The tree stores these addresses as plain numbers, so Ramdisk must not be resized or moved from
  // here on.
  const UINT64 Start = reinterpret_cast<uintptr_t>(Ramdisk.data());
  SimFirmwareTree Tree(Sim, ChosenTree(Start, Start + Size));
  PlatformState State;
  InitPlatformState(&State);
  PublishBootRamDisk(&State);
  Check(State.RamDiskHandle != nullptr);
  EFI_BLOCK_IO_PROTOCOL *Disk = nullptr;
  Check(gBS->HandleProtocol(State.RamDiskHandle, &gEfiBlockIoProtocolGuid, reinterpret_cast<VOID **>(&Disk)) == EFI_SUCCESS);
  // A partial last block counts as a block: 512 bytes give LastBlock 0, 513 give 1. Size starts at
  // 512, so the subtraction cannot wrap.
  const UINT64 LastBlock = (Size + 511) / 512 - 1;
  Check(Disk->Media->LastBlock == LastBlock);

  std::vector<UINT8> Buffer(kBufferSize);
  const size_t Requests = Input.ConsumeIntegralInRange<size_t>(0, kMaxRequests);
  // Once the input is used up the provider returns the lowest value of each range, so further
  // requests would only repeat each other.
  for (size_t Index = 0; Index < Requests && Input.remaining_bytes() > 0; Index++) {
    const UINT32 MediaId = Input.ConsumeIntegralInRange<UINT32>(0, 3);
    const UINT64 Lba = PickLba(Input, LastBlock);
    const UINTN BufferSize = PickSize(Input, 512);
    const bool NullBuffer = Input.ConsumeIntegralInRange(0, 7) == 0;
    VOID *Target = NullBuffer ? nullptr : Buffer.data();
    if (Input.ConsumeBool()) {
      // Write protection is answered ahead of any argument check, even for a null buffer or a
      // wrong MediaId.
      Check(Disk->WriteBlocks(Disk, MediaId, Lba, BufferSize, Target) == EFI_WRITE_PROTECTED);
      continue;
    }
    EFI_STATUS Expected = EFI_SUCCESS;
    // The order of these tests is the order of precedence expected of the device: 513 bytes with
    // MediaId 2 is an invalid parameter, not a media change. A size of zero is an error here,
    // unlike on a slice.
    if (BufferSize % 512 != 0 || BufferSize == 0 || NullBuffer) {
      Expected = EFI_INVALID_PARAMETER;
    } else if (MediaId != 1) {
      Expected = EFI_MEDIA_CHANGED;
    } else if (!Fits(Lba, BufferSize / 512, LastBlock)) {
      Expected = EFI_INVALID_PARAMETER;
    }
    if (Expected == EFI_SUCCESS && BufferSize > Buffer.size()) {
      continue;  // the disk is smaller than the buffer; cannot happen
    }
    Check(Disk->ReadBlocks(Disk, MediaId, Lba, BufferSize, Target) == Expected);
    if (Expected == EFI_SUCCESS) {
      for (UINTN Byte = 0; Byte < BufferSize; Byte++) {
        // Past the ramdisk's end the last block must read as zeros. With Size 700, block 1 holds
        // bytes 512 to 699 and then 324 zeros.
        const UINT64 At = Lba * 512 + Byte;
        Check(Buffer[Byte] == (At < Size ? Ramdisk[At] : 0));
      }
    }
  }
  Check(Disk->FlushBlocks(Disk) == EFI_SUCCESS);
}

void FuzzSlice(FuzzedDataProvider &Input, SimFirmware &Sim) {
  // A block size of 0 stands for a partition no slice can be cut from. Its storage is still laid
  // out in units of 512, so there are bytes to compare.
  static const UINT32 kBlockSizes[] = {512, 1024, 4096, 0};
  const UINT32 BlockSize = Input.PickValueInArray(kBlockSizes);
  const UINT64 Blocks = Input.ConsumeIntegralInRange<UINT64>(1, 64);
  const bool PartitionReadOnly = Input.ConsumeBool();
  std::vector<UINT8> Initial((BlockSize == 0 ? 512 : BlockSize) * Blocks);
  for (size_t Index = 0; Index < Initial.size(); Index++) {
    Initial[Index] = static_cast<UINT8>(Index * 7 + 3);
  }
  // The test keeps its own pointer to the storage, to see what reached the partition underneath
  // the slice.
  auto Storage = std::make_shared<SimBlockStorage>(Initial);
  SimBlockDeviceOptions Options;
  Options.BlockSize = BlockSize;
  Options.ReadOnly = PartitionReadOnly;
  Options.LogicalPartition = true;
  Options.MediaId = Input.ConsumeIntegralInRange<UINT32>(0, 2);
  EFI_PARTITION_INFO_PROTOCOL Info = {};
  Info.Type = PARTITION_TYPE_GPT;
  // Sixteen bytes are the eight characters without a terminator; Info was zeroed, so one follows.
  std::memcpy(Info.Info.Gpt.PartitionName, u"userdata", 16);
  SimDevicePath Path;
  Path.Vendor(HARDWARE_DEVICE_PATH, HW_VENDOR_DP, gEfiBlockIoProtocolGuid);
  SimBlockDevice Partition(Sim.Protocols(), Storage, Path, Options, &Info);

  const UINT64 Unit = BlockSize == 0 ? 512 : BlockSize;
  BlockSliceSpec Spec = {};
  Spec.Partition = const_cast<CHAR16 *>(u"userdata");
  Spec.Name = const_cast<CHAR16 *>(u"slice");
  // Either a whole number of blocks, where Blocks itself is just past the end and must be refused,
  // or any byte offset up to 1 MiB, mostly unaligned. The length is picked the same way.
  Spec.Offset = Input.ConsumeBool() ? static_cast<INT64>(Unit * Input.ConsumeIntegralInRange<UINT64>(0, Blocks))
                                    : Input.ConsumeIntegralInRange<INT64>(0, 1 << 20);
  Spec.Length = Input.ConsumeBool() ? static_cast<INT64>(Unit * Input.ConsumeIntegralInRange<UINT64>(0, Blocks))
                                    : Input.ConsumeIntegralInRange<INT64>(0, 1 << 20);
  Spec.Writable = Input.ConsumeBool();
  BootConfig Config = {};
  Config.Slices = &Spec;
  Config.SliceCount = 1;
  PublishBlockSlices(&Config);

  // The slice, when the range was good.
  const bool Valid = BlockSize != 0 && Spec.Offset % BlockSize == 0 && Spec.Length % BlockSize == 0 &&
                     static_cast<UINT64>(Spec.Offset) / BlockSize < Blocks &&
                     (Spec.Length == 0 || static_cast<UINT64>(Spec.Length) / BlockSize <= Blocks - static_cast<UINT64>(Spec.Offset) / BlockSize);
  // The partition's own block I/O is in the same database, so the slice is recognized by its read
  // function. The device structure is then found by stepping back from its embedded BlockIo
  // member.
  SliceDevice *Slice = nullptr;
  for (EFI_HANDLE Handle : Sim.Protocols().Handles()) {
    auto *BlockIo = static_cast<EFI_BLOCK_IO_PROTOCOL *>(Sim.Protocols().FindInterface(Handle, gEfiBlockIoProtocolGuid));
    if (BlockIo != nullptr && BlockIo->ReadBlocks == SliceReadBlocks) {
      Slice = reinterpret_cast<SliceDevice *>(reinterpret_cast<UINT8 *>(BlockIo) - offsetof(SliceDevice, BlockIo));
    }
  }
  Check((Slice != nullptr) == Valid);
  // A refused slice must leave the partition untouched. Returning here also keeps a BlockSize of 0
  // away from the divisions below.
  if (Slice == nullptr) {
    Check(Storage->Bytes() == Initial);
    return;
  }
  const UINT64 StartLba = static_cast<UINT64>(Spec.Offset) / BlockSize;
  // Length 0 means up to the partition's end: with 8 blocks and an offset of 2 blocks, Count is 6.
  const UINT64 Count = Spec.Length == 0 ? Blocks - StartLba : static_cast<UINT64>(Spec.Length) / BlockSize;
  const bool ReadOnly = PartitionReadOnly || !Spec.Writable;
  Check(Slice->StartLba == StartLba && Slice->Media.LastBlock == Count - 1 && Slice->Media.ReadOnly == ReadOnly);

  // The model covers the whole partition, not just the slice, so a write that strays outside the
  // slice shows up too.
  std::vector<UINT8> Model = Initial;
  std::vector<UINT8> Buffer(kBufferSize);
  EFI_BLOCK_IO_PROTOCOL *Io = &Slice->BlockIo;
  const size_t Requests = Input.ConsumeIntegralInRange<size_t>(0, kMaxRequests);
  for (size_t Index = 0; Index < Requests && Input.remaining_bytes() > 0; Index++) {
    const int Operation = Input.ConsumeIntegralInRange(0, 2);
    if (Operation == 2) {
      // A flush succeeds either way, but must reach the partition exactly once when the slice is
      // writable and not at all when it is read-only.
      const UINTN Flushes = Partition.CountOf(SIM_BLOCK_FLUSH);
      Check(Io->FlushBlocks(Io) == EFI_SUCCESS);
      Check(Partition.CountOf(SIM_BLOCK_FLUSH) == Flushes + (ReadOnly ? 0 : 1));
      continue;
    }
    const bool Write = Operation == 1;
    const UINT32 MediaId = Input.ConsumeIntegralInRange<UINT32>(0, 3);
    const UINT64 Lba = PickLba(Input, Count - 1);
    const UINTN BufferSize = PickSize(Input, BlockSize);
    const bool NullBuffer = Input.ConsumeIntegralInRange(0, 7) == 0;
    VOID *Target = NullBuffer ? nullptr : Buffer.data();
    // Index changes the pattern, so each write differs from the previous one at every byte. The
    // loop is bounded by the buffer as well, since BufferSize may be close to 2^64.
    for (size_t Byte = 0; Byte < Buffer.size() && Byte < BufferSize; Byte++) {
      Buffer[Byte] = static_cast<UINT8>(Byte ^ Index);
    }
    EFI_STATUS Expected = EFI_SUCCESS;
    // Precedence again: a write to a read-only slice is refused even at size zero; otherwise size
    // zero succeeds, whatever the MediaId, LBA or buffer. A null buffer with a misaligned size is
    // an invalid parameter, not a bad buffer size.
    if (Write && ReadOnly) {
      Expected = EFI_WRITE_PROTECTED;
    } else if (BufferSize == 0) {
      Expected = EFI_SUCCESS;
    } else if (MediaId != Slice->Media.MediaId) {
      Expected = EFI_MEDIA_CHANGED;
    } else if (NullBuffer) {
      Expected = EFI_INVALID_PARAMETER;
    } else if (BufferSize % BlockSize != 0) {
      Expected = EFI_BAD_BUFFER_SIZE;
    } else if (!Fits(Lba, BufferSize / BlockSize, Count - 1)) {
      Expected = EFI_INVALID_PARAMETER;
    }
    // Keeps the transfer inside Buffer. The one whole-block size slightly above it, 66,048 bytes
    // at 512 a block, is 129 blocks and so never fits a partition of at most 64.
    if (Expected == EFI_SUCCESS && BufferSize > Buffer.size()) {
      continue;
    }
    const EFI_STATUS Status = Write ? Io->WriteBlocks(Io, MediaId, Lba, BufferSize, Target) : Io->ReadBlocks(Io, MediaId, Lba, BufferSize, Target);
    Check(Status == Expected);
    if (Status == EFI_SUCCESS && BufferSize != 0) {
      // The slice's LBA is turned into a byte position in the partition: StartLba 2 and Lba 1 at
      // 512 bytes give 1536. Only successful requests get here, so a failed write leaves the model
      // as it was.
      const size_t At = (StartLba + Lba) * BlockSize;
      if (Write) {
        std::memcpy(&Model[At], Buffer.data(), BufferSize);
      } else {
        Check(std::memcmp(Buffer.data(), &Model[At], BufferSize) == 0);
      }
    }
  }
  Check(Storage->Bytes() == Model);
  // Partition and Spec end with this function, so the slice leaves the protocol database first.
  // The interfaces are passed as GUID and pointer pairs, closed by a null.
  gBS->UninstallMultipleProtocolInterfaces(Slice->Handle, &gEfiDevicePathProtocolGuid, Slice->DevicePath, &gEfiBlockIoProtocolGuid, &Slice->BlockIo,
                                           nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size > kMaxInput) {
    return 0;
  }
  FuzzedDataProvider Input(Data, Size);
  SimFirmwareOptions Options;
  Options.SerialPort = false;
  // A new machine for each input keeps earlier devices out of the handle search in FuzzSlice and
  // lets a failure be repeated from its input alone.
  SimFirmware Sim(Options);
  if (Input.ConsumeBool()) {
    FuzzRamDisk(Input, Sim);
  } else {
    FuzzSlice(Input, Sim);
  }
  return 0;
}
