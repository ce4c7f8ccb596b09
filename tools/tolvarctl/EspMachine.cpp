#include "tools/tolvarctl/EspMachine.h"

#include "core/Log.h"
#include "tools/tolvarctl/HostFile.h"
#include "tools/tolvarctl/OwnImage.h"

EspMachine::~EspMachine() {
  // The log must not outlive the port it writes to.
  LogSerialPort = nullptr;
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
  // Started from its file on the ESP, as the firmware starts a boot option.
  SetOwnImage(Sim_, Esp(), Options.ImagePath.empty() ? kOwnImageDefaultPath : Options.ImagePath, &OwnFile_);
  LogFindSerialPort();
  return true;
}

void EspMachine::SetFirmwareTree(const std::vector<UINT8> &Bytes) { Tree_ = std::make_unique<SimFirmwareTree>(Sim_, Bytes); }

std::vector<std::string> EspMachine::LogLines(size_t Mark) {
  const std::string &Serial = Sim_.SerialText();
  std::vector<std::string> Lines;
  for (size_t Start = Mark; Start < Serial.size();) {
    const size_t End = Serial.find("\r\n", Start);
    const std::string Line = Serial.substr(Start, End == std::string::npos ? std::string::npos : End - Start);
    Lines.push_back(Line.rfind("TOLVAR: ", 0) == 0 ? Line.substr(8) : Line);
    Start = End == std::string::npos ? Serial.size() : End + 2;
  }
  return Lines;
}
