// tolvarctl status: what is installed on an ESP (the Tolvar images and
// their releases, the configuration) and whether the configuration passes
// tolvarctl check.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/Version.h"
#include "tools/tolvarctl/Commands.h"
#include "tools/tolvarctl/HostFile.h"
#include "tools/tolvarctl/Installation.h"

extern const TolvarctlCommand kCheckCommand;

namespace {

const char kUsage[] =
    "usage: tolvarctl status ESP_DIR\n"
    "\n"
    "Shows what is installed on the EFI system partition mounted at ESP_DIR:\n"
    "\\EFI\\Tolvar\\tolvar.efi and \\EFI\\BOOT\\BOOTAA64.EFI with the Tolvar release\n"
    "each carries (or that the removable-media loader is another boot manager),\n"
    "and \\EFI\\Tolvar\\tolvar.toml; then runs 'tolvarctl check ESP_DIR' and says\n"
    "whether the configuration passes.\n"
    "\n"
    "Exit status: 0 when Tolvar is installed and the configuration passes check,\n"
    "check's own status otherwise (3: warnings only, 1: a fault the device\n"
    "reports), 1 when no Tolvar image is installed,\n"
    "2 on a usage error.\n";

// One line for the image file at Relative; true when it is Tolvar's.
bool ShowImage(const std::string &Esp, const char *Relative) {
  std::vector<unsigned char> Bytes;
  std::string Error;
  const std::string Path = EspPath(Esp, Relative);
  struct stat Info;
  if (stat(Path.c_str(), &Info) != 0) {
    std::printf("%-24s not installed\n", Relative);
    return false;
  }
  if (!ReadHostFile(Path, &Bytes, &Error)) {
    std::printf("%-24s unreadable: %s\n", Relative, Error.c_str());
    return false;
  }
  const std::string Release = ImageRelease(Bytes);
  std::printf("%-24s %s\n", Relative, Release.empty() ? "another boot manager (not a Tolvar image)" : ("Tolvar " + Release).c_str());
  return !Release.empty();
}

int RunStatus(int Argc, char **Argv) {
  if (Argc == 2 && (std::strcmp(Argv[1], "--help") == 0 || std::strcmp(Argv[1], "-h") == 0)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (Argc != 2 || Argv[1][0] == '-') {
    if (Argc >= 2 && Argv[1][0] == '-' && Argv[1][1] != '\0') {
      std::fprintf(stderr, "tolvarctl status: unknown option '%s'\n", Argv[1]);
    }
    std::fputs(kUsage, stderr);
    return 2;
  }
  const std::string Esp = Argv[1];
  struct stat Info;
  if (stat(Esp.c_str(), &Info) != 0 || !S_ISDIR(Info.st_mode)) {
    std::fprintf(stderr, "tolvarctl status: %s is not a folder\n", Esp.c_str());
    return 2;
  }
  std::printf("tolvarctl                %s\n", TOLVAR_VERSION);
  const bool Installed = ShowImage(Esp, kInstalledImagePath);
  const bool Removable = ShowImage(Esp, kRemovableImagePath);
  const bool Configured = stat(EspPath(Esp, kInstalledConfigPath).c_str(), &Info) == 0;
  std::printf("%-24s %s\n", kInstalledConfigPath, Configured ? "present" : "none (the built-in configuration is used)");

  std::printf("\ntolvarctl check %s:\n", Esp.c_str());
  std::fflush(stdout);
  char Name[] = "check";
  char *CheckArgv[] = {Name, Argv[1], nullptr};
  const int Checked = kCheckCommand.Run(2, CheckArgv);
  std::fflush(stdout);
  // Exit 3 is check's "warnings only": the device would boot it as it is.
  const std::string Verdict = Checked == 0   ? "passes check"
                              : Checked == 3 ? "passes check, with warnings (exit 3)"
                                             : "does not pass check (exit " + std::to_string(Checked) + ")";
  std::printf("\nconfiguration: %s\n", Verdict.c_str());
  if (!Installed && !Removable) {
    std::printf("tolvar: not installed on %s\n", Esp.c_str());
    return 1;
  }
  return Checked;
}

}  // namespace

extern const TolvarctlCommand kStatusCommand = {"status", "show what is installed on an ESP and whether its configuration passes check",
                                                RunStatus};
