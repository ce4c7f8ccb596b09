// Block slices: sub-ranges of partitions published as block devices of
// their own, so the firmware mounts what lies inside them.
#pragma once

#include "config/Config.h"
#include "efi/protocols/BlockIo.h"
#include "efi/protocols/DevicePath.h"

#define SLICE_SIGNATURE 0x4C534143  // "CASL" in memory order
// The vendor GUID of the slice node: 63E1D76A-715F-4B8C-850A-E158D1270F9F.
#define SLICE_VENDOR_GUID {0x63E1D76A, 0x715F, 0x4B8C, {0x85, 0x0A, 0xE1, 0x58, 0xD1, 0x27, 0x0F, 0x9F}}
// Characters of the slice's name its device-path node keeps.
#define SLICE_NAME_LENGTH 35

// One published slice. Zero-filled when made and never freed: the device is
// handed to the booted system. BlockIo comes right after the signature so a
// protocol function finds the record from its This pointer.
struct SliceDevice {
  UINT32 Signature;
  EFI_BLOCK_IO_PROTOCOL BlockIo;
  EFI_BLOCK_IO_MEDIA Media;  // the partition's, as a device of StartLba's blocks
  EFI_BLOCK_IO_PROTOCOL *Parent;  // the partition's block I/O
  UINT64 StartLba;  // first block of the slice, in the partition's blocks
  EFI_DEVICE_PATH_PROTOCOL *DevicePath;  // the partition's path with the slice node
  EFI_HANDLE Handle;
};

#pragma pack(push, 1)
// The vendor media node that ends a slice's device path.
struct SLICE_DEVICE_PATH_NODE {
  EFI_DEVICE_PATH_PROTOCOL Header;  // MEDIA_DEVICE_PATH, MEDIA_VENDOR_DP, 108
  EFI_GUID Guid;                    // SLICE_VENDOR_GUID
  UINT64 StartLba;
  UINT64 BlockCount;
  CHAR16 Name[SLICE_NAME_LENGTH + 1];  // zero-filled past the name, so always terminated
};
#pragma pack(pop)

// Publishes each configured [[block_slice]] in list order: finds the GPT
// partition whose name is exactly Partition, checks the range against its
// blocks, and installs a block device for it (read-only unless Writable and
// the partition is writable) whose device path is the partition's with the
// slice node appended, then connects it. Each slice is logged, published or
// not: "slice NAME: partition 'PART': STATUS" with EFI_NOT_FOUND (no such
// partition), the status of the partition's missing block I/O,
// EFI_INVALID_PARAMETER (a range off the partition's blocks, or a partition
// with a block size of 0), EFI_OUT_OF_RESOURCES, or the installation's
// status. A slice that fails leaves nothing behind.
VOID PublishBlockSlices(const BootConfig *Config);

// The check every read and write of a slice makes, in this order: MediaId
// the slice's (else EFI_MEDIA_CHANGED), Buffer set (else
// EFI_INVALID_PARAMETER), BufferSize a multiple of the block size (else
// EFI_BAD_BUFFER_SIZE), the blocks within the slice (else
// EFI_INVALID_PARAMETER). EFI_SUCCESS when the request may go on.
EFI_STATUS SliceCheckRequest(const SliceDevice *Slice, UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize, const VOID *Buffer);

// The slice's block I/O functions. A transfer of 0 bytes succeeds at once;
// others pass SliceCheckRequest and go to the partition's block I/O with its
// current MediaId, moved by StartLba. Writes to a read-only slice give
// EFI_WRITE_PROTECTED before anything else; a flush of one succeeds without
// asking the partition.
EFI_STATUS EFIAPI SliceReadBlocks(EFI_BLOCK_IO_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize, VOID *Buffer);
EFI_STATUS EFIAPI SliceWriteBlocks(EFI_BLOCK_IO_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize, VOID *Buffer);
EFI_STATUS EFIAPI SliceFlushBlocks(EFI_BLOCK_IO_PROTOCOL *This);
