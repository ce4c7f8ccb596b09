// The boot RAM disk: the ramdisk of the boot image the device started from,
// published as a read-only block device for the firmware to mount.
#pragma once

#include "efi/protocols/BlockIo.h"
#include "platform/PlatformState.h"

#define RAM_DISK_BLOCK_SIZE 512
#define RAM_DISK_MEDIA_ID 1
// The vendor GUID of the RAM disk's device path: A9C6827C-1BD8-410C-885A-C46500F7D836.
#define RAM_DISK_VENDOR_GUID {0xA9C6827C, 0x1BD8, 0x410C, {0x88, 0x5A, 0xC4, 0x65, 0x00, 0xF7, 0xD8, 0x36}}
// The highest end a range may have: rounding it up to a block stays below 2^64.
#define RAM_DISK_MAX_END 0xFFFFFFFFFFFFFE00ULL

// Finds the ramdisk, first through the firmware tree's /chosen initrd range,
// then by scanning the memory map for an Android boot image, and publishes
// it in place as a read-only block device with the RAM-disk vendor device
// path, then connects it so the firmware mounts what it holds. Sets
// State->RamDiskHandle (null unless published) and overwrites
// State->RamDiskStatusText once. The memory stays its allocator's; the
// device stays for the rest of the run. Every outcome is logged.
VOID PublishBootRamDisk(PlatformState *State);

// Whether PublishBootRamDisk would find a ramdisk, by the same search
// without its lines: a start that will have one connects first.
BOOLEAN BootRamDiskPresent();

// The big-endian number at Cell, which need not be aligned: 64 bits when
// Cells is 2, else 32 bits.
UINT64 FdtReadCell(const VOID *Cell, UINTN Cells);

// TRUE when [Start, End) can be published: at least one block, and an end
// that rounds up to a block without wrapping.
BOOLEAN RamDiskRangeUsable(UINT64 Start, UINT64 End);

// The published device's block I/O functions. Reads check, in this order:
// BufferSize a nonzero multiple of 512 and Buffer set (else
// EFI_INVALID_PARAMETER), MediaId 1 (else EFI_MEDIA_CHANGED), the blocks
// within the disk (else EFI_INVALID_PARAMETER). The last block's bytes past
// the ramdisk read as zeros. Writes always give EFI_WRITE_PROTECTED. (Reset
// and flush are BlockIoResetNothing and BlockIoFlushNothing.)
EFI_STATUS EFIAPI RamDiskReadBlocks(EFI_BLOCK_IO_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize, VOID *Buffer);
EFI_STATUS EFIAPI RamDiskWriteBlocks(EFI_BLOCK_IO_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize, VOID *Buffer);
