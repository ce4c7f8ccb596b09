// tolvarctl check: loads the configuration from a folder laid out like an
// ESP with the boot manager's own discovery, on a simulated machine whose
// volumes show host folders, and prints what the device would log.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/ConfigDiscovery.h"
#include "app/ConfigSummary.h"
#include "config/BootEntry.h"
#include "config/EntryWords.h"
#include "core/Log.h"
#include "platform/PlatformState.h"
#include "sim/SimDevicePath.h"
#include "sim/SimFirmware.h"
#include "sim/SimText.h"
#include "sim/SimVolume.h"
#include "tools/tolvarctl/Commands.h"
#include "ui/Display.h"
#include "ui/MenuLayout.h"
#include "ui/MenuModel.h"

namespace {

const char kDefaultImagePath[] = "\\EFI\\BOOT\\BOOTAA64.EFI";

void PrintHelp(FILE *Out) {
  std::fprintf(Out,
               "usage: tolvarctl check [--image PATH] [--size WxH] ESP_DIR [VOLUME_DIR...]\n"
               "\n"
               "Loads the configuration the way the boot manager does on a device whose\n"
               "volumes are the given folders (ESP_DIR first, the volume it was started\n"
               "from), prints the log lines it would write, then a table of the menu entries.\n"
               "\n"
               "  --image PATH  the boot manager's own file on ESP_DIR (default %s);\n"
               "                it is not offered as a removable loader\n"
               "  --size WxH    also say how many entries the menu shows at once on a\n"
               "                screen of W x H pixels (a text console of W columns and\n"
               "                H rows when the configuration asks for one)\n"
               "\n"
               "In the table, a path on another folder than ESP_DIR reads [N]\\path, N\n"
               "counting the VOLUME_DIRs from 1.\n"
               "\n"
               "Exit status: 0 when the configuration has no fault, 1 when it has one\n"
               "(the first is shown on the menu), 2 on a usage error.\n",
               kDefaultImagePath);
}

std::string Text(const CHAR16 *Text) { return Text != nullptr ? SimUtf16ToUtf8(std::u16string(Text)) : ""; }

std::string TypeWord(const BootEntry &Entry) {
  if (Entry.Type == ENTRY_ACTION) {
    return std::string("action ") + EntryActionWord(Entry.Action);
  }
  return EntryTypeWord(Entry.Type);
}

std::string Flags(const BootConfig &Config, UINTN Index) {
  const CHAR8 *Words[ENTRY_FLAG_WORDS_MAX];
  const UINTN Count = EntryFlagWords(&Config, Index, Words);
  std::string Result;
  for (UINTN Word = 0; Word < Count; Word++) {
    Result += (Result.empty() ? "" : ",") + std::string(Words[Word]);
  }
  return Result;
}

void PrintEntryTable(const BootConfig &Config, const std::vector<std::unique_ptr<SimVolume>> &Volumes) {
  struct Row {
    std::string Cells[6];
  };
  std::vector<Row> Rows = {{{"#", "id", "title", "type", "path", "flags"}}};
  for (UINTN Index = 0; Index < Config.EntryCount; Index++) {
    const BootEntry &Entry = Config.Entries[Index];
    // Paths on another volume than the configuration's say which folder.
    std::string Path = Text(Entry.Path.Text);
    for (size_t Volume = 1; Volume < Volumes.size(); Volume++) {
      if (Entry.Path.Volume == Volumes[Volume]->Handle() && !Path.empty()) {
        Path = "[" + std::to_string(Volume) + "]" + Path;
      }
    }
    Rows.push_back({{std::to_string(Index), Entry.Id != nullptr ? Entry.Id : "-", Text(Entry.Title), TypeWord(Entry),
                     Path.empty() ? "-" : Path, Flags(Config, Index)}});
  }
  size_t Widths[6] = {};
  for (const Row &Line : Rows) {
    for (size_t Cell = 0; Cell < 6; Cell++) {
      Widths[Cell] = std::max(Widths[Cell], Line.Cells[Cell].size());
    }
  }
  for (const Row &Line : Rows) {
    std::string Out;
    for (size_t Cell = 0; Cell < 6; Cell++) {
      Out += Line.Cells[Cell];
      if (Cell + 1 < 6) {
        Out += std::string(Widths[Cell] - Line.Cells[Cell].size() + 2, ' ');
      }
    }
    while (!Out.empty() && Out.back() == ' ') {
      Out.pop_back();
    }
    std::printf("%s\n", Out.c_str());
  }
}

// How the menu of Config lays out on a screen of Width x Height, as the
// device would set the screen up: one line with how many entries show at
// once.
void PrintMenuFit(SimFirmware &Sim, BootConfig *Config, UINT32 Width, UINT32 Height) {
  Sim.AddGop(Width, Height);
  Sim.ConOut().SetGeometry(Width, Height);
  PlatformState Platform;
  InitPlatformState(&Platform);
  UiContext Ui = {};
  UiSetup(Config, &Platform, &Ui);
  const MenuModel Menu = MenuModelFromConfig(Config);
  const MenuLayout Layout = ComputeMenuLayout(&Ui, &Menu, FALSE, TRUE);
  if (Ui.Mode == UI_GRAPHICS) {
    std::printf("menu on %ux%u (%s, scale %llu): %llu of %llu entries at once\n", Width, Height, Ui.Portrait ? "portrait" : "landscape",
                static_cast<unsigned long long>(Ui.Scale), static_cast<unsigned long long>(Layout.VisibleRows),
                static_cast<unsigned long long>(Menu.ItemCount));
  } else if (Ui.Mode == UI_TEXT) {
    std::printf("menu on a text console of %ux%u: %llu of %llu entries at once\n", Width, Height,
                static_cast<unsigned long long>(Layout.VisibleRows), static_cast<unsigned long long>(Menu.ItemCount));
  } else {
    std::printf("menu on %ux%u: none (console \"none\")\n", Width, Height);
  }
}

// The log as the serial port carried it, one line each, without the
// channel's "TOLVAR: " prefix and CR LF.
void PrintLog(const std::string &Serial) {
  size_t Start = 0;
  while (Start < Serial.size()) {
    size_t End = Serial.find("\r\n", Start);
    std::string Line = Serial.substr(Start, End == std::string::npos ? std::string::npos : End - Start);
    if (Line.rfind("TOLVAR: ", 0) == 0) {
      Line = Line.substr(8);
    }
    std::printf("%s\n", Line.c_str());
    if (End == std::string::npos) {
      break;
    }
    Start = End + 2;
  }
}

int RunCheck(int Argc, char **Argv) {
  std::string ImagePath = kDefaultImagePath;
  unsigned long Width = 0;
  unsigned long Height = 0;
  std::vector<std::filesystem::path> Folders;
  for (int Index = 1; Index < Argc; Index++) {
    if (std::strcmp(Argv[Index], "--help") == 0 || std::strcmp(Argv[Index], "-h") == 0) {
      PrintHelp(stdout);
      return 0;
    }
    if (std::strcmp(Argv[Index], "--image") == 0) {
      if (Index + 1 >= Argc) {
        std::fprintf(stderr, "tolvarctl check: --image needs a path\n");
        return 2;
      }
      ImagePath = Argv[++Index];
      continue;
    }
    if (std::strcmp(Argv[Index], "--size") == 0) {
      char Rest = 0;
      if (Index + 1 >= Argc || std::sscanf(Argv[Index + 1], "%lux%lu%c", &Width, &Height, &Rest) != 2 || Width == 0 || Height == 0 ||
          Width > 16384 || Height > 16384) {
        std::fprintf(stderr, "tolvarctl check: --size needs WIDTHxHEIGHT\n");
        return 2;
      }
      Index++;
      continue;
    }
    Folders.push_back(Argv[Index]);
  }
  if (Folders.empty()) {
    PrintHelp(stderr);
    return 2;
  }
  for (const std::filesystem::path &Folder : Folders) {
    std::error_code Error;
    if (!std::filesystem::is_directory(Folder, Error)) {
      std::fprintf(stderr, "tolvarctl check: %s is not a folder\n", Folder.c_str());
      return 2;
    }
  }
  for (char &Char : ImagePath) {
    Char = Char == '/' ? '\\' : Char;
  }
  if (ImagePath.empty() || ImagePath[0] != '\\') {
    ImagePath.insert(0, "\\");
  }

  SimFirmware Sim;
  std::vector<std::unique_ptr<SimVolume>> Volumes;
  for (const std::filesystem::path &Folder : Folders) {
    Volumes.push_back(std::make_unique<SimVolume>(Sim.Protocols(), Folder));
  }
  // Started from ImagePath on the first folder, as the firmware would
  // start it.
  std::u16string ImageText;
  for (unsigned char Char : ImagePath) {
    ImageText.push_back(Char < 0x80 ? Char : u'_');
  }
  std::vector<UINT8> Body((ImageText.size() + 1) * sizeof(char16_t), 0);
  std::memcpy(Body.data(), ImageText.data(), ImageText.size() * sizeof(char16_t));
  SimDevicePath ImageFile;
  ImageFile.Node(MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, Body.data(), Body.size());
  Sim.LoadedImage().DeviceHandle = Volumes.front()->Handle();
  Sim.LoadedImage().FilePath = ImageFile.Get();

  LogFindSerialPort();
  // Like the device, nothing frees the model; the simulated pool goes
  // away with the machine.
  BootConfig Config;
  DiscoverConfiguration(&Config, Sim.ImageHandle(), nullptr);
  LogConfigSummary(&Config);
  LogSerialPort = nullptr;

  PrintLog(Sim.SerialText());
  std::printf("\n");
  PrintEntryTable(Config, Volumes);
  if (Width != 0) {
    std::printf("\n");
    PrintMenuFit(Sim, &Config, static_cast<UINT32>(Width), static_cast<UINT32>(Height));
  }
  return Config.StatusText[0] != '\0' ? 1 : 0;
}

}  // namespace

extern const TolvarctlCommand kCheckCommand = {
    "check",
    "load the configuration from a folder laid out like an ESP, as the device would",
    RunCheck,
};
