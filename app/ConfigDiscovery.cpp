#include "app/ConfigDiscovery.h"

#include "config/BootEntry.h"
#include "config/LoaderEntries.h"
#include "config/ReaderSupport.h"
#include "config/Toml.h"
#include "core/ConnectAll.h"
#include "core/Log.h"
#include "core/Paths.h"
#include "core/VolumeFile.h"
#include "efi/Debug.h"
#include "efi/DevicePath.h"
#include "efi/Globals.h"
#include "efi/Guids.h"
#include "efi/Memory.h"
#include "efi/Owners.h"
#include "efi/Print.h"
#include "efi/String.h"
#include "efi/protocols/LoadedImage.h"
#include "efi/protocols/PartitionInfo.h"

namespace {

// What a machine without a usable configuration file offers: leave, restart,
// power off, the tools; the removable loaders go in after the first entry.
const CHAR8 kBuiltInConfig[] =
    "version = 1\n"
    "[boot]\n"
    "timeout = 10\n"
    "rotate = 2\n"
    "[ui]\n"
    "title = \"Tolvar\"\n"
    "[[entry]]\n"
    "id = \"exit\"\n"
    "title = \"Return to firmware\"\n"
    "type = \"action\"\n"
    "action = \"exit\"\n"
    "[[entry]]\n"
    "id = \"reset\"\n"
    "title = \"Restart\"\n"
    "type = \"action\"\n"
    "action = \"reset\"\n"
    "[[entry]]\n"
    "id = \"shutdown\"\n"
    "title = \"Power off\"\n"
    "type = \"action\"\n"
    "action = \"shutdown\"\n"
    "[[entry]]\n"
    "id = \"tools\"\n"
    "title = \"Tools\"\n"
    "type = \"action\"\n"
    "action = \"tools\"\n";
const UINTN kBuiltInConfigSize = sizeof(kBuiltInConfig) - 1;
static_assert(sizeof(kBuiltInConfig) - 1 == 376, "the built-in configuration is 376 bytes");

// The removable loaders land in front of this many trailing entries: in the
// built-in configuration, Restart, Power off and Tools.
const UINTN kTrailingEntries = 3;

const UINTN kSourceTextSize = 128;  // bytes
const UINTN kLoaderTitleSize = 96;  // bytes

EFI_LOADED_IMAGE_PROTOCOL *OwnLoadedImage(EFI_HANDLE ImageHandle) {
  EFI_LOADED_IMAGE_PROTOCOL *Image = nullptr;
  HandleProtocolOf(ImageHandle, &Image);
  return Image;
}

// The GPT partition type of an Extended Boot Loader partition.
const EFI_GUID kXbootldrType = {0xBC13C2FF, 0x59E6, 0x4262, {0xA3, 0x52, 0xB2, 0x75, 0xFD, 0x6F, 0x71, 0x72}};

// The file system of the first Extended Boot Loader partition, or null.
// The firmware connected the volume the image came from, not necessarily
// this one: a partition of that type without a file system is connected
// here, alone, so that the menu need not wait for every controller.
EFI_HANDLE FindXbootldrVolume() {
  HandleBuffer Partitions;
  Partitions.Locate(ByProtocol, &gEfiPartitionInfoProtocolGuid);
  for (UINTN Index = 0; Index < Partitions.Count(); Index++) {
    EFI_PARTITION_INFO_PROTOCOL *Info = nullptr;
    if (EFI_ERROR(HandleProtocolOf(Partitions[Index], &Info)) || Info == nullptr || Info->Type != PARTITION_TYPE_GPT ||
        !CompareGuid(&Info->Info.Gpt.PartitionTypeGUID, &kXbootldrType)) {
      continue;
    }
    EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *FileSystem = nullptr;
    if (EFI_ERROR(HandleProtocolOf(Partitions[Index], &FileSystem))) {
      gBS->ConnectController(Partitions[Index], nullptr, nullptr, TRUE);
    }
    if (!EFI_ERROR(HandleProtocolOf(Partitions[Index], &FileSystem))) {
      return Partitions[Index];
    }
  }
  return nullptr;
}

// Where the installed systems' own entries are read: the application's
// volume and an Extended Boot Loader partition.
VOID SetLoaderVolumes(BootConfig *Config, EFI_HANDLE ImageHandle) {
  EFI_LOADED_IMAGE_PROTOCOL *Image = OwnLoadedImage(ImageHandle);
  Config->EspVolume = Image != nullptr ? Image->DeviceHandle : nullptr;
  Config->XbootldrVolume = FindXbootldrVolume();
}

// Whether a candidate's file was loaded, or one was found and not used. A
// file that does not parse or cannot be read ends the search: it was meant
// to be used, and no other volume's file replaces it.
ConfigLoadResult LoadFromCandidates(BootConfig *Config, EFI_HANDLE ImageHandle, EFI_HANDLE RamDisk) {
  ConfigLoadResult Result = CONFIG_NOT_FOUND;
  if (RamDisk != nullptr) {
    Result = LoadConfigFromVolume(Config, RamDisk);
  }
  EFI_LOADED_IMAGE_PROTOCOL *Image = Result == CONFIG_NOT_FOUND ? OwnLoadedImage(ImageHandle) : nullptr;
  if (Image != nullptr) {
    Result = LoadConfigFromVolume(Config, Image->DeviceHandle);
  }
  if (Result == CONFIG_NOT_FOUND) {
    ConnectDeferredControllers("no configuration on the image's own volume");
    // The RAM disk and the own volume come round again here; reading them a
    // second time only repeats a read that already failed.
    HandleBuffer Volumes;
    Volumes.Locate(ByProtocol, &gEfiSimpleFileSystemProtocolGuid);
    for (UINTN Index = 0; Index < Volumes.Count() && Result == CONFIG_NOT_FOUND; Index++) {
      Result = LoadConfigFromVolume(Config, Volumes[Index]);
    }
  }
  return Result;
}

BOOLEAN ParseRanOutOfMemory(EFI_STATUS Status, const CHAR8 *ErrorText) {
  static const CHAR8 kOutOfMemory[] = "out of memory";
  const UINTN SuffixLength = sizeof(kOutOfMemory) - 1;
  UINTN Length = AsciiStrLen(ErrorText);
  return Status == EFI_OUT_OF_RESOURCES ||
                 (Length >= SuffixLength && AsciiStrCmp(ErrorText + Length - SuffixLength, kOutOfMemory) == 0)
             ? TRUE
             : FALSE;
}

// The built-in entries alone: the installed systems' entries go in with
// the removable loaders (AddRemovableLoaders), in front of the last ones.
VOID LoadBuiltInConfiguration(BootConfig *Config) {
  // A file that failed to parse keeps its message over the built-in menu.
  CHAR8 StatusText[CONFIG_STATUS_TEXT_SIZE];
  CopyMem(StatusText, Config->StatusText, sizeof(StatusText));
  const EFI_HANDLE Esp = Config->EspVolume;
  const EFI_HANDLE Xbootldr = Config->XbootldrVolume;
  ConfigFree(Config);
  CopyMem(Config->StatusText, StatusText, sizeof(StatusText));

  TomlNode *Root = nullptr;
  CHAR8 ErrorText[TOML_ERROR_TEXT_SIZE];
  ConfigSetFaultFile(nullptr);
  EFI_STATUS Status = TomlParse(kBuiltInConfig, kBuiltInConfigSize, &Root, ErrorText);
  if (EFI_ERROR(Status)) {
    // The text is fixed and parses. Exhausted memory can still stop it;
    // that leaves the model empty for the last-resort entry rather than
    // halting the machine.
    ASSERT(ParseRanOutOfMemory(Status, ErrorText));
    return;
  }
  ConfigLoad(Config, Root);
  TomlFree(Root);
  Config->EspVolume = Esp;
  Config->XbootldrVolume = Xbootldr;
}

// The entry the menu falls back to when nothing else is left.
VOID AppendLastResortEntry(BootConfig *Config) {
  BootEntry *Entry = ListAppend(Config, &Config->Entries, &Config->EntryCount);
  if (Entry == nullptr) {
    return;
  }
  Entry->Id = ConfigStrDup(Config, "exit");
  Entry->Title = ConfigUnicodeDup(Config, "Return to firmware");
  Entry->Type = ENTRY_ACTION;
  Entry->Action = ACTION_EXIT;
}

// A default entry that stops for a question would stop the countdown too:
// the first entry that asks nothing takes its place.
VOID SettleDefaultEntry(BootConfig *Config) {
  if (Config->DefaultIndex >= Config->EntryCount) {
    Config->DefaultIndex = 0;
  }
  if (Config->EntryCount == 0 || Config->Entries[Config->DefaultIndex].Confirm == nullptr) {
    return;
  }
  for (UINTN Index = 0; Index < Config->EntryCount; Index++) {
    const BootEntry *Entry = &Config->Entries[Index];
    if (Entry->Confirm == nullptr) {
      // An entry without an id is named by its index and title.
      if (Entry->Id != nullptr) {
        ConfigError(Config, "default entry needs confirmation, using '%a'", Entry->Id);
      } else {
        ConfigError(Config, "default entry needs confirmation, using entry %u '%s'", static_cast<UINT32>(Index),
                    Entry->Title != nullptr ? Entry->Title : u"Untitled");
      }
      Config->DefaultIndex = Index;
      return;
    }
  }
}

}  // namespace

ConfigLoadResult LoadConfigFromVolume(BootConfig *Config, EFI_HANDLE Volume) {
  // Only a file that does not open is not there; one that opens and cannot
  // be read (a directory of that name aside) was found.
  EFI_FILE_PROTOCOL *File = nullptr;
  if (EFI_ERROR(OpenVolumeFile(Volume, CONFIG_FILE_PATH, &File))) {
    return CONFIG_NOT_FOUND;
  }
  FileHandle Found(File);
  Found.Close();
  VOID *Text = nullptr;
  UINTN Size = 0;
  EFI_STATUS Read = ReadVolumeFile(Volume, CONFIG_FILE_PATH, FILE_CAP_CONFIG, &Text, &Size);
  if (Read == EFI_NOT_FOUND) {
    return CONFIG_NOT_FOUND;
  }
  if (EFI_ERROR(Read)) {
    // A file over the cap has had its line from the reader.
    if (Read != EFI_BAD_BUFFER_SIZE) {
      LogPrint("config: cannot read %s: %r", CONFIG_FILE_PATH, Read);
    }
    return CONFIG_UNREADABLE;
  }
  PoolPtr<VOID> TextOwner(Text);
  Config->ConfigVolume = Volume;
  // Faults from here on, the discovery's own after loading too, are this
  // file's.
  ConfigSetFaultFile(CONFIG_FILE_PATH);

  TomlNode *Root = nullptr;
  CHAR8 ErrorText[TOML_ERROR_TEXT_SIZE];
  EFI_STATUS Status = TomlParse(static_cast<const CHAR8 *>(Text), Size, &Root, ErrorText);
  TextOwner.Reset();
  if (EFI_ERROR(Status)) {
    ConfigError(Config, "tolvar.toml %a", ErrorText);
    return CONFIG_PARSE_ERROR;
  }

  LogPrint("config: loaded %s", CONFIG_FILE_PATH);
  ConfigLoad(Config, Root);
  TomlFree(Root);
  return CONFIG_LOADED;
}

UINTN AddRemovableLoaders(BootConfig *Config, EFI_HANDLE ImageHandle) {
  // The application's own file, to leave out when it is itself the
  // removable loader of its volume.
  EFI_LOADED_IMAGE_PROTOCOL *Image = OwnLoadedImage(ImageHandle);
  PoolPtr<CHAR16> OwnFileText;
  if (Image != nullptr && Image->FilePath != nullptr) {
    OwnFileText.Reset(ConvertDevicePathToText(Image->FilePath, FALSE, FALSE));
  }

  ConnectDeferredControllers("the built-in configuration lists every volume's loader");
  HandleBuffer Volumes;
  Volumes.Locate(ByProtocol, &gEfiSimpleFileSystemProtocolGuid);

  BootEntry Trailing[kTrailingEntries];
  UINTN TrailingCount = Config->EntryCount < kTrailingEntries ? Config->EntryCount : kTrailingEntries;
  if (TrailingCount > 0) {
    CopyMem(Trailing, &Config->Entries[Config->EntryCount - TrailingCount], TrailingCount * sizeof(BootEntry));
    Config->EntryCount -= TrailingCount;
  }

  UINTN Added = ReadLoaderEntries(Config);
  UINTN Loaders = 0;
  for (UINTN Index = 0; Index < Volumes.Count(); Index++) {
    // Only whether the loader is there counts.
    EFI_FILE_PROTOCOL *File = nullptr;
    if (EFI_ERROR(OpenVolumeFile(Volumes[Index], REMOVABLE_LOADER_PATH, &File))) {
      continue;
    }
    FileHandle Loader(File);
    Loader.Close();

    BOOLEAN OwnCopy = Image != nullptr && OwnFileText && Volumes[Index] == Image->DeviceHandle &&
                      StrCaseCompare(OwnFileText.Get(), REMOVABLE_LOADER_PATH) == 0;
    if (OwnCopy) {
      continue;
    }

    BootEntry *Entry = ListAppend(Config, &Config->Entries, &Config->EntryCount);
    if (Entry == nullptr) {
      break;
    }
    Added++;
    Loaders++;
    // Numbered among the loaders, not among all volumes.
    CHAR16 Title[kLoaderTitleSize / sizeof(CHAR16)];
    UnicodeSPrint(Title, sizeof(Title), "EFI loader on volume %u", (UINT32)Loaders);
    Entry->Title = ConfigCopy(Config, Title, StrSize(Title));
    Entry->Id = ConfigStrDup(Config, "removable");
    Entry->Type = ENTRY_EFI;
    Entry->Path = MakeBootPath(Volumes[Index], ConfigCopy(Config, REMOVABLE_LOADER_PATH, sizeof(REMOVABLE_LOADER_PATH)));
  }

  for (UINTN Index = 0; Index < TrailingCount; Index++) {
    // An entry that finds no room is dropped; its memory stays the model's.
    BootEntry *Entry = ListAppend(Config, &Config->Entries, &Config->EntryCount);
    if (Entry != nullptr) {
      *Entry = Trailing[Index];
    }
  }
  return Added;
}

VOID DiscoverConfiguration(BootConfig *Config, EFI_HANDLE ImageHandle, EFI_HANDLE RamDisk) {
  ZeroMem(Config, sizeof(*Config));
  SetLoaderVolumes(Config, ImageHandle);

  CHAR16 SourceText[kSourceTextSize / sizeof(CHAR16)];
  ConfigLoadResult Result = LoadFromCandidates(Config, ImageHandle, RamDisk);
  if (Result == CONFIG_LOADED) {
    UnicodeSPrint(SourceText, sizeof(SourceText), "config: %s", CONFIG_FILE_PATH);
  } else {
    LoadBuiltInConfiguration(Config);
    UINTN Loaders = AddRemovableLoaders(Config, ImageHandle);
    if (Result == CONFIG_PARSE_ERROR || Result == CONFIG_UNREADABLE) {
      // The file is there and was meant to be used: the menu says so beside
      // the parse message, rather than that nothing was found.
      AsciiStrCpyS(Config->NoticeText, sizeof(Config->NoticeText), "tolvar.toml found but not used");
      LogPrint("config: %s found but not used, using built-in configuration", CONFIG_FILE_PATH);
    } else {
      if (Loaders == 0) {
        AsciiStrCpyS(Config->NoticeText, sizeof(Config->NoticeText), "no boot entry found");
        LogPrint("config: no boot entry found");
      }
      LogPrint("config: none found, using built-in configuration");
    }
    Config->DefaultIndex = 0;
    UnicodeSPrint(SourceText, sizeof(SourceText), "built-in configuration");
  }
  Config->ConfigSource = ConfigCopy(Config, SourceText, StrSize(SourceText));

  if (Config->EntryCount == 0) {
    ConfigError(Config, "no entries defined");
    AppendLastResortEntry(Config);
  }
  SettleDefaultEntry(Config);
}
