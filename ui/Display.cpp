#include "ui/Display.h"

#include "core/Log.h"
#include "efi/Globals.h"
#include "efi/Guids.h"
#include "efi/Memory.h"
#include "efi/Owners.h"
#include "efi/Print.h"
#include "efi/protocols/GraphicsOutput.h"
#include "ui/Presentation.h"

// The console splitter publishes the screen on the console-out handle; a
// firmware without one still has the device somewhere.
static EFI_GRAPHICS_OUTPUT_PROTOCOL *FindGraphicsDevice() {
  EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop = nullptr;
  EFI_STATUS Status = EFI_NOT_FOUND;
  if (gST->ConsoleOutHandle != nullptr) {
    Status = HandleProtocolOf(gST->ConsoleOutHandle, &Gop);
  }
  if (EFI_ERROR(Status)) {
    Gop = nullptr;
    Status = LocateProtocolOf(&Gop);
  }
  if (EFI_ERROR(Status) || Gop == nullptr || Gop->Mode == nullptr || Gop->Mode->Info == nullptr) {
    return nullptr;
  }
  return Gop;
}

static BOOLEAN IsPortrait(const BootConfig *Config, const UiContext *Ui) {
  switch (Config->Layout) {
    case LAYOUT_LANDSCAPE:
      return FALSE;
    case LAYOUT_PORTRAIT:
      return TRUE;
    default:
      // PortraitBelow is the width-to-height ratio in thousandths below
      // which a screen counts as portrait.
      return Ui->Height != 0 && (UINT64)Ui->Width * 1000 < Config->PortraitBelow * (UINT64)Ui->Height;
  }
}

// Side margin and automatic text scale for the theme and orientation.
static VOID ChooseMarginAndScale(const BootConfig *Config, UiContext *Ui) {
  const UINT64 Width = Ui->Width;
  const UINT64 Height = Ui->Height;
  UINT64 Scale = 0;
  if (Ui->Theme == THEME_OC_LIKE && Ui->Portrait) {
    Ui->Margin = Width / 14;
    Scale = Width < 480 ? 2 : Width / 240;
  } else if (Ui->Theme == THEME_OC_LIKE) {
    Ui->Margin = Width / 16;
    Scale = Height >= 720 ? Height / 360 : 2;
  } else if (Ui->Portrait) {
    Ui->Margin = Width / 12;
    Scale = Width >= 270 ? Width / 270 : 1;
  } else {
    Scale = Height >= 540 ? Height / 540 : 1;
  }
  // A configured scale has no upper bound, but past the screen's larger
  // side not one character fits, and the layout's products of the scale
  // would wrap around 64 bits: the scale stops there.
  const UINT64 Largest = Width > Height ? Width : Height;
  Ui->Scale = Config->Scale == 0 ? Scale : (Config->Scale < Largest ? Config->Scale : Largest);
}

const UiPresentation *UiPresentationFor(UINT32 Mode, BOOLEAN Portrait, UINT32 Theme) {
  if (Mode == UI_TEXT) {
    return &kTextConsolePresentation;
  }
  if (Mode != UI_GRAPHICS) {
    return nullptr;
  }
  if (Theme == THEME_OC_LIKE) {
    return Portrait ? &kOcLikePortraitPresentation : &kOcLikeLandscapePresentation;
  }
  return Portrait ? &kDefaultPortraitPresentation : &kDefaultLandscapePresentation;
}

VOID UiSetup(const BootConfig *Config, const PlatformState *Platform, UiContext *Ui) {
  ZeroMem(Ui, sizeof(*Ui));
  Ui->Mode = UI_HEADLESS;
  Ui->Theme = Config->Theme;

  if (Config->ConsoleMode == CONSOLE_AUTO || Config->ConsoleMode == CONSOLE_GRAPHICS) {
    EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop = FindGraphicsDevice();
    if (Gop != nullptr) {
      Ui->Mode = UI_GRAPHICS;
      Ui->Gop = Gop;
      Ui->Width = Gop->Mode->Info->HorizontalResolution;
      Ui->Height = Gop->Mode->Info->VerticalResolution;
      Ui->Portrait = IsPortrait(Config, Ui) ? 1 : 0;
      ChooseMarginAndScale(Config, Ui);
    }
  }

  // Without a usable screen the text console serves, unless no console at
  // all was asked for.
  if (Ui->Mode != UI_GRAPHICS && Config->ConsoleMode != CONSOLE_NONE && gST->ConOut != nullptr) {
    UINTN Columns = 0;
    UINTN Rows = 0;
    if (!EFI_ERROR(gST->ConOut->QueryMode(gST->ConOut, gST->ConOut->Mode->Mode, &Columns, &Rows))) {
      Ui->Mode = UI_TEXT;
      Ui->TextColumns = Columns;
      Ui->TextRows = Rows;
    }
  }

  Ui->Presentation = UiPresentationFor(Ui->Mode, Ui->Portrait, Ui->Theme);
  if (Ui->Mode == UI_GRAPHICS) {
    LogPrint("ui: graphics %ux%u, scale %lu, %a layout, %a theme", Ui->Width, Ui->Height, Ui->Scale, Ui->Portrait ? "portrait" : "landscape",
             Ui->Theme == THEME_OC_LIKE ? "oc-like" : "default");
  } else if (Ui->Mode == UI_TEXT) {
    LogPrint("ui: text console %lux%lu", Ui->TextColumns, Ui->TextRows);
  } else {
    LogPrint("ui: headless (no GOP, no text console)");
  }

  UnicodeSPrint(Ui->StatusLine, sizeof(Ui->StatusLine), "drivers %lu/%lu  kits %lu  %s%a", (UINT64)Platform->DriversStarted,
                (UINT64)Platform->DriversFailed, Config->KitsLoaded, Platform->RamDiskStatusText,
                Platform->SecureBoot ? "  secure boot" : "");
}
