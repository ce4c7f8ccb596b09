// The kit loader: finding kit directories, reading each Kit.toml, testing
// its conditions and taking its contributions into the global lists.
#include "config/Kit.h"

#include "config/ConfigSchema.h"
#include "config/DtPatch.h"
#include "config/KitMatch.h"
#include "config/ReaderSupport.h"
#include "config/Readers.h"
#include "config/Toml.h"
#include "core/Log.h"
#include "core/Paths.h"
#include "core/VolumeFile.h"
#include "efi/Memory.h"
#include "efi/Owners.h"
#include "efi/Print.h"
#include "efi/String.h"
#include "efi/protocols/SimpleFileSystem.h"

namespace {

// "kit " and at most 75 characters of the kit's name, with the zero.
const UINTN kKitLabelSize = 80;

// ---- Contributions ----

// An [[overlay]]: a "overlay" patch whose value is the file, read now.
VOID KitReadOverlay(BootConfig *Config, const TomlNode *Table, EFI_HANDLE Volume, const CHAR16 *KitPath,
                    const CHAR8 *Label) {
  const CHAR8 *File = TomlGetString(Table, "file", nullptr);
  if (File == nullptr) {
    ConfigError(Config, Table, "%a: [[overlay]] needs 'file'", Label);
    return;
  }
  CHAR16 *Path = ConfigKeep(Config, ResolveConfigPath(KitPath, File));
  CHAR8 *Source = ConfigStrDup(Config, Label);
  if (Path == nullptr || Source == nullptr) {
    return;
  }
  VOID *Data = nullptr;
  UINTN Size = 0;
  EFI_STATUS Status = ReadVolumeFile(Volume, Path, FILE_CAP_DEVICE_TREE, &Data, &Size);
  if (EFI_ERROR(Status)) {
    ConfigError(Config, TomlFind(Table, "file"), "%a: cannot read %s: %r", Label, Path, Status);
    return;
  }
  DtPatch *Patch = ArenaKeep(&Config->Memory, Data) ? ListAppend(Config, &Config->DtPatches, &Config->DtPatchCount) : nullptr;
  if (Patch == nullptr) {
    return;
  }
  Patch->Op = DT_OP_OVERLAY;
  Patch->Value = Data;
  Patch->ValueSize = Size;
  Patch->Source = Source;
  Patch->File = Path;
  Patch->Line = Table->Line;
}

// An [[acpi]] table with its file; one without is passed over.
VOID KitReadAcpiTable(BootConfig *Config, const TomlNode *Table, EFI_HANDLE Volume, const CHAR16 *KitPath,
                      const CHAR8 *Label) {
  BootPath Path = ConfigKeepPath(Config, ResolveBootPath(Volume, KitPath, TomlGetString(Table, "file", nullptr)));
  CHAR8 *Source = Path.Text != nullptr ? ConfigStrDup(Config, Label) : nullptr;
  AcpiTableSpec *Spec = Source != nullptr ? ListAppend(Config, &Config->AcpiTables, &Config->AcpiTableCount) : nullptr;
  if (Spec == nullptr) {
    return;
  }
  Spec->Path = Path;
  Spec->Source = Source;
}

VOID KitReadContributions(BootConfig *Config, const TomlNode *Root, EFI_HANDLE Volume, const CHAR16 *KitPath,
                          const CHAR8 *Label) {
  for (const TomlNode *Table = ConfigFirstTable(TomlFind(Root, "driver")); Table != nullptr;
       Table = ConfigNextTable(Table)) {
    ReadDriverSpec(Config, Table, Volume, KitPath, Label, "file");
  }
  for (const TomlNode *Table = ConfigFirstTable(TomlFind(Root, "overlay")); Table != nullptr;
       Table = ConfigNextTable(Table)) {
    KitReadOverlay(Config, Table, Volume, KitPath, Label);
  }
  for (const TomlNode *Table = ConfigFirstTable(TomlFind(Root, "dt_patch")); Table != nullptr;
       Table = ConfigNextTable(Table)) {
    ReadDtPatch(Config, Table, Volume, KitPath, Label, &Config->DtPatches, &Config->DtPatchCount);
  }
  for (const TomlNode *Table = ConfigFirstTable(TomlFind(Root, "acpi")); Table != nullptr;
       Table = ConfigNextTable(Table)) {
    KitReadAcpiTable(Config, Table, Volume, KitPath, Label);
  }
  const TomlNode *Kexts = TomlFind(Root, "kext");
  if (Kexts == nullptr) {
    return;
  }
  if (!ConfigIsArrayOfTables(Kexts)) {
    ConfigRefusal(Config, Kexts, "%a: kext must be an array of tables", Label);
    Config->KextConfigError = TRUE;
    return;
  }
  for (const TomlNode *Table = ConfigFirstTable(Kexts); Table != nullptr; Table = ConfigNextTable(Table)) {
    ReadKextSpec(Config, Table, Volume, KitPath, Label, TRUE, &Config->Kexts, &Config->KextCount,
                 &Config->KextConfigError);
  }
}

// ---- One kit ----

// The parsed Kit.toml of the kit at KitPath, or null when it cannot be read
// or parsed (reported here). The caller frees the tree. A kit that cannot
// be read is a fault of the file that names it; from its text on, faults
// are its Kit.toml's: *Outer is the file before, to be set again.
TomlNode *KitReadDescription(BootConfig *Config, EFI_HANDLE Volume, const CHAR16 *KitPath, const CHAR16 *Path,
                             const CHAR16 **Outer) {
  VOID *Text = nullptr;
  UINTN Size = 0;
  EFI_STATUS Status = Path != nullptr ? ReadVolumeFile(Volume, Path, FILE_CAP_CONFIG, &Text, &Size) : EFI_OUT_OF_RESOURCES;
  if (EFI_ERROR(Status)) {
    ConfigError(Config, "kit %s: no Kit.toml (%r)", KitPath, Status);
    return nullptr;
  }
  *Outer = ConfigSetFaultFile(Path);
  PoolPtr<VOID> TextOwner(Text);
  TomlNode *Root = nullptr;
  CHAR8 ErrorText[TOML_ERROR_TEXT_SIZE];
  if (EFI_ERROR(TomlParse(static_cast<const CHAR8 *>(Text), Size, &Root, ErrorText))) {
    ConfigError(Config, "kit %s: %a", KitPath, ErrorText);
    return nullptr;
  }
  return Root;
}

// Checks the description's header and conditions and takes the kit's
// contributions; TRUE when the kit was loaded.
BOOLEAN KitApply(BootConfig *Config, const TomlNode *Root, EFI_HANDLE Volume, const CHAR16 *KitPath) {
  const TomlNode *Kit = TomlFind(Root, "kit");
  const CHAR8 *Name = TomlGetString(Kit, "name", nullptr);
  if (Name == nullptr || ConfigSchemaInteger(Root, &kKitFileSchema, "schema") != 1) {
    ConfigError(Config, Kit, "kit %s: needs [kit] name and schema = %d", KitPath, 1);
    return FALSE;
  }
  CHAR8 Label[kKitLabelSize];
  AsciiSPrint(Label, sizeof(Label), "kit %a", Name);
  const CHAR8 *Version = ConfigSchemaString(Kit, &kKitHeaderSchema, "version");

  // A kit for other machines is no fault of the configuration.
  const CHAR8 *Failed = KitFailedCondition(TomlFind(Root, "match"));
  if (Failed != nullptr) {
    LogPrint("%a %a: not loaded, [match] %a not satisfied", Label, Version, Failed);
    return FALSE;
  }
  KitReadContributions(Config, Root, Volume, KitPath, Label);
  LogPrint("%a %a: loaded", Label, Version);
  return TRUE;
}

VOID KitLoadVisitor(BootConfig *Config, const CHAR16 *KitPath, VOID *Context) {
  (VOID) Context;
  KitLoad(Config, Config->ConfigVolume, KitPath);
}

// ---- Finding kits ----

// A name longer than ".kit" that ends in it, letter case ignored.
BOOLEAN IsKitName(const CHAR16 *Name) {
  const UINTN Length = StrLen(Name);
  return Length > 4 && StrCaseCompare(Name + Length - 4, u".kit") == 0 ? TRUE : FALSE;
}

VOID KitsVisitDirectory(BootConfig *Config, const TomlNode *Kits, KitVisitor Visit, VOID *Context) {
  PoolPtr<CHAR16> Directory(ResolveConfigPath(CONFIG_BASE_DIRECTORY, ConfigSchemaString(Kits, &kKitsSchema, "directory")));
  DirectoryNameList Names;
  if (!Directory || EFI_ERROR(ReadDirectoryNames(Config->ConfigVolume, Directory.Get(), &Names))) {
    return;
  }
  for (UINTN Index = 0; Index < Names.Count(); Index++) {
    if (!IsKitName(Names[Index])) {
      continue;
    }
    PoolPtr<CHAR16> KitPath(DirectoryChildPath(Directory.Get(), Names[Index]));
    if (KitPath) {
      Visit(Config, KitPath.Get(), Context);
    }
  }
}

}  // namespace

VOID KitLoad(BootConfig *Config, EFI_HANDLE Volume, const CHAR16 *KitPath) {
  PoolPtr<CHAR16> Path(ResolveConfigPath(KitPath, KIT_DESCRIPTION_NAME));
  const CHAR16 *Outer = ConfigSetFaultFile(nullptr);
  ConfigSetFaultFile(Outer);
  TomlNode *Root = KitReadDescription(Config, Volume, KitPath, Path.Get(), &Outer);
  BOOLEAN Loaded = Root != nullptr && KitApply(Config, Root, Volume, KitPath);
  ConfigSetFaultFile(Outer);
  TomlFree(Root);
  if (Loaded) {
    Config->KitsLoaded++;
  } else {
    Config->KitsSkipped++;
  }
}

VOID KitsVisit(BootConfig *Config, const TomlNode *Root, KitVisitor Visit, VOID *Context) {
  for (const TomlNode *Table = ConfigFirstTable(TomlFind(Root, "kit")); Table != nullptr;
       Table = ConfigNextTable(Table)) {
    const CHAR8 *Path = TomlGetString(Table, "path", nullptr);
    if (!ConfigSchemaBoolean(Table, &kKitSchema, "enabled") || Path == nullptr) {
      continue;
    }
    PoolPtr<CHAR16> KitPath(ResolveConfigPath(CONFIG_BASE_DIRECTORY, Path));
    if (KitPath) {
      Visit(Config, KitPath.Get(), Context);
    }
  }
  const TomlNode *Kits = TomlFind(Root, "kits");
  if (ConfigSchemaBoolean(Kits, &kKitsSchema, "autoload")) {
    KitsVisitDirectory(Config, Kits, Visit, Context);
  }
}

VOID KitsLoad(BootConfig *Config, const TomlNode *Root) { KitsVisit(Config, Root, KitLoadVisitor, nullptr); }
