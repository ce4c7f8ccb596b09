#include "ui/Display.h"

#include "core/Log.h"
#include "efi/Globals.h"
#include "efi/Guids.h"
#include "efi/Memory.h"
#include "efi/Owners.h"
#include "efi/Print.h"
#include "efi/protocols/GraphicsOutput.h"
#include "ui/MenuLayout.h"
#include "ui/MenuModel.h"
#include "ui/Presentation.h"
#include "ui/ScreenSize.h"
#include "ui/Themes.h"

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

// Millimetres the density asks for, in tenths: entry titles' capitals,
// every other text's, and an entry row's pitch and height (a fingertip).
#define TITLE_CAP_TENTHS_MM 22
#define TEXT_CAP_TENTHS_MM 16
#define ROW_PITCH_TENTHS_MM 80
#define ROW_HEIGHT_TENTHS_MM 70

// The pixels of Tenths tenths of a millimetre up the screen, rounded up.
static UINT64 PixelsFor(const UiScreen *Screen, UINT64 Tenths) {
  return (Tenths * Screen->Height + 10ULL * Screen->HeightMm - 1) / (10ULL * Screen->HeightMm);
}

// Takes the physical size the firmware or the configuration gave, turned to
// the pixels' orientation: a size is given as the device is held natively,
// the screen may be rotated.
static VOID TakeScreenSize(UiScreen *Screen, const ScreenSize *Size) {
  if (Size->Source == SCREEN_SIZE_UNKNOWN) {
    return;
  }
  const BOOLEAN Swap = Screen->Width != Screen->Height && Size->WidthMm != Size->HeightMm &&
                       (Screen->Width > Screen->Height) != (Size->WidthMm > Size->HeightMm);
  Screen->WidthMm = Swap ? Size->HeightMm : Size->WidthMm;
  Screen->HeightMm = Swap ? Size->WidthMm : Size->HeightMm;
  Screen->SizeSource = Size->Source;
  Screen->MinRowPitch = PixelsFor(Screen, ROW_PITCH_TENTHS_MM);
  Screen->MinRowHeight = PixelsFor(Screen, ROW_HEIGHT_TENTHS_MM);
}

// An automatic scale that leaves no room for a single entry row gives way, step by
// step, after the layout has given up its header and footer lines.
static VOID MakeRoomForARow(const BootConfig *Config, UiContext *Ui) {
  const MenuModel Menu = MenuModelFromConfig(Config);
  if (Menu.ItemCount == 0) {
    return;
  }
  while (Ui->Scale > 1 && ComputeMenuLayout(Ui, &Menu, FALSE, Ui->StatusLine[0] != u'\0').VisibleRows == 0) {
    Ui->Scale--;
    Ui->SmallScale = Ui->SmallScale > Ui->Scale ? Ui->Scale : Ui->SmallScale;
    Ui->BodyScale = Ui->BodyScale > Ui->Scale ? Ui->Scale : Ui->BodyScale;
  }
}

// The scales and margin for the theme, the orientation and, where it is
// known, the screen's physical size.
static VOID ChooseMarginAndScale(const BootConfig *Config, UiContext *Ui) {
  const UiTheme *Theme = UiThemeFor(Ui->Theme);
  Theme->FitPixels(Ui);
  const ScreenSize Size = FindScreenSize(Config, Ui->Gop);
  TakeScreenSize(Ui, &Size);
  if (Config->Scale == 0 && Ui->HeightMm != 0) {
    Theme->FitDensity(Ui, PixelsFor(Ui, TITLE_CAP_TENTHS_MM), PixelsFor(Ui, TEXT_CAP_TENTHS_MM));
  }
  // A configured scale has no upper bound, but past the screen's larger
  // side not one character fits, and the layout's products of the scale
  // would wrap around 64 bits: the scale stops there.
  if (Config->Scale != 0) {
    const UINT64 Largest = Ui->Width > Ui->Height ? Ui->Width : Ui->Height;
    Ui->Scale = Config->Scale < Largest ? Config->Scale : Largest;
  }
}

const UiPresentation *UiPresentationFor(UINT32 Mode, BOOLEAN Portrait, UINT32 Theme) {
  if (Mode == UI_TEXT) {
    return &kTextConsolePresentation;
  }
  if (Mode != UI_GRAPHICS) {
    return nullptr;
  }
  const UiTheme *Record = UiThemeFor(Theme);
  return Portrait ? Record->Portrait : Record->Landscape;
}

// The RAM disk's part of the status line: where none was published and
// nothing named one, a normal start, it would only read like a fault.
static const CHAR16 *RamDiskStatus(const PlatformState *Platform) {
  return Platform->RamDiskHandle != nullptr || Platform->RamDiskNamed ? Platform->RamDiskStatusText : u"";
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

  UnicodeSPrint(Ui->StatusLine, sizeof(Ui->StatusLine), "drivers %lu/%lu  kits %lu%a%s%a", (UINT64)Platform->DriversStarted,
                (UINT64)Platform->DriversFailed, Config->KitsLoaded, RamDiskStatus(Platform)[0] != u'\0' ? "  " : "", RamDiskStatus(Platform),
                Platform->SecureBoot ? "  secure boot" : "");

  Ui->Presentation = UiPresentationFor(Ui->Mode, Ui->Portrait, Ui->Theme);
  if (Ui->Mode == UI_GRAPHICS) {
    ChooseMarginAndScale(Config, Ui);
    if (Config->Scale == 0) {
      MakeRoomForARow(Config, Ui);
    }
    CHAR8 Size[SCREEN_SIZE_TEXT_SIZE];
    ScreenSizeText(Ui, Size, sizeof(Size));
    LogPrint("ui: graphics %ux%u, scale %lu, %a layout, %a theme%a%a", Ui->Width, Ui->Height, Ui->Scale, Ui->Portrait ? "portrait" : "landscape",
             UiThemeFor(Ui->Theme)->Word, Size[0] != '\0' ? ", " : "", Size);
  } else if (Ui->Mode == UI_TEXT) {
    LogPrint("ui: text console %lux%lu", Ui->TextColumns, Ui->TextRows);
  } else {
    LogPrint("ui: headless (no GOP, no text console)");
  }
}
