// tolvarctl is-installed: whether Tolvar is on an ESP, as an exit status
// for scripts and kernel hooks.
#include <cstdio>
#include <cstring>
#include <string>

#include "tools/tolvarctl/Commands.h"
#include "tools/tolvarctl/Installation.h"

namespace {

const char kUsage[] =
    "usage: tolvarctl is-installed ESP_DIR\n"
    "\n"
    "Says whether Tolvar is installed on the EFI system partition mounted at\n"
    "ESP_DIR: \\EFI\\Tolvar\\tolvar.efi or the removable-media loader\n"
    "\\EFI\\BOOT\\BOOTAA64.EFI is a Tolvar image. Prints \"yes\" or \"no\" with\n"
    "the reason. Kernel hooks ask it before they add boot entries.\n"
    "\n"
    "Exit status: 0 when installed, 1 when not (also when ESP_DIR is not a\n"
    "folder), 2 on a usage error.\n";

int RunIsInstalled(int Argc, char **Argv) {
  if (Argc == 2 && (std::strcmp(Argv[1], "--help") == 0 || std::strcmp(Argv[1], "-h") == 0)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  // A lone "-" or an empty argument passes as ESP_DIR; a longer word starting with "-" is taken
  // for an option.
  if (Argc != 2 || (Argv[1][0] == '-' && Argv[1][1] != '\0')) {
    // Only a dash argument is named in a message; a missing or surplus ESP_DIR gets the usage text
    // alone.
    if (Argc >= 2 && Argv[1][0] == '-') {
      std::fprintf(stderr, "tolvarctl is-installed: unknown option '%s'\n", Argv[1]);
    }
    std::fputs(kUsage, stderr);
    return 2;
  }
  // An empty result covers an absent or unreadable image as well as one without Tolvar's tag, so
  // each of these ends in status 1.
  const std::string Where = InstalledImage(Argv[1]);
  if (Where.empty()) {
    std::printf("no (no Tolvar image on %s)\n", Argv[1]);
    return 1;
  }
  std::printf("yes (%s)\n", Where.c_str());
  return 0;
}

}  // namespace

// A namespace-scope const is local to its file unless declared extern; Main.cpp's command table
// links to this definition.
extern const TolvarctlCommand kIsInstalledCommand = {"is-installed", "say by the exit status whether Tolvar is on an ESP",
                                                     RunIsInstalled};
