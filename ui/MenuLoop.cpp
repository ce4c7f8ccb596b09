#include "ui/MenuLoop.h"

VOID MenuLoop(UiContext *Ui, BootConfig *Config) {
  // There is no menu yet to choose from: leave as the exit action would.
  (VOID) Ui;
  (VOID) Config;
}
