// A volume as the firmware's FAT driver publishes it: a handle with a device
// path and EFI_SIMPLE_FILE_SYSTEM_PROTOCOL, whose files come from memory (a
// test adds them), from a folder of the host, or from a FAT file system on a
// simulated block device (sim/SimFat.h).
//
// The volume is read-only. Names match case-insensitively (ASCII letters),
// as on FAT; separators are backslashes. Every file handle the volume hands
// out is counted, so a test can check that code closed what it opened.
// Handles stay allocated until the volume goes away: using one after Close
// is a fatal test error, not a crash.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "efi/protocols/SimpleFileSystem.h"
#include "sim/SimDevicePath.h"
#include "sim/SimFileStore.h"
#include "sim/SimThunk.h"

class SimProtocolDatabase;
class SimFile;

// The operations a fault can be injected into.
enum SimFileOperation {
  SIM_FILE_OPEN_VOLUME,  // EFI_SIMPLE_FILE_SYSTEM_PROTOCOL.OpenVolume
  SIM_FILE_OPEN,         // EFI_FILE_PROTOCOL.Open, matched on the path opened
  SIM_FILE_GET_INFO,     // GetInfo of the matching file
  SIM_FILE_READ,         // Read of the matching file
};

struct SimVolumeOptions {
  // The partition number of the HD node; 0 picks the next free number, so
  // volumes made one after another get 1, 2, 3... and distinct paths.
  UINT32 Partition = 0;
  // Without a device path the handle carries only the file system, as some
  // RAM-disk and network drivers publish it.
  bool WithDevicePath = true;
};

class SimVolume {
 public:
  // A volume whose files live in memory; add them with AddFile.
  explicit SimVolume(SimProtocolDatabase &Protocols, const SimVolumeOptions &Options = SimVolumeOptions());
  // A volume that shows HostFolder; files are read when they are opened.
  SimVolume(SimProtocolDatabase &Protocols, const std::filesystem::path &HostFolder,
            const SimVolumeOptions &Options = SimVolumeOptions());
  // A file system mounted on Device, a handle that already carries a block
  // device and its device path, as the firmware's FAT driver mounts one:
  // only EFI_SIMPLE_FILE_SYSTEM_PROTOCOL is installed, and DevicePath(),
  // Partition() and PartitionGuid() are not the volume's to say.
  SimVolume(SimProtocolDatabase &Protocols, std::unique_ptr<SimFileStore> Store, EFI_HANDLE Device);
  // Uninstalls the protocols; the database must still be there.
  ~SimVolume();
  SimVolume(const SimVolume &) = delete;
  SimVolume &operator=(const SimVolume &) = delete;

  EFI_HANDLE Handle() const { return Handle_; }
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Protocol() { return &Bound_.Interface; }
  // Null for a volume made without one.
  EFI_DEVICE_PATH_PROTOCOL *DevicePath() { return Options_.WithDevicePath ? Path_.Get() : nullptr; }
  UINT32 Partition() const { return Options_.Partition; }
  // The GUID of the HD node: the partition's unique GUID.
  EFI_GUID PartitionGuid() const;

  // Memory volumes only. Path uses either separator ("\EFI\BOOT\x.efi",
  // "EFI/BOOT/x.efi"); the directories on the way are implied. Adding a file
  // that exists (in any case) replaces its contents. Directories list their
  // entries in the order they were first added, as FAT does.
  void AddFile(const std::string &Path, const std::string &Contents);
  void AddFile(const std::string &Path, const std::vector<UINT8> &Contents);
  void AddDirectory(const std::string &Path);
  // Removes a file or a directory with everything under it; files already
  // open keep what they read.
  void Remove(const std::string &Path);

  // Calls of Operation fail with Status from the (Skip + 1)-th matching one
  // on. Path limits the fault to one file or directory (matched
  // case-insensitively, either separator); an empty Path applies it to
  // all. OpenVolume ignores Path. Skip = 1 on GetInfo, say, lets the size
  // query through and fails the read of the information.
  void InjectFault(SimFileOperation Operation, EFI_STATUS Status, const std::string &Path = std::string(), UINTN Skip = 0);
  void ClearFaults();
  // GetInfo on Path reports Size instead of the file's own, as a damaged
  // file system might.
  void ClaimFileSize(const std::string &Path, UINT64 Size);

  // File handles handed out (roots from OpenVolume included), closed, and
  // still open.
  UINTN OpenCount() const { return OpenCount_; }
  UINTN CloseCount() const { return CloseCount_; }
  UINTN OpenHandleCount() const { return OpenCount_ - CloseCount_; }
  // The paths of the handles still open, for failure messages ("\" for a
  // root).
  std::vector<std::string> OpenHandlePaths() const;
  // How often Read was called on a file (not a directory), failed calls
  // included.
  UINTN FileReadCount() const { return FileReadCount_; }

 private:
  friend class SimFile;

  void Install(SimProtocolDatabase &Protocols);
  EFI_STATUS OpenVolume(EFI_FILE_PROTOCOL **Root);
  SimFile *NewHandle(const std::vector<std::string> &Components, bool Directory);
  void HandleClosed() { CloseCount_++; }
  EFI_STATUS FaultFor(SimFileOperation Operation, const std::vector<std::string> &Components);

  struct Fault {
    SimFileOperation Operation;
    EFI_STATUS Status;
    bool AnyPath;
    std::vector<std::string> Components;
    UINTN Skip;
  };

  SimProtocolDatabase &Protocols_;
  SimVolumeOptions Options_;
  std::unique_ptr<SimFileStore> Store_;
  bool InMemory_ = false;
  bool OnDevice_ = false;  // mounted on a device's handle
  SimBound<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL, SimVolume> Bound_;
  SimDevicePath Path_;
  EFI_HANDLE Handle_ = nullptr;
  std::vector<std::unique_ptr<SimFile>> Files_;
  std::vector<Fault> Faults_;
  std::vector<std::pair<std::vector<std::string>, UINT64>> ClaimedSizes_;
  UINTN OpenCount_ = 0;
  UINTN CloseCount_ = 0;
  UINTN FileReadCount_ = 0;
};

// The GUID of the vendor hardware node every simulated volume's device
// path starts with: the simulated storage controller.
extern const EFI_GUID gSimStorageControllerGuid;
