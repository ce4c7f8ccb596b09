#include "tools/tolvarctl/CheckFindings.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "app/ConfigDiscovery.h"
#include "config/BootEntry.h"
#include "config/ConfigSchema.h"
#include "config/LoaderEntries.h"
#include "config/LoaderEntryText.h"
#include "core/Paths.h"
#include "core/VolumeFile.h"
#include "efi/Memory.h"
#include "efi/Owners.h"
#include "efi/String.h"
#include "platform/DtApply.h"
#include "sim/SimText.h"
#include "tools/tolvarctl/CheckBoots.h"
#include "tools/tolvarctl/ConfigLint.h"
#include "tools/tolvarctl/NearestWord.h"
#include "tools/tolvarctl/TomlHints.h"

// The configuration file of the run, parsed again; null for the built-in
// configuration or a file that no longer parses.
TomlNode *ParseConfigurationAgain(const BootConfig &Config) {
  VOID *Text = nullptr;
  UINTN Size = 0;
  if (Config.ConfigVolume == nullptr || EFI_ERROR(ReadVolumeFile(Config.ConfigVolume, CONFIG_FILE_PATH, FILE_CAP_CONFIG, &Text, &Size))) {
    return nullptr;
  }
  PoolPtr<VOID> TextOwner(Text);
  TomlNode *Root = nullptr;
  CHAR8 ErrorText[TOML_ERROR_TEXT_SIZE];
  EFI_STATUS Status = TomlParse(static_cast<const CHAR8 *>(Text), Size, &Root, ErrorText);
  return EFI_ERROR(Status) ? nullptr : Root;
}

// Visits each kit the configuration file of Config names or autoloads, in
// loading order, on a model of its own; FALSE for the built-in
// configuration or a file that no longer parses.
bool VisitConfiguredKits(const BootConfig &Config, KitVisitor Visit, VOID *Context) {
  TomlNode *Root = ParseConfigurationAgain(Config);
  if (Root == nullptr) {
    return false;
  }
  BootConfig Scratch;
  ZeroMem(&Scratch, sizeof(Scratch));
  Scratch.ConfigVolume = Config.ConfigVolume;
  KitsVisit(&Scratch, Root, Visit, Context);
  ConfigFree(&Scratch);
  TomlFree(Root);
  return true;
}

namespace {

// Host path of Path (backslashes, from the root) under Folder, with the
// names as the folder spells them, since FAT matches names in any case.
std::string HostPathIn(const std::filesystem::path &Folder, const std::string &Path) {
  std::filesystem::path Where = Folder;
  size_t Start = 1;
  while (Start <= Path.size()) {
    const size_t End = std::min(Path.find('\\', Start), Path.size());
    std::string Name = Path.substr(Start, End - Start);
    std::error_code Error;
    for (const auto &Item : std::filesystem::directory_iterator(Where, Error)) {
      const std::string Other = Item.path().filename().string();
      if (Other.size() == Name.size() && std::equal(Other.begin(), Other.end(), Name.begin(), [](char A, char B) {
            return std::tolower(static_cast<unsigned char>(A)) == std::tolower(static_cast<unsigned char>(B));
          })) {
        Name = Other;
        break;
      }
    }
    Where /= Name;
    Start = End + 1;
  }
  return Where.string();
}

// Reads Path of Volume, the host folder Folder, into *File.
bool ReadConfigFile(EFI_HANDLE Volume, const std::filesystem::path &Folder, const CHAR16 *Path, ConfigFile *File) {
  VOID *Text = nullptr;
  UINTN Size = 0;
  if (EFI_ERROR(ReadVolumeFile(Volume, Path, FILE_CAP_CONFIG, &Text, &Size))) {
    return false;
  }
  PoolPtr<VOID> TextOwner(Text);
  File->Volume = Volume;
  File->Folder = Folder;
  File->HostPath = HostPathIn(Folder, SimUtf16ToUtf8(Path));
  File->Text.assign(static_cast<const char *>(Text), Size);
  return true;
}

// The configuration file the run read, or the one whose fault sent it to
// the built-in configuration: the first folder, in the device's order,
// that holds one.
bool FindConfigFile(const BootConfig &Config, const std::vector<std::unique_ptr<SimVolume>> &Volumes,
                    const std::vector<std::filesystem::path> &Folders, ConfigFile *File) {
  for (size_t Index = 0; Index < Volumes.size(); Index++) {
    if ((Config.ConfigVolume == nullptr || Volumes[Index]->Handle() == Config.ConfigVolume) &&
        ReadConfigFile(Volumes[Index]->Handle(), Folders[Index], CONFIG_FILE_PATH, File)) {
      return true;
    }
  }
  return false;
}

// The ids of the entries the device listed after the configuration's.
std::vector<std::string> LoaderEntryIdsOf(const BootConfig &Config) {
  std::vector<std::string> Ids;
  for (UINTN Index = 0; Index < Config.EntryCount; Index++) {
    if (Config.Entries[Index].Origin != ORIGIN_CONFIG && Config.Entries[Index].Id != nullptr) {
      Ids.push_back(Config.Entries[Index].Id);
    }
  }
  return Ids;
}

// The linter's findings for File, read from the top level Keys with paths
// relative to Base: its syntax error with the likely cause, or the
// warnings on its tree.
std::vector<CheckFinding> LintConfigFile(const ConfigFile &File, const ConfigTableSchema &Keys, const CHAR16 *Base,
                                         const void *FirmwareTree, const std::vector<std::string> &EntryIds = {},
                                         const std::vector<std::string> &LoaderEntryIds = {}) {
  std::vector<CheckFinding> Findings;
  TomlNode *Root = nullptr;
  CHAR8 ErrorText[TOML_ERROR_TEXT_SIZE];
  if (EFI_ERROR(TomlParse(File.Text.data(), File.Text.size(), &Root, ErrorText))) {
    unsigned long long Line = 0;
    int Consumed = 0;
    std::string Message = ErrorText;
    if (std::sscanf(ErrorText, "line %llu: %n", &Line, &Consumed) == 1 && Consumed > 0) {
      Message = Message.substr(static_cast<size_t>(Consumed));
    }
    UINT64 CauseLine = Line;
    const std::string Hint = TomlErrorHint(File.Text, Line, Message, Keys, &CauseLine);
    Findings.push_back({File.HostPath, CauseLine, true, CauseLine == Line ? Message : "line " + std::to_string(Line) + ": " + Message, Hint});
    return Findings;
  }
  LintMachine Machine;
  Machine.FirmwareTree = FirmwareTree;
  Machine.EntryIds = EntryIds;
  Machine.LoaderEntryIds = LoaderEntryIds;
  if (&Keys == &kKitFileSchema) {
    Machine.Source = std::string("kit ") + TomlGetString(TomlFind(Root, "kit"), "name", "?");
  }
  Machine.FileExists = [&File, Base](const std::string &Text, std::string *Where) {
    PoolPtr<CHAR16> Path(ResolveConfigPath(Base, Text.c_str()));
    if (!Path || StrnCmp(Path.Get(), u"\\fv:", 4) == 0) {
      return true;  // a firmware volume's file is on the device only
    }
    *Where = SimUtf16ToUtf8(Path.Get()) + " in " + File.Folder.string();
    EFI_FILE_PROTOCOL *Opened = nullptr;
    if (EFI_ERROR(OpenVolumeFile(File.Volume, Path.Get(), &Opened))) {
      return false;
    }
    FileHandle Owner(Opened);
    return true;
  };
  Machine.ReadTree = [&File, Base](const std::string &Text, std::vector<UINT64> *Tree) {
    PoolPtr<CHAR16> Path(ResolveConfigPath(Base, Text.c_str()));
    VOID *Data = nullptr;
    UINTN Size = 0;
    if (!Path || EFI_ERROR(ReadVolumeFile(File.Volume, Path.Get(), FILE_CAP_DEVICE_TREE, &Data, &Size))) {
      return false;
    }
    PoolPtr<VOID> Owner(Data);
    if (!DtIsOpenableTree(Data, Size)) {
      return false;
    }
    Tree->assign((Size + sizeof(UINT64) - 1) / sizeof(UINT64), 0);  // aligned for libfdt
    CopyMem(Tree->data(), Data, Size);
    return true;
  };
  for (const LintFinding &Finding : LintConfiguration(Root, Keys, Machine)) {
    Findings.push_back({File.HostPath, Finding.Line, false, Finding.Message, ""});
  }
  TomlFree(Root);
  return Findings;
}

// The linter's findings for the Kit.toml of every kit the configuration
// names or autoloads, loaded or not.
struct KitLinter {
  const ConfigFile *Config;  // the configuration file, whose volume holds the kits
  const void *FirmwareTree;
  std::vector<std::string> EntryIds;  // of the loaded configuration, for the kits' kexts
  std::vector<CheckFinding> Findings;

  static VOID Visit(BootConfig *, const CHAR16 *KitPath, VOID *Context) {
    KitLinter *Self = static_cast<KitLinter *>(Context);
    PoolPtr<CHAR16> Path(ResolveConfigPath(KitPath, KIT_DESCRIPTION_NAME));
    ConfigFile File;
    if (Path && ReadConfigFile(Self->Config->Volume, Self->Config->Folder, Path.Get(), &File)) {
      const std::vector<CheckFinding> Found = LintConfigFile(File, kKitFileSchema, KitPath, Self->FirmwareTree, Self->EntryIds);
      Self->Findings.insert(Self->Findings.end(), Found.begin(), Found.end());
    }
  }
};

std::vector<CheckFinding> LintKitFiles(const BootConfig &Config, const ConfigFile &File, const void *FirmwareTree) {
  KitLinter Linter = {&File, FirmwareTree, {}, {}};
  for (UINTN Index = 0; Index < Config.EntryCount; Index++) {
    if (Config.Entries[Index].Id != nullptr) {
      Linter.EntryIds.push_back(Config.Entries[Index].Id);
    }
  }
  VisitConfiguredKits(Config, KitLinter::Visit, &Linter);
  return Linter.Findings;
}

// The kits the configuration names or autoloads, with their labels.
struct KitPlaces {
  std::vector<KitPlace> Kits;

  static VOID Visit(BootConfig *Config, const CHAR16 *KitPath, VOID *Context) {
    PoolPtr<CHAR16> Path(ResolveConfigPath(KitPath, KIT_DESCRIPTION_NAME));
    VOID *Text = nullptr;
    UINTN Size = 0;
    if (!Path || EFI_ERROR(ReadVolumeFile(Config->ConfigVolume, Path.Get(), FILE_CAP_CONFIG, &Text, &Size))) {
      return;
    }
    PoolPtr<VOID> Owner(Text);
    TomlNode *Root = nullptr;
    CHAR8 ErrorText[TOML_ERROR_TEXT_SIZE];
    if (EFI_ERROR(TomlParse(static_cast<const CHAR8 *>(Text), Size, &Root, ErrorText))) {
      return;
    }
    const CHAR8 *Name = TomlGetString(TomlFind(Root, "kit"), "name", nullptr);
    if (Name != nullptr) {
      static_cast<KitPlaces *>(Context)->Kits.push_back(
          {std::string("kit ") + Name, SimUtf16ToUtf8(KitPath), SimUtf16ToUtf8(Path.Get())});
    }
    TomlFree(Root);
  }
};

// What CheckEntryBoots needs of the run: the entries' lines and the kits,
// read from the configuration file again, and the log.
BootRun MakeBootRun(EspMachine &Machine, const BootConfig &Config, bool HasFirmwareTree) {
  BootRun Run;
  Run.FirmwareTree = HasFirmwareTree;
  Run.LogMark = [&Machine]() { return Machine.LogMark(); };
  Run.LogSince = [&Machine](size_t Mark) { return Machine.LogLines(Mark); };
  TomlNode *Root = ParseConfigurationAgain(Config);
  if (Root == nullptr) {
    return Run;
  }
  for (const TomlNode *Entry = ConfigFirstTable(TomlFind(Root, "entry")); Entry != nullptr; Entry = ConfigNextTable(Entry)) {
    if (TomlGetBoolean(Entry, "enabled", TRUE)) {
      Run.EntryLines.push_back(Entry->Line);
    }
  }
  TomlFree(Root);
  KitPlaces Places;
  VisitConfiguredKits(Config, KitPlaces::Visit, &Places);
  Run.Kits = Places.Kits;
  return Run;
}

// Where no folder holds EFI/Tolvar/tolvar.toml: the built-in configuration
// runs, and a folder that holds the file itself is the wrong one to give.
CheckFinding NoConfigurationFinding(const std::vector<std::filesystem::path> &Folders) {
  const std::filesystem::path Wanted = Folders.front() / "EFI" / "Tolvar" / "tolvar.toml";
  std::string Message = "no configuration: no folder given holds EFI/Tolvar/tolvar.toml, so the boot manager uses its "
                        "built-in configuration";
  std::error_code Error;
  if (std::filesystem::is_regular_file(HostPathIn(Folders.front(), "\\tolvar.toml"), Error)) {
    std::filesystem::path Folder = std::filesystem::absolute(Folders.front(), Error).lexically_normal();
    if (Folder.filename().empty()) {
      Folder = Folder.parent_path();
    }
    const std::filesystem::path Root = Folder.has_parent_path() ? Folder.parent_path().parent_path() : Folder;
    Message += "; " + Folders.front().string() + " holds tolvar.toml itself: give the ESP's root, the folder that holds "
               "EFI (" + Root.string() + ")";
  }
  return {Wanted.string(), 0, false, Message, ""};
}

// The entry files the device lists from Volume (the host folder Folder),
// line by line: a key it passes over, with the one it likely stands for,
// and a path that names no file on the partition.
std::vector<CheckFinding> LintLoaderEntries(EFI_HANDLE Volume, const std::filesystem::path &Folder) {
  std::vector<CheckFinding> Findings;
  DirectoryNameList Names;
  if (Volume == nullptr || EFI_ERROR(ReadDirectoryNames(Volume, LOADER_ENTRIES_DIRECTORY, &Names))) {
    return Findings;
  }
  std::vector<std::string> Keys;
  for (UINT32 Key = LOADER_KEY_UNKNOWN + 1; Key < LOADER_KEY_COUNT; Key++) {
    Keys.push_back(LoaderEntryKeyWord(Key));
  }
  for (UINTN Index = 0; Index < Names.Count(); Index++) {
    const std::string Name = SimUtf16ToUtf8(Names[Index]);
    PoolPtr<CHAR16> Path(DirectoryChildPath(LOADER_ENTRIES_DIRECTORY, Names[Index]));
    VOID *Data = nullptr;
    UINTN Size = 0;
    if (Name.size() <= 5 || StrCaseCompare(Names[Index] + Name.size() - 5, u".conf") != 0 ||
        EFI_ERROR(ReadVolumeFile(Volume, Path.Get(), FILE_CAP_CONFIG, &Data, &Size))) {
      continue;
    }
    PoolPtr<CHAR8> Owner(static_cast<CHAR8 *>(Data));
    const std::string HostPath = (Folder / "loader" / "entries" / Name).string();
    CHAR8 *Cursor = Owner.Get();
    UINT32 LineNumber = 0;
    LoaderEntryLine Line;
    while (LoaderEntryNextLine(&Cursor, &LineNumber, &Line)) {
      const UINT32 Key = LoaderEntryKeyOf(Line.Key);
      if (Key == LOADER_KEY_UNKNOWN) {
        const std::string Near = NearestWord(Line.Key, Keys);
        Findings.push_back({HostPath, Line.Number, false, std::string("unknown key '") + Line.Key + "'",
                            Near.empty() ? "" : "did you mean '" + Near + "'?"});
        continue;
      }
      if (!LoaderEntryKeyIsPath(Key)) {
        continue;
      }
      // devicetree-overlay lists several paths.
      std::string Paths = Line.Value;
      for (size_t Start = Paths.find_first_not_of(" \t"); Start != std::string::npos;
           Start = Paths.find_first_not_of(" \t", Start)) {
        const size_t End = std::min(Paths.find_first_of(" \t", Start), Paths.size());
        const std::string Word = Paths.substr(Start, End - Start);
        Start = End;
        PoolPtr<CHAR16> File(ResolveConfigPath(nullptr, Word.c_str()));
        EFI_FILE_PROTOCOL *Opened = nullptr;
        if (File && !EFI_ERROR(OpenVolumeFile(Volume, File.Get(), &Opened))) {
          FileHandle Close(Opened);
          continue;
        }
        Findings.push_back({HostPath, Line.Number, false,
                            std::string(Line.Key) + " " + Word + " names a file that is not on its partition", ""});
      }
    }
  }
  return Findings;
}

// The device's faults among the linter's findings: a line the linter names
// becomes an error there (its words give the cause and the fix); a fault
// at a line the linter does not name, or at none, is named in the device's
// words. A file with a syntax error is named by the linter alone.
void MergeDeviceFaults(const std::vector<DeviceFault> &Faults, const std::filesystem::path &Folder,
                       const std::filesystem::path &XbootldrFolder, std::vector<CheckFinding> *Findings) {
  // Before the merge only syntax errors are errors.
  std::vector<std::string> Unreadable;
  for (const CheckFinding &Finding : *Findings) {
    if (Finding.Error) {
      Unreadable.push_back(Finding.File);
    }
  }
  std::vector<CheckFinding> Added;
  for (const DeviceFault &Fault : Faults) {
    // An entry file of an Extended Boot Loader partition is named so.
    static const std::string kXbootldr = "xbootldr:";
    const bool OnXbootldr = Fault.File.rfind(kXbootldr, 0) == 0 && !XbootldrFolder.empty();
    const std::string File = Fault.File.empty() ? ""
                             : OnXbootldr     ? HostPathIn(XbootldrFolder, Fault.File.substr(kXbootldr.size()))
                                              : HostPathIn(Folder, Fault.File);
    bool Named = std::find(Unreadable.begin(), Unreadable.end(), File) != Unreadable.end();
    for (CheckFinding &Finding : *Findings) {
      if (Finding.File == File && Fault.Line != 0 && Finding.Line == Fault.Line) {
        Finding.Error = true;
        Named = true;
      }
    }
    if (!Named) {
      Added.push_back({File, Fault.Line, true, Fault.Message, ""});
    }
  }
  Findings->insert(Findings->end(), Added.begin(), Added.end());
  // Each file's findings in line order, those of no line after them.
  std::vector<std::string> Files;
  for (const CheckFinding &Finding : *Findings) {
    if (std::find(Files.begin(), Files.end(), Finding.File) == Files.end()) {
      Files.push_back(Finding.File);
    }
  }
  std::stable_sort(Findings->begin(), Findings->end(), [&Files](const CheckFinding &A, const CheckFinding &B) {
    const auto FileA = std::find(Files.begin(), Files.end(), A.File);
    const auto FileB = std::find(Files.begin(), Files.end(), B.File);
    if (FileA != FileB) {
      return FileA < FileB;
    }
    return (A.Line == 0 ? UINT64_MAX : A.Line) < (B.Line == 0 ? UINT64_MAX : B.Line);
  });
}

}  // namespace

VOID CollectFault(const ConfigFault *Fault, VOID *Context) {
  static_cast<std::vector<DeviceFault> *>(Context)->push_back(
      {Fault->File != nullptr ? SimUtf16ToUtf8(Fault->File) : "", Fault->Line, Fault->Severity, Fault->Message});
}

std::string FindingText(const CheckFinding &Finding) {
  return (Finding.File.empty() ? std::string("tolvar.toml") : Finding.File) + ":" + (Finding.Line != 0 ? std::to_string(Finding.Line) + ":" : "") +
         (Finding.Error ? " error: " : " warning: ") + Finding.Message + (Finding.Hint.empty() ? "" : ": " + Finding.Hint);
}

// Everything check finds in the configuration file the device read (or
// tried) and the kits it names: the linter's findings, what each entry's
// boot would do (after the load's log) and the faults the device reported.
std::vector<CheckFinding> FindMistakes(EspMachine &Machine, const BootConfig &Config,
                                       const std::vector<DeviceFault> &Faults, ConfigFile *File) {
  const void *Tree = Machine.FirmwareTree() != nullptr ? Machine.FirmwareTree()->Address() : nullptr;
  const std::vector<std::filesystem::path> &Folders = Machine.Folders();
  // Found but not used without a parse message: the file could not be read
  // whole, and the device ended its search there; no other folder's file
  // is the one it meant.
  if (AsciiStrCmp(Config.NoticeText, "tolvar.toml found but not used") == 0 && Config.StatusText[0] == '\0') {
    std::filesystem::path Found = Folders.front() / "EFI" / "Tolvar" / "tolvar.toml";
    std::error_code Error;
    for (const std::filesystem::path &Folder : Folders) {
      if (std::filesystem::exists(HostPathIn(Folder, "\\EFI\\Tolvar\\tolvar.toml"), Error)) {
        Found = HostPathIn(Folder, "\\EFI\\Tolvar\\tolvar.toml");
        break;
      }
    }
    return {{Found.string(), 0, true,
             "the boot manager cannot read the file whole (the log above says why), so it uses its built-in "
             "configuration and looks for no other",
             ""}};
  }
  // The installed systems' entry files, on the ESP and an Extended Boot
  // Loader partition.
  std::vector<CheckFinding> EntryFiles;
  std::filesystem::path XbootldrFolder;
  for (size_t Index = 0; Index < Machine.Volumes().size(); Index++) {
    const EFI_HANDLE Volume = Machine.Volumes()[Index]->Handle();
    if (Volume == Config.XbootldrVolume) {
      XbootldrFolder = Folders[Index];
    }
    if (Volume == Config.EspVolume || Volume == Config.XbootldrVolume) {
      const std::vector<CheckFinding> Found = LintLoaderEntries(Volume, Folders[Index]);
      EntryFiles.insert(EntryFiles.end(), Found.begin(), Found.end());
    }
  }
  if (!FindConfigFile(Config, Machine.Volumes(), Folders, File)) {
    EntryFiles.insert(EntryFiles.begin(), NoConfigurationFinding(Folders));
    return EntryFiles;
  }
  std::vector<CheckFinding> Findings =
      LintConfigFile(*File, kConfigFileSchema, CONFIG_BASE_DIRECTORY, Tree, {}, LoaderEntryIdsOf(Config));
  const std::vector<CheckFinding> Kits = LintKitFiles(Config, *File, Tree);
  Findings.insert(Findings.end(), Kits.begin(), Kits.end());
  // A warning at a line the linter names already, or about a patch it
  // names, says nothing more.
  for (const BootFinding &Finding : CheckEntryBoots(Config, MakeBootRun(Machine, Config, Tree != nullptr))) {
    const std::string Host = HostPathIn(File->Folder, Finding.File);
    if (!Finding.Error && std::any_of(Findings.begin(), Findings.end(), [&](const CheckFinding &Other) {
          return Other.File == Host && (Other.Line == Finding.Line ||
                                        (!Finding.Subject.empty() && Other.Message.rfind(Finding.Subject + ":", 0) == 0));
        })) {
      continue;
    }
    Findings.push_back({Host, Finding.Line, Finding.Error, Finding.Message, ""});
  }
  Findings.insert(Findings.end(), EntryFiles.begin(), EntryFiles.end());
  MergeDeviceFaults(Faults, File->Folder, XbootldrFolder, &Findings);
  return Findings;
}

