#include "ui/Display.h"

#include "efi/Memory.h"

VOID UiSetup(BootConfig *Config, UiContext *Ui) {
  // Until the menu can draw, every run is headless.
  ZeroMem(Ui, sizeof(*Ui));
  Ui->Mode = UI_HEADLESS;
  Ui->Theme = Config->Theme;
}
