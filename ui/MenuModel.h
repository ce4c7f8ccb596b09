// The menu model: what one display of the menu lists, shows around the
// entries and how it counts down, and nothing else of the configuration.
// The main menu's comes from the configuration; the tools submenu makes
// its own.
#pragma once

#include "config/BootEntry.h"
#include "config/Config.h"
#include "config/EntryWords.h"
#include "efi/Memory.h"
#include "efi/Owners.h"
#include "guard/BootGuard.h"
#include "platform/PlatformState.h"

// One entry as the menu shows it.
struct MenuItem {
  const CHAR8 *Id;      // for the log; null when the entry has none
  const CHAR16 *Title;  // null shows as empty (a tools plug-in may leave it out)
  UINT32 Type;          // EntryType, shown as its word
};

struct MenuModel {
  const MenuItem *Items;      // the model's own list; null: the items are Entries
  const BootEntry *Entries;   // the configuration's entries, when Items is null
  UINTN ItemCount;
  UINTN DefaultIndex;         // below ItemCount when there are items
  INT64 Timeout;              // seconds of the first display; negative: none
  UINT64 FallbackTimeout;     // seconds of a display without an input device
  UINT64 Rotate;              // seconds the highlight rests on an entry; 0: default
  const CHAR16 *Title;        // null shows as empty
  const CHAR16 *ConfigSource; // where the configuration came from; null shows as empty
  const CHAR8 *ConfigError;   // the first configuration fault, or empty
  const CHAR8 *ConfigNotice;  // the configuration's notice, or empty
  BOOLEAN ShowLogo;
  const CHAR16 *KeyHint;      // footer line 1 when keys can be pressed; null: the main menu's
  PoolPtr<MenuItem> OwnedItems;  // Items, when the model made them
};

// Item Index of Model (below ItemCount), from its own list or from the
// configuration's entries.
inline MenuItem MenuItemAt(const MenuModel *Model, UINTN Index) {
  if (Model->Items != nullptr) {
    return Model->Items[Index];
  }
  const BootEntry *Entry = &Model->Entries[Index];
  return {Entry->Id, Entry->Title, Entry->Type};
}

// The entry's type word as the text console and the default theme tag it:
// a type the reader does not know shows as its default type.
inline const CHAR8 *MenuEntryTagWord(const MenuItem *Item) { return EntryTypeWord(Item->Type, "efi"); }

// The model's texts may be null; they show as empty.
inline const CHAR16 *TextOrEmpty(const CHAR16 *Text) { return Text != nullptr ? Text : u""; }

// Whether the menu shows a configuration message: a fault or a notice.
inline BOOLEAN MenuHasMessage(const MenuModel *Model) { return Model->ConfigError[0] != '\0' || Model->ConfigNotice[0] != '\0'; }

// The configuration message as the menu shows it: "config error: " and the
// first fault, else the notice; empty when there is neither.
VOID FormatMenuMessage(const MenuModel *Model, CHAR16 *Out, UINTN OutSize);

// The entry of Model at Index whose arguments the menu lets the user edit
// for one boot: an EFI, Linux or XNU entry of the configuration without a
// confirmation prompt (its variants are the safe choices). Null for every
// other item.
const BootEntry *EditableEntryAt(const MenuModel *Model, UINTN Index);

// The main menu of Config: its entries, default, timeouts, title, source,
// message and logo. The model points into Config, which outlives it, and
// allocates nothing, so the menu comes up however little memory is left.
MenuModel MenuModelFromConfig(const BootConfig *Config);

// The main menu of this run: Config's, with the default and the notice the
// boot guard decided on and, when the configuration has no fault, the first
// driver failure of the platform step. Points into all three.
MenuModel MenuModelForRun(const BootConfig *Config, const PlatformState *Platform, const BootGuardState *Guard);
