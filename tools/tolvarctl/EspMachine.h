// The simulated machine the commands run the boot manager's code on: host
// folders as its volumes (the ESP first), the boot manager started from its
// file on the ESP, the firmware's vendor text and device tree, and the
// serial log the code writes. check, preview, run and dt each make one;
// status runs check.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "efi/protocols/PartitionInfo.h"
#include "sim/SimDevicePath.h"
#include "sim/SimFirmware.h"
#include "sim/SimFirmwareTree.h"
#include "sim/SimVolume.h"

struct EspMachineOptions {
  std::vector<std::filesystem::path> Folders;  // the volumes, the ESP first
  std::string ImagePath;                       // the boot manager's file on the ESP; empty: the removable loader
  std::optional<std::u16string> Vendor;        // the firmware's vendor text; none: the simulation's
  std::string TreePath;                        // a DTB file standing for the firmware's tree; empty: none
  std::string XbootldrFolder;                  // a folder standing for an Extended Boot Loader partition; empty: none
};

// A machine of the ESP alone, with the firmware's tree in TreePath (or
// none), as dt and preview run.
inline EspMachineOptions EspOnly(const std::string &EspDir, const std::string &TreePath) {
  EspMachineOptions Options;
  Options.Folders = {EspDir};
  Options.TreePath = TreePath;
  return Options;
}

class EspMachine {
 public:
  EspMachine() = default;
  ~EspMachine();
  EspMachine(const EspMachine &) = delete;
  EspMachine &operator=(const EspMachine &) = delete;

  // Puts the machine together and points the log at its serial port; FALSE,
  // with "tolvarctl COMMAND: ..." on standard error, when the tree file
  // cannot be read or is no device tree.
  bool Build(const char *Command, const EspMachineOptions &Options);

  // Gives the machine Bytes as the firmware's tree, as they are.
  void SetFirmwareTree(const std::vector<UINT8> &Bytes);

  SimFirmware &Sim() { return Sim_; }
  const std::vector<std::unique_ptr<SimVolume>> &Volumes() const { return Volumes_; }
  const std::vector<std::filesystem::path> &Folders() const { return Folders_; }
  EFI_HANDLE Esp() const { return Volumes_.front()->Handle(); }
  // The firmware's tree, or null without one.
  SimFirmwareTree *FirmwareTree() { return Tree_.get(); }

  // The log so far, and its lines from Mark on without the "TOLVAR: "
  // every line begins with.
  size_t LogMark() { return Sim_.SerialText().size(); }
  std::vector<std::string> LogLines(size_t Mark = 0);

 private:
  SimFirmware Sim_;
  std::vector<std::unique_ptr<SimVolume>> Volumes_;
  std::vector<std::filesystem::path> Folders_;
  SimDevicePath OwnFile_;
  std::unique_ptr<SimFirmwareTree> Tree_;
  EFI_PARTITION_INFO_PROTOCOL XbootldrInfo_ = {};
  EFI_HANDLE Xbootldr_ = nullptr;
};
