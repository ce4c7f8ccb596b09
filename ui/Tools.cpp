/*
 * Gathers the installed plug-ins that this menu can run, offers them in a submenu and comes back
 * to it after each run. While a plug-in runs, mPluginUi holds the screen context, which is how the
 * status callback reaches the footer.
 */
#include "ui/Tools.h"

#include "config/BootEntry.h"
#include "core/Log.h"
#include "efi/Globals.h"
#include "efi/Guids.h"
#include "efi/Memory.h"
#include "efi/Owners.h"
#include "ui/MenuInput.h"
#include "ui/MenuScreen.h"

// The context of the plug-in running now, for its footer callback; null
// outside a plug-in's Run so a callback kept for later draws nothing.
static UiContext *mPluginUi;

VOID EFIAPI MenuPluginStatus(VOID *Context, UINTN Line, const CHAR16 *Text) {
  (VOID) Context;
  if (mPluginUi == nullptr || Line > 2) {
    return;
  }
  DrawFooterLine(mPluginUi, Line, Text != nullptr ? Text : u"");
}

static BOOLEAN IsUsablePlugin(const MenuPluginProtocol *Plugin) {
  // The revision has to be equal, so a newer plug-in is refused as well as an older one.
  return Plugin != nullptr && Plugin->Signature == MENU_PLUGIN_SIGNATURE && Plugin->Revision == MENU_PLUGIN_REVISION &&
         Plugin->Run != nullptr;
}

static VOID RunPlugin(UiContext *Ui, MenuPluginProtocol *Plugin) {
  MenuPluginRegion Region;
  Region.X = 0;
  Region.Y = (UINT32)Ui->Layout.ContentTop;
  Region.Width = Ui->Width;
  // Bounds that cross give height 0 instead of a wrapped, huge number: top 300 and bottom 280
  // yield 0, not 4294967276.
  Region.Height = Ui->Layout.ContentBottom > Ui->Layout.ContentTop ? (UINT32)(Ui->Layout.ContentBottom - Ui->Layout.ContentTop) : 0;
  mPluginUi = Ui;
  Plugin->Run(Plugin, Ui->Gop, &Region, MenuPluginStatus);
  mPluginUi = nullptr;
}

// The submenu over the usable plug-ins: "Back" first, one entry per tool,
// no countdown and no configuration message; title, logo, source and the
// timers of a machine without keys are the main menu's.
static VOID RunToolsSubmenu(UiContext *Ui, const MenuModel *Menu, MenuPluginProtocol **Plugins, UINTN Usable) {
  MenuModel Submenu = {};
  Submenu.OwnedItems.Reset((MenuItem *)AllocatePool((Usable + 1) * sizeof(MenuItem)));
  MenuItem *Items = Submenu.OwnedItems.Get();
  if (Items == nullptr) {
    return;
  }
  Items[0] = {"back", u"Back", ENTRY_ACTION};
  // Item N stands for Plugins[N - 1], because "Back" takes item 0; the RunPlugin call below
  // applies the same shift.
  for (UINTN Index = 1; Index <= Usable; Index++) {
    Items[Index] = {"tool", Plugins[Index - 1]->Title, ENTRY_ACTION};
  }
  Submenu.Items = Items;
  Submenu.ItemCount = Usable + 1;
  Submenu.DefaultIndex = 0;
  Submenu.Timeout = -1;
  Submenu.FallbackTimeout = Menu->FallbackTimeout;
  Submenu.Rotate = Menu->Rotate;
  Submenu.Title = Menu->Title;
  Submenu.ConfigSource = Menu->ConfigSource;
  Submenu.ConfigError = "";
  Submenu.ConfigNotice = "";
  Submenu.ShowLogo = Menu->ShowLogo;
  Submenu.KeyHint = MENU_HINT_TOOLS;

  CHAR16 SavedNotice[UI_LINE_SIZE];
  // The main menu's notice is set aside while the submenu is shown and put back once the loop
  // ends.
  CopyMem(SavedNotice, Ui->NoticeLine, sizeof(SavedNotice));
  Ui->NoticeLine[0] = u'\0';
  while (TRUE) {
    const UINTN Chosen = RunMenu(Ui, &Submenu, FALSE);
    // Besides "Back", any index past the last tool ends the loop too, so Plugins is never read out
    // of range.
    if (Chosen < 1 || Chosen > Usable) {
      break;
    }
    RunPlugin(Ui, Plugins[Chosen - 1]);
  }
  CopyMem(Ui->NoticeLine, SavedNotice, sizeof(SavedNotice));
}

VOID ShowToolsMenu(UiContext *Ui, const MenuModel *Menu) {
  HandleBuffer Handles;
  if (EFI_ERROR(Handles.Locate(ByProtocol, &gMenuPluginProtocolGuid)) || Handles.Count() == 0) {
    LogPrint("tools: no menu plugins installed");
    return;
  }
  // Sized for every handle, since the number of usable plug-ins is known only after the loop
  // below.
  PoolPtr<MenuPluginProtocol *> Plugins(
      static_cast<MenuPluginProtocol **>(AllocateZeroPool(Handles.Count() * sizeof(MenuPluginProtocol *))));
  if (!Plugins) {
    return;
  }
  UINTN Usable = 0;
  for (UINTN Index = 0; Index < Handles.Count(); Index++) {
    MenuPluginProtocol *Plugin = nullptr;
    if (!EFI_ERROR(HandleProtocolOf(Handles[Index], &Plugin)) && IsUsablePlugin(Plugin)) {
      // Usable plug-ins are packed to the front: with four handles and the second refused, slots 0
      // to 2 are filled and Usable is 3.
      Plugins.Get()[Usable++] = Plugin;
    }
  }
  if (Usable == 0) {
    LogPrint("tools: %u handle(s), none usable", (UINT32)Handles.Count());
  } else {
    RunToolsSubmenu(Ui, Menu, Plugins.Get(), Usable);
  }
}
