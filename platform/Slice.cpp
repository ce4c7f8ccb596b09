#include "platform/Slice.h"

#include "core/ConnectAll.h"
#include "core/Log.h"
#include "efi/Debug.h"
#include "efi/DevicePath.h"
#include "efi/Globals.h"
#include "efi/Guids.h"
#include "efi/Memory.h"
#include "efi/Owners.h"
#include "efi/String.h"
#include "efi/protocols/PartitionInfo.h"
#include "platform/BlockRequest.h"

namespace {

const EFI_GUID kSliceVendorGuid = SLICE_VENDOR_GUID;

static_assert(sizeof(SLICE_DEVICE_PATH_NODE) == 108, "the slice node is 108 bytes");

SliceDevice *SliceOf(EFI_BLOCK_IO_PROTOCOL *This) {
  SliceDevice *Slice = reinterpret_cast<SliceDevice *>(reinterpret_cast<UINT8 *>(This) - OFFSET_OF(SliceDevice, BlockIo));
  ASSERT(Slice->Signature == SLICE_SIGNATURE);
  return Slice;
}

// The first GPT partition named exactly Name, in the order the firmware
// lists partition information.
EFI_STATUS FindGptPartition(const CHAR16 *Name, EFI_HANDLE *Partition) {
  HandleBuffer Handles;
  if (Name == nullptr || EFI_ERROR(Handles.Locate(ByProtocol, &gEfiPartitionInfoProtocolGuid))) {
    return EFI_NOT_FOUND;
  }
  for (UINTN Index = 0; Index < Handles.Count(); Index++) {
    EFI_PARTITION_INFO_PROTOCOL *Info = nullptr;
    if (EFI_ERROR(HandleProtocolOf(Handles[Index], &Info)) || Info->Type != PARTITION_TYPE_GPT) {
      continue;
    }
    // The field need not hold a terminator.
    CHAR16 EntryName[GPT_PARTITION_NAME_LENGTH + 1];
    CopyMem(EntryName, Info->Info.Gpt.PartitionName, sizeof(Info->Info.Gpt.PartitionName));
    EntryName[GPT_PARTITION_NAME_LENGTH] = 0;
    if (StrCmp(EntryName, Name) == 0) {
      *Partition = Handles[Index];
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

// The slice's first block and block count in the partition's blocks. A
// block size of 0 or a partition of 2^64 blocks cannot be divided or
// counted, and is refused like a range that does not fit.
EFI_STATUS SliceBlocks(const BlockSliceSpec *Spec, const EFI_BLOCK_IO_MEDIA *Media, UINT64 *StartLba, UINT64 *Count) {
  const UINT64 BlockSize = Media->BlockSize;
  if (BlockSize == 0 || Media->LastBlock == MAX_UINTN || Spec->Offset < 0 || Spec->Length < 0) {
    return EFI_INVALID_PARAMETER;
  }
  const UINT64 Blocks = Media->LastBlock + 1;
  const UINT64 Offset = (UINT64)Spec->Offset;
  const UINT64 Length = (UINT64)Spec->Length;
  if (Offset % BlockSize != 0 || Length % BlockSize != 0 || Offset / BlockSize >= Blocks) {
    return EFI_INVALID_PARAMETER;
  }
  *StartLba = Offset / BlockSize;
  *Count = Length == 0 ? Blocks - *StartLba : Length / BlockSize;
  return *Count <= Blocks - *StartLba ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
}

EFI_STATUS PublishSlice(const BlockSliceSpec *Spec) {
  EFI_HANDLE Partition = nullptr;
  EFI_STATUS Status = FindGptPartition(Spec->Partition, &Partition);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_BLOCK_IO_PROTOCOL *Parent = nullptr;
  Status = HandleProtocolOf(Partition, &Parent);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINT64 StartLba = 0;
  UINT64 Count = 0;
  Status = SliceBlocks(Spec, Parent->Media, &StartLba, &Count);
  if (EFI_ERROR(Status)) {
    return Status;
  }

  PoolPtr<SliceDevice> Slice(static_cast<SliceDevice *>(AllocateZeroPool(sizeof(SliceDevice))));
  if (!Slice) {
    return EFI_OUT_OF_RESOURCES;
  }
  Slice->Signature = SLICE_SIGNATURE;
  Slice->Media = *Parent->Media;
  Slice->Media.MediaPresent = TRUE;
  Slice->Media.LogicalPartition = FALSE;
  Slice->Media.LastBlock = Count - 1;
  Slice->Media.ReadOnly = Spec->Writable && !Parent->Media->ReadOnly ? FALSE : TRUE;
  Slice->BlockIo.Revision = EFI_BLOCK_IO_PROTOCOL_REVISION;
  Slice->BlockIo.Media = &Slice->Media;
  Slice->BlockIo.Reset = BlockIoResetNothing;
  Slice->BlockIo.ReadBlocks = SliceReadBlocks;
  Slice->BlockIo.WriteBlocks = SliceWriteBlocks;
  Slice->BlockIo.FlushBlocks = SliceFlushBlocks;
  Slice->Parent = Parent;
  Slice->StartLba = StartLba;

  SLICE_DEVICE_PATH_NODE Node;
  ZeroMem(&Node, sizeof(Node));
  Node.Header.Type = MEDIA_DEVICE_PATH;
  Node.Header.SubType = MEDIA_VENDOR_DP;
  SetDevicePathNodeLength(&Node, sizeof(Node));
  Node.Guid = kSliceVendorGuid;
  Node.StartLba = StartLba;
  Node.BlockCount = Count;
  if (Spec->Name != nullptr) {
    CopyMem(Node.Name, Spec->Name, StrnLenS(Spec->Name, SLICE_NAME_LENGTH) * sizeof(CHAR16));
  }
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Path(AppendDevicePathNode(DevicePathFromHandle(Partition), &Node.Header));
  if (!Path) {
    return EFI_OUT_OF_RESOURCES;
  }
  Slice->DevicePath = Path.Get();

  Status = gBS->InstallMultipleProtocolInterfaces(&Slice->Handle, &gEfiDevicePathProtocolGuid, Slice->DevicePath, &gEfiBlockIoProtocolGuid,
                                                  &Slice->BlockIo, nullptr);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  LogPrint("slice %s: partition '%s' blocks %lu+%lu (%u-byte), %a", Spec->Name, Spec->Partition, StartLba, Count, Slice->Media.BlockSize,
           Slice->Media.ReadOnly ? "read-only" : "writable");
  // Installed: the device owns both for the rest of the run.
  Path.Release();
  EFI_HANDLE Handle = Slice.Release()->Handle;
  gBS->ConnectController(Handle, nullptr, nullptr, TRUE);
  return EFI_SUCCESS;
}

}  // namespace

VOID PublishBlockSlices(const BootConfig *Config) {
  // The partitions are other disks' children.
  if (Config->SliceCount > 0) {
    ConnectDeferredControllers("block slices");
  }
  for (UINTN Index = 0; Index < Config->SliceCount; Index++) {
    const BlockSliceSpec *Spec = &Config->Slices[Index];
    EFI_STATUS Status = PublishSlice(Spec);
    if (EFI_ERROR(Status)) {
      LogPrint("slice %s: partition '%s': %r", Spec->Name, Spec->Partition, Status);
    }
  }
}

EFI_STATUS SliceCheckRequest(const SliceDevice *Slice, UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize, const VOID *Buffer) {
  const EFI_BLOCK_IO_MEDIA *Media = &Slice->Media;
  if (MediaId != Media->MediaId) {
    return EFI_MEDIA_CHANGED;
  }
  if (Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Published slices never have a block size of 0; a record that does
  // takes no request rather than a division by it.
  if (Media->BlockSize == 0 || BufferSize % Media->BlockSize != 0) {
    return EFI_BAD_BUFFER_SIZE;
  }
  return BlockRangeFits(Lba, BufferSize / Media->BlockSize, Media->LastBlock) ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
}

EFI_STATUS EFIAPI SliceReadBlocks(EFI_BLOCK_IO_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize, VOID *Buffer) {
  SliceDevice *Slice = SliceOf(This);
  if (BufferSize == 0) {
    return EFI_SUCCESS;
  }
  EFI_STATUS Status = SliceCheckRequest(Slice, MediaId, Lba, BufferSize, Buffer);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The slice lies inside the partition's blocks, so the sum stays in them.
  return Slice->Parent->ReadBlocks(Slice->Parent, Slice->Parent->Media->MediaId, Lba + Slice->StartLba, BufferSize, Buffer);
}

EFI_STATUS EFIAPI SliceWriteBlocks(EFI_BLOCK_IO_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize, VOID *Buffer) {
  SliceDevice *Slice = SliceOf(This);
  if (Slice->Media.ReadOnly) {
    return EFI_WRITE_PROTECTED;
  }
  if (BufferSize == 0) {
    return EFI_SUCCESS;
  }
  EFI_STATUS Status = SliceCheckRequest(Slice, MediaId, Lba, BufferSize, Buffer);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return Slice->Parent->WriteBlocks(Slice->Parent, Slice->Parent->Media->MediaId, Lba + Slice->StartLba, BufferSize, Buffer);
}

EFI_STATUS EFIAPI SliceFlushBlocks(EFI_BLOCK_IO_PROTOCOL *This) {
  SliceDevice *Slice = SliceOf(This);
  if (Slice->Media.ReadOnly) {
    return EFI_SUCCESS;
  }
  return Slice->Parent->FlushBlocks(Slice->Parent);
}
