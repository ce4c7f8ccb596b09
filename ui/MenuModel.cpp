/*
 * Builds a menu model out of borrowed pointers and answers what can be shown or edited in it.
 * MenuModelForRun starts from MenuModelFromConfig and replaces single fields, so the run's model
 * differs from the configuration's only in its default and its messages.
 */
#include "ui/MenuModel.h"

#include "config/BootEntry.h"
#include "efi/Print.h"

MenuModel MenuModelFromConfig(const BootConfig *Config) {
  // The values are positional and must follow MenuModel's field order. Null Items makes MenuItemAt
  // read Entries.
  return {nullptr,
          Config->Entries,
          Config->EntryCount,
          Config->DefaultIndex,
          Config->Timeout,
          Config->FallbackTimeout,
          Config->Rotate,
          Config->Title,
          Config->ConfigSource,
          Config->StatusText,
          Config->NoticeText,
          Config->ShowLogo,
          nullptr,
          PoolPtr<MenuItem>()};
}

MenuModel MenuModelForRun(const BootConfig *Config, const PlatformState *Platform, const BootGuardState *Guard) {
  MenuModel Model = MenuModelFromConfig(Config);
  Model.DefaultIndex = BootGuardDefaultIndex(Config, Guard);
  if (Config->StatusText[0] == '\0') {
    Model.ConfigError = Platform->DriverNote;
  }
  if (Guard->NoticeText[0] != '\0') {
    Model.ConfigNotice = Guard->NoticeText;
  }
  return Model;
}

VOID FormatMenuMessage(const MenuModel *Model, CHAR16 *Out, UINTN OutSize) {
  // A fault hides the notice. OutSize counts bytes: callers pass sizeof of their buffer.
  if (Model->ConfigError[0] != '\0') {
    UnicodeSPrint(Out, OutSize, "config error: %a", Model->ConfigError);
  } else if (Model->ConfigNotice[0] != '\0') {
    UnicodeSPrint(Out, OutSize, "%a", Model->ConfigNotice);
  } else {
    Out[0] = u'\0';
  }
}

const BootEntry *EditableEntryAt(const MenuModel *Model, UINTN Index) {
  // With a list of its own, the model has no BootEntry behind an index.
  if (Model->Items != nullptr || Model->Entries == nullptr || Index >= Model->ItemCount) {
    return nullptr;
  }
  const BootEntry *Entry = &Model->Entries[Index];
  const BOOLEAN Image = Entry->Type == ENTRY_EFI || Entry->Type == ENTRY_LINUX || Entry->Type == ENTRY_XNU;
  return Image && Entry->Confirm == nullptr ? Entry : nullptr;
}
