#include "ui/MenuModel.h"

#include "config/BootEntry.h"

MenuModel MenuModelFromConfig(const BootConfig *Config) {
  MenuModel Model = {};
  Model.OwnedItems.Reset((MenuItem *)AllocatePool(Config->EntryCount * sizeof(MenuItem)));
  MenuItem *Items = Model.OwnedItems.Get();
  if (Items != nullptr) {
    for (UINTN Index = 0; Index < Config->EntryCount; Index++) {
      const BootEntry *Entry = &Config->Entries[Index];
      Items[Index] = {Entry->Id, Entry->Title, Entry->Type};
    }
    Model.Items = Items;
    Model.ItemCount = Config->EntryCount;
  }
  Model.DefaultIndex = Config->DefaultIndex;
  Model.Timeout = Config->Timeout;
  Model.FallbackTimeout = Config->FallbackTimeout;
  Model.Rotate = Config->Rotate;
  Model.Title = Config->Title;
  Model.ConfigSource = Config->ConfigSource;
  Model.ConfigError = Config->StatusText;
  Model.ConfigNotice = Config->NoticeText;
  Model.ShowLogo = Config->ShowLogo;
  return Model;
}
