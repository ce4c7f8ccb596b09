#include "ui/MenuModel.h"

#include "config/BootEntry.h"
#include "efi/Print.h"

MenuModel MenuModelFromConfig(const BootConfig *Config) {
  MenuItem *Items = (MenuItem *)AllocatePool(Config->EntryCount * sizeof(MenuItem));
  const UINTN Count = Items != nullptr ? Config->EntryCount : 0;
  for (UINTN Index = 0; Index < Count; Index++) {
    const BootEntry *Entry = &Config->Entries[Index];
    Items[Index] = {Entry->Id, Entry->Title, Entry->Type};
  }
  return {Items,
          Count,
          Config->DefaultIndex,
          Config->Timeout,
          Config->FallbackTimeout,
          Config->Rotate,
          Config->Title,
          Config->ConfigSource,
          Config->StatusText,
          Config->NoticeText,
          Config->ShowLogo,
          PoolPtr<MenuItem>(Items)};
}

VOID FormatMenuMessage(const MenuModel *Model, CHAR16 *Out, UINTN OutSize) {
  if (Model->ConfigError[0] != '\0') {
    UnicodeSPrint(Out, OutSize, "config error: %a", Model->ConfigError);
  } else if (Model->ConfigNotice[0] != '\0') {
    UnicodeSPrint(Out, OutSize, "%a", Model->ConfigNotice);
  } else {
    Out[0] = u'\0';
  }
}
