// The configuration loader: from a parsed tree to the BootConfig model.
//
// The steps run in a fixed order because that order decides which fault
// reaches StatusText first and the order of every list: version, [boot],
// [ui], drivers, global patches, block slices, ACPI tables, kits, entries,
// and last the default and fallback entries, which name entries.
#include "config/Config.h"

#include "config/BootEntry.h"
#include "config/ConfigSchema.h"
#include "config/DtPatch.h"
#include "config/Kit.h"
#include "config/LoaderEntries.h"
#include "config/ReaderSupport.h"
#include "config/Readers.h"
#include "config/Toml.h"
#include "core/Log.h"
#include "core/Paths.h"
#include "efi/Memory.h"
#include "efi/Print.h"
#include "efi/String.h"

static VOID ReadBootSection(BootConfig *Config, const TomlNode *Boot) {
  Config->Timeout = ConfigSchemaInteger(Boot, &kBootSchema, "timeout");
  Config->MaxFailures = static_cast<UINT64>(ConfigSchemaInteger(Boot, &kBootSchema, "max_failures"));

  // Left empty when absent; the boot guard then finds its platform itself.
  const CHAR8 *Platform = ConfigSchemaString(Boot, &kBootSchema, "boot_guard_platform");
  UINTN Length = AsciiStrnLenS(Platform, CONFIG_GUARD_PLATFORM_SIZE - 1);
  CopyMem(Config->BootGuardPlatform, Platform, Length);
  Config->BootGuardPlatform[Length] = '\0';

  Config->Rotate = static_cast<UINT64>(ConfigSchemaInteger(Boot, &kBootSchema, "rotate"));
  Config->FallbackTimeout = static_cast<UINT64>(ConfigSchemaInteger(Boot, &kBootSchema, "fallback_timeout"));
  Config->ConnectAll = ConfigSchemaBoolean(Boot, &kBootSchema, "connect_all");
}

// A screen's side in millimetres: from a watch's to a wall's.
#define SCREEN_MM_MAX 10000

// [WIDTH, HEIGHT] in whole millimetres, each 1 to SCREEN_MM_MAX; anything
// else is a fault, and the size stays unknown.
static VOID ReadScreenSize(BootConfig *Config, const TomlNode *Node) {
  if (Node == nullptr) {
    return;
  }
  const TomlNode *Width = Node->Kind == TOML_ARRAY && TomlArrayCount(Node) == 2 ? Node->FirstChild : nullptr;
  const TomlNode *Height = Width != nullptr ? Width->Next : nullptr;
  if (Height == nullptr || Width->Kind != TOML_INTEGER || Height->Kind != TOML_INTEGER || Width->Integer < 1 || Height->Integer < 1 ||
      Width->Integer > SCREEN_MM_MAX || Height->Integer > SCREEN_MM_MAX) {
    ConfigError(Config, Node, "[ui] screen_mm is not [WIDTH, HEIGHT] in millimetres (1 to %u each)", SCREEN_MM_MAX);
    return;
  }
  Config->ScreenWidthMm = (UINT32)Width->Integer;
  Config->ScreenHeightMm = (UINT32)Height->Integer;
}

static VOID ReadUiSection(BootConfig *Config, const TomlNode *Ui) {
  Config->Title = ConfigUnicodeDup(Config, ConfigSchemaString(Ui, &kUiSchema, "title"));
  Config->Scale = static_cast<UINT64>(ConfigSchemaInteger(Ui, &kUiSchema, "scale"));
  Config->ShowLogo = ConfigSchemaBoolean(Ui, &kUiSchema, "logo");

  const CHAR8 *Word = nullptr;
  if (!ConfigSchemaWord(Ui, &kUiSchema, "layout", &Config->Layout, &Word)) {
    Config->Layout = LAYOUT_AUTO;
    ConfigError(Config, TomlFind(Ui, "layout"), "[ui] layout '%a' is not auto, landscape or portrait", Word);
  }

  Config->PortraitBelow = static_cast<UINT64>(ConfigSchemaInteger(Ui, &kUiSchema, "portrait_below"));
  ReadScreenSize(Config, TomlFind(Ui, "screen_mm"));

  // Any other console word means "choose for me", which is what auto does.
  if (!ConfigSchemaWord(Ui, &kUiSchema, "console", &Config->ConsoleMode, &Word)) {
    Config->ConsoleMode = CONSOLE_AUTO;
  }

  if (!ConfigSchemaWord(Ui, &kUiSchema, "theme", &Config->Theme, &Word)) {
    Config->Theme = THEME_DEFAULT;
    ConfigError(Config, TomlFind(Ui, "theme"), "[ui] theme '%a' is not default or oc-like", Word);
  }
}

static VOID ReadBlockSliceSpec(BootConfig *Config, const TomlNode *Table) {
  if (!ConfigSchemaBoolean(Table, &kBlockSliceSchema, "enabled")) {
    return;
  }
  const CHAR8 *Partition = ConfigSchemaString(Table, &kBlockSliceSchema, "partition");
  INT64 Offset = ConfigSchemaInteger(Table, &kBlockSliceSchema, "offset");
  INT64 Length = ConfigSchemaInteger(Table, &kBlockSliceSchema, "length");
  if (Partition == nullptr || Offset < 0 || Length < 0) {
    ConfigError(Config, Table, "block_slice needs 'partition' and non-negative offset/length (line %u)",
                (UINT32)Table->Line);
    return;
  }
  BlockSliceSpec *Slice = ListAppend(Config, &Config->Slices, &Config->SliceCount);
  if (Slice == nullptr) {
    return;
  }
  Slice->Partition = ConfigUnicodeDup(Config, Partition);
  Slice->Name = ConfigUnicodeDup(Config, TomlGetString(Table, "name", Partition));
  Slice->Offset = Offset;
  Slice->Length = Length;
  Slice->Writable = ConfigSchemaBoolean(Table, &kBlockSliceSchema, "writable");
}

static VOID ReadAcpiTables(BootConfig *Config, const TomlNode *Acpi) {
  const TomlNode *Add = TomlFind(Acpi, "add");
  if (Add == nullptr || Add->Kind != TOML_ARRAY) {
    return;
  }
  for (const TomlNode *Element = Add->FirstChild; Element != nullptr; Element = Element->Next) {
    if (Element->Kind != TOML_STRING) {
      continue;
    }
    AcpiTableSpec *Table = ListAppend(Config, &Config->AcpiTables, &Config->AcpiTableCount);
    if (Table == nullptr) {
      continue;
    }
    Table->Path = ConfigKeepPath(Config, ResolveBootPath(Config->ConfigVolume, CONFIG_BASE_DIRECTORY, Element->String));
    Table->Source = ConfigStrDup(Config, CONFIG_SOURCE_LABEL);
  }
}

// Resolves [boot] default or fallback, given as an index or an entry id, into
// *Index. An index out of range and a key of another kind leave *Index alone
// silently; an id that names no entry is reported with Message.
static VOID ConfigResolveEntryRef(BootConfig *Config, const TomlNode *Boot, const CHAR8 *Key,
                                  const CHAR8 *Message, INT64 *Index) {
  const TomlNode *Ref = TomlFind(Boot, Key);
  if (Ref == nullptr) {
    return;
  }
  if (Ref->Kind == TOML_INTEGER) {
    if (Ref->Integer >= 0 && (UINT64)Ref->Integer < Config->EntryCount) {
      *Index = Ref->Integer;
    }
    return;
  }
  if (Ref->Kind != TOML_STRING) {
    return;
  }
  // Duplicate ids are allowed: the first one wins.
  for (UINTN Position = 0; Position < Config->EntryCount; Position++) {
    const CHAR8 *Id = Config->Entries[Position].Id;
    if (Id != nullptr && AsciiStrCmp(Id, Ref->String) == 0) {
      *Index = (INT64)Position;
      return;
    }
  }
  ConfigError(Config, Ref, Message, Ref->String);
}

VOID ConfigLoad(BootConfig *Config, const TomlNode *Root) {
  if (ConfigSchemaInteger(Root, &kConfigFileSchema, "version") != 1) {
    // At the key, or at the file's first line when it lacks one.
    const TomlNode *Version = TomlFind(Root, "version");
    ConfigError(Config, Version != nullptr ? Version : Root, "expected 'version = %d'", 1);
  }

  Config->FallbackIndex = -1;
  const TomlNode *Boot = TomlFind(Root, "boot");
  ReadBootSection(Config, Boot);
  ReadUiSection(Config, TomlFind(Root, "ui"));

  for (const TomlNode *Table = ConfigFirstTable(TomlFind(Root, "driver")); Table != nullptr;
       Table = ConfigNextTable(Table)) {
    ReadDriverSpec(Config, Table, Config->ConfigVolume, CONFIG_BASE_DIRECTORY, CONFIG_SOURCE_LABEL, "path");
  }

  for (const TomlNode *Table = ConfigFirstTable(TomlFind(Root, "dt_patch")); Table != nullptr;
       Table = ConfigNextTable(Table)) {
    ReadDtPatch(Config, Table, Config->ConfigVolume, CONFIG_BASE_DIRECTORY, CONFIG_SOURCE_LABEL,
                &Config->DtPatches, &Config->DtPatchCount);
  }

  for (const TomlNode *Table = ConfigFirstTable(TomlFind(Root, "block_slice")); Table != nullptr;
       Table = ConfigNextTable(Table)) {
    ReadBlockSliceSpec(Config, Table);
  }

  ReadAcpiTables(Config, TomlFind(Root, "acpi"));

  KitsLoad(Config, Root);

  ReadBootEntries(Config, Root);
  if (ConfigSchemaBoolean(Boot, &kBootSchema, "bls_entries")) {
    ReadLoaderEntries(Config);
  }

  INT64 DefaultIndex = 0;
  ConfigResolveEntryRef(Config, Boot, "default", "default entry '%a' not found", &DefaultIndex);
  Config->DefaultIndex = (UINT64)DefaultIndex;
  ConfigResolveEntryRef(Config, Boot, "fallback", "fallback entry '%a' not found", &Config->FallbackIndex);
}

VOID ConfigFree(BootConfig *Config) {
  ArenaFree(&Config->Memory);
  ZeroMem(Config, sizeof(*Config));
}
