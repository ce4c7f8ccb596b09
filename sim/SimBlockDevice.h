// Simulated block devices: disks and partitions with EFI_BLOCK_IO_PROTOCOL,
// a device path and, for partitions, EFI_PARTITION_INFO_PROTOCOL, over bytes
// in memory or a host file. Every request is recorded, so a test sees what
// reached the device.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "efi/protocols/BlockIo.h"
#include "efi/protocols/PartitionInfo.h"
#include "sim/SimDevicePath.h"
#include "sim/SimThunk.h"

class SimProtocolDatabase;

// The bytes behind one or more devices (a disk and its partitions share
// them): memory a test fills and reads back, or a host file.
class SimBlockStorage {
 public:
  explicit SimBlockStorage(std::vector<UINT8> Bytes) : Bytes_(std::move(Bytes)) {}
  // The file at Path, written to only when Writable; null with *Error set
  // when it cannot be opened.
  static std::shared_ptr<SimBlockStorage> OpenFile(const std::filesystem::path &Path, bool Writable, std::string *Error);
  ~SimBlockStorage();
  SimBlockStorage(const SimBlockStorage &) = delete;
  SimBlockStorage &operator=(const SimBlockStorage &) = delete;

  UINT64 Size() const;
  bool Writable() const { return Fd_ < 0 || FileWritable_; }
  // Byte ranges; false when they leave the storage or the host refuses.
  bool Read(UINT64 Offset, UINTN Size, VOID *Buffer) const;
  bool Write(UINT64 Offset, UINTN Size, const VOID *Buffer);
  // Memory storage: the bytes themselves, for a test to fill or check.
  std::vector<UINT8> &Bytes();

 private:
  SimBlockStorage() = default;
  std::vector<UINT8> Bytes_;
  int Fd_ = -1;
  UINT64 FileSize_ = 0;
  bool FileWritable_ = false;
};

struct SimBlockDeviceOptions {
  UINT32 BlockSize = 512;  // 0 makes a device every transfer fails on
  bool ReadOnly = false;
  bool RemovableMedia = false;
  bool LogicalPartition = false;
  UINT32 IoAlign = 0;
  UINT32 MediaId = 0;
  // The storage bytes the device shows: from Offset, Size bytes (0: to the
  // end), in whole blocks.
  UINT64 Offset = 0;
  UINT64 Size = 0;
};

enum SimBlockOperation { SIM_BLOCK_READ, SIM_BLOCK_WRITE, SIM_BLOCK_FLUSH, SIM_BLOCK_RESET };

struct SimBlockRequest {
  SimBlockOperation Operation;
  UINT32 MediaId;
  EFI_LBA Lba;
  UINTN BufferSize;
  EFI_STATUS Status;
};

class SimBlockDevice {
 public:
  // Installs block I/O and Path on a new handle, and the partition
  // information when Info is given.
  SimBlockDevice(SimProtocolDatabase &Protocols, std::shared_ptr<SimBlockStorage> Storage, const SimDevicePath &Path,
                 const SimBlockDeviceOptions &Options = SimBlockDeviceOptions(), const EFI_PARTITION_INFO_PROTOCOL *Info = nullptr);
  // Uninstalls; a protocol a driver still holds stays.
  ~SimBlockDevice();
  SimBlockDevice(const SimBlockDevice &) = delete;
  SimBlockDevice &operator=(const SimBlockDevice &) = delete;

  EFI_HANDLE Handle() const { return Handle_; }
  EFI_BLOCK_IO_PROTOCOL *Protocol() { return &Bound_.Interface; }
  EFI_BLOCK_IO_MEDIA &Media() { return Media_; }
  EFI_DEVICE_PATH_PROTOCOL *DevicePath() { return Path_.Get(); }
  const SimDevicePath &Path() const { return Path_; }
  SimBlockStorage &Storage() { return *Storage_; }
  const std::shared_ptr<SimBlockStorage> &SharedStorage() const { return Storage_; }
  UINT64 StorageOffset() const { return Options_.Offset; }
  bool HasPartitionInfo() const { return HasInfo_; }
  const EFI_PARTITION_INFO_PROTOCOL &PartitionInfo() const { return Info_; }

  // Another medium in the drive: the MediaId changes, requests with the old
  // one get EFI_MEDIA_CHANGED.
  void ChangeMedia() { Media_.MediaId++; }
  // Every request, in order, with what it returned.
  const std::vector<SimBlockRequest> &Requests() const { return Requests_; }
  UINTN CountOf(SimBlockOperation Operation) const;

 private:
  EFI_STATUS Reset(BOOLEAN ExtendedVerification);
  EFI_STATUS ReadBlocks(UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize, VOID *Buffer);
  EFI_STATUS WriteBlocks(UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize, VOID *Buffer);
  EFI_STATUS FlushBlocks();
  EFI_STATUS Check(UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize, const VOID *Buffer) const;
  EFI_STATUS Record(SimBlockOperation Operation, UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize, EFI_STATUS Status);

  SimProtocolDatabase &Protocols_;
  std::shared_ptr<SimBlockStorage> Storage_;
  SimBlockDeviceOptions Options_;
  SimDevicePath Path_;
  SimBound<EFI_BLOCK_IO_PROTOCOL, SimBlockDevice> Bound_;
  EFI_BLOCK_IO_MEDIA Media_;
  EFI_PARTITION_INFO_PROTOCOL Info_;
  bool HasInfo_ = false;
  EFI_HANDLE Handle_ = nullptr;
  std::vector<SimBlockRequest> Requests_;
};
