// The menu-entry reader: each enabled [[entry]] table becomes one BootEntry.
//
// A fault in an entry's keys never drops the entry: the key keeps its
// default, the fault is reported behind the entry's label, and whatever
// matters at boot time is refused there.
#include "config/Readers.h"

#include "config/ConfigSchema.h"
#include "config/BootEntry.h"
#include "config/DtPatch.h"
#include "config/EntryWords.h"
#include "config/KextSpec.h"
#include "config/ReaderSupport.h"
#include "config/Toml.h"
#include "config/VariableSpec.h"
#include "core/Paths.h"
#include "efi/Print.h"
#include "efi/String.h"

static VOID EntryReadType(BootConfig *Config, BootEntry *Entry, const TomlNode *Table, const CHAR8 *Label) {
  const CHAR8 *Type = nullptr;
  if (!ConfigSchemaWord(Table, &kEntrySchema, "type", &Entry->Type, &Type)) {
    ConfigError(Config, TomlFind(Table, "type"), "%a: unknown type '%a'", Label, Type);
    Entry->Type = ENTRY_EFI;
  }
  if (Entry->Type != ENTRY_ACTION) {
    return;
  }

  const CHAR8 *Action = nullptr;
  if (!ConfigSchemaWord(Table, &kEntrySchema, "action", &Entry->Action, &Action)) {
    ConfigError(Config, TomlFind(Table, "action") != nullptr ? TomlFind(Table, "action") : Table, "%a: unknown action '%a'", Label, Action);
    Entry->Action = ACTION_NONE;
  }
}

// The argument variants the confirmation prompt offers: confirm_titles and
// confirm_args pair up, and only together with a confirm prompt.
static VOID EntryReadChoices(BootConfig *Config, BootEntry *Entry, const TomlNode *Table, const CHAR8 *Named) {
  const TomlNode *Titles = TomlFind(Table, "confirm_titles");
  const TomlNode *Args = TomlFind(Table, "confirm_args");
  if (Titles == nullptr && Args == nullptr) {
    return;
  }
  UINTN Count = TomlArrayCount(Titles);
  if (Titles == nullptr || Args == nullptr || Titles->Kind != TOML_ARRAY || Args->Kind != TOML_ARRAY ||
      Count < 1 || Count != TomlArrayCount(Args) || TomlGetString(Table, "confirm", nullptr) == nullptr) {
    ConfigError(Config, Titles != nullptr ? Titles : Args, "%a: confirm_titles and confirm_args must be arrays of strings of equal length, with confirm",
                Named);
    return;
  }

  CHAR16 **ChoiceTitles = static_cast<CHAR16 **>(ConfigAllocate(Config, Count * sizeof(CHAR16 *)));
  CHAR16 **ChoiceArgs = static_cast<CHAR16 **>(ConfigAllocate(Config, Count * sizeof(CHAR16 *)));
  if (ChoiceTitles == nullptr || ChoiceArgs == nullptr) {
    return;
  }

  // The pairs are taken up to the first that is not two strings. A pair
  // whose copy runs out of memory ends the list too: a choice is offered
  // whole or not at all.
  UINTN Copied = 0;
  const TomlNode *Title = Titles->FirstChild;
  const TomlNode *Arg = Args->FirstChild;
  for (; Title != nullptr && Arg != nullptr; Title = Title->Next, Arg = Arg->Next) {
    if (Title->Kind != TOML_STRING || Arg->Kind != TOML_STRING) {
      break;
    }
    CHAR16 *TitleCopy = ConfigUnicodeDup(Config, Title->String);
    CHAR16 *ArgCopy = TitleCopy != nullptr ? ConfigUnicodeDup(Config, Arg->String) : nullptr;
    if (ArgCopy == nullptr) {
      break;
    }
    ChoiceTitles[Copied] = TitleCopy;
    ChoiceArgs[Copied] = ArgCopy;
    Copied++;
  }

  if (Copied == 0) {
    return;
  }
  Entry->ConfirmTitles = ChoiceTitles;
  Entry->ConfirmArgs = ChoiceArgs;
  Entry->ConfirmCount = Copied;
}

// A path of the entry, resolved against the configuration's directory.
static BootPath EntryPath(BootConfig *Config, const CHAR8 *Text) {
  return ConfigKeepPath(Config, ResolveBootPath(Config->ConfigVolume, CONFIG_BASE_DIRECTORY, Text));
}

static VOID EntryReadKexts(BootConfig *Config, BootEntry *Entry, const TomlNode *Table, const CHAR8 *Label) {
  const TomlNode *Kexts = TomlFind(Table, "kext");
  if (Kexts == nullptr) {
    return;
  }
  if (Entry->Type != ENTRY_XNU || !ConfigIsArrayOfTables(Kexts)) {
    ConfigRefusal(Config, Kexts, "%a: [[entry.kext]] requires type xnu and an array of tables", Label);
    Entry->KextConfigError = TRUE;
    return;
  }
  for (const TomlNode *Kext = ConfigFirstTable(Kexts); Kext != nullptr; Kext = ConfigNextTable(Kext)) {
    ReadKextSpec(Config, Kext, Config->ConfigVolume, CONFIG_BASE_DIRECTORY, Label, FALSE, &Entry->Kexts,
                 &Entry->KextCount, &Entry->KextConfigError);
  }
}

VOID EntryAddInitrd(BootConfig *Config, BootEntry *Entry, BootPath Path) {
  if (Path.Text == nullptr) {
    return;
  }
  if (Entry->Initrd.Text == nullptr) {
    Entry->Initrd = Path;
    return;
  }
  BootPath *More = ListAppend(Config, &Entry->MoreInitrds, &Entry->MoreInitrdCount);
  if (More != nullptr) {
    *More = Path;
  }
}

// initrd: one path, or an array of paths whose files the kernel gets as one,
// in order. An element that is no path is reported and passed over.
static VOID EntryReadInitrds(BootConfig *Config, BootEntry *Entry, const TomlNode *Table, const CHAR8 *Label) {
  const TomlNode *Initrd = TomlFind(Table, "initrd");
  if (Initrd == nullptr || Initrd->Kind != TOML_ARRAY) {
    Entry->Initrd = EntryPath(Config, TomlGetString(Table, "initrd", nullptr));
    return;
  }
  for (const TomlNode *Part = Initrd->FirstChild; Part != nullptr; Part = Part->Next) {
    if (Part->Kind != TOML_STRING) {
      ConfigError(Config, Part, "%a: initrd must be a path or an array of paths", Label);
      continue;
    }
    EntryAddInitrd(Config, Entry, EntryPath(Config, Part->String));
  }
}

static VOID EntryRead(BootConfig *Config, const TomlNode *Table) {
  if (!ConfigSchemaBoolean(Table, &kEntrySchema, "enabled")) {
    return;
  }
  BootEntry *Entry = ListAppend(Config, &Config->Entries, &Config->EntryCount);
  if (Entry == nullptr) {
    return;
  }

  // Messages name the entry by the id as written, so they read the same
  // whether or not its copy could be made; one without an id by its index
  // (as [boot] default counts entries) and its title.
  const CHAR8 *Id = TomlGetString(Table, "id", nullptr);
  const CHAR8 *Title = TomlGetString(Table, "title", Id != nullptr ? Id : "Untitled");
  CHAR8 Label[ENTRY_LABEL_SIZE];
  CHAR8 Named[ENTRY_LABEL_SIZE];
  if (Id != nullptr) {
    AsciiSPrint(Label, sizeof(Label), "entry %a", Id);
    AsciiSPrint(Named, sizeof(Named), "entry '%a'", Id);
  } else {
    AsciiSPrint(Label, sizeof(Label), "entry %u '%a'", static_cast<UINT32>(Config->EntryCount - 1), Title);
    AsciiStrCpyS(Named, sizeof(Named), Label);
  }

  Entry->Id = ConfigStrDup(Config, Id);
  Entry->Title = ConfigUnicodeDup(Config, Title);

  EntryReadType(Config, Entry, Table, Label);

  const CHAR8 *Path = TomlGetString(Table, "path", nullptr);
  Entry->Path = EntryPath(Config, Path);
  if (Path == nullptr && Entry->Type != ENTRY_ACTION) {
    ConfigError(Config, Table, "%a: needs 'path'", Label);
  }

  Entry->Args = ConfigUnicodeDup(Config, TomlGetString(Table, "args", nullptr));
  Entry->Confirm = ConfigUnicodeDup(Config, TomlGetString(Table, "confirm", nullptr));
  EntryReadChoices(Config, Entry, Table, Named);

  EntryReadInitrds(Config, Entry, Table, Label);

  EntryReadKexts(Config, Entry, Table, Label);

  // "firmware" asks for the firmware's own tree, "auto:" and a directory
  // for the file in it made for the machine; any other text, even the same
  // words in other letter case, is a file.
  const CHAR8 *Dtb = TomlGetString(Table, "dtb", nullptr);
  if (Dtb != nullptr && AsciiStrCmp(Dtb, "firmware") == 0) {
    Entry->DtbSource = DTB_FIRMWARE;
  } else if (Dtb != nullptr && AsciiStrnCmp(Dtb, "auto:", 5) == 0) {
    Entry->Dtb = EntryPath(Config, Dtb + 5);
    Entry->DtbSource = Entry->Dtb.Text != nullptr ? DTB_AUTO : DTB_NONE;
  } else {
    Entry->Dtb = EntryPath(Config, Dtb);
    Entry->DtbSource = Entry->Dtb.Text != nullptr ? DTB_FILE : DTB_NONE;
  }

  // The entry's own patches apply in file order, then the /chosen members.
  for (const TomlNode *Patch = ConfigFirstTable(TomlFind(Table, "dt_patch")); Patch != nullptr;
       Patch = ConfigNextTable(Patch)) {
    ReadDtPatch(Config, Patch, Config->ConfigVolume, CONFIG_BASE_DIRECTORY, Label, &Entry->DtPatches,
                &Entry->DtPatchCount);
  }
  const TomlNode *Chosen = TomlFind(Table, "chosen");
  if (Chosen != nullptr && Chosen->Kind == TOML_TABLE) {
    ReadDtChosen(Config, Chosen, Label, &Entry->DtPatches, &Entry->DtPatchCount);
  }

  for (const TomlNode *Variable = ConfigFirstTable(TomlFind(Table, "variable")); Variable != nullptr;
       Variable = ConfigNextTable(Variable)) {
    ReadVariableSpec(Config, Variable, Label, &Entry->Variables, &Entry->VariableCount);
  }
}

VOID ReadBootEntries(BootConfig *Config, const TomlNode *Root) {
  for (const TomlNode *Table = ConfigFirstTable(TomlFind(Root, "entry")); Table != nullptr;
       Table = ConfigNextTable(Table)) {
    EntryRead(Config, Table);
  }
}
