// A FAT file system (FAT12, FAT16 or FAT32, with long names) read through a
// block device's EFI_BLOCK_IO_PROTOCOL, as the firmware's FAT driver reads
// it: every byte comes through the device's ReadBlocks, so a device that
// answers wrongly shows up as a file system that reads wrongly.
#pragma once

#include <memory>

#include "efi/protocols/BlockIo.h"
#include "sim/SimFileStore.h"

// The store of the FAT file system on BlockIo, or null when block 0 holds
// no FAT boot sector the driver would mount. The store reads through
// BlockIo whenever asked, with the media's MediaId of that moment; a read
// that fails leaves a file or directory empty.
std::unique_ptr<SimFileStore> SimOpenFat(EFI_BLOCK_IO_PROTOCOL *BlockIo);
