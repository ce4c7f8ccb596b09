/*
 * Puts a simulated machine together for the commands, then hands back what the boot manager's code
 * logged on it. Build works in a fixed order: firmware vendor and tree, then the volumes, then the
 * own image, which needs Esp() and so at least one volume, and the log port last. A tree that
 * fails to load ends Build before any volume is made. The log port is global state, which the
 * destructor clears.
 */
#include "tools/tolvarctl/EspMachine.h"

#include "core/Log.h"
#include "efi/Guids.h"
#include "tools/tolvarctl/HostFile.h"
#include "tools/tolvarctl/OwnImage.h"

EspMachine::~EspMachine() {
  // The log must not outlive the port it writes to.
  LogSerialPort = nullptr;
  // Set only when Build made the Extended Boot Loader volume. The protocol points at the member
  // XbootldrInfo_, so it is taken off the handle while that member and the volume still exist.
  if (Xbootldr_ != nullptr) {
    Sim_.Protocols().UninstallProtocolInterface(Xbootldr_, &gEfiPartitionInfoProtocolGuid, &XbootldrInfo_);
  }
}

bool EspMachine::Build(const char *Command, const EspMachineOptions &Options) {
  if (Options.Vendor) {
    Sim_.SetFirmwareVendor(Options.Vendor->c_str());
  }
  if (!Options.TreePath.empty() && !LoadFirmwareTree(Sim_, Command, Options.TreePath, &Tree_)) {
    return false;
  }
  Folders_ = Options.Folders;
  for (const std::filesystem::path &Folder : Options.Folders) {
    Volumes_.push_back(std::make_unique<SimVolume>(Sim_.Protocols(), Folder));
  }
  // The last volume, a partition of the Extended Boot Loader type.
  if (!Options.XbootldrFolder.empty()) {
    Folders_.push_back(Options.XbootldrFolder);
    Volumes_.push_back(std::make_unique<SimVolume>(Sim_.Protocols(), Options.XbootldrFolder));
    XbootldrInfo_.Revision = EFI_PARTITION_INFO_PROTOCOL_REVISION;
    XbootldrInfo_.Type = PARTITION_TYPE_GPT;
    XbootldrInfo_.Info.Gpt.PartitionTypeGUID = {0xBC13C2FF, 0x59E6, 0x4262, {0xA3, 0x52, 0xB2, 0x75, 0xFD, 0x6F, 0x71, 0x72}};
    Xbootldr_ = Volumes_.back()->Handle();
    Sim_.Protocols().InstallProtocolInterface(&Xbootldr_, &gEfiPartitionInfoProtocolGuid, EFI_NATIVE_INTERFACE,
                                              &XbootldrInfo_);
  }
  // Started from its file on the ESP, as the firmware starts a boot option.
  SetOwnImage(Sim_, Esp(), Options.ImagePath.empty() ? kOwnImageDefaultPath : Options.ImagePath, &OwnFile_);
  LogFindSerialPort();
  return true;
}

void EspMachine::SetFirmwareTree(const std::vector<UINT8> &Bytes) { Tree_ = std::make_unique<SimFirmwareTree>(Sim_, Bytes); }

std::vector<std::string> EspMachine::LogLines(size_t Mark) {
  const std::string &Serial = Sim_.SerialText();
  std::vector<std::string> Lines;
  // A last line without its line end is kept too: "TOLVAR: a\r\nb" gives "a" and "b". A Mark at or
  // past the end gives no lines.
  for (size_t Start = Mark; Start < Serial.size();) {
    const size_t End = Serial.find("\r\n", Start);
    const std::string Line = Serial.substr(Start, End == std::string::npos ? std::string::npos : End - Start);
    Lines.push_back(Line.rfind("TOLVAR: ", 0) == 0 ? Line.substr(8) : Line);
    Start = End == std::string::npos ? Serial.size() : End + 2;
  }
  return Lines;
}
