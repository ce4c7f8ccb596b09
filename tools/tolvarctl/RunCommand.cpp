// tolvarctl run: one whole start of the boot manager on a simulated device,
// from the firmware's jump into Tolvar to the end of its first boot
// attempt, with the log as it happens.
//
// The device is put together from the command line: host folders as its
// volumes, the firmware's device tree and vendor, the PMIC behind an SPMI
// arbiter whose SDAM keeps the boot-guard cell in a file from one run to
// the next, keys, a screen. Every EFI image on the volumes is a simulated
// one: a driver starts and stays, an application takes the machine over.
//
// A run ends where the device's start would: inside the call that hands
// the machine away (the booted image, ResetSystem), when the attempt has
// come back and the menu is up again, or when Tolvar returns to the
// firmware. The simulation is not taken down; the process ends with it.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "boot/CompressedKernel.h"
#include "boot/Initrd.h"
#include "core/VolumeFile.h"
#include "efi/ApplicationEntry.h"
#include "efi/Globals.h"
#include "efi/Guids.h"
#include "efi/Memory.h"
#include "efi/Print.h"
#include "efi/protocols/LoadFile.h"
#include "sim/SimFirmware.h"
#include "sim/SimKeyScript.h"
#include "sim/SimSpmiArbiter.h"
#include "sim/SimStorage.h"
#include "sim/SimText.h"
#include "sim/SimXnuLoader.h"
#include "tools/tolvarctl/Commands.h"
#include "tools/tolvarctl/EspMachine.h"
#include "tools/tolvarctl/HostFile.h"
#include "tools/tolvarctl/OwnImage.h"
#include "tools/tolvarctl/PreviewText.h"

namespace {

// The exit statuses.
const int kTookOver = 0;     // a system took the machine over, or it restarted or powered off
const int kStartFailed = 1;  // Tolvar returned to the firmware, or waited for keys that never came
const int kUsage = 2;
const int kCameBack = 4;  // the boot attempt came back to the menu

// A menu left without keys gives up after this much virtual time, which
// also bounds a countdown.
const UINT64 kIdleLimitMicroseconds = 10ULL * 60 * 1000 * 1000;

// Files larger than this are not looked at as images.
const std::uintmax_t kMaxImageSize = 256ULL * 1024 * 1024;

enum ScreenKind { SCREEN_CONSOLE, SCREEN_GRAPHICS, SCREEN_NONE };

// Everything the command line says about the device.
struct RunSettings {
  std::vector<std::filesystem::path> Folders;  // ESP_DIR first
  std::string ImagePath = kOwnImageDefaultPath;
  std::string FdtPath;
  std::optional<std::u16string> Vendor;
  std::string CellPath;
  SimSpmiOptions Pmic;
  std::string Keys;
  bool NoInput = false;
  ScreenKind Screen = SCREEN_CONSOLE;
  bool ScreenChosen = false;
  UINT32 Width = 80;
  UINT32 Height = 25;
  std::string Screenshot;
  UINT32 XnuLoaderRevision = XNU_LOADER_PROTOCOL_REVISION_2;  // 0: no loader
  std::string RamDiskImage;                    // a boot image placed in loader memory
  std::vector<std::string> Disks;              // disk images attached read-only
  std::vector<std::string> WritableDisks;      // and writable
};

// ---- The command line ----

bool ParseDimensions(const char *Text, UINT32 *Width, UINT32 *Height) {
  unsigned long W = 0;
  unsigned long H = 0;
  char Rest = 0;
  if (std::sscanf(Text, "%lux%lu%c", &W, &H, &Rest) != 2 || W == 0 || H == 0 || W > 16384 || H > 16384) {
    return false;
  }
  *Width = static_cast<UINT32>(W);
  *Height = static_cast<UINT32>(H);
  return true;
}

bool ChooseScreen(RunSettings *Settings, ScreenKind Screen, const char *Value, std::string *Error) {
  if (Settings->ScreenChosen) {
    *Error = "--size, --console and --headless exclude each other";
    return false;
  }
  Settings->ScreenChosen = true;
  Settings->Screen = Screen;
  if (Value != nullptr && !ParseDimensions(Value, &Settings->Width, &Settings->Height)) {
    *Error = std::string("bad dimensions '") + Value + "' (WIDTHxHEIGHT)";
    return false;
  }
  return true;
}

struct PmicFault {
  const char *Name;
  const char *Help;
  void (*Apply)(SimSpmiOptions &Pmic);
};

const PmicFault kPmicFaults[] = {
    {"read-error", "every read ends with an error bit", [](SimSpmiOptions &P) { P.ReadErrorBits = 0x2; }},
    {"cell-read-error", "reads of the cell end with an error bit", [](SimSpmiOptions &P) { P.CellReadErrorBits = 0x2; }},
    {"write-error", "every write ends with an error bit", [](SimSpmiOptions &P) { P.WriteErrorBits = 0x2; }},
    {"read-hang", "the read channel never completes a command", [](SimSpmiOptions &P) { P.ObserverHangs = true; }},
    {"write-hang", "the write channel never completes a command", [](SimSpmiOptions &P) { P.WriteChannelHangs = true; }},
    {"write-protect", "writes of the cell complete and change nothing", [](SimSpmiOptions &P) { P.CellWriteProtected = true; }},
    {"foreign-owner", "the SDAM's APID belongs to execution environment 2",
     [](SimSpmiOptions &P) {
       for (SimSpmiApid &Apid : P.Apids) {
         Apid.Owner = Apid.Peripheral == SIM_SDAM_PERIPHERAL ? 2 : Apid.Owner;
       }
     }},
    {"size-8", "the SDAM's size register reads 8", [](SimSpmiOptions &P) { P.SdamSize = 8; }},
    {"version-7", "the arbiter says version 7 (0x70000000)", [](SimSpmiOptions &P) { P.Version = 0x70000000; }},
    {"dead-bus", "the version register reads all ones", [](SimSpmiOptions &P) { P.Version = 0xFFFFFFFF; }},
};

// One option: how it reads its value into the settings. A new option is a
// row here and, when it adds to the device, a step of BuildDevice.
struct RunOption {
  const char *Name;
  const char *Value;  // what it takes, or null for a switch
  const char *Help;
  bool (*Parse)(RunSettings *Settings, const char *Value, std::string *Error);
};

const RunOption kRunOptions[] = {
    {"--image", "PATH", "Tolvar's own file on ESP_DIR (default \\EFI\\BOOT\\BOOTAA64.EFI)",
     [](RunSettings *S, const char *V, std::string *) {
       S->ImagePath = V;
       return true;
     }},
    {"--fdt", "FIRMWARE.dtb", "the firmware's device tree; its SPMI arbiter node places the arbiter",
     [](RunSettings *S, const char *V, std::string *) {
       S->FdtPath = V;
       return true;
     }},
    {"--vendor", "TEXT", "the firmware vendor of the start line (default EDK II)",
     [](RunSettings *S, const char *V, std::string *) {
       S->Vendor = std::u16string(V, V + std::strlen(V));
       return true;
     }},
    {"--pmic", "CELL_FILE", "the SDAM cell, 4 bytes little-endian, written at once; none reads as 0",
     [](RunSettings *S, const char *V, std::string *) {
       S->CellPath = V;
       return true;
     }},
    {"--pmic-fault", "FAULT", "breaks the PMIC as FAULT says (below); may be repeated",
     [](RunSettings *S, const char *V, std::string *Error) {
       for (const PmicFault &Fault : kPmicFaults) {
         if (std::strcmp(V, Fault.Name) == 0) {
           Fault.Apply(S->Pmic);
           return true;
         }
       }
       *Error = std::string("unknown PMIC fault '") + V + "'";
       return false;
     }},
    {"--xnu-loader", "none|1|2", "the XNU loader the device has (default 2); it prints the request it gets",
     [](RunSettings *S, const char *V, std::string *Error) {
       const bool Known = std::strcmp(V, "none") == 0 || std::strcmp(V, "1") == 0 || std::strcmp(V, "2") == 0;
       if (!Known) {
         *Error = std::string("--xnu-loader takes none, 1 or 2, not '") + V + "'";
         return false;
       }
       S->XnuLoaderRevision = V[0] == 'n' ? 0 : (V[0] == '1' ? XNU_LOADER_PROTOCOL_REVISION_1 : XNU_LOADER_PROTOCOL_REVISION_2);
       return true;
     }},
    {"--ramdisk", "BOOT.img", "a boot image in loader memory, as a loader leaves it, for the boot RAM disk",
     [](RunSettings *S, const char *V, std::string *) {
       S->RamDiskImage = V;
       return true;
     }},
    {"--disk", "DISK.img", "a disk image (GPT, MBR or bare FAT) as a block device, never written; may be repeated",
     [](RunSettings *S, const char *V, std::string *) {
       S->Disks.push_back(V);
       return true;
     }},
    {"--disk-writable", "DISK.img", "the same, and writes reach the file (a writable slice writes through)",
     [](RunSettings *S, const char *V, std::string *) {
       S->WritableDisks.push_back(V);
       return true;
     }},
    {"--keys", "KEYS", "keys pressed from the start, as for preview (\"wait:3000 down enter\")",
     [](RunSettings *S, const char *V, std::string *) {
       S->Keys = V;
       return true;
     }},
    {"--no-input", nullptr, "a device without keyboard or volume keys",
     [](RunSettings *S, const char *, std::string *) {
       S->NoInput = true;
       return true;
     }},
    {"--size", "WxH", "a graphics screen of W x H pixels",
     [](RunSettings *S, const char *V, std::string *Error) { return ChooseScreen(S, SCREEN_GRAPHICS, V, Error); }},
    {"--console", "COLSxROWS", "only a text console of COLS x ROWS (the default, 80x25)",
     [](RunSettings *S, const char *V, std::string *Error) { return ChooseScreen(S, SCREEN_CONSOLE, V, Error); }},
    {"--headless", nullptr, "no screen at all",
     [](RunSettings *S, const char *, std::string *Error) { return ChooseScreen(S, SCREEN_NONE, nullptr, Error); }},
    {"--screenshot", "OUT.png", "saves the screen as it is when the run ends",
     [](RunSettings *S, const char *V, std::string *) {
       S->Screenshot = V;
       return true;
     }},
};

void PrintUsage(FILE *Out) {
  std::fprintf(Out,
               "usage: tolvarctl run ESP_DIR [VOLUME_DIR...] [OPTIONS]\n"
               "\n"
               "Starts Tolvar once on a simulated device whose volumes are the given folders\n"
               "(ESP_DIR first, the one it was started from) and prints its log lines as they\n"
               "come. The run ends with its first boot attempt; the last line says which entry\n"
               "was attempted and how it ended.\n"
               "\n");
  for (const RunOption &Option : kRunOptions) {
    const std::string Name = std::string(Option.Name) + (Option.Value != nullptr ? std::string(" ") + Option.Value : "");
    std::fprintf(Out, "  %-24s %s\n", Name.c_str(), Option.Help);
  }
  std::fprintf(Out, "\nPMIC faults:\n");
  for (const PmicFault &Fault : kPmicFaults) {
    std::fprintf(Out, "  %-24s %s\n", Fault.Name, Fault.Help);
  }
  std::fprintf(Out,
               "\n"
               "The device has an SPMI arbiter with the PMIC's SDAM where the arbiter node of\n"
               "FIRMWARE.dtb puts it, or else, with --pmic, at the fixed addresses of\n"
               "\"qcom-sm8845\"; without either it has none. Its memory is its own: a /chosen\n"
               "initrd range of FIRMWARE.dtb lies in no memory it has. Every\n"
               "file on the volumes that starts with \"MZ\" is an EFI image: a driver (PE\n"
               "subsystem 11 or 12) starts and stays loaded, anything else takes the machine\n"
               "over when it starts; so is the image inside a gzip'd kernel, which a linux\n"
               "entry unpacks as the device does. Without --pmic the cell starts at 0 and is\n"
               "not kept.\n"
               "\n"
               "Exit status: 0 when a simulated system took the machine over (or the entry\n"
               "restarted or powered it off), 4 when the attempt came back to the menu, 1\n"
               "when the start failed (Tolvar returned to the firmware, or the menu waited for\n"
               "keys that never came) or the cell file could not be written (the write then\n"
               "changed nothing, as on a write-protected cell), 2 on a usage error.\n");
}

// 0 when the command line is good, else the exit status; Help for --help.
int ParseRunOptions(int Argc, char **Argv, RunSettings *Settings, bool *Help) {
  *Help = false;
  for (int Index = 1; Index < Argc; Index++) {
    const char *Arg = Argv[Index];
    if (std::strcmp(Arg, "--help") == 0 || std::strcmp(Arg, "-h") == 0) {
      *Help = true;
      return 0;
    }
    if (Arg[0] != '-') {
      Settings->Folders.push_back(Arg);
      continue;
    }
    const RunOption *Option = nullptr;
    for (const RunOption &Each : kRunOptions) {
      Option = std::strcmp(Arg, Each.Name) == 0 ? &Each : Option;
    }
    if (Option == nullptr) {
      std::fprintf(stderr, "tolvarctl run: unknown option '%s'\n", Arg);
      return kUsage;
    }
    if (Option->Value != nullptr && Index + 1 >= Argc) {
      std::fprintf(stderr, "tolvarctl run: %s needs %s\n", Option->Name, Option->Value);
      return kUsage;
    }
    std::string Error;
    if (!Option->Parse(Settings, Option->Value != nullptr ? Argv[++Index] : nullptr, &Error)) {
      std::fprintf(stderr, "tolvarctl run: %s: %s\n", Option->Name, Error.c_str());
      return kUsage;
    }
  }
  if (Settings->Folders.empty()) {
    PrintUsage(stderr);
    return kUsage;
  }
  for (const std::filesystem::path &Folder : Settings->Folders) {
    std::error_code Error;
    if (!std::filesystem::is_directory(Folder, Error)) {
      std::fprintf(stderr, "tolvarctl run: %s is not a folder\n", Folder.c_str());
      return kUsage;
    }
  }
  if (Settings->Screen == SCREEN_NONE && !Settings->Screenshot.empty()) {
    std::fprintf(stderr, "tolvarctl run: --screenshot needs a screen, not --headless\n");
    return kUsage;
  }
  return 0;
}

// ---- The device ----

bool ReadFile(const std::filesystem::path &Path, std::vector<UINT8> *Bytes, uint64_t Limit = UINT64_MAX) {
  std::string Error;
  return ReadHostFile(Path.string(), Bytes, &Error, Limit);
}

// The cell a file holds: 4 bytes little-endian, 0 when there is no file.
bool ReadCellFile(const std::string &Path, UINT32 *Cell, std::string *Error) {
  *Cell = 0;
  std::error_code Missing;
  if (!std::filesystem::exists(Path, Missing)) {
    return true;
  }
  std::vector<UINT8> Bytes;
  if (!ReadFile(Path, &Bytes, 4) || Bytes.size() != 4) {
    *Error = Path + " does not hold 4 bytes";
    return false;
  }
  *Cell = Bytes[0] | Bytes[1] << 8 | Bytes[2] << 16 | static_cast<UINT32>(Bytes[3]) << 24;
  return true;
}

// False with a line when the file cannot take the cell.
bool WriteCellFile(const std::string &Path, UINT32 Cell) {
  const char Bytes[4] = {static_cast<char>(Cell), static_cast<char>(Cell >> 8), static_cast<char>(Cell >> 16), static_cast<char>(Cell >> 24)};
  std::FILE *File = std::fopen(Path.c_str(), "wb");
  bool Written = File != nullptr && std::fwrite(Bytes, 1, sizeof(Bytes), File) == sizeof(Bytes);
  int Reason = errno;
  if (File != nullptr && std::fclose(File) != 0 && Written) {
    Written = false;
    Reason = errno;
  }
  if (!Written) {
    std::fprintf(stderr, "tolvarctl run: cannot write the cell to %s: %s\n", Path.c_str(), std::strerror(Reason));
  }
  return Written;
}

// The PE subsystem of an image, or 0 when it has no PE header.
UINT16 PeSubsystem(const std::vector<UINT8> &Image) {
  if (Image.size() < 0x40) {
    return 0;
  }
  const UINT32 Header = Image[0x3C] | Image[0x3D] << 8 | Image[0x3E] << 16 | static_cast<UINT32>(Image[0x3F]) << 24;
  if (Header > Image.size() - 0x5E || std::memcmp(&Image[Header], "PE\0\0", 4) != 0) {
    return 0;
  }
  return static_cast<UINT16>(Image[Header + 0x5C] | Image[Header + 0x5D] << 8);
}

struct RunDevice {
  RunDevice() = default;
  RunDevice(const RunDevice &) = delete;
  RunDevice &operator=(const RunDevice &) = delete;

  EspMachine Machine;
  std::unique_ptr<SimSpmiArbiter> Arbiter;
  std::unique_ptr<SimXnuLoader> XnuLoader;
};

// What happened so far, for the last line.
struct RunState {
  const RunSettings *Settings = nullptr;
  RunDevice *Device = nullptr;
  std::string Pending;   // a log line not yet ended
  std::string Attempt;   // "'id' (title)" of the entry being booted
  std::string CameBack;  // the status name once the attempt came back
  bool CellLost = false;  // a write of the cell did not reach the cell file
};

RunState gRun;

[[noreturn]] void EndRun(int Status, const std::string &Line) {
  if (!gRun.Pending.empty()) {
    std::printf("%s\n", gRun.Pending.c_str());
  }
  const RunSettings &Settings = *gRun.Settings;
  SimFirmware &Sim = gRun.Device->Machine.Sim();
  if (!Settings.Screenshot.empty()) {
    const bool Saved = Settings.Screen == SCREEN_GRAPHICS ? Sim.Gop()->SavePng(Settings.Screenshot)
                                                          : SavePreviewTextPng(Sim.ConOut(), Settings.Screenshot);
    if (!Saved) {
      std::fprintf(stderr, "tolvarctl run: cannot write '%s'\n", Settings.Screenshot.c_str());
    }
  }
  std::printf("run: %s\n", Line.c_str());
  std::fflush(stdout);
  std::fflush(stderr);
  std::exit(gRun.CellLost ? kStartFailed : Status);
}

std::string AttemptText() { return gRun.Attempt.empty() ? "no entry" : "entry " + gRun.Attempt; }

// Follows the log line by line: prints it and notes what it says of the
// attempt.
void FollowLog(const std::string &Bytes) {
  gRun.Pending += Bytes;
  size_t End;
  while ((End = gRun.Pending.find("\r\n")) != std::string::npos) {
    std::string Line = gRun.Pending.substr(0, End);
    gRun.Pending.erase(0, End + 2);
    if (Line.rfind("TOLVAR: ", 0) == 0) {
      Line.erase(0, 8);
    }
    std::printf("%s\n", Line.c_str());
    const std::string Returned = " returned ";
    if (Line.rfind("boot: entry ", 0) == 0 && gRun.Attempt.empty()) {
      gRun.Attempt = Line.substr(12);
    } else if (Line.rfind("menu: entry ", 0) == 0 && Line.find(Returned) != std::string::npos && gRun.CameBack.empty()) {
      gRun.CameBack = Line.substr(Line.find(Returned) + Returned.size());
    } else if (Line.rfind("menu: shown ", 0) == 0 && !gRun.CameBack.empty()) {
      // The menu is up again: the screen shows what the user would see.
      EndRun(kCameBack, AttemptText() + " came back: " + gRun.CameBack);
    }
  }
}

std::string Utf8(const CHAR16 *Text, size_t Max) { return Text != nullptr ? SimUtf16ToUtf8(std::u16string(Text, SimStrLen16(Text, Max))) : ""; }

// What a started application would find of its boot: its load options and
// the initrd a kernel's EFI stub asks for.
std::string BootDetails(EFI_HANDLE Image) {
  std::string Details;
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = gRun.Device->Machine.Sim().Images().LoadedImageOf(Image);
  if (Loaded != nullptr && Loaded->LoadOptions != nullptr && Loaded->LoadOptionsSize >= sizeof(CHAR16)) {
    Details += ", load options '" + Utf8(static_cast<const CHAR16 *>(Loaded->LoadOptions), Loaded->LoadOptionsSize / sizeof(CHAR16)) + "'";
  }
  EFI_DEVICE_PATH_PROTOCOL *Remaining = (EFI_DEVICE_PATH_PROTOCOL *)&InitrdMediaDevicePath;
  EFI_HANDLE Handle = nullptr;
  EFI_LOAD_FILE2_PROTOCOL *LoadFile = nullptr;
  UINTN Size = 0;
  if (!EFI_ERROR(gBS->LocateDevicePath(&gEfiLoadFile2ProtocolGuid, &Remaining, &Handle)) &&
      !EFI_ERROR(gBS->HandleProtocol(Handle, &gEfiLoadFile2ProtocolGuid, (VOID **)&LoadFile)) &&
      LoadFile->LoadFile(LoadFile, Remaining, FALSE, &Size, nullptr) == EFI_BUFFER_TOO_SMALL) {
    Details += ", initrd " + std::to_string(Size) + " bytes";
  }
  return Details;
}

// How the run names the volume of the Index-th folder: nothing for ESP_DIR,
// "[Index]" for the others.
std::string VolumePrefix(size_t Index) { return Index == 0 ? "" : "[" + std::to_string(Index) + "]"; }

// The file a started image was loaded from, as the run names files
// (volume prefix and path); Registered, the name of the first file with
// its bytes, where the load named no file of a folder.
std::string StartedImageName(EFI_HANDLE Image, const std::string &Registered) {
  EFI_HANDLE Device = nullptr;
  std::u16string Path;
  if (gRun.Device->Machine.Sim().Images().LoadedFileOf(Image, &Device, &Path)) {
    for (size_t Index = 0; Index < gRun.Device->Machine.Volumes().size(); Index++) {
      if (gRun.Device->Machine.Volumes()[Index]->Handle() == Device) {
        return VolumePrefix(Index) + SimUtf16ToUtf8(Path);
      }
    }
  }
  return Registered;
}

// The image inside a gzip'd kernel, unpacked by the device's own code, as
// the device boots it; empty for anything else.
std::vector<UINT8> GunzippedImage(const std::vector<UINT8> &Bytes) {
  std::vector<UINT8> Image;
  if (SniffKernelCompression(Bytes.data(), Bytes.size()) != KERNEL_GZIP) {
    return Image;
  }
  VOID *Unpacked = nullptr;
  UINTN Size = 0;
  if (!EFI_ERROR(GunzipKernel(Bytes.data(), Bytes.size(), FILE_CAP_EXECUTABLE, u"", &Unpacked, &Size))) {
    Image.assign(static_cast<UINT8 *>(Unpacked), static_cast<UINT8 *>(Unpacked) + Size);
  }
  FreePool(Unpacked);
  return Image;
}

// Registers every EFI image on Folder (shown as Prefix + its path), and the
// image inside every gzip'd kernel under the kernel's own path.
void AddImages(SimFirmware &Sim, const std::filesystem::path &Folder, const std::string &Prefix) {
  std::error_code Error;
  for (auto Each = std::filesystem::recursive_directory_iterator(Folder, Error); !Error && Each != std::filesystem::recursive_directory_iterator();
       Each.increment(Error)) {
    if (!Each->is_regular_file(Error) || Each->file_size(Error) < 2 || Each->file_size(Error) > kMaxImageSize) {
      continue;
    }
    std::vector<UINT8> Bytes;
    if (!ReadFile(Each->path(), &Bytes)) {
      continue;
    }
    std::vector<UINT8> Inside = GunzippedImage(Bytes);
    if (!Inside.empty()) {
      Bytes.swap(Inside);
    }
    if (Bytes.size() < 2 || Bytes[0] != 'M' || Bytes[1] != 'Z') {
      continue;
    }
    std::string Name = Prefix;
    for (const auto &Part : std::filesystem::relative(Each->path(), Folder, Error)) {
      Name += "\\" + Part.string();
    }
    const UINT16 Subsystem = PeSubsystem(Bytes);
    if (Subsystem == 11 || Subsystem == 12) {
      Sim.Images().AddImageBytes(Name, Bytes, [](EFI_HANDLE, EFI_SYSTEM_TABLE *) { return EFI_SUCCESS; }, SIM_IMAGE_BOOT_DRIVER);
    } else {
      Sim.Images().AddImageBytes(Name, Bytes, [Name](EFI_HANDLE Self, EFI_SYSTEM_TABLE *) -> EFI_STATUS {
        EndRun(kTookOver, AttemptText() + " took over: " + StartedImageName(Self, Name) + BootDetails(Self));
      });
    }
  }
}

// Puts the device together; false with a message when a file it needs
// cannot be used.
bool BuildDevice(const RunSettings &Settings, RunDevice &Device, std::string *Error) {
  EspMachineOptions Setup;
  Setup.Folders = Settings.Folders;
  Setup.ImagePath = Settings.ImagePath;
  Setup.Vendor = Settings.Vendor;
  // The tree comes below, as it is: the machine gets no file to refuse.
  if (!Device.Machine.Build("run", Setup)) {
    return false;
  }
  SimFirmware &Sim = Device.Machine.Sim();
  for (size_t Index = 0; Index < Settings.Folders.size(); Index++) {
    AddImages(Sim, Settings.Folders[Index], VolumePrefix(Index));
  }

  // The arbiter is where the tree's node puts it, else at the fixed
  // addresses when --pmic gives a cell; otherwise the machine has none, as
  // a machine without the chip.
  SimSpmiOptions Pmic = Settings.Pmic;
  bool HasArbiter = !Settings.CellPath.empty();
  if (!Settings.FdtPath.empty()) {
    std::vector<UINT8> Tree;
    if (!ReadHostFile(Settings.FdtPath, &Tree, Error, FILE_CAP_DEVICE_TREE)) {
      return false;
    }
    SimSpmiLayout FromTree;
    if (SimSpmiLayoutFromTree(Tree, &FromTree)) {
      Pmic.Layout = FromTree;
      HasArbiter = true;
    }
    Device.Machine.SetFirmwareTree(Tree);
  }
  UINT32 Cell = 0;
  if (!Settings.CellPath.empty() && !ReadCellFile(Settings.CellPath, &Cell, Error)) {
    return false;
  }
  if (HasArbiter) {
    Device.Arbiter = std::make_unique<SimSpmiArbiter>(Sim.Mmio(), Pmic, Cell);
  }
  if (Device.Arbiter && !Settings.CellPath.empty()) {
    const std::string Path = Settings.CellPath;
    Device.Arbiter->OnCellWritten([Path](UINT32 Value) {
      const bool Kept = WriteCellFile(Path, Value);
      gRun.CellLost |= !Kept;
      return Kept;
    });
  }

  if (!Settings.RamDiskImage.empty() && SimPlaceBootImageFile(Sim, Settings.RamDiskImage, Error) == 0) {
    return false;
  }
  for (const auto &[List, Writable] : {std::make_pair(&Settings.Disks, false), std::make_pair(&Settings.WritableDisks, true)}) {
    for (const std::string &Disk : *List) {
      if (SimAttachDiskImage(Sim, Disk, Writable, Error) == nullptr) {
        return false;
      }
    }
  }

  if (Settings.XnuLoaderRevision != 0) {
    Device.XnuLoader = std::make_unique<SimXnuLoader>(Sim, Settings.XnuLoaderRevision);
    Device.XnuLoader->OnBoot([](const SimXnuRequest &) { EndRun(kTookOver, AttemptText() + " was handed to the XNU loader"); });
  }

  if (Settings.Screen == SCREEN_GRAPHICS) {
    Sim.AddGop(Settings.Width, Settings.Height);
  } else if (Settings.Screen == SCREEN_CONSOLE) {
    Sim.ConOut().SetGeometry(Settings.Width, Settings.Height);
  } else {
    Sim.ConOut().FailQueryMode(EFI_UNSUPPORTED);
  }

  if (!Settings.NoInput) {
    Sim.ConIn().AddKeyboard();
  }
  UINT64 KeysEnd = 0;
  std::string KeyError;
  if (!SimQueueKeyScript(Sim.ConIn(), 0, Settings.Keys, &KeysEnd, &KeyError)) {
    *Error = "--keys: " + KeyError;
    return false;
  }
  Sim.Events().StopWhenIdleAfter(KeysEnd + kIdleLimitMicroseconds);
  return true;
}

int RunRun(int Argc, char **Argv) {
  RunSettings Settings;
  bool Help = false;
  const int Parsed = ParseRunOptions(Argc, Argv, &Settings, &Help);
  if (Help) {
    PrintUsage(stdout);
    return 0;
  }
  if (Parsed != 0) {
    return Parsed;
  }

  RunDevice Device;
  std::string Error;
  if (!BuildDevice(Settings, Device, &Error)) {
    std::fprintf(stderr, "tolvarctl run: %s\n", Error.c_str());
    return kUsage;
  }
  gRun.Settings = &Settings;
  gRun.Device = &Device;
  Device.Machine.Sim().SerialPort()->OnWrite(FollowLog);
  Device.Machine.Sim().OnReset([](const SimResetCall &Call) {
    EndRun(kTookOver, AttemptText() + (Call.ResetType == EfiResetShutdown ? " powered the machine off" : " restarted the machine"));
  });
  Device.Machine.Sim().Events().OnStop([] { EndRun(kStartFailed, "the menu waits for a key and none is left to press"); });

  const EFI_STATUS Status = ApplicationEntry(Device.Machine.Sim().ImageHandle(), Device.Machine.Sim().SystemTable());
  EndRun(kStartFailed, AttemptText() + " returned to the firmware: " + (StatusName(Status) != nullptr ? StatusName(Status) : "?"));
}

}  // namespace

extern const TolvarctlCommand kRunCommand = {"run", "start the boot manager once on a simulated device, up to its first boot attempt", RunRun};
