#include "sim/SimStorage.h"

#include <algorithm>
#include <cstring>
#include <fstream>

#include "efi/Guids.h"
#include "sim/HostRuntime.h"
#include "sim/SimFat.h"
#include "sim/SimFirmware.h"
#include "sim/SimMemoryMap.h"
#include "sim/SimPool.h"
#include "sim/SimProtocolDatabase.h"

namespace {

const UINT8 kHardwareControllerSubType = 0x05;  // Ctrl(n)
const UINT64 kGptHeaderLba = 1;
const UINT32 kMinGptHeaderSize = 92;
const UINT32 kMaxGptEntries = 1024;
// UEFI allows entries of 128 x 2^n bytes; real tables use 128.
const UINT32 kMinGptEntrySize = 128;
const UINT32 kMaxGptEntrySize = 4096;
static_assert(sizeof(EFI_PARTITION_ENTRY) == kMinGptEntrySize, "a GPT entry is 128 bytes");
const UINT8 kMbrProtective = 0xEE;
const EFI_GUID kEspType = {0xC12A7328, 0xF81F, 0x11D2, {0xBA, 0x4B, 0x00, 0xA0, 0xC9, 0x3E, 0xC9, 0x3B}};

UINT32 Le32(const UINT8 *Bytes) { return Bytes[0] | (Bytes[1] << 8) | (Bytes[2] << 16) | (static_cast<UINT32>(Bytes[3]) << 24); }
UINT64 Le64(const UINT8 *Bytes) { return Le32(Bytes) | (static_cast<UINT64>(Le32(Bytes + 4)) << 32); }

bool ReadDisk(SimBlockDevice &Disk, UINT64 Offset, std::vector<UINT8> *Bytes) {
  return Disk.Storage().Read(Disk.StorageOffset() + Offset, Bytes->size(), Bytes->data());
}

UINT64 DiskBlocks(SimBlockDevice &Disk) { return Disk.Media().BlockSize == 0 ? 0 : Disk.Media().LastBlock + 1; }

// A FAT boot sector also ends in 55 AA; its jump and sector size tell it
// from a partition table.
bool LooksLikeFatBootSector(const std::vector<UINT8> &Sector) {
  const UINT32 BytesPerSector = Sector[11] | (Sector[12] << 8);
  return (Sector[0] == 0xEB || Sector[0] == 0xE9) && BytesPerSector >= 512 && BytesPerSector <= 4096 &&
         (BytesPerSector & (BytesPerSector - 1)) == 0;
}

// The partition entries of the GPT header at Lba, when the header and its
// entry array are sound: the signature, a header CRC over its own size, the
// header's own LBA, entries of 128 x 2^n bytes (the sizes UEFI allows, up
// to kMaxGptEntrySize) and an array on the disk whose CRC matches. The
// bounds come before the array is read, so a hostile header costs no more
// memory than a large real one.
bool ReadGptEntries(SimBlockDevice &Disk, UINT64 Lba, std::vector<UINT8> *Entries, UINT32 *Count, UINT32 *EntrySize) {
  const UINT32 BlockSize = Disk.Media().BlockSize;
  std::vector<UINT8> Header(BlockSize);
  if (!ReadDisk(Disk, Lba * BlockSize, &Header) || std::memcmp(Header.data(), "EFI PART", 8) != 0) {
    return false;
  }
  const UINT32 HeaderSize = Le32(&Header[12]);
  if (HeaderSize < kMinGptHeaderSize || HeaderSize > BlockSize) {
    return false;
  }
  const UINT32 HeaderCrc = Le32(&Header[16]);
  std::memset(&Header[16], 0, 4);
  const UINT64 EntriesLba = Le64(&Header[72]);
  *Count = Le32(&Header[80]);
  *EntrySize = Le32(&Header[84]);
  const bool SizeAllowed = *EntrySize >= kMinGptEntrySize && *EntrySize <= kMaxGptEntrySize && (*EntrySize & (*EntrySize - 1)) == 0;
  if (SimCrc32(Header.data(), HeaderSize) != HeaderCrc || Le64(&Header[24]) != Lba || !SizeAllowed || *Count > kMaxGptEntries) {
    return false;
  }
  const UINT64 ArrayBytes = static_cast<UINT64>(*Count) * *EntrySize;
  const UINT64 ArrayBlocks = (ArrayBytes + BlockSize - 1) / BlockSize;
  if (EntriesLba >= DiskBlocks(Disk) || ArrayBlocks > DiskBlocks(Disk) - EntriesLba) {
    return false;
  }
  Entries->resize(ArrayBytes);
  return ReadDisk(Disk, EntriesLba * BlockSize, Entries) && SimCrc32(Entries->data(), Entries->size()) == Le32(&Header[88]);
}

}  // namespace

SimStorage::~SimStorage() = default;

SimBlockDevice &SimStorage::AddDisk(std::shared_ptr<SimBlockStorage> Storage, const SimBlockDeviceOptions &Options) {
  SimDevicePath Path;
  const UINT32 Number = NextDisk_++;
  Path.Vendor(HARDWARE_DEVICE_PATH, HW_VENDOR_DP, gSimStorageControllerGuid).Node(HARDWARE_DEVICE_PATH, kHardwareControllerSubType, &Number, sizeof(Number));
  Devices_.push_back(std::make_unique<SimBlockDevice>(Protocols_, std::move(Storage), Path, Options));
  return *Devices_.back();
}

SimBlockDevice *SimStorage::FindDevice(EFI_HANDLE Handle) const {
  for (const auto &Device : Devices_) {
    if (Device->Handle() == Handle) {
      return Device.get();
    }
  }
  return nullptr;
}

SimBlockDevice &SimStorage::AddPartition(SimBlockDevice &Disk, UINT32 Number, UINT64 FirstBlock, UINT64 Blocks,
                                         const EFI_PARTITION_INFO_PROTOCOL &Info, const UINT8 Signature[16], UINT8 MbrType,
                                         UINT8 SignatureType) {
  // HD(number, format, signature, start, size) after the disk's own path.
  UINT8 Body[38] = {};
  std::memcpy(Body, &Number, 4);
  std::memcpy(Body + 4, &FirstBlock, 8);
  std::memcpy(Body + 12, &Blocks, 8);
  std::memcpy(Body + 20, Signature, 16);
  Body[36] = MbrType;
  Body[37] = SignatureType;
  SimDevicePath Path = Disk.Path();
  Path.Node(MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP, Body, sizeof(Body));
  SimBlockDeviceOptions Options;
  Options.BlockSize = Disk.Media().BlockSize;
  Options.ReadOnly = Disk.Media().ReadOnly;
  Options.MediaId = Disk.Media().MediaId;
  Options.IoAlign = Disk.Media().IoAlign;
  Options.RemovableMedia = Disk.Media().RemovableMedia;
  Options.LogicalPartition = true;
  Options.Offset = Disk.StorageOffset() + FirstBlock * Disk.Media().BlockSize;
  Options.Size = Blocks * Disk.Media().BlockSize;
  Devices_.push_back(std::make_unique<SimBlockDevice>(Protocols_, Disk.SharedStorage(), Path, Options, &Info));
  return *Devices_.back();
}

// The primary table, or the backup at the disk's last block when the
// primary is damaged, as the firmware's partition driver reads them. The
// firmware would also write the sound copy over the damaged one; the
// simulation never writes a disk on its own.
void SimStorage::AddGptPartitions(SimBlockDevice &Disk, std::vector<SimBlockDevice *> *Children) {
  std::vector<UINT8> Entries;
  UINT32 Count = 0;
  UINT32 EntrySize = 0;
  if (DiskBlocks(Disk) < 3 || (!ReadGptEntries(Disk, kGptHeaderLba, &Entries, &Count, &EntrySize) &&
                               !ReadGptEntries(Disk, DiskBlocks(Disk) - 1, &Entries, &Count, &EntrySize))) {
    return;
  }
  for (UINT32 Index = 0; Index < Count; Index++) {
    EFI_PARTITION_ENTRY Entry;
    std::memcpy(&Entry, &Entries[static_cast<size_t>(Index) * EntrySize], sizeof(Entry));
    const EFI_GUID Unused = {};
    if (std::memcmp(&Entry.PartitionTypeGUID, &Unused, sizeof(Unused)) == 0 || Entry.EndingLBA < Entry.StartingLBA ||
        Entry.EndingLBA >= DiskBlocks(Disk)) {
      continue;
    }
    EFI_PARTITION_INFO_PROTOCOL Info;
    std::memset(&Info, 0, sizeof(Info));
    Info.Revision = EFI_PARTITION_INFO_PROTOCOL_REVISION;
    Info.Type = PARTITION_TYPE_GPT;
    Info.System = std::memcmp(&Entry.PartitionTypeGUID, &kEspType, sizeof(kEspType)) == 0 ? 1 : 0;
    Info.Info.Gpt = Entry;
    UINT8 Signature[16];
    std::memcpy(Signature, &Entry.UniquePartitionGUID, 16);
    Children->push_back(&AddPartition(Disk, Index + 1, Entry.StartingLBA, Entry.EndingLBA - Entry.StartingLBA + 1, Info, Signature, 2, 2));
  }
}

void SimStorage::AddMbrPartitions(SimBlockDevice &Disk, std::vector<SimBlockDevice *> *Children) {
  std::vector<UINT8> Sector(512);
  if (Disk.Media().BlockSize < 512 || !ReadDisk(Disk, 0, &Sector) || Sector[510] != 0x55 || Sector[511] != 0xAA ||
      LooksLikeFatBootSector(Sector)) {
    return;
  }
  for (UINT32 Index = 0; Index < 4; Index++) {
    MBR_PARTITION_RECORD Record;
    std::memcpy(&Record, &Sector[446 + Index * 16], sizeof(Record));
    const UINT64 First = Le32(Record.StartingLBA);
    const UINT64 Blocks = Le32(Record.SizeInLBA);
    if (Record.OSIndicator == 0 || Record.OSIndicator == kMbrProtective || Blocks == 0 || First + Blocks > DiskBlocks(Disk)) {
      continue;
    }
    EFI_PARTITION_INFO_PROTOCOL Info;
    std::memset(&Info, 0, sizeof(Info));
    Info.Revision = EFI_PARTITION_INFO_PROTOCOL_REVISION;
    Info.Type = PARTITION_TYPE_MBR;
    Info.System = Record.OSIndicator == 0xEF ? 1 : 0;
    Info.Info.Mbr = Record;
    UINT8 Signature[16] = {};
    std::memcpy(Signature, &Sector[440], 4);  // the disk signature
    Children->push_back(&AddPartition(Disk, Index + 1, First, Blocks, Info, Signature, 1, 1));
  }
}

EFI_STATUS SimStorage::ConnectPartitions(EFI_HANDLE Controller) {
  SimBlockDevice *Disk = FindDevice(Controller);
  if (Disk == nullptr || Disk->Media().LogicalPartition) {
    return EFI_UNSUPPORTED;
  }
  if (Partitions_.count(Controller) != 0) {
    return EFI_ALREADY_STARTED;
  }
  std::vector<SimBlockDevice *> Children;
  AddGptPartitions(*Disk, &Children);
  if (Children.empty()) {
    AddMbrPartitions(*Disk, &Children);
  }
  if (Children.empty()) {
    return EFI_UNSUPPORTED;
  }
  Partitions_[Controller] = Children;
  return EFI_SUCCESS;
}

EFI_STATUS SimStorage::MountFat(EFI_HANDLE Controller) {
  if (Volumes_.count(Controller) != 0) {
    return EFI_ALREADY_STARTED;
  }
  auto *BlockIo = static_cast<EFI_BLOCK_IO_PROTOCOL *>(Protocols_.FindInterface(Controller, gEfiBlockIoProtocolGuid));
  if (BlockIo == nullptr || Protocols_.HasProtocol(Controller, gEfiSimpleFileSystemProtocolGuid) || Partitions_.count(Controller) != 0) {
    return EFI_UNSUPPORTED;
  }
  std::unique_ptr<SimFileStore> Store = SimOpenFat(BlockIo);
  if (Store == nullptr) {
    return EFI_UNSUPPORTED;
  }
  Volumes_[Controller] = std::make_unique<SimVolume>(Protocols_, std::move(Store), Controller);
  return EFI_SUCCESS;
}

std::vector<SimBlockDevice *> SimStorage::PartitionsOf(EFI_HANDLE Disk) const {
  auto Found = Partitions_.find(Disk);
  return Found == Partitions_.end() ? std::vector<SimBlockDevice *>() : Found->second;
}

SimVolume *SimStorage::VolumeOn(EFI_HANDLE Device) const {
  auto Found = Volumes_.find(Device);
  return Found == Volumes_.end() ? nullptr : Found->second.get();
}

SimBlockDevice *SimAttachDiskImage(SimFirmware &Sim, const std::filesystem::path &Image, bool Writable, std::string *Error) {
  std::shared_ptr<SimBlockStorage> Storage = SimBlockStorage::OpenFile(Image, Writable, Error);
  if (Storage == nullptr) {
    return nullptr;
  }
  SimBlockDeviceOptions Options;
  if (Storage->Size() < Options.BlockSize) {
    *Error = Image.string() + ": smaller than one block";
    return nullptr;
  }
  Options.ReadOnly = !Writable;
  SimBlockDevice &Disk = Sim.Storage().AddDisk(std::move(Storage), Options);
  Sim.BootServices()->ConnectController(Disk.Handle(), nullptr, nullptr, TRUE);
  return &Disk;
}

EFI_PHYSICAL_ADDRESS SimPlaceBootImageFile(SimFirmware &Sim, const std::filesystem::path &Image, std::string *Error) {
  std::error_code NotFile;
  if (std::filesystem::exists(Image, NotFile) && !std::filesystem::is_regular_file(Image, NotFile)) {
    *Error = Image.string() + ": not a regular file";
    return 0;
  }
  std::ifstream Stream(Image, std::ios::binary | std::ios::ate);
  if (!Stream) {
    *Error = Image.string() + ": cannot be read";
    return 0;
  }
  // The size decides before a byte is read: a file the simulated memory
  // cannot hold is refused without reading it, and one it can is read
  // straight into the pages.
  const UINT64 Size = static_cast<UINT64>(Stream.tellg());
  if (Size == 0) {
    *Error = Image.string() + ": empty";
    return 0;
  }
  if (Size > SimPool::kMaxAllocationBytes) {
    *Error = Image.string() + ": " + std::to_string(Size) + " bytes do not fit in the simulated memory (at most " +
             std::to_string(SimPool::kMaxAllocationBytes) + ")";
    return 0;
  }
  const UINT64 Pages = EFI_SIZE_TO_PAGES(std::max<UINT64>(SimMemoryMap::kLoaderMinimumBytes, Size));
  const EFI_PHYSICAL_ADDRESS Address = Sim.MemoryMap().ReserveLoaderMemory(EFI_PAGES_TO_SIZE(Pages));
  if (Address == 0) {
    *Error = Image.string() + ": does not fit in the simulated memory";
    return 0;
  }
  Stream.seekg(0);
  if (!Stream.read(reinterpret_cast<char *>(static_cast<uintptr_t>(Address)), static_cast<std::streamsize>(Size))) {
    Sim.Pool().FreePages(Address, Pages);
    *Error = Image.string() + ": cannot be read";
    return 0;
  }
  return Address;
}
