#include "ui/Tools.h"

#include "config/BootEntry.h"
#include "core/Log.h"
#include "efi/Globals.h"
#include "efi/Guids.h"
#include "efi/Memory.h"
#include "efi/String.h"
#include "ui/MenuInput.h"
#include "ui/MenuScreen.h"

// The context of the plug-in running now, for its footer callback; null
// outside a plug-in's Run so a callback kept for later draws nothing.
static UiContext *mPluginUi;

static CHAR8 mBackId[] = "back";
static CHAR8 mToolId[] = "tool";
static CHAR16 mBackTitle[] = u"Back";

VOID EFIAPI MenuPluginStatus(VOID *Context, UINTN Line, const CHAR16 *Text) {
  (VOID) Context;
  if (mPluginUi == nullptr || Line > 2) {
    return;
  }
  DrawFooterLine(mPluginUi, Line, Text != nullptr ? Text : u"");
}

static BOOLEAN IsUsablePlugin(const MenuPluginProtocol *Plugin) {
  return Plugin != nullptr && Plugin->Signature == MENU_PLUGIN_SIGNATURE && Plugin->Revision == MENU_PLUGIN_REVISION &&
         Plugin->Run != nullptr;
}

static VOID RunPlugin(UiContext *Ui, MenuPluginProtocol *Plugin) {
  MenuPluginRegion Region;
  Region.X = 0;
  Region.Y = (UINT32)Ui->ContentTop;
  Region.Width = Ui->Width;
  Region.Height = Ui->ContentBottom > Ui->ContentTop ? (UINT32)(Ui->ContentBottom - Ui->ContentTop) : 0;
  mPluginUi = Ui;
  Plugin->Run(Plugin, Ui->Gop, &Region, MenuPluginStatus);
  mPluginUi = nullptr;
}

// The submenu over the usable plug-ins: "Back" first, one entry per tool.
static VOID RunToolsSubmenu(UiContext *Ui, BootConfig *Config, MenuPluginProtocol **Plugins, UINTN Usable) {
  BootEntry *Entries = (BootEntry *)AllocateZeroPool((Usable + 1) * sizeof(BootEntry));
  if (Entries == nullptr) {
    return;
  }
  Entries[0].Id = mBackId;
  Entries[0].Title = mBackTitle;
  for (UINTN Index = 0; Index <= Usable; Index++) {
    if (Index > 0) {
      Entries[Index].Id = mToolId;
      Entries[Index].Title = Plugins[Index - 1]->Title;
    }
    Entries[Index].Type = ENTRY_ACTION;
    Entries[Index].Action = ACTION_NONE;
  }

  BootConfig Submenu = *Config;
  Submenu.Timeout = -1;
  Submenu.DefaultIndex = 0;
  Submenu.Entries = Entries;
  Submenu.EntryCount = Usable + 1;
  Submenu.StatusText[0] = '\0';
  Submenu.NoticeText[0] = '\0';

  CHAR16 SavedNotice[UI_LINE_SIZE];
  CopyMem(SavedNotice, Ui->NoticeLine, sizeof(SavedNotice));
  Ui->NoticeLine[0] = u'\0';
  while (TRUE) {
    const UINTN Chosen = RunMenu(Ui, &Submenu, FALSE);
    if (Chosen < 1 || Chosen > Usable) {
      break;
    }
    RunPlugin(Ui, Plugins[Chosen - 1]);
  }
  CopyMem(Ui->NoticeLine, SavedNotice, sizeof(SavedNotice));
  FreePool(Entries);
}

VOID ShowToolsMenu(UiContext *Ui, BootConfig *Config) {
  UINTN HandleCount = 0;
  EFI_HANDLE *Handles = nullptr;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &gMenuPluginProtocolGuid, nullptr, &HandleCount, &Handles)) || HandleCount == 0) {
    LogPrint("tools: no menu plugins installed");
    FreePool(Handles);
    return;
  }
  MenuPluginProtocol **Plugins = (MenuPluginProtocol **)AllocateZeroPool(HandleCount * sizeof(MenuPluginProtocol *));
  if (Plugins == nullptr) {
    FreePool(Handles);
    return;
  }
  UINTN Usable = 0;
  for (UINTN Index = 0; Index < HandleCount; Index++) {
    MenuPluginProtocol *Plugin = nullptr;
    if (!EFI_ERROR(gBS->HandleProtocol(Handles[Index], &gMenuPluginProtocolGuid, (VOID **)&Plugin)) && IsUsablePlugin(Plugin)) {
      Plugins[Usable++] = Plugin;
    }
  }
  if (Usable == 0) {
    LogPrint("tools: %u handle(s), none usable", (UINT32)HandleCount);
  } else {
    RunToolsSubmenu(Ui, Config, Plugins, Usable);
  }
  FreePool(Plugins);
  FreePool(Handles);
}
