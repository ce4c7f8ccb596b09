#include "config/Readers.h"

#include "config/ConfigSchema.h"
#include "config/KextSpec.h"
#include "config/ReaderSupport.h"
#include "config/Toml.h"
#include "core/Paths.h"
#include "efi/String.h"

namespace {

const CHAR8 kKextSuffix[] = ".kext";
const UINTN kKextSuffixLength = sizeof(kKextSuffix) - 1;

// The checks of a kext table whose keys all have their kinds: a ".kext"
// bundle (exact case), paths that stay inside the bundle, and an entry
// exactly in kit scope.
BOOLEAN KextTableIsValid(const CHAR8 *Bundle, const CHAR8 *Plist, const CHAR8 *Executable, const CHAR8 *Entry,
                         BOOLEAN KitScope) {
  if (Bundle == nullptr) {
    return FALSE;
  }
  const UINTN Length = AsciiStrLen(Bundle);
  if (Length <= kKextSuffixLength || AsciiStrCmp(Bundle + Length - kKextSuffixLength, kKextSuffix) != 0) {
    return FALSE;
  }
  // One leading separator takes the bundle from the volume's root.
  const CHAR8 *Relative = Bundle[0] == '/' || Bundle[0] == '\\' ? Bundle + 1 : Bundle;
  if (!IsSafeRelativePath(Relative) || !IsSafeRelativePath(Plist) ||
      (Executable[0] != '\0' && !IsSafeRelativePath(Executable))) {
    return FALSE;
  }
  return KitScope ? (Entry != nullptr && Entry[0] != '\0') : Entry == nullptr;
}

}  // namespace

VOID ReadKextSpec(BootConfig *Config, const TomlNode *Table, EFI_HANDLE Volume, const CHAR16 *BaseDirectory,
                  const CHAR8 *Source, BOOLEAN KitScope, KextSpec **List, UINTN *Count, BOOLEAN *ErrorFlag) {
  const TomlNode *Enabled = TomlFind(Table, "enabled");
  if (Enabled != nullptr && Enabled->Kind != TOML_BOOLEAN) {
    ConfigRefusal(Config, Enabled, "%a: kext enabled must be boolean", Source);
    *ErrorFlag = TRUE;
    return;
  }
  if (Enabled != nullptr && !Enabled->Boolean) {
    return;
  }
  static const CHAR8 *const kTextKeys[] = {"bundle", "plist", "executable", "entry"};
  for (const CHAR8 *Key : kTextKeys) {
    const TomlNode *Value = TomlFind(Table, Key);
    if (Value != nullptr && Value->Kind != TOML_STRING) {
      ConfigRefusal(Config, Value, "%a: kext %a must be a string", Source, Key);
      *ErrorFlag = TRUE;
      return;
    }
  }

  const CHAR8 *Bundle = TomlGetString(Table, "bundle", nullptr);
  const CHAR8 *Plist = ConfigSchemaString(Table, &kKextSchema, "plist");
  const CHAR8 *Executable = ConfigSchemaString(Table, &kKextSchema, "executable");
  const CHAR8 *Entry = TomlGetString(Table, "entry", nullptr);
  if (!KextTableIsValid(Bundle, Plist, Executable, Entry, KitScope)) {
    ConfigRefusal(Config, Table, "%a: kext needs a .kext bundle, relative file paths and valid entry scope", Source);
    *ErrorFlag = TRUE;
    return;
  }

  // A kext that cannot be recorded would be missing from the boot without a
  // word: the boot is refused instead.
  KextSpec *Kext = ListAppend(Config, List, Count);
  if (Kext == nullptr) {
    *ErrorFlag = TRUE;
    return;
  }
  Kext->EntryId = ConfigStrDup(Config, Entry);
  Kext->Line = Table->Line;
  Kext->Bundle = ConfigKeepPath(Config, ResolveBootPath(Volume, BaseDirectory, Bundle));
  if (Kext->Bundle.Text != nullptr) {
    Kext->Plist = MakeBootPath(Volume, ConfigKeep(Config, ResolveConfigPath(Kext->Bundle.Text, Plist)));
    if (Executable[0] != '\0') {
      Kext->Executable = MakeBootPath(Volume, ConfigKeep(Config, ResolveConfigPath(Kext->Bundle.Text, Executable)));
    }
  }
  // What is missing now makes the boot fail when the kext is staged.
  Kext->Incomplete = Kext->Bundle.Text == nullptr || Kext->Plist.Text == nullptr ||
                     (KitScope && Kext->EntryId == nullptr) ||
                     (Executable[0] != '\0' && Kext->Executable.Text == nullptr);
}
