// tolvarctl install: puts tolvar.efi on an ESP (and, when asked, as the
// removable-media loader), writes a configuration only where there is
// none, and says or runs the efibootmgr command for a boot option.
#include <spawn.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/tolvarctl/Commands.h"
#include "tools/tolvarctl/HostFile.h"
#include "tools/tolvarctl/Installation.h"

extern char **environ;

namespace {

const char kUsage[] =
    "usage: tolvarctl install ESP_DIR [--removable] [--force] [--image PATH]\n"
    "                         [--boot-option [--apply] [--disk DEVICE --part N]]\n"
    "\n"
    "Installs Tolvar on the EFI system partition mounted at ESP_DIR:\n"
    "tolvar.efi goes to \\EFI\\Tolvar\\tolvar.efi, replacing an older one there.\n"
    "A configuration \\EFI\\Tolvar\\tolvar.toml is written (the sample) only when\n"
    "there is none; an existing one is never touched. Each file is written to a\n"
    "temporary file and renamed into place, so a failed copy leaves the old file.\n"
    "\n"
    "  --removable     also install it as the removable-media loader\n"
    "                  \\EFI\\BOOT\\BOOTAA64.EFI, which firmware starts without a\n"
    "                  boot option; another boot manager there is left alone\n"
    "  --force         replace another boot manager at \\EFI\\BOOT\\BOOTAA64.EFI\n"
    "  --image PATH    the tolvar.efi to install (default: the one installed with\n"
    "                  tolvarctl in PREFIX/share/tolvar/, else the build tree's)\n"
    "  --boot-option   print the efibootmgr command that adds a firmware boot\n"
    "                  option for \\EFI\\Tolvar\\tolvar.efi with the load option\n"
    "                  \"tolvar:firmware\", by which Tolvar knows it was started\n"
    "                  by the firmware\n"
    "  --apply         run that command (Linux with efibootmgr, as root)\n"
    "  --disk DEVICE, --part N\n"
    "                  the disk and partition number of the ESP, when they cannot\n"
    "                  be found from ESP_DIR's mount\n"
    "\n"
    "Nothing is written when something is refused. Exit status: 0 when installed,\n"
    "1 when refused or a file could not be read or written (or efibootmgr\n"
    "failed), 2 on a usage error.\n";

// The load option, UCS-2 "tolvar:firmware" with its zero: 32 bytes.
std::vector<unsigned char> LoadOptionBytes() {
  static const char kMarker[] = "tolvar:firmware";
  std::vector<unsigned char> Bytes;
  for (size_t Index = 0; Index < sizeof(kMarker); Index++) {
    Bytes.push_back(static_cast<unsigned char>(kMarker[Index]));
    Bytes.push_back(0);
  }
  return Bytes;
}

struct InstallOptions {
  std::string Esp;
  std::string Image;
  std::string Disk;
  std::string Part;
  bool Removable = false;
  bool Force = false;
  bool BootOption = false;
  bool Apply = false;
};

// 0 when parsed, else the exit status; Help for --help.
int ParseOptions(int Argc, char **Argv, InstallOptions *Options, bool *Help) {
  *Help = false;
  for (int Index = 1; Index < Argc; Index++) {
    const std::string Arg = Argv[Index];
    std::string *Value = Arg == "--image" ? &Options->Image : Arg == "--disk" ? &Options->Disk : Arg == "--part" ? &Options->Part : nullptr;
    if (Arg == "--help" || Arg == "-h") {
      *Help = true;
      return 0;
    } else if (Value != nullptr) {
      if (Index + 1 >= Argc) {
        std::fprintf(stderr, "tolvarctl install: %s needs a value\n", Arg.c_str());
        return 2;
      }
      *Value = Argv[++Index];
    } else if (Arg == "--removable" || Arg == "--force" || Arg == "--boot-option" || Arg == "--apply") {
      bool *Flag = Arg == "--removable" ? &Options->Removable
                   : Arg == "--force"   ? &Options->Force
                   : Arg == "--apply"   ? &Options->Apply
                                        : &Options->BootOption;
      *Flag = true;
    } else if (!Arg.empty() && Arg[0] == '-') {
      std::fprintf(stderr, "tolvarctl install: unknown option '%s'\n", Arg.c_str());
      return 2;
    } else if (Options->Esp.empty()) {
      Options->Esp = Arg;
    } else {
      std::fprintf(stderr, "tolvarctl install: unexpected argument '%s' (one ESP_DIR)\n", Arg.c_str());
      return 2;
    }
  }
  if (Options->Esp.empty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  if (Options->Apply && !Options->BootOption) {
    std::fprintf(stderr, "tolvarctl install: --apply goes with --boot-option\n");
    return 2;
  }
  if (Options->Disk.empty() != Options->Part.empty() ||
      (!Options->Part.empty() && Options->Part.find_first_not_of("0123456789") != std::string::npos)) {
    std::fprintf(stderr, "tolvarctl install: --disk DEVICE and --part N (a number) go together\n");
    return 2;
  }
  struct stat Info;
  if (stat(Options->Esp.c_str(), &Info) != 0 || !S_ISDIR(Info.st_mode)) {
    std::fprintf(stderr, "tolvarctl install: %s is not a folder\n", Options->Esp.c_str());
    return 2;
  }
  return 0;
}

// The disk device and partition number the folder Esp is mounted from,
// as sysfs tells them; false when it is not on a disk partition.
bool FindEspPartition(const std::string &Esp, std::string *Disk, std::string *Part) {
  struct stat Info;
  if (stat(Esp.c_str(), &Info) != 0) {
    return false;
  }
  const std::string Block = "/sys/dev/block/" + std::to_string(major(Info.st_dev)) + ":" + std::to_string(minor(Info.st_dev));
  std::vector<unsigned char> Number;
  std::string Error;
  char Resolved[PATH_MAX];
  if (!ReadHostFile(Block + "/partition", &Number, &Error) || realpath(Block.c_str(), Resolved) == nullptr) {
    return false;
  }
  // .../block/sda/sda1: the partition's folder sits in its disk's.
  std::string Path = Resolved;
  Path = Path.substr(0, Path.rfind('/'));
  *Disk = "/dev/" + Path.substr(Path.rfind('/') + 1);
  *Part = std::string(Number.begin(), Number.end());
  while (!Part->empty() && (Part->back() == '\n' || Part->back() == ' ')) {
    Part->pop_back();
  }
  return !Part->empty();
}

// Prints, or with Apply runs, the efibootmgr command for the boot option.
int AddBootOption(const InstallOptions &Options) {
  std::string Disk = Options.Disk;
  std::string Part = Options.Part;
  const bool Known = !Disk.empty() || FindEspPartition(Options.Esp, &Disk, &Part);
  if (!Known) {
    std::printf("boot option: %s is not on a disk partition this system knows; give --disk and --part\n", Options.Esp.c_str());
    Disk = "DISK";
    Part = "N";
  }
  std::string Marker;
  for (const unsigned char Byte : LoadOptionBytes()) {
    Marker += Byte != 0 ? std::string(1, static_cast<char>(Byte)) : "\\0";
  }
  const std::string Loader = "\\EFI\\Tolvar\\tolvar.efi";
  std::printf("boot option: printf '%s' | efibootmgr --create --disk %s --part %s --label Tolvar --loader '%s' --append-binary-args -\n",
              Marker.c_str(), Disk.c_str(), Part.c_str(), Loader.c_str());
  if (!Options.Apply) {
    return 0;
  }
  if (!Known) {
    std::fprintf(stderr, "tolvarctl install: --apply needs the ESP's disk and partition (--disk, --part)\n");
    return 1;
  }
  // The load option goes through a file: exactly its 32 bytes, no shell.
  char OptionFile[] = "/tmp/tolvar-load-option-XXXXXX";
  const int File = mkstemp(OptionFile);
  const std::vector<unsigned char> Bytes = LoadOptionBytes();
  const bool Written = File >= 0 && write(File, Bytes.data(), Bytes.size()) == static_cast<ssize_t>(Bytes.size());
  if (File >= 0) {
    close(File);
  }
  int Result = 1;
  if (!Written) {
    std::fprintf(stderr, "tolvarctl install: cannot write the load option to %s\n", OptionFile);
  } else {
    const char *const Arguments[] = {"efibootmgr", "--create", "--disk", Disk.c_str(), "--part", Part.c_str(), "--label", "Tolvar",
                                     "--loader", Loader.c_str(), "--append-binary-args", OptionFile, nullptr};
    pid_t Child = 0;
    int Status = 0;
    if (posix_spawnp(&Child, "efibootmgr", nullptr, nullptr, const_cast<char *const *>(Arguments), environ) != 0) {
      std::fprintf(stderr, "tolvarctl install: --apply needs efibootmgr (Debian's package efibootmgr)\n");
    } else if (waitpid(Child, &Status, 0) == Child && WIFEXITED(Status) && WEXITSTATUS(Status) == 0) {
      std::printf("boot option: added\n");
      Result = 0;
    } else {
      std::fprintf(stderr, "tolvarctl install: efibootmgr failed; the boot option was not added\n");
    }
  }
  unlink(OptionFile);
  return Result;
}

// Creates the folders of Path under the ESP (Path's own name excluded).
bool MakeParentFolders(const std::string &Esp, const std::string &Path) {
  for (size_t Slash = Path.find('/', Esp.size() + 1); Slash != std::string::npos; Slash = Path.find('/', Slash + 1)) {
    const std::string Folder = Path.substr(0, Slash);
    struct stat Info;
    if (mkdir(Folder.c_str(), 0755) != 0 && (stat(Folder.c_str(), &Info) != 0 || !S_ISDIR(Info.st_mode))) {
      std::fprintf(stderr, "tolvarctl install: cannot make the folder %s\n", Folder.c_str());
      return false;
    }
  }
  return true;
}

// Writes Bytes as the ESP file Relative and says what it did.
bool PlaceFile(const std::string &Esp, const char *Relative, const std::vector<unsigned char> &Bytes, const std::string &What) {
  const std::string Path = EspPath(Esp, Relative);
  std::vector<unsigned char> Old;
  std::string Error;
  const bool Existed = ReadHostFile(Path, &Old, &Error);
  if (Existed && Old == Bytes) {
    std::printf("unchanged %s (%s)\n", Relative, What.c_str());
    return true;
  }
  if (!MakeParentFolders(Esp, Path) || !WriteHostFileAtomically(Path, Bytes, 0644, &Error)) {
    std::fprintf(stderr, "tolvarctl install: %s\n", Error.empty() ? ("cannot write " + Path).c_str() : Error.c_str());
    return false;
  }
  std::printf("%s %s (%s)\n", Existed ? "replaced" : "installed", Relative, What.c_str());
  return true;
}

int RunInstall(int Argc, char **Argv) {
  InstallOptions Options;
  bool Help = false;
  const int Parsed = ParseOptions(Argc, Argv, &Options, &Help);
  if (Help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (Parsed != 0) {
    return Parsed;
  }
  // Everything is read and judged before the first write, so a refusal
  // leaves the ESP as it was.
  const std::string Source = !Options.Image.empty() ? Options.Image : DefaultImageSource();
  if (Source.empty()) {
    std::fprintf(stderr, "tolvarctl install: no tolvar.efi found next to tolvarctl; build it (make -f firmware.mk) or give --image\n");
    return 1;
  }
  std::vector<unsigned char> Image;
  std::string Error;
  if (!ReadHostFile(Source, &Image, &Error)) {
    std::fprintf(stderr, "tolvarctl install: %s\n", Error.c_str());
    return 1;
  }
  const std::string Release = ImageRelease(Image);
  if (Release.empty()) {
    std::fprintf(stderr, "tolvarctl install: %s is not a Tolvar image (it carries no Tolvar version)\n", Source.c_str());
    return 1;
  }
  if (Options.Removable) {
    std::vector<unsigned char> Other;
    if (ReadHostFile(EspPath(Options.Esp, kRemovableImagePath), &Other, &Error) && ImageRelease(Other).empty() && !Options.Force) {
      std::fprintf(stderr,
                   "tolvarctl install: %s holds another boot manager (it is not a Tolvar image); it was left alone "
                   "and nothing was installed; --force replaces it\n",
                   kRemovableImagePath);
      return 1;
    }
  }
  const std::string What = "Tolvar " + Release;
  if (!PlaceFile(Options.Esp, kInstalledImagePath, Image, What) ||
      (Options.Removable && !PlaceFile(Options.Esp, kRemovableImagePath, Image, What))) {
    return 1;
  }
  const std::string ConfigPath = EspPath(Options.Esp, kInstalledConfigPath);
  struct stat Info;
  if (lstat(ConfigPath.c_str(), &Info) == 0) {
    std::printf("kept %s (the configuration there is never replaced)\n", kInstalledConfigPath);
  } else {
    std::string Where;
    const std::string Sample = SampleConfiguration(&Where);
    if (!PlaceFile(Options.Esp, kInstalledConfigPath, std::vector<unsigned char>(Sample.begin(), Sample.end()),
                   "sample configuration, " + Where)) {
      return 1;
    }
  }
  return Options.BootOption ? AddBootOption(Options) : 0;
}

}  // namespace

extern const TolvarctlCommand kInstallCommand = {"install", "install tolvar.efi and a sample configuration on an ESP", RunInstall};
