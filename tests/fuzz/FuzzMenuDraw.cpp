// libFuzzer target for the menu's layout and drawing: a configuration made
// from the input (titles of any characters or none, any number of entries,
// scales, layouts, themes, console choices, status and notice texts) on a
// screen of any size from 1 x 1 up, or a text console of any size, or
// neither, goes through UiSetup and then RunMenu, with keys pressed until
// an entry is chosen or with the countdown running out.
//
// Keys include 'e' and the editor's, on entries with hostile or very long
// arguments.
//
// Checked: the chosen index is an entry's, and only an editable one comes
// with edited arguments; the menu is shown with its log
// line; the graphics device refused no drawing (every rectangle inside the
// screen); no cursor position off the console was asked for; the menu
// gives every allocation back.
//
// Written against the menu's public functions (Display.h, MenuInput.h,
// MenuModel.h), which is all it needs to know of the menu.
#include <fuzzer/FuzzedDataProvider.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "config/BootEntry.h"
#include "config/Config.h"
#include "core/Log.h"
#include "platform/PlatformState.h"
#include "sim/SimFirmware.h"
#include "sim/SimGop.h"
#include "sim/SimKeyScript.h"
#include "ui/Display.h"
#include "ui/MenuInput.h"
#include "ui/MenuModel.h"
#include "ui/UiContext.h"

namespace {

const size_t kMaxInput = 4096;
const size_t kMaxEntries = 40;

void Check(bool Condition) {
  if (!Condition) {
    __builtin_trap();
  }
}

// Owns every text the configuration points at.
struct Texts {
  std::deque<std::u16string> Wide;
  std::deque<std::string> Narrow;
  std::deque<std::vector<CHAR16 *>> Lists;

  CHAR16 *Keep(const std::u16string &Text) {
    Wide.push_back(Text);
    return Wide.back().data();
  }
  CHAR8 *Keep8(const std::string &Text) {
    Narrow.push_back(Text);
    return Narrow.back().data();
  }
};

// Any characters, the zero aside: glyphs the fonts have and ones they lack,
// wide characters, control characters, line feeds.
std::u16string HostileText(FuzzedDataProvider &Input, size_t Max) {
  std::u16string Text;
  const size_t Length = Input.ConsumeIntegralInRange<size_t>(0, Max);
  for (size_t Index = 0; Index < Length; Index++) {
    char16_t Char = 0;
    switch (Input.ConsumeIntegralInRange<int>(0, 3)) {
      case 0:
        Char = static_cast<char16_t>(Input.ConsumeIntegralInRange<int>(1, 0xFFFF));
        break;
      case 1:
        Char = static_cast<char16_t>(Input.ConsumeIntegralInRange<int>(1, 31));
        break;
      default:
        Char = static_cast<char16_t>(Input.ConsumeIntegralInRange<int>(0x20, 0x7E));
        break;
    }
    Text += Char;
  }
  return Text;
}

std::string HostileText8(FuzzedDataProvider &Input, size_t Max) {
  std::string Text = Input.ConsumeRandomLengthString(Max);
  for (char &Char : Text) {
    if (Char == '\0') {
      Char = '?';
    }
  }
  return Text;
}

// Small numbers mostly, sometimes the extremes.
UINT64 Magnitude(FuzzedDataProvider &Input, UINT64 Usual) {
  switch (Input.ConsumeIntegralInRange<int>(0, 7)) {
    case 0:
      return Input.ConsumeIntegral<UINT64>();
    case 1:
      return UINT64(1) << Input.ConsumeIntegralInRange<int>(0, 63);
    default:
      return Input.ConsumeIntegralInRange<UINT64>(0, Usual);
  }
}

void FillConfig(FuzzedDataProvider &Input, Texts *Store, std::vector<BootEntry> *Entries, BootConfig *Config,
                bool Keys) {
  memset(Config, 0, sizeof(*Config));
  const size_t Count = Input.ConsumeIntegralInRange<size_t>(1, kMaxEntries);
  Entries->assign(Count, BootEntry{});
  for (BootEntry &Entry : *Entries) {
    Entry.Id = Input.ConsumeIntegralInRange<int>(0, 7) == 0 ? nullptr : Store->Keep8(HostileText8(Input, 24));
    Entry.Title = Input.ConsumeIntegralInRange<int>(0, 15) == 0 ? nullptr : Store->Keep(HostileText(Input, 120));
    Entry.Type = Input.ConsumeIntegralInRange<UINT32>(ENTRY_EFI, ENTRY_XNU);
    Entry.Action = Entry.Type == ENTRY_ACTION ? Input.ConsumeIntegralInRange<UINT32>(ACTION_RESET, ACTION_TOOLS) : ACTION_NONE;
    if (Input.ConsumeIntegralInRange<int>(0, 7) == 0) {
      Entry.Confirm = Store->Keep(HostileText(Input, 60));
    }
    // Arguments for the editor: none, hostile, or longer than any screen.
    const int Args = Input.ConsumeIntegralInRange<int>(0, 3);
    if (Args != 0) {
      Entry.Args = Store->Keep(Args == 3 ? std::u16string(Input.ConsumeIntegralInRange<size_t>(0, 3000), u'a') : HostileText(Input, 200));
    }
  }
  Config->Entries = Entries->data();
  Config->EntryCount = Count;
  Config->DefaultIndex = Input.ConsumeIntegralInRange<UINT64>(0, Count - 1);
  Config->FallbackIndex = Input.ConsumeBool() ? -1 : Input.ConsumeIntegralInRange<INT64>(0, static_cast<INT64>(Count - 1));
  // A countdown runs in virtual time, one redraw every 100 ms: a long one
  // only when a key will stop it.
  Config->Timeout = Keys ? static_cast<INT64>(Magnitude(Input, 30)) : Input.ConsumeIntegralInRange<INT64>(-1, 2);
  if (Keys && Input.ConsumeIntegralInRange<int>(0, 7) == 0) {
    Config->Timeout = Input.ConsumeBool() ? -1 : INT64_MAX;
  }
  Config->Rotate = Keys ? Magnitude(Input, 5) : Input.ConsumeIntegralInRange<UINT64>(0, 2);
  Config->FallbackTimeout = Input.ConsumeIntegralInRange<UINT64>(1, 2);
  Config->ConsoleMode = Input.ConsumeIntegralInRange<UINT32>(CONSOLE_AUTO, CONSOLE_NONE);
  Config->Layout = Input.ConsumeIntegralInRange<UINT32>(LAYOUT_AUTO, LAYOUT_PORTRAIT);
  Config->Theme = Input.ConsumeIntegralInRange<UINT32>(THEME_DEFAULT, THEME_OC_LIKE);
  Config->ShowLogo = Input.ConsumeBool();
  Config->Scale = Input.ConsumeIntegralInRange<int>(0, 3) == 0 ? Magnitude(Input, 1000) : Input.ConsumeIntegralInRange<UINT64>(0, 6);
  Config->PortraitBelow = 1 + Magnitude(Input, 2000);
  Config->Title = Input.ConsumeIntegralInRange<int>(0, 15) == 0 ? nullptr : Store->Keep(HostileText(Input, 80));
  Config->ConfigSource = Input.ConsumeIntegralInRange<int>(0, 15) == 0 ? nullptr : Store->Keep(HostileText(Input, 100));
  const std::string Status = HostileText8(Input, sizeof(Config->StatusText) - 1);
  memcpy(Config->StatusText, Status.data(), Status.size());
  const std::string Notice = HostileText8(Input, sizeof(Config->NoticeText) - 1);
  memcpy(Config->NoticeText, Notice.data(), Notice.size());
  Config->KitsLoaded = Magnitude(Input, 9);
  Config->KitsSkipped = Magnitude(Input, 9);
  // A physical size, as [ui] screen_mm takes it (1 to 10000 mm a side),
  // sizes the menu in millimetres: from a watch's screen to a wall's.
  if (Input.ConsumeBool()) {
    Config->ScreenWidthMm = Input.ConsumeIntegralInRange<UINT32>(1, 10000);
    Config->ScreenHeightMm = Input.ConsumeIntegralInRange<UINT32>(1, 10000);
  }
}

std::string KeyScript(FuzzedDataProvider &Input) {
  static const char *const kWords[] = {"up", "down", "left", "right", "home", "end", "esc", "pgup", "pgdn", "suspend",
                                       "space", "tab", "lf", "1", "2", "9", "j", "k", "x",
                                       "e", "backspace", "delete"};
  std::string Script;
  const size_t Count = Input.ConsumeIntegralInRange<size_t>(0, 10);
  for (size_t Index = 0; Index < Count; Index++) {
    if (Input.ConsumeIntegralInRange<int>(0, 3) == 0) {
      Script += "wait:" + std::to_string(Input.ConsumeIntegralInRange<int>(0, 1500)) + " ";
    }
    Script += kWords[Input.ConsumeIntegralInRange<size_t>(0, sizeof(kWords) / sizeof(kWords[0]) - 1)];
    Script += " ";
  }
  // Whatever came before, Enter chooses.
  return Script + "enter";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size > kMaxInput) {
    return 0;
  }
  FuzzedDataProvider Input(Data, Size);
  // A fresh machine per input: its screen, console and log are this
  // input's.
  SimFirmware Firmware;
  LogFindSerialPort();

  // A screen of any size, or none; a text console of any size.
  SimGop *Gop = nullptr;
  if (Input.ConsumeIntegralInRange<int>(0, 5) != 0) {
    // Small screens, where layouts run out of room, most often.
    const UINT32 Largest = Input.ConsumeBool() ? 320 : 2048;
    UINT32 Width = Input.ConsumeIntegralInRange<UINT32>(1, Largest);
    UINT32 Height = Input.ConsumeIntegralInRange<UINT32>(1, Largest);
    if (Input.ConsumeIntegralInRange<int>(0, 3) == 0) {
      // Real screens: phones and tablets in either orientation.
      static const UINT32 kSizes[][2] = {{1080, 2400}, {2400, 1080}, {800, 1280}, {1280, 800},
                                         {640, 480},   {1920, 1080}, {320, 240},  {2560, 1600}};
      const auto &Real = kSizes[Input.ConsumeIntegralInRange<size_t>(0, 7)];
      Width = Real[0];
      Height = Real[1];
    }
    Gop = &Firmware.AddGop(Width, Height, Input.ConsumeIntegralInRange<int>(0, 3) != 0);
  }
  Firmware.ConOut().SetGeometry(Input.ConsumeIntegralInRange<UINTN>(1, 300), Input.ConsumeIntegralInRange<UINTN>(1, 120));
  const bool Keys = Input.ConsumeBool();
  if (Keys && Input.ConsumeBool()) {
    Firmware.ConIn().AddKeyboard();
  }

  Texts Store;
  std::vector<BootEntry> Entries;
  BootConfig Config;
  FillConfig(Input, &Store, &Entries, &Config, Keys);
  PlatformState Platform;
  InitPlatformState(&Platform);
  Platform.DriversStarted = Magnitude(Input, 9);
  Platform.DriversFailed = Magnitude(Input, 9);
  const std::u16string RamDisk = HostileText(Input, RAM_DISK_STATUS_TEXT_SIZE - 1);
  memcpy(Platform.RamDiskStatusText, RamDisk.c_str(), (RamDisk.size() + 1) * sizeof(CHAR16));

  UiContext Ui;
  UiSetup(&Config, &Platform, &Ui);
  // The notice a returned entry leaves.
  const std::u16string Notice = HostileText(Input, UI_LINE_SIZE - 1);
  memcpy(Ui.NoticeLine, Notice.c_str(), (Notice.size() + 1) * sizeof(CHAR16));
  const bool FirstShow = Input.ConsumeBool();
  if (Keys) {
    UINT64 End = 0;
    std::string Error;
    Check(SimQueueKeyScript(Firmware.ConIn(), Firmware.ClockMicroseconds(), KeyScript(Input), &End, &Error));
  }

  const UINTN PoolBefore = Firmware.Pool().LivePoolCount();
  const MenuModel Menu = MenuModelFromConfig(&Config);
  PoolPtr<CHAR16> Edited;
  const UINTN Chosen = RunMenu(&Ui, &Menu, FirstShow ? TRUE : FALSE, &Edited);
  if (getenv("TOLVAR_FUZZ_LOG") != nullptr) {
    fputs(Firmware.SerialText().c_str(), stderr);
    for (const SimGopBlt &Blt : Gop != nullptr ? Gop->Blts() : std::vector<SimGopBlt>()) {
      if (Blt.Status != EFI_SUCCESS) {
        fprintf(stderr, "refused Blt %d at %lu,%lu size %lux%lu on %ux%u\n", Blt.Operation, Blt.DestinationX, Blt.DestinationY,
                Blt.Width, Blt.Height, Gop->Width(), Gop->Height());
      }
    }
  }
  Check(Chosen < Config.EntryCount);
  // Edited arguments belong to the entry that was edited and chosen.
  Check(!Edited || EditableEntryAt(&Menu, Chosen) != nullptr);
  Edited.Reset();
  Check(Firmware.SerialText().find("TOLVAR: menu: shown ") != std::string::npos);
  if (Gop != nullptr) {
    Check(Gop->RefusedBltCount() == 0);
  }
  Check(Firmware.ConOut().RefusedCursorMoves() == 0);
  Check(Firmware.Pool().LivePoolCount() == PoolBefore);
  LogSerialPort = nullptr;
  return 0;
}
