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
#include "boot/KextStaging.h"
#include "config/BootEntry.h"
#include "config/EntryWords.h"
#include "config/Config.h"
#include "config/KextSpec.h"
#include "config/Kit.h"
#include "efi/Print.h"
#include "platform/PlatformState.h"
#include "sim/SimFirmware.h"
#include "sim/SimText.h"
#include "sim/SimVolume.h"
#include "tools/tolvarctl/CheckFindings.h"
#include "tools/tolvarctl/Commands.h"
#include "tools/tolvarctl/EspMachine.h"
#include "tools/tolvarctl/JsonText.h"
#include "tools/tolvarctl/OwnImage.h"
#include "ui/Display.h"
#include "ui/MenuLayout.h"
#include "ui/MenuModel.h"
#include "ui/ScreenSize.h"

namespace {

void PrintHelp(FILE *Out) {
  std::fprintf(Out,
               "usage: tolvarctl check [--image PATH] [--vendor TEXT] [--fdt FILE.dtb] [--size WxH] [--xbootldr DIR] [--json]\n"
               "                       ESP_DIR [VOLUME_DIR...]\n"
               "\n"
               "Loads the configuration the way the boot manager does on a device whose\n"
               "volumes are the given folders (ESP_DIR first, the volume it was started\n"
               "from), prints the log lines it would write, then a table of the menu entries.\n"
               "When the configuration has kits, a table of every kit tried follows, in\n"
               "loading order, loaded or skipped with the line that says why; when it has\n"
               "XNU entries, a table of the kexts each would stage, read and checked as\n"
               "at boot.\n"
               "\n"
               "Each fault the device reports is named on standard error at its line,\n"
               "FILE:LINE: error: ..., with its cause and the fix. Then it runs what each\n"
               "entry's boot would run: an XNU entry's kext staging (each refusal an error\n"
               "at the kext table's line, with the bundle), an entry's device tree on its\n"
               "dtb file or the --fdt tree (a patch that fails, or a set that makes a node\n"
               "the tree lacks, a warning at the patch's line; a tree that cannot be made,\n"
               "an error).\n"
               "\n"
               "It also reads the configuration file as a linter and writes, on standard\n"
               "error, one line FILE:LINE: warning: ... for each mistake the device would\n"
               "pass over or report without saying where: unknown tables and keys (with\n"
               "the known key they come near), values of a kind the boot manager ignores,\n"
               "words outside their lists (entry types, actions, [ui] console, layout\n"
               "and theme, device-tree ops and types), a missing version or path, a\n"
               "default or fallback id no entry has, patches of an entry without dtb,\n"
               "files that entries, drivers and ACPI tables name but the folders lack,\n"
               "device-tree numbers that lose bits as u32, node names too long, patches\n"
               "that would create a node beside one of another unit address (in the\n"
               "entry's dtb file or the --fdt tree), duplicate entry ids, boot-guard\n"
               "settings that cannot work, kit conditions that never hold and kit kexts\n"
               "for no entry, the rule a refused kext table breaks, bytes values that are\n"
               "no bytes, a folder without EFI/Tolvar/tolvar.toml, and a menu that shows\n"
               "no entry on the --size screen. A syntax error is named with its line\n"
               "(FILE:LINE: error: ...) and, where one shows, its likely cause.\n"
               "\n"
               "  --image PATH    the boot manager's own file on ESP_DIR (default %s);\n"
               "                  it is not offered as a removable loader\n"
               "  --vendor TEXT   the firmware's vendor text (default \"EDK II\"), for\n"
               "                  [match] firmware_vendor\n"
               "  --fdt FILE.dtb  the firmware's device tree, for [match] fdt_compatible\n"
               "                  (default: none)\n"
               "  --size WxH      also say how many entries the menu shows at once on a\n"
               "                  screen of W x H pixels (a text console of W columns and\n"
               "                  H rows when the configuration asks for one); warns\n"
               "                  when not one entry fits\n"
               "  --xbootldr DIR  a folder laid out like an Extended Boot Loader partition,\n"
               "                  whose entry files and unified kernel images are listed\n"
               "                  with ESP_DIR's\n"
               "  --json          print one JSON object instead: \"exit\", \"file\",\n"
               "                  \"fault\" (the first fault or null), \"log\" (lines),\n"
               "                  \"findings\" (file, line, severity, message, hint),\n"
               "                  \"entries\" and, with --size, \"menu\"\n"
               "\n"
               "In the table, a path on another folder than ESP_DIR reads [N]\\path, N\n"
               "counting the VOLUME_DIRs from 1 (and --xbootldr's last). The source says\n"
               "where an entry comes from: \"config\" for the configuration's, else the\n"
               "Boot Loader Specification entry file (\\loader\\entries\\*.conf) or\n"
               "unified kernel image (\\EFI\\Linux\\*.efi), behind \"xbootldr:\" on that\n"
               "partition. Those entry files are checked too: a key the device passes\n"
               "over and a path that names no file on its partition are warnings at\n"
               "their lines.\n"
               "\n"
               "Exit status: 0 when the device would say nothing, 1 when it would report a\n"
               "fault (the first is shown on the menu) or refuse an entry's boot, 3 when\n"
               "there are warnings only (a patch that fails while the boot goes on is\n"
               "one), 2 on a usage error.\n",
               kOwnImageDefaultPath);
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
  const UINTN Count = EntryFlagWords(&Config, Index, Config.DefaultIndex, Words);
  std::string Result;
  for (UINTN Word = 0; Word < Count; Word++) {
    Result += (Result.empty() ? "" : ",") + std::string(Words[Word]);
  }
  return Result;
}

using TableRow = std::vector<std::string>;

// Rows in columns two spaces apart, the first row being the heading.
void PrintTable(const std::vector<TableRow> &Rows) {
  std::vector<size_t> Widths;
  for (const TableRow &Row : Rows) {
    Widths.resize(std::max(Widths.size(), Row.size()), 0);
    for (size_t Cell = 0; Cell < Row.size(); Cell++) {
      Widths[Cell] = std::max(Widths[Cell], Row[Cell].size());
    }
  }
  for (const TableRow &Row : Rows) {
    std::string Out;
    for (size_t Cell = 0; Cell < Row.size(); Cell++) {
      Out += Row[Cell];
      if (Cell + 1 < Row.size()) {
        Out += std::string(Widths[Cell] - Row[Cell].size() + 2, ' ');
      }
    }
    while (!Out.empty() && Out.back() == ' ') {
      Out.pop_back();
    }
    std::printf("%s\n", Out.c_str());
  }
}

std::vector<TableRow> EntryRows(const BootConfig &Config, const std::vector<std::unique_ptr<SimVolume>> &Volumes) {
  std::vector<TableRow> Rows = {{"#", "id", "title", "type", "path", "source", "flags"}};
  for (UINTN Index = 0; Index < Config.EntryCount; Index++) {
    const BootEntry &Entry = Config.Entries[Index];
    // Paths on another volume than the configuration's say which folder.
    std::string Path = Text(Entry.Path.Text);
    for (size_t Volume = 1; Volume < Volumes.size(); Volume++) {
      if (Entry.Path.Volume == Volumes[Volume]->Handle() && !Path.empty()) {
        Path = "[" + std::to_string(Volume) + "]" + Path;
      }
    }
    Rows.push_back({std::to_string(Index), Entry.Id != nullptr ? Entry.Id : "-", Text(Entry.Title), TypeWord(Entry),
                    Path.empty() ? "-" : Path, Entry.OriginFile != nullptr ? Text(Entry.OriginFile) : "config",
                    Flags(Config, Index)});
  }
  return Rows;
}

std::string Counted(UINTN Count, const char *One, const char *Many) {
  return std::to_string(Count) + " " + (Count == 1 ? One : Many);
}

// Each kit the configuration names, loaded once more on a model of its own
// with the device's code: loaded or skipped, and the line that says why.
struct KitListing {
  EspMachine *Machine;
  std::vector<TableRow> Rows;

  static VOID Visit(BootConfig *Config, const CHAR16 *KitPath, VOID *Context) {
    KitListing *Self = static_cast<KitListing *>(Context);
    const UINT64 Loaded = Config->KitsLoaded;
    const UINTN Drivers = Config->DriverCount;
    const UINTN Patches = Config->DtPatchCount;
    const UINTN Tables = Config->AcpiTableCount;
    const UINTN Kexts = Config->KextCount;
    const size_t Mark = Self->Machine->LogMark();
    KitLoad(Config, Config->ConfigVolume, KitPath);
    const std::vector<std::string> Lines = Self->Machine->LogLines(Mark);
    std::string Why = Lines.empty() ? "" : Lines.back();
    if (Why.rfind("config: ", 0) == 0) {
      Why = Why.substr(8);
    }
    const bool WasLoaded = Config->KitsLoaded > Loaded;
    if (WasLoaded) {
      Why += " (" + Counted(Config->DriverCount - Drivers, "driver", "drivers") + ", " +
             Counted(Config->DtPatchCount - Patches, "dt patch", "dt patches") + ", " +
             Counted(Config->AcpiTableCount - Tables, "acpi table", "acpi tables") + ", " +
             Counted(Config->KextCount - Kexts, "kext", "kexts") + ")";
    }
    Self->Rows.push_back({std::to_string(Self->Rows.size() - 1), Text(KitPath), WasLoaded ? "loaded" : "skipped", Why});
  }
};

void PrintKitTable(EspMachine &Machine, const BootConfig &Config) {
  KitListing Listing = {&Machine, {{"#", "kit", "result", "why"}}};
  VisitConfiguredKits(Config, KitListing::Visit, &Listing);
  if (Listing.Rows.size() > 1) {
    std::printf("\n");
    PrintTable(Listing.Rows);
  }
}

// What staging at boot says of each kext an XNU entry gets: the text of
// its own log line, the refusal that stopped before it, or nothing.
std::vector<std::string> StagingOutcomes(EspMachine &Machine, const BootConfig &Config, const BootEntry &Entry,
                                         const std::vector<const KextSpec *> &Kexts) {
  if (Entry.KextConfigError || Config.KextConfigError) {
    return std::vector<std::string>(Kexts.size(), Entry.KextConfigError ? "boot refused: invalid entry kext configuration"
                                                                        : "boot refused: invalid kit kext configuration");
  }
  const size_t Mark = Machine.LogMark();
  StagedKexts Staged;
  const EFI_STATUS Status = StageEntryKexts(&Config, &Entry, &Staged);
  const std::vector<std::string> Lines = Machine.LogLines(Mark);
  // One line per kext read, in staging order, with its bundle in front:
  // "staged" for those that passed, then the refusal, when it has a line.
  std::vector<std::string> Outcomes(Kexts.size(), "not checked");
  for (size_t Index = 0; Index < Kexts.size() && Index < Lines.size(); Index++) {
    const std::string Prefix = "kext " + Text(Kexts[Index]->Bundle.Text) + ": ";
    if (Lines[Index].rfind(Prefix, 0) == 0) {
      Outcomes[Index] = Lines[Index].substr(Prefix.size());
    }
  }
  // A refusal without a line of its own (an incomplete kext, memory that
  // ran out) falls on the kext after the last one staged.
  size_t Refused = 0;
  while (Refused < Kexts.size() && Outcomes[Refused].rfind("staged (", 0) == 0) {
    Refused++;
  }
  if (EFI_ERROR(Status) && Refused < Kexts.size() && Refused == Lines.size()) {
    CHAR8 Name[64];
    AsciiSPrint(Name, sizeof(Name), "%r", Status);
    Outcomes[Refused] = std::string("boot refused: ") + Name;
  }
  return Outcomes;
}

void PrintKextTable(EspMachine &Machine, const BootConfig &Config) {
  std::vector<TableRow> Rows = {{"entry", "scope", "bundle", "plist", "executable", "at boot"}};
  bool AnyXnu = false;
  for (UINTN Index = 0; Index < Config.EntryCount; Index++) {
    const BootEntry &Entry = Config.Entries[Index];
    if (Entry.Type != ENTRY_XNU) {
      continue;
    }
    AnyXnu = true;
    const std::string Id = Entry.Id != nullptr ? Entry.Id : std::to_string(Index);
    std::vector<const KextSpec *> Kexts;
    UINTN Position = 0;
    for (const KextSpec *Kext = NextEntryKext(&Config, &Entry, &Position); Kext != nullptr;
         Kext = NextEntryKext(&Config, &Entry, &Position)) {
      Kexts.push_back(Kext);
    }
    // A kext table the load refused is not in the list, but its boot is
    // refused all the same.
    if (Kexts.empty() && (Entry.KextConfigError || Config.KextConfigError)) {
      Rows.push_back({Id, "-", "(refused tables)", "-", "-",
                      Entry.KextConfigError ? "boot refused: invalid entry kext configuration"
                                            : "boot refused: invalid kit kext configuration"});
      continue;
    }
    if (Kexts.empty()) {
      Rows.push_back({Id, "-", "(no kexts)"});
      continue;
    }
    const std::vector<std::string> Outcomes = StagingOutcomes(Machine, Config, Entry, Kexts);
    for (size_t Kext = 0; Kext < Kexts.size(); Kext++) {
      const KextSpec *Spec = Kexts[Kext];
      const bool Own = Spec >= Entry.Kexts && Spec < Entry.Kexts + Entry.KextCount;
      Rows.push_back({Id, Own ? "entry" : "kit", Spec->Incomplete ? "(incomplete)" : Text(Spec->Bundle.Text),
                      Spec->Plist.Text != nullptr ? Text(Spec->Plist.Text) : "-",
                      Spec->Executable.Text != nullptr ? Text(Spec->Executable.Text) : "-", Outcomes[Kext]});
    }
  }
  if (AnyXnu) {
    std::printf("\n");
    PrintTable(Rows);
  }
}

// How the menu of Config lays out on a screen of Width x Height, as the
// device would set the screen up.
struct MenuFit {
  std::string Line;      // how many entries show at once
  std::string Form;      // "landscape", "portrait", "text" or "none"
  std::string Size;      // the screen's physical size and density, or empty
  UINT64 Visible = 0;
  UINTN Count = 0;
};

MenuFit FitMenu(SimFirmware &Sim, BootConfig *Config, UINT32 Width, UINT32 Height) {
  Sim.AddGop(Width, Height);
  Sim.ConOut().SetGeometry(Width, Height);
  PlatformState Platform;
  InitPlatformState(&Platform);
  UiContext Ui = {};
  UiSetup(Config, &Platform, &Ui);
  const MenuModel Menu = MenuModelFromConfig(Config);
  const MenuLayout Layout = ComputeMenuLayout(&Ui, &Menu, FALSE, TRUE);
  MenuFit Fit;
  Fit.Visible = Layout.VisibleRows;
  Fit.Count = Menu.ItemCount;
  char Line[256];
  if (Ui.Mode == UI_GRAPHICS) {
    Fit.Form = Ui.Portrait ? "portrait" : "landscape";
    CHAR8 Size[SCREEN_SIZE_TEXT_SIZE];
    ScreenSizeText(&Ui, Size, sizeof(Size));
    Fit.Size = Size;
    std::snprintf(Line, sizeof(Line), "menu on %ux%u (%s, scale %llu%s%s): %llu of %llu entries at once", Width, Height,
                  Fit.Form.c_str(), static_cast<unsigned long long>(Ui.Scale), Size[0] != '\0' ? ", " : "", Size,
                  static_cast<unsigned long long>(Fit.Visible), static_cast<unsigned long long>(Fit.Count));
  } else if (Ui.Mode == UI_TEXT) {
    Fit.Form = "text";
    std::snprintf(Line, sizeof(Line), "menu on a text console of %ux%u: %llu of %llu entries at once", Width, Height,
                  static_cast<unsigned long long>(Fit.Visible), static_cast<unsigned long long>(Fit.Count));
  } else {
    Fit.Form = "none";
    std::snprintf(Line, sizeof(Line), "menu on %ux%u: none (console \"none\")", Width, Height);
  }
  Fit.Line = Line;
  return Fit;
}

void AppendJsonText(std::string &Out, const std::string &Key, const std::string &Text, bool Comma = true) {
  Out += "\"" + Key + "\": ";
  PrintJsonString(Out, Text.c_str());
  Out += Comma ? ", " : "";
}

// Everything check found, as one JSON object for scripts.
std::string CheckJson(int Exit, const BootConfig &Config, const std::string &FilePath, const std::vector<std::string> &Log,
                      const std::vector<CheckFinding> &Findings, const std::vector<TableRow> &Entries, const MenuFit *Fit) {
  std::string Out = "{\"exit\": " + std::to_string(Exit) + ", \"file\": ";
  if (FilePath.empty()) {
    Out += "null";
  } else {
    PrintJsonString(Out, FilePath.c_str());
  }
  Out += ", \"fault\": ";
  if (Config.StatusText[0] == '\0') {
    Out += "null";
  } else {
    PrintJsonString(Out, Config.StatusText);
  }
  Out += ", \"log\": [";
  for (size_t Index = 0; Index < Log.size(); Index++) {
    Out += Index == 0 ? "" : ", ";
    PrintJsonString(Out, Log[Index].c_str());
  }
  Out += "], \"findings\": [";
  for (size_t Index = 0; Index < Findings.size(); Index++) {
    const CheckFinding &Finding = Findings[Index];
    Out += std::string(Index == 0 ? "" : ", ") + "{";
    AppendJsonText(Out, "file", Finding.File);
    Out += "\"line\": " + (Finding.Line != 0 ? std::to_string(Finding.Line) : std::string("null")) + ", ";
    AppendJsonText(Out, "severity", Finding.Error ? "error" : "warning");
    AppendJsonText(Out, "message", Finding.Message, !Finding.Hint.empty());
    if (!Finding.Hint.empty()) {
      AppendJsonText(Out, "hint", Finding.Hint, false);
    }
    Out += "}";
  }
  Out += "], \"entries\": [";
  // Rows as the table shows them, the heading's words as keys; flags a list.
  for (size_t Row = 1; Row < Entries.size(); Row++) {
    Out += std::string(Row == 1 ? "" : ", ") + "{\"index\": " + Entries[Row][0];
    for (size_t Cell = 1; Cell + 1 < Entries[Row].size(); Cell++) {
      Out += ", ";
      AppendJsonText(Out, Entries[0][Cell], Entries[Row][Cell] == "-" ? "" : Entries[Row][Cell], false);
    }
    Out += ", \"flags\": [";
    const std::string &Flags = Entries[Row].back();
    for (size_t Start = 0; Start < Flags.size();) {
      const size_t End = std::min(Flags.find(',', Start), Flags.size());
      Out += Start == 0 ? "" : ", ";
      PrintJsonString(Out, Flags.substr(Start, End - Start).c_str());
      Start = End + 1;
    }
    Out += "]}";
  }
  Out += "]";
  if (Fit != nullptr) {
    Out += ", \"menu\": {";
    AppendJsonText(Out, "form", Fit->Form);
    if (!Fit->Size.empty()) {
      AppendJsonText(Out, "size", Fit->Size);
    }
    Out += "\"visible\": " + std::to_string(Fit->Visible) + ", \"entries\": " + std::to_string(Fit->Count) + "}";
  }
  return Out + "}";
}

struct CheckOptions {
  bool Json = false;
  EspMachineOptions Machine;
  unsigned long Width = 0;  // --size, 0 without
  unsigned long Height = 0;
};

// -1 when the options are good, else the exit status.
int ParseCheckOptions(int Argc, char **Argv, CheckOptions *Options) {
  std::string Vendor;
  bool VendorGiven = false;
  for (int Index = 1; Index < Argc; Index++) {
    if (std::strcmp(Argv[Index], "--help") == 0 || std::strcmp(Argv[Index], "-h") == 0) {
      PrintHelp(stdout);
      return 0;
    }
    if (std::strcmp(Argv[Index], "--json") == 0) {
      Options->Json = true;
      continue;
    }
    std::string *Value = std::strcmp(Argv[Index], "--image") == 0    ? &Options->Machine.ImagePath
                         : std::strcmp(Argv[Index], "--vendor") == 0 ? &Vendor
                         : std::strcmp(Argv[Index], "--fdt") == 0    ? &Options->Machine.TreePath
                         : std::strcmp(Argv[Index], "--xbootldr") == 0 ? &Options->Machine.XbootldrFolder
                                                                     : nullptr;
    if (Value != nullptr) {
      if (Index + 1 >= Argc) {
        std::fprintf(stderr, "tolvarctl check: %s needs a value\n", Argv[Index]);
        return 2;
      }
      VendorGiven = VendorGiven || Value == &Vendor;
      *Value = Argv[++Index];
      continue;
    }
    if (std::strcmp(Argv[Index], "--size") == 0) {
      char Rest = 0;
      if (Index + 1 >= Argc ||
          std::sscanf(Argv[Index + 1], "%lux%lu%c", &Options->Width, &Options->Height, &Rest) != 2 ||
          Options->Width == 0 || Options->Height == 0 || Options->Width > 16384 || Options->Height > 16384) {
        std::fprintf(stderr, "tolvarctl check: --size needs WIDTHxHEIGHT\n");
        return 2;
      }
      Index++;
      continue;
    }
    if (Argv[Index][0] == '-') {
      std::fprintf(stderr, "tolvarctl check: unknown option '%s'\n", Argv[Index]);
      return 2;
    }
    Options->Machine.Folders.push_back(Argv[Index]);
  }
  if (Options->Machine.Folders.empty()) {
    PrintHelp(stderr);
    return 2;
  }
  std::vector<std::filesystem::path> Given = Options->Machine.Folders;
  if (!Options->Machine.XbootldrFolder.empty()) {
    Given.push_back(Options->Machine.XbootldrFolder);
  }
  for (const std::filesystem::path &Folder : Given) {
    std::error_code Error;
    if (!std::filesystem::is_directory(Folder, Error)) {
      std::fprintf(stderr, "tolvarctl check: %s is not a folder\n", Folder.c_str());
      return 2;
    }
  }
  if (VendorGiven) {
    // Vendor text is 8-bit, as the kit conditions compare it.
    std::u16string Text16;
    for (unsigned char Char : Vendor) {
      Text16.push_back(Char < 0x80 ? Char : u'?');
    }
    Options->Machine.Vendor = Text16;
  }
  return -1;
}

int RunCheck(int Argc, char **Argv) {
  CheckOptions Options;
  const int Parsed = ParseCheckOptions(Argc, Argv, &Options);
  if (Parsed >= 0) {
    return Parsed;
  }
  EspMachine Machine;
  if (!Machine.Build("check", Options.Machine)) {
    return 2;
  }
  // Like the device, nothing frees the model; the simulated pool goes
  // away with the machine.
  BootConfig Config;
  std::vector<DeviceFault> Faults;
  ConfigObserveFaults(CollectFault, &Faults);
  DiscoverConfiguration(&Config, Machine.Sim().ImageHandle(), nullptr);
  ConfigObserveFaults(nullptr, nullptr);
  LogConfigSummary(&Config, Config.DefaultIndex);
  const std::vector<std::string> Log = Machine.LogLines();

  ConfigFile File;
  std::vector<CheckFinding> Findings = FindMistakes(Machine, Config, Faults, &File);
  const std::vector<TableRow> Entries = EntryRows(Config, Machine.Volumes());
  if (!Options.Json) {
    for (const std::string &Line : Log) {
      std::printf("%s\n", Line.c_str());
    }
    std::printf("\n");
    PrintTable(Entries);
    PrintKitTable(Machine, Config);
    PrintKextTable(Machine, Config);
  }
  // The menu's fit follows the same model.
  MenuFit Fit;
  if (Options.Width != 0) {
    Fit = FitMenu(Machine.Sim(), &Config, static_cast<UINT32>(Options.Width), static_cast<UINT32>(Options.Height));
    if (!Options.Json) {
      std::printf("\n%s\n", Fit.Line.c_str());
    }
    if (Fit.Visible == 0 && Fit.Count != 0 && Fit.Form != "none") {
      Findings.push_back({File.HostPath, 0, false,
                          "no entry fits on the menu of " + std::to_string(Options.Width) + "x" +
                              std::to_string(Options.Height) + " (" + Fit.Form + "): the screen has no room for " +
                              (Fit.Count == 1 ? std::string("its 1 entry")
                                              : "any of its " + std::to_string(Fit.Count) + " entries"),
                          ""});
    }
  }
  const bool AnyError = std::any_of(Findings.begin(), Findings.end(), [](const CheckFinding &Finding) { return Finding.Error; });
  const int Exit = Config.StatusText[0] != '\0' || AnyError ? 1 : (!Findings.empty() ? 3 : 0);
  if (Options.Json) {
    std::printf("%s\n", CheckJson(Exit, Config, File.HostPath, Log, Findings, Entries,
                                  Options.Width != 0 ? &Fit : nullptr).c_str());
  } else {
    std::fflush(stdout);  // the report first, then its warnings, on a terminal too
    for (const CheckFinding &Finding : Findings) {
      std::fprintf(stderr, "%s\n", FindingText(Finding).c_str());
    }
  }
  return Exit;
}

}  // namespace

extern const TolvarctlCommand kCheckCommand = {
    "check",
    "load the configuration from a folder laid out like an ESP, as the device would",
    RunCheck,
};
