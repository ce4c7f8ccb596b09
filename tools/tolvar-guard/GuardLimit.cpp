#include "tools/tolvar-guard/GuardLimit.h"

#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include "config/Config.h"
#include "config/Toml.h"
#include "sim/SimFirmware.h"

const std::vector<std::string> kDefaultEspFolders = {"/boot/efi", "/efi", "/boot"};

namespace {

const char kConfigPath[] = "/EFI/Tolvar/tolvar.toml";

// The same cap the boot manager puts on the file.
const size_t kConfigLimit = 1024 * 1024;

bool IsFile(const std::string &Path) {
  struct stat Info;
  return stat(Path.c_str(), &Info) == 0 && S_ISREG(Info.st_mode);
}

}  // namespace

GuardLimit ReadGuardLimit(const std::string &Esp) {
  GuardLimit Limit;
  if (!Esp.empty()) {
    Limit.Config = Esp + kConfigPath;
  } else {
    for (const std::string &Folder : kDefaultEspFolders) {
      if (IsFile(Folder + kConfigPath)) {
        Limit.Config = Folder + kConfigPath;
        break;
      }
    }
  }
  if (Limit.Config.empty()) {
    Limit.Why = "no EFI/Tolvar/tolvar.toml in /boot/efi, /efi or /boot; name the ESP with --esp";
    return Limit;
  }
  if (!IsFile(Limit.Config)) {
    Limit.Why = "no EFI/Tolvar/tolvar.toml in " + Esp;
    Limit.Config.clear();
    return Limit;
  }
  std::ifstream File(Limit.Config, std::ios::binary);
  if (!File) {
    Limit.Why = "cannot read " + Limit.Config;
    return Limit;
  }
  const std::string Text((std::istreambuf_iterator<char>(File)), std::istreambuf_iterator<char>());
  if (Text.size() > kConfigLimit) {
    Limit.Why = Limit.Config + " is larger than the 1 MiB the boot manager reads";
    return Limit;
  }
  // The loader runs on the simulated firmware, as in tolvarctl: its log
  // lines go to the simulated serial port, not to this program's output.
  SimFirmware Sim;
  TomlNode *Root = nullptr;
  CHAR8 Error[TOML_ERROR_TEXT_SIZE];
  if (EFI_ERROR(TomlParse(Text.data(), Text.size(), &Root, Error))) {
    Limit.Why = Limit.Config + " does not parse (the boot manager uses its built-in configuration): " + Error;
    return Limit;
  }
  BootConfig Config = {};
  ConfigLoad(&Config, Root);
  Limit.Known = true;
  Limit.MaxFailures = Config.MaxFailures;
  Limit.HasFallback = Config.FallbackIndex >= 0 && static_cast<UINT64>(Config.FallbackIndex) < Config.EntryCount;
  ConfigFree(&Config);
  TomlFree(Root);
  return Limit;
}
