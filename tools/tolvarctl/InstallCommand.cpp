// tolvarctl install: puts tolvar.efi on an ESP (and, when asked, as the
// removable-media loader), writes a configuration only where there is
// none, and adds the firmware boot option that starts it.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/tolvarctl/BootOption.h"
#include "tools/tolvarctl/Commands.h"
#include "tools/tolvarctl/HostFile.h"
#include "tools/tolvarctl/Installation.h"

namespace {

// Goes to standard output with status 0 for --help, and to standard error with status 2 when no
// ESP_DIR is given. The other usage errors print one line of their own instead.
const char kUsage[] =
    "usage: tolvarctl install ESP_DIR [--removable] [--force] [--image PATH]\n"
    "                         [--no-boot-option | --apply] [--boot-option]\n"
    "                         [--disk DEVICE --part N] [--efivars DIR]\n"
    "\n"
    "Installs Tolvar on the EFI system partition mounted at ESP_DIR:\n"
    "tolvar.efi goes to \\EFI\\Tolvar\\tolvar.efi, replacing an older one there.\n"
    "A configuration \\EFI\\Tolvar\\tolvar.toml is written (the sample) only when\n"
    "there is none; an existing one is never touched. Each file is written to a\n"
    "temporary file and renamed into place, so a failed copy leaves the old file.\n"
    "For kernel-install, which the kernel hooks run, it makes \\loader\\entries,\n"
    "\\loader\\entries.srel and the system's entry-token folder (named in\n"
    "/etc/kernel/entry-token, else the machine id) unless they are there.\n"
    "\n"
    "Then it adds the firmware boot option \"Tolvar\" for \\EFI\\Tolvar\\tolvar.efi\n"
    "with the load option \"tolvar:firmware\" (by which Tolvar knows the firmware\n"
    "started it) and puts it first in BootOrder, writing Boot#### and BootOrder\n"
    "through efivarfs, when efivarfs is mounted writable and ESP_DIR's disk and\n"
    "partition are found (a FAT mount of a GPT partition of the EFI system\n"
    "partition type). An option that already starts that loader is reused.\n"
    "Otherwise it says why and prints the efibootmgr command that adds it.\n"
    "\n"
    "  --removable     also install it as the removable-media loader\n"
    "                  \\EFI\\BOOT\\BOOTAA64.EFI, which firmware starts without a\n"
    "                  boot option; another boot manager there is left alone\n"
    "  --force         replace another boot manager at \\EFI\\BOOT\\BOOTAA64.EFI,\n"
    "                  keeping it as \\EFI\\BOOT\\BOOTAA64.EFI.orig\n"
    "  --image PATH    the tolvar.efi to install (default: the one installed with\n"
    "                  tolvarctl in PREFIX/lib/tolvar/, else the build tree's)\n"
    "  --no-boot-option\n"
    "                  leave the firmware's boot options alone\n"
    "  --apply         the boot option must be added: when it cannot be, nothing\n"
    "                  is installed\n"
    "  --boot-option   also print the efibootmgr command for the boot option\n"
    "  --disk DEVICE, --part N\n"
    "                  the disk (or disk image) and partition number of the ESP,\n"
    "                  when they cannot be found from ESP_DIR's mount\n"
    "  --efivars DIR   the efivarfs folder (default /sys/firmware/efi/efivars)\n"
    "\n"
    "Everything is checked before the first write: nothing is written when\n"
    "something is refused. Exit status: 0 when installed (with or without the\n"
    "boot option, unless --apply), 1 when refused or a file or variable could\n"
    "not be read or written, 2 on a usage error.\n";

// What the command line asked for. An empty string means the option was not given; once
// ParseOptions has returned 0 without Help, Esp names an existing folder and Disk and Part are
// both set or both empty.
struct InstallOptions {
  std::string Esp;
  std::string Image;
  std::string Disk;
  std::string Part;
  std::string Efivars = kDefaultEfivars;
  bool Removable = false;
  bool Force = false;
  bool PrintCommand = false;
  bool Apply = false;
  bool NoBootOption = false;
};

// 0 when parsed, else the exit status; Help for --help.
int ParseOptions(int Argc, char **Argv, InstallOptions *Options, bool *Help) {
  *Help = false;
  for (int Index = 1; Index < Argc; Index++) {
    const std::string Arg = Argv[Index];
    std::string *Value = Arg == "--image"     ? &Options->Image
                         : Arg == "--disk"    ? &Options->Disk
                         : Arg == "--part"    ? &Options->Part
                         : Arg == "--efivars" ? &Options->Efivars
                                              : nullptr;
    bool *Flag = Arg == "--removable"        ? &Options->Removable
                 : Arg == "--force"          ? &Options->Force
                 : Arg == "--apply"          ? &Options->Apply
                 : Arg == "--boot-option"    ? &Options->PrintCommand
                 : Arg == "--no-boot-option" ? &Options->NoBootOption
                                             : nullptr;
    // Ends the parsing at once: arguments after --help are not looked at, while a mistake before
    // it has already returned 2.
    if (Arg == "--help" || Arg == "-h") {
      *Help = true;
      return 0;
    } else if (Value != nullptr) {
      // The next argument is taken as the value whatever it looks like, and the extra step of
      // Index keeps the loop from reading it again. An option given twice keeps its last value.
      if (Index + 1 >= Argc) {
        std::fprintf(stderr, "tolvarctl install: %s needs a value\n", Arg.c_str());
        return 2;
      }
      *Value = Argv[++Index];
    } else if (Flag != nullptr) {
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
  if (Options->Apply && Options->NoBootOption) {
    std::fprintf(stderr, "tolvarctl install: --apply and --no-boot-option contradict each other\n");
    return 2;
  }
  // One of the two alone is refused, as is a Part with anything but digits. Nine digits at most,
  // so up to 999999999, keep the number within the uint32_t that CheckBootOption converts it to.
  if (Options->Disk.empty() != Options->Part.empty() ||
      (!Options->Part.empty() && (Options->Part.find_first_not_of("0123456789") != std::string::npos || Options->Part.size() > 9))) {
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

// The loader's path as the firmware writes it, from the root of the ESP with backslashes. The boot
// option and the printed efibootmgr command both use it, so they name the same file.
const char kLoader[] = "\\EFI\\Tolvar\\tolvar.efi";

// The efibootmgr command that adds the boot option, for the user to run.
std::string EfibootmgrCommand(const std::string &Disk, const std::string &Part) {
  // Zero bytes become the two characters \0, which printf turns back into a byte, as a shell
  // argument cannot carry a zero. The bytes t, 0, o, 0 come out as t\0o\0. The last - of the
  // command makes efibootmgr read them from the pipe.
  std::string Marker;
  for (const uint8_t Byte : TolvarLoadOptionData()) {
    Marker += Byte != 0 ? std::string(1, static_cast<char>(Byte)) : "\\0";
  }
  return "printf '" + Marker + "' | efibootmgr --create --disk " + Disk + " --part " + Part + " --label Tolvar --loader '" + kLoader +
         "' --append-binary-args -";
}

// The boot option install will add, found out before anything is written.
struct BootOptionCheck {
  // Set only when each step of CheckBootOption succeeded; Plan may be used only then, and Why
  // explains a false.
  bool Ready = false;
  std::string Why;  // why it cannot be added
  std::string Disk = "DISK";
  std::string Part = "N";
  BootOptionPlan Plan;
};

BootOptionCheck CheckBootOption(const InstallOptions &Options) {
  BootOptionCheck Check;
  if (!Options.Disk.empty()) {
    Check.Disk = Options.Disk;
    Check.Part = Options.Part;
  } else {
    // Found into locals, so that a failure leaves DISK and N in Check for the printed command
    // instead of half a result.
    std::string Disk, Part;
    if (!FindEspMount(Options.Esp, &Disk, &Part, &Check.Why)) {
      return Check;
    }
    Check.Disk = Disk;
    Check.Part = Part;
  }
  EspPartition Partition;
  // Check.Disk and Check.Part are already set here, so a failure from now on still prints a
  // command with the real names. Base 10 reads 08 as 8, not as octal.
  if (!ReadEspPartition(Check.Disk, static_cast<uint32_t>(std::strtoul(Check.Part.c_str(), nullptr, 10)), &Partition, &Check.Why)) {
    return Check;
  }
  const std::vector<uint8_t> Option = BuildLoadOption(Partition, kLoader, "Tolvar", TolvarLoadOptionData());
  // Only the plan is made here; AddBootOption carries it out after the files are in place.
  Check.Ready = PlanBootOption(Options.Efivars, Option, &Check.Plan, &Check.Why);
  return Check;
}

// Writes the checked boot option and says what it did; false on a failure.
bool AddBootOption(const BootOptionCheck &Check) {
  std::string Why;
  if (!WriteBootOption(Check.Plan, &Why)) {
    std::fprintf(stderr, "tolvarctl install: the boot option was not added: %s\n", Why.c_str());
    return false;
  }
  char Name[16];
  std::snprintf(Name, sizeof(Name), "Boot%04X", Check.Plan.Number);
  const std::string Where = std::string(kLoader) + " on partition " + Check.Part + " of " + Check.Disk;
  // Exists goes first: an option that is kept may still have been moved to the front of BootOrder.
  // Starts then only tells a rewritten option from a new one.
  if (Check.Plan.Exists) {
    std::printf("boot option: %s already starts %s%s\n", Name, Where.c_str(),
                Check.Plan.AlreadyFirst ? ", first in BootOrder" : "; now first in BootOrder");
  } else {
    std::printf("boot option: %s %s \"Tolvar\" for %s, first in BootOrder\n", Check.Plan.Starts ? "rewrote" : "added", Name,
                Where.c_str());
  }
  return true;
}

// Creates the folders of Path under the ESP (Path's own name excluded).
bool MakeParentFolders(const std::string &Esp, const std::string &Path) {
  // The search starts past the ESP's own part, so that folder is never made. For Esp /mnt and Path
  // /mnt/EFI/Tolvar/tolvar.efi it makes /mnt/EFI and then /mnt/EFI/Tolvar, each parent before its
  // child.
  for (size_t Slash = Path.find('/', Esp.size() + 1); Slash != std::string::npos; Slash = Path.find('/', Slash + 1)) {
    const std::string Folder = Path.substr(0, Slash);
    struct stat Info;
    // mkdir comes first and its failure is forgiven when a folder is there, so folders that exist
    // need no check beforehand. A file of that name is still an error.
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

// The entry token kernel-install names a system's folder on the ESP by, as
// kernel-install finds it: the entry-token file (in KERNEL_INSTALL_CONF_ROOT,
// else /etc/kernel), else the machine id (MACHINE_ID, else /etc/machine-id).
// Empty when there is none.
std::string EntryToken() {
  // The first line of a file, when it can name a folder.
  auto FirstWord = [](const std::string &Source) {
    std::vector<unsigned char> Bytes;
    std::string Error;
    if (!ReadHostFile(Source, &Bytes, &Error)) {
      return std::string();
    }
    // The word ends at the first blank or line end, so "abc123\n" gives abc123, and an empty file
    // gives nothing. A slash would name a path rather than one folder, and "uninitialized" is what
    // systemd leaves in a machine-id file that has no id yet.
    std::string Word(Bytes.begin(), Bytes.end());
    Word = Word.substr(0, Word.find_first_of("\r\n \t"));
    return Word == "uninitialized" || Word.find('/') != std::string::npos ? std::string() : Word;
  };
  // An empty KERNEL_INSTALL_CONF_ROOT counts as unset.
  const char *ConfRoot = std::getenv("KERNEL_INSTALL_CONF_ROOT");
  std::string Token = FirstWord(std::string(ConfRoot != nullptr && *ConfRoot != '\0' ? ConfRoot : "/etc/kernel") +
                                "/entry-token");
  const char *MachineId = std::getenv("MACHINE_ID");
  // Each source counts only when the ones before gave nothing. A MACHINE_ID with a slash is passed
  // over, and an empty one leaves Token empty, so both end at /etc/machine-id.
  if (Token.empty() && MachineId != nullptr && std::strchr(MachineId, '/') == nullptr) {
    Token = MachineId;
  }
  return Token.empty() ? FirstWord("/etc/machine-id") : Token;
}

// Makes the folder Relative on the ESP unless it is there, and says so.
bool PlaceFolder(const std::string &Esp, const std::string &Relative, const char *What) {
  const std::string Path = EspPath(Esp, Relative);
  struct stat Info;
  if (stat(Path.c_str(), &Info) == 0 && S_ISDIR(Info.st_mode)) {
    std::printf("kept %s/ (%s)\n", Relative.c_str(), What);
    return true;
  }
  // The added slash makes the last name a parent too: for loader/entries/ both loader and entries
  // are made.
  if (!MakeParentFolders(Esp, Path + "/")) {
    return false;
  }
  std::printf("made %s/ (%s)\n", Relative.c_str(), What);
  return true;
}

// What kernel-install looks for to write Boot Loader Specification
// entries for new kernels, which Tolvar lists: /loader/entries, the
// /loader/entries.srel that says the folder follows that format, and the
// system's entry-token folder for the kernels and initrds.
bool PrepareLoaderEntries(const std::string &Esp) {
  if (!PlaceFolder(Esp, "loader/entries", "kernel-install writes the entries of new kernels there")) {
    return false;
  }
  std::vector<unsigned char> Srel;
  std::string Error;
  // Its content is not looked at: whatever format it names, it stays.
  if (ReadHostFile(EspPath(Esp, "loader/entries.srel"), &Srel, &Error)) {
    std::printf("kept loader/entries.srel\n");
  } else {
    const std::string Type1 = "type1\n";
    if (!PlaceFile(Esp, "loader/entries.srel", std::vector<unsigned char>(Type1.begin(), Type1.end()),
                   "the entries follow the Boot Loader Specification")) {
      return false;
    }
  }
  const std::string Token = EntryToken();
  // Not an error: install goes on and exits as if the folder had been made.
  if (Token.empty()) {
    std::printf("no entry token (no /etc/machine-id): kernel-install makes the system's folder itself\n");
    return true;
  }
  return PlaceFolder(Esp, Token, "kernel-install's folder for this system's kernels");
}

int RunInstall(int Argc, char **Argv) {
  InstallOptions Options;
  bool Help = false;
  const int Parsed = ParseOptions(Argc, Argv, &Options, &Help);
  // Help comes first because ParseOptions returns 0 for it, with Options perhaps not filled or
  // checked.
  if (Help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (Parsed != 0) {
    return Parsed;
  }
  // Everything is read and judged before the first write, so a refusal
  // leaves the ESP and the firmware's variables as they were.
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
  // An image without a release text is refused before it can reach the ESP. The same test below
  // tells Tolvar's own loader from another boot manager.
  const std::string Release = ImageRelease(Image);
  if (Release.empty()) {
    std::fprintf(stderr, "tolvarctl install: %s is not a Tolvar image (it carries no Tolvar version)\n", Source.c_str());
    return 1;
  }
  // Another boot manager at the removable path is replaced only with
  // --force, and then kept beside it, never overwritten twice.
  std::vector<unsigned char> Replaced;
  const std::string Kept = std::string(kRemovableImagePath) + ".orig";
  // After this block a non-empty Replaced means another boot manager has to be kept before it is
  // replaced. A missing loader or an earlier Tolvar needs no copy, so the else branch clears it.
  if (Options.Removable && ReadHostFile(EspPath(Options.Esp, kRemovableImagePath), &Replaced, &Error) && ImageRelease(Replaced).empty()) {
    if (!Options.Force) {
      std::fprintf(stderr,
                   "tolvarctl install: %s holds another boot manager (it is not a Tolvar image); it was left alone "
                   "and nothing was installed; --force replaces it (keeping it as %s)\n",
                   kRemovableImagePath, Kept.c_str());
      return 1;
    }
    std::vector<unsigned char> Earlier;
    // A kept copy equal to the loader is no conflict: it is what a run leaves that made the copy
    // but stopped before it replaced the loader. PlaceFile then finds it unchanged.
    if (ReadHostFile(EspPath(Options.Esp, Kept), &Earlier, &Error) && Earlier != Replaced) {
      std::fprintf(stderr,
                   "tolvarctl install: %s already keeps a loader replaced earlier; move it away first; nothing was installed\n",
                   Kept.c_str());
      return 1;
    }
  } else {
    Replaced.clear();
  }
  BootOptionCheck BootOption;
  if (!Options.NoBootOption) {
    BootOption = CheckBootOption(Options);
    // Without --apply a boot option that cannot be added is no refusal: the files are installed,
    // and the reason and the command are printed at the end.
    if (!BootOption.Ready && Options.Apply) {
      std::fprintf(stderr, "tolvarctl install: the boot option cannot be added: %s; nothing was installed\n", BootOption.Why.c_str());
      return 1;
    }
  }

  const std::string What = "Tolvar " + Release;
  // The copy is written before the loader it saves is replaced below; the other way round, a
  // failure between the two would lose the other boot manager.
  if (!Replaced.empty() && !PlaceFile(Options.Esp, Kept.c_str(), Replaced, "the replaced boot manager, kept")) {
    return 1;
  }
  if (!PlaceFile(Options.Esp, kInstalledImagePath, Image, What) ||
      (Options.Removable && !PlaceFile(Options.Esp, kRemovableImagePath, Image, What))) {
    return 1;
  }
  const std::string ConfigPath = EspPath(Options.Esp, kInstalledConfigPath);
  struct stat Info;
  // lstat, not stat: a symbolic link that leads nowhere also counts as a configuration and stays.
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
  if (!PrepareLoaderEntries(Options.Esp)) {
    return 1;
  }
  if (Options.NoBootOption) {
    std::printf("boot option: left alone (--no-boot-option)\n");
  } else if (BootOption.Ready) {
    // Comes after the files, so the option is written only once the loader it starts is in place.
    // If it fails, the files stay installed and the status is 1.
    if (!AddBootOption(BootOption)) {
      return 1;
    }
  } else {
    std::printf("boot option: not added: %s; to add it:\n", BootOption.Why.c_str());
  }
  if (Options.PrintCommand || (!Options.NoBootOption && !BootOption.Ready)) {
    std::printf("boot option: %s\n", EfibootmgrCommand(BootOption.Disk, BootOption.Part).c_str());
  }
  return 0;
}

}  // namespace

// extern gives the constant external linkage, which a const at namespace scope lacks by default,
// so that other sources can refer to it.
extern const TolvarctlCommand kInstallCommand = {"install", "install tolvar.efi and a sample configuration on an ESP", RunInstall};
