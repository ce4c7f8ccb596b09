// The simulated firmware's storage stack: disks, the partition driver that
// publishes their GPT or MBR partitions with partition information, and the
// FAT driver that mounts a file system found on any block device, the
// firmware's own or one an application published (a RAM disk, a slice).
// Both drivers run when ConnectController connects a controller, so a
// device published later is mounted the way the firmware would mount it.
//
// Devices and volumes the drivers make live as long as the simulation.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sim/SimBlockDevice.h"
#include "sim/SimVolume.h"

class SimFirmware;
class SimProtocolDatabase;

class SimStorage {
 public:
  explicit SimStorage(SimProtocolDatabase &Protocols) : Protocols_(Protocols) {}
  ~SimStorage();
  SimStorage(const SimStorage &) = delete;
  SimStorage &operator=(const SimStorage &) = delete;

  // A disk over Storage, at VenHw(sim storage controller)/Ctrl(n) with n
  // counting the disks added. Not connected yet: ConnectController (or the
  // application's connect-all) finds its partitions and file systems.
  SimBlockDevice &AddDisk(std::shared_ptr<SimBlockStorage> Storage, const SimBlockDeviceOptions &Options = SimBlockDeviceOptions());

  // The drivers, as ConnectController offers them a controller: EFI_SUCCESS
  // when they started on it, EFI_UNSUPPORTED when it is not theirs,
  // EFI_ALREADY_STARTED when they did before. The partition driver takes
  // the disks added here (GPT first, else an MBR partition table; a FAT boot
  // sector is no partition table); the FAT driver takes any handle with
  // block I/O and no file system whose block 0 is a FAT boot sector.
  EFI_STATUS ConnectPartitions(EFI_HANDLE Controller);
  EFI_STATUS MountFat(EFI_HANDLE Controller);

  // What the drivers made: a disk's partitions in table order, and the
  // volume mounted on a device (null for none).
  std::vector<SimBlockDevice *> PartitionsOf(EFI_HANDLE Disk) const;
  SimVolume *VolumeOn(EFI_HANDLE Device) const;

 private:
  SimBlockDevice *FindDevice(EFI_HANDLE Handle) const;
  void AddGptPartitions(SimBlockDevice &Disk, std::vector<SimBlockDevice *> *Children);
  void AddMbrPartitions(SimBlockDevice &Disk, std::vector<SimBlockDevice *> *Children);
  SimBlockDevice &AddPartition(SimBlockDevice &Disk, UINT32 Number, UINT64 FirstBlock, UINT64 Blocks, const EFI_PARTITION_INFO_PROTOCOL &Info,
                               const UINT8 Signature[16], UINT8 MbrType, UINT8 SignatureType);

  SimProtocolDatabase &Protocols_;
  std::vector<std::unique_ptr<SimBlockDevice>> Devices_;  // disks, then partitions as found
  std::map<EFI_HANDLE, std::vector<SimBlockDevice *>> Partitions_;
  std::map<EFI_HANDLE, std::unique_ptr<SimVolume>> Volumes_;
  UINT32 NextDisk_ = 0;
};

// Attaches the disk image file at Image (a GPT or MBR disk, or a bare FAT
// file system) to Sim as a disk and connects it, as the firmware does at
// boot, so its partitions and FAT volumes are there. Writes reach the file
// only when Writable. Null with *Error set when the file cannot be opened or
// holds less than one block.
SimBlockDevice *SimAttachDiskImage(SimFirmware &Sim, const std::filesystem::path &Image, bool Writable, std::string *Error);

// Reads the boot image file at Image into fresh loader-data pages of Sim's
// memory (at least 64 MiB, as a loader would leave it), where a scan of the
// memory map finds it. Returns its address, or 0 with *Error set.
EFI_PHYSICAL_ADDRESS SimPlaceBootImageFile(SimFirmware &Sim, const std::filesystem::path &Image, std::string *Error);
