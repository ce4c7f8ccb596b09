#include "ui/MenuLoop.h"

#include "app/Log.h"
#include "boot/RunEntry.h"
#include "config/BootEntry.h"

VOID MenuLoop(UiContext *Ui, BootConfig *Config) {
  // Until there is a menu to choose from, the default entry runs at once,
  // and when it comes back there is nothing to show again: the run ends.
  if (Config->DefaultIndex >= Config->EntryCount) {
    return;
  }
  const UINTN Index = (UINTN)Config->DefaultIndex;
  if (!RunEntry(Ui, Config, Index, Config->Entries[Index].Args)) {
    LogPrint("menu: no menu to return to; ending the run");
  }
}
