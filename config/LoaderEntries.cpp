#include "config/LoaderEntries.h"

#include "config/BootEntry.h"
#include "config/DtPatch.h"
#include "config/LoaderEntryText.h"
#include "config/ReaderSupport.h"
#include "config/Readers.h"
#include "config/Toml.h"
#include "config/VersionCompare.h"
#include "core/Log.h"
#include "core/Paths.h"
#include "core/VolumeFile.h"
#include "efi/Memory.h"
#include "efi/Owners.h"
#include "efi/Print.h"
#include "efi/Sort.h"
#include "efi/String.h"

namespace {

// What the order needs beside the entry itself.
struct LoaderCandidate {
  BootEntry Entry;
  CHAR8 *SortKey;    // null: none
  CHAR8 *MachineId;  // null: none
  CHAR8 *Version;    // null: none
  BOOLEAN Bad;       // the boot counter says no tries are left
  BOOLEAN SharedTitle;
};

struct CandidateList {
  LoaderCandidate *Items = nullptr;
  UINTN Count = 0;
};

const UINT16 kMachineAarch64 = 0xAA64;
const UINTN kImageHeadersSize = 4096;   // bytes read for an image's headers first
const UINTN kOsReleaseMax = 65536;      // the most of an .osrel section that is read
const UINTN kOsReleaseValueSize = 128;  // bytes of one os-release value kept

INTN CompareText(const CHAR8 *First, const CHAR8 *Second) {
  return AsciiStrCmp(First != nullptr ? First : "", Second != nullptr ? Second : "");
}

INTN EFIAPI CompareCandidates(const VOID *First, const VOID *Second) {
  const LoaderCandidate *A = static_cast<const LoaderCandidate *>(First);
  const LoaderCandidate *B = static_cast<const LoaderCandidate *>(Second);
  if (A->Bad != B->Bad) {
    return A->Bad ? 1 : -1;
  }
  if (A->SortKey != nullptr && B->SortKey != nullptr) {
    INTN Result = CompareText(A->SortKey, B->SortKey);
    if (Result == 0) {
      Result = CompareText(A->MachineId, B->MachineId);
    }
    if (Result == 0) {
      Result = -CompareVersions(A->Version, B->Version);
    }
    if (Result != 0) {
      return Result;
    }
  } else if (A->SortKey != nullptr || B->SortKey != nullptr) {
    return A->SortKey != nullptr ? -1 : 1;
  }
  return -CompareVersions(A->Entry.Id, B->Entry.Id);
}

// The name messages give the file: its path, behind "xbootldr:" on the
// Extended Boot Loader partition.
CHAR16 *FileLabel(BootConfig *Config, const CHAR16 *Path, BOOLEAN Xbootldr) {
  const CHAR16 *Prefix = Xbootldr ? u"xbootldr:" : u"";
  const UINTN Size = StrSize(Prefix) + StrSize(Path);
  CHAR16 *Label = static_cast<CHAR16 *>(ConfigAllocate(Config, Size));
  if (Label != nullptr) {
    UnicodeSPrint(Label, Size, "%s%s", Prefix, Path);
  }
  return Label;
}

// The id of the file Name without its Suffix characters and boot counter.
CHAR8 *EntryIdOf(BootConfig *Config, const CHAR16 *Name, UINTN SuffixLength, BOOLEAN *Bad) {
  UINTN Length = 0;
  INT64 TriesLeft = -1;
  LoaderEntryIdOf(Name, SuffixLength, &Length, &TriesLeft);
  *Bad = TriesLeft == 0 ? TRUE : FALSE;
  CHAR8 *Id = static_cast<CHAR8 *>(ConfigAllocate(Config, Length + 1));
  for (UINTN Index = 0; Id != nullptr && Index < Length; Index++) {
    Id[Index] = Name[Index] < 0x80 ? (CHAR8)Name[Index] : '_';
  }
  return Id;
}

// Appends Value to the options text *Options, a space between; the joined
// text is the model's.
VOID AppendOptions(BootConfig *Config, CHAR8 **Options, const CHAR8 *Value) {
  const UINTN Old = *Options != nullptr ? AsciiStrLen(*Options) : 0;
  const UINTN Size = Old + 1 + AsciiStrLen(Value) + 1;
  CHAR8 *Joined = static_cast<CHAR8 *>(ConfigAllocate(Config, Size));
  if (Joined == nullptr) {
    return;
  }
  if (Old > 0) {
    AsciiStrCpyS(Joined, Size, *Options);
    AsciiStrCatS(Joined, Size, " ");
  }
  AsciiStrCatS(Joined, Size, Value);
  *Options = Joined;
}

// The volume path Path (copied) on Volume, the model's.
BootPath PartitionPathOf(BootConfig *Config, EFI_HANDLE Volume, const CHAR16 *Path) {
  return MakeBootPath(Volume, ConfigCopy(Config, Path, StrSize(Path)));
}

// A path of the entry's partition, the model's.
BootPath PartitionPath(BootConfig *Config, EFI_HANDLE Volume, const CHAR8 *Text) {
  return ConfigKeepPath(Config, ResolveBootPath(Volume, nullptr, Text));
}


// Each space-separated path of Value, the key at Line, as an overlay patch
// of the entry, read now as the configuration's overlays are.
VOID AddOverlays(BootConfig *Config, BootEntry *Entry, EFI_HANDLE Volume, CHAR8 *Value, UINT32 Line) {
  TomlNode At = {};
  At.Line = Line;
  CHAR8 Label[ENTRY_LABEL_SIZE];
  AsciiSPrint(Label, sizeof(Label), "entry %a", Entry->Id);
  CHAR8 *Source = ConfigStrDup(Config, Label);
  CHAR8 *Cursor = Value;
  while (*Cursor != '\0') {
    while (*Cursor == ' ' || *Cursor == '\t') {
      Cursor++;
    }
    CHAR8 *Word = Cursor;
    while (*Cursor != '\0' && *Cursor != ' ' && *Cursor != '\t') {
      Cursor++;
    }
    if (Cursor == Word) {
      break;
    }
    const BOOLEAN Last = *Cursor == '\0';
    *Cursor = '\0';
    CHAR16 *Path = ConfigKeep(Config, ResolveConfigPath(nullptr, Word));
    VOID *Data = nullptr;
    UINTN Size = 0;
    EFI_STATUS Status = Path != nullptr ? ReadVolumeFile(Volume, Path, FILE_CAP_DEVICE_TREE, &Data, &Size)
                                        : EFI_OUT_OF_RESOURCES;
    if (EFI_ERROR(Status)) {
      ConfigError(Config, &At, "%s: cannot read overlay %s: %r", Entry->OriginFile, Path, Status);
    } else if (ConfigKeep(Config, Data) != nullptr) {
      if (DtPatch *Patch = ListAppend(Config, &Entry->DtPatches, &Entry->DtPatchCount)) {
        Patch->Op = DT_OP_OVERLAY;
        Patch->Value = Data;
        Patch->ValueSize = Size;
        Patch->File = Path;
        Patch->Source = Source;
      }
    }
    if (Last) {
      break;
    }
    Cursor++;
  }
}

// One entry file into *Candidate; FALSE when it is not to be listed (it was
// reported, or it is for another architecture).
BOOLEAN ReadEntryFile(BootConfig *Config, EFI_HANDLE Volume, const CHAR16 *Name, const CHAR16 *Path,
                      LoaderCandidate *Candidate) {
  BootEntry *Entry = &Candidate->Entry;
  const CHAR16 *Label = Entry->OriginFile;
  if (!LoaderEntryFileNameValid(Name)) {
    ConfigError(Config, "%s: not a valid entry file name", Label);
    return FALSE;
  }
  VOID *Data = nullptr;
  UINTN Size = 0;
  EFI_STATUS Status = ReadVolumeFile(Volume, Path, FILE_CAP_CONFIG, &Data, &Size);
  if (EFI_ERROR(Status)) {
    ConfigError(Config, "%s: cannot read: %r", Label, Status);
    return FALSE;
  }
  PoolPtr<CHAR8> Text(static_cast<CHAR8 *>(Data));

  // The last line of a key counts, but initrd and options add up.
  CHAR8 *Values[LOADER_KEY_COUNT] = {};
  UINT32 OverlayLine = 0;
  CHAR8 *Options = nullptr;
  CHAR8 *Cursor = Text.Get();
  UINT32 LineNumber = 0;
  LoaderEntryLine Line;
  while (LoaderEntryNextLine(&Cursor, &LineNumber, &Line)) {
    const UINT32 Key = LoaderEntryKeyOf(Line.Key);
    if (Key == LOADER_KEY_UNKNOWN) {
      continue;  // keys of later versions of the format
    }
    if (Line.Value[0] == '\0' || (Key == LOADER_KEY_MACHINE_ID && !LoaderMachineIdValid(Line.Value))) {
      // The tools name the fault at its line.
      TomlNode At = {};
      At.Line = Line.Number;
      ConfigError(Config, &At, "%s line %u: bad %a '%a'", Label, Line.Number, Line.Key, Line.Value);
      return FALSE;
    }
    if (Key == LOADER_KEY_INITRD) {
      EntryAddInitrd(Config, Entry, PartitionPath(Config, Volume, Line.Value));
    } else if (Key == LOADER_KEY_OPTIONS) {
      AppendOptions(Config, &Options, Line.Value);
    } else {
      Values[Key] = Line.Value;
      OverlayLine = Key == LOADER_KEY_DEVICETREE_OVERLAY ? Line.Number : OverlayLine;
    }
  }
  const CHAR8 *Image = Values[LOADER_KEY_LINUX] != nullptr ? Values[LOADER_KEY_LINUX] : Values[LOADER_KEY_EFI];
  if (Image == nullptr) {
    ConfigError(Config, "%s: needs 'linux' or 'efi'", Label);
    return FALSE;
  }
  const CHAR8 *Architecture = Values[LOADER_KEY_ARCHITECTURE];
  if (Architecture != nullptr && AsciiStriCmp(Architecture, "aa64") != 0) {
    LogPrint("config: %s is for %a, not listed", Label, Architecture);
    return FALSE;
  }

  Entry->Origin = ORIGIN_LOADER_ENTRY;
  Entry->Type = Values[LOADER_KEY_LINUX] != nullptr ? ENTRY_LINUX : ENTRY_EFI;
  Entry->Title = ConfigUnicodeDup(Config, Values[LOADER_KEY_TITLE] != nullptr ? Values[LOADER_KEY_TITLE] : Entry->Id);
  Entry->Path = PartitionPath(Config, Volume, Image);
  Entry->Args = ConfigUnicodeDup(Config, Options);
  Candidate->SortKey = ConfigStrDup(Config, Values[LOADER_KEY_SORT_KEY]);
  Candidate->MachineId = ConfigStrDup(Config, Values[LOADER_KEY_MACHINE_ID]);
  Candidate->Version = ConfigStrDup(Config, Values[LOADER_KEY_VERSION]);
  Entry->Dtb = PartitionPath(Config, Volume, Values[LOADER_KEY_DEVICETREE]);
  Entry->DtbSource = Entry->Dtb.Text != nullptr ? DTB_FILE : DTB_NONE;
  if (Values[LOADER_KEY_DEVICETREE_OVERLAY] != nullptr) {
    // Without a tree of its own, the overlays go onto the firmware's.
    if (Entry->DtbSource == DTB_NONE) {
      Entry->DtbSource = DTB_FIRMWARE;
    }
    AddOverlays(Config, Entry, Volume, Values[LOADER_KEY_DEVICETREE_OVERLAY], OverlayLine);
  }
  return TRUE;
}

UINT16 Read16(const UINT8 *Bytes) { return (UINT16)(Bytes[0] | (Bytes[1] << 8)); }
UINT32 Read32(const UINT8 *Bytes) { return (UINT32)Read16(Bytes) | ((UINT32)Read16(Bytes + 2) << 16); }

// The os-release text of the image Path (its .osrel section, found in
// the headers of its first 4 KiB), in a pool buffer with a zero after it;
// null when it has none. *Machine is the image's machine type.
CHAR8 *ReadOsRelease(EFI_HANDLE Volume, const CHAR16 *Path, UINT16 *Machine, UINTN *TextSize) {
  PoolPtr<UINT8> Headers(static_cast<UINT8 *>(AllocateZeroPool(kImageHeadersSize)));
  UINTN Size = kImageHeadersSize;
  if (!Headers || EFI_ERROR(ReadVolumeFileAt(Volume, Path, 0, Headers.Get(), &Size)) ||
      Size < 64 || Read16(Headers.Get()) != 0x5A4D) {
    return nullptr;
  }
  const UINT64 Pe = Read32(Headers.Get() + 0x3C);
  if (Pe + 24 > Size || Read32(Headers.Get() + Pe) != 0x4550) {
    return nullptr;
  }
  *Machine = Read16(Headers.Get() + Pe + 4);
  const UINT64 Sections = Read16(Headers.Get() + Pe + 6);
  const UINT64 Table = Pe + 24 + Read16(Headers.Get() + Pe + 20);
  for (UINT64 Index = 0; Index < Sections && Table + (Index + 1) * 40 <= Size; Index++) {
    const UINT8 *Section = Headers.Get() + Table + Index * 40;
    if (CompareMem(Section, ".osrel\0\0", 8) != 0) {
      continue;
    }
    // The section's own size, unless the file holds less of it.
    const UINT32 VirtualSize = Read32(Section + 8);
    const UINT32 RawSize = Read32(Section + 16);
    UINTN Length = VirtualSize != 0 && VirtualSize < RawSize ? VirtualSize : RawSize;
    Length = Length < kOsReleaseMax ? Length : kOsReleaseMax;
    CHAR8 *Text = static_cast<CHAR8 *>(AllocateZeroPool(Length + 1));
    *TextSize = Length;
    if (Text != nullptr && EFI_ERROR(ReadVolumeFileAt(Volume, Path, Read32(Section + 20), Text, TextSize))) {
      FreePool(Text);
      Text = nullptr;
    }
    return Text;
  }
  return nullptr;
}

// The first of two os-release keys that has a value, as the model's copy.
CHAR8 *OsReleaseCopy(BootConfig *Config, const CHAR8 *Text, UINTN Size, const CHAR8 *Key, const CHAR8 *OtherKey) {
  CHAR8 Value[kOsReleaseValueSize];
  if (OsReleaseValue(Text, Size, Key, Value, sizeof(Value)) ||
      OsReleaseValue(Text, Size, OtherKey, Value, sizeof(Value))) {
    return ConfigStrDup(Config, Value);
  }
  return nullptr;
}

// One unified kernel image into *Candidate; FALSE when it is not listed.
BOOLEAN ReadImageFile(BootConfig *Config, EFI_HANDLE Volume, const CHAR16 *Name, const CHAR16 *Path,
                      LoaderCandidate *Candidate) {
  (VOID)Name;
  BootEntry *Entry = &Candidate->Entry;
  UINT16 Machine = 0;
  UINTN Size = 0;
  PoolPtr<CHAR8> OsRelease(ReadOsRelease(Volume, Path, &Machine, &Size));
  if (!OsRelease) {
    LogPrint("config: %s is no unified kernel image (a PE image with .osrel), not listed", Entry->OriginFile);
    return FALSE;
  }
  if (Machine != kMachineAarch64) {
    LogPrint("config: %s is for machine type 0x%x, not listed", Entry->OriginFile, (UINT32)Machine);
    return FALSE;
  }
  Entry->Origin = ORIGIN_UKI;
  Entry->Type = ENTRY_EFI;
  const CHAR8 *Title = OsReleaseCopy(Config, OsRelease.Get(), Size, "PRETTY_NAME", "NAME");
  Entry->Title = ConfigUnicodeDup(Config, Title != nullptr ? Title : Entry->Id);
  Candidate->Version = OsReleaseCopy(Config, OsRelease.Get(), Size, "VERSION_ID", "IMAGE_VERSION");
  Candidate->SortKey = OsReleaseCopy(Config, OsRelease.Get(), Size, "IMAGE_ID", "ID");
  Entry->Path = PartitionPathOf(Config, Volume, Path);
  return TRUE;
}

BOOLEAN HasSuffix(const CHAR16 *Name, const CHAR16 *Suffix) {
  const UINTN Length = StrLen(Name);
  const UINTN SuffixLength = StrLen(Suffix);
  return Length > SuffixLength && StrCaseCompare(Name + Length - SuffixLength, Suffix) == 0 ? TRUE : FALSE;
}

// The file (or the configuration) whose entry, listed before, has the id
// Id: the configuration's entries, then the candidates read so far but the
// last; null when the id is free. Only the first of one id can be chosen by
// it, so a later one is not listed.
const CHAR16 *IdHolder(const BootConfig *Config, const CandidateList *List, const CHAR8 *Id) {
  for (UINTN Index = 0; Index < Config->EntryCount; Index++) {
    const BootEntry *Entry = &Config->Entries[Index];
    if (Entry->Id != nullptr && AsciiStrCmp(Entry->Id, Id) == 0) {
      return Entry->OriginFile != nullptr ? Entry->OriginFile : u"the configuration";
    }
  }
  for (UINTN Index = 0; Index + 1 < List->Count; Index++) {
    if (AsciiStrCmp(List->Items[Index].Entry.Id, Id) == 0) {
      return List->Items[Index].Entry.OriginFile;
    }
  }
  return nullptr;
}

// Fills the candidate (its id, name for messages and boot counter set) from
// the file Name at Path; FALSE when the file is not listed.
typedef BOOLEAN (*FileReader)(BootConfig *, EFI_HANDLE, const CHAR16 *Name, const CHAR16 *Path, LoaderCandidate *);

VOID ReadFolder(BootConfig *Config, EFI_HANDLE Volume, BOOLEAN Xbootldr, const CHAR16 *Folder,
                const CHAR16 *Suffix, FileReader Reader, CandidateList *List) {
  DirectoryNameList Names;
  if (Volume == nullptr || EFI_ERROR(ReadDirectoryNames(Volume, Folder, &Names))) {
    return;
  }
  for (UINTN Index = 0; Index < Names.Count(); Index++) {
    PoolPtr<CHAR16> Path(DirectoryChildPath(Folder, Names[Index]));
    if (!HasSuffix(Names[Index], Suffix) || !Path) {
      continue;
    }
    // A file that is not listed leaves what it copied in the model.
    LoaderCandidate *Candidate = ListAppend(Config, &List->Items, &List->Count);
    if (Candidate == nullptr) {
      return;
    }
    Candidate->Entry.OriginFile = FileLabel(Config, Path.Get(), Xbootldr);
    // Faults are of the file, for the tools that name them at their lines.
    const CHAR16 *Before = ConfigSetFaultFile(Candidate->Entry.OriginFile);
    Candidate->Entry.Id = EntryIdOf(Config, Names[Index], StrLen(Suffix), &Candidate->Bad);
    if (Candidate->Entry.OriginFile == nullptr || Candidate->Entry.Id == nullptr ||
        !Reader(Config, Volume, Names[Index], Path.Get(), Candidate)) {
      List->Count--;
    } else if (const CHAR16 *Holder = IdHolder(Config, List, Candidate->Entry.Id)) {
      ConfigError(Config, "%s: id '%a' is taken by %s, not listed", Candidate->Entry.OriginFile,
                  Candidate->Entry.Id, Holder);
      List->Count--;
    }
    ConfigSetFaultFile(Before);
  }
}

// Entries of one title are told apart by their versions, as installed
// kernels of one system share the system's name.
VOID TellTitlesApart(BootConfig *Config, CandidateList *List) {
  for (UINTN Index = 0; Index < List->Count; Index++) {
    BootEntry *Entry = &List->Items[Index].Entry;
    BOOLEAN Shared = FALSE;
    for (UINTN Other = 0; Other < List->Count && !Shared; Other++) {
      Shared = Other != Index && Entry->Title != nullptr && List->Items[Other].Entry.Title != nullptr &&
               StrCmp(Entry->Title, List->Items[Other].Entry.Title) == 0;
    }
    // Marked now, renamed below, so that every title is compared as it was.
    List->Items[Index].SharedTitle = Shared;
  }
  for (UINTN Index = 0; Index < List->Count; Index++) {
    LoaderCandidate *Candidate = &List->Items[Index];
    if (!Candidate->SharedTitle || Candidate->Version == nullptr) {
      continue;
    }
    const UINTN Size = StrSize(Candidate->Entry.Title) + (AsciiStrLen(Candidate->Version) + 3) * sizeof(CHAR16);
    CHAR16 *Title = static_cast<CHAR16 *>(ConfigAllocate(Config, Size));
    if (Title != nullptr) {
      UnicodeSPrint(Title, Size, "%s (%a)", Candidate->Entry.Title, Candidate->Version);
      Candidate->Entry.Title = Title;
    }
  }
}

}  // namespace

UINTN ReadLoaderEntries(BootConfig *Config) {
  CandidateList List;
  const EFI_HANDLE Volumes[] = {Config->EspVolume, Config->XbootldrVolume};
  for (UINTN Index = 0; Index < 2; Index++) {
    const BOOLEAN Xbootldr = Index == 1 ? TRUE : FALSE;
    if (Xbootldr && Volumes[1] == Volumes[0]) {
      break;
    }
    ReadFolder(Config, Volumes[Index], Xbootldr, LOADER_ENTRIES_DIRECTORY, u".conf", ReadEntryFile, &List);
    ReadFolder(Config, Volumes[Index], Xbootldr, UKI_DIRECTORY, u".efi", ReadImageFile, &List);
  }
  LoaderCandidate Scratch;
  QuickSort(List.Items, List.Count, sizeof(LoaderCandidate), CompareCandidates, &Scratch);
  TellTitlesApart(Config, &List);

  UINTN Appended = 0;
  for (UINTN Index = 0; Index < List.Count; Index++) {
    BootEntry *Entry = ListAppend(Config, &Config->Entries, &Config->EntryCount);
    if (Entry != nullptr) {
      *Entry = List.Items[Index].Entry;
      Appended++;
    }
  }
  return Appended;
}
