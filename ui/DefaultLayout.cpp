// The default theme's layouts: a header (logo, title, version and source),
// the entry rows, and the footer; in landscape rows under the header, in
// portrait cards standing on the footer.
#include "ui/DefaultLayout.h"

#include "efi/String.h"
#include "ui/MenuModel.h"

static UINT64 Min64(UINT64 A, UINT64 B) { return A < B ? A : B; }
static UINT64 Max64(UINT64 A, UINT64 B) { return A > B ? A : B; }

// Under the logo the product name would only repeat what the logo says.
static BOOLEAN TitleUnderLogo(const MenuModel *Model, BOOLEAN Logo) {
  return !(Logo && StrCmp(TextOrEmpty(Model->Title), u"Tolvar") == 0);
}

// ---- Default theme, landscape ----

// The landscape layout with the header cut down to Header: 3 logo (when
// shown), title and version line, 2 no logo, 1 only the version line, 0
// none of them.
static MenuLayout LandscapeLayoutWith(const UiScreen *Screen, const MenuModel *Model, UINT64 Header) {
  const UINT64 S = Screen->Scale;
  const UINT64 H = MenuLineHeight(Screen);
  MenuLayout Layout = {};

  // The header from the top down: logo, title, version and source.
  UINT64 Y = Screen->Height / 18;
  const BOOLEAN Logo = Model->ShowLogo && Header >= 3;
  if (Logo) {
    const UINT64 Size = Min64(Screen->Width, Screen->Height) * 3;
    Layout.LogoY = Y;
    Layout.LogoSize = Size < 960 ? 96 : Size / 10;
    Y += H / 2 + Layout.LogoSize;
  }
  if (Header >= 2 && TitleUnderLogo(Model, Logo)) {
    Layout.TitleY = Y;
    Layout.TitleScale = 2 * S;
    Y += H / 2 + 38 * S;
  }
  Layout.VersionHidden = Header < 1;
  if (Header >= 1) {
    Layout.VersionY = Y;
    Layout.SourceY = Y;
    Y += H + H / 2;
  }
  Layout.ContentTop = Y;
  Layout.SeparatorY = Y;

  // Rows are as wide as the longest title needs, within the screen.
  UINT64 Characters = 24;
  for (UINTN Index = 0; Index < Model->ItemCount; Index++) {
    const UINT64 Length = StrLen(TextOrEmpty(MenuItemAt(Model, Index).Title));
    if (Length + 12 >= Characters) {
      Characters = Length + 12;
    }
  }
  const UINT64 Room = Screen->Width > 16 * S ? Screen->Width - 16 * S : 0;
  Layout.RowsWidth = Min64(8 * S * Characters, Room);
  Layout.RowsX = (Screen->Width - Layout.RowsWidth) / 2;
  // A row is a line and a half of text, or the size a fingertip needs
  // where the screen's size is known; a gap of one text pixel under each.
  Layout.RowPitch = Max64(H + H / 2, Max64(Screen->MinRowPitch, Screen->MinRowHeight + S));
  Layout.RowsTop = Layout.ContentTop + H;

  // Five footer lines at the bottom: countdown, hint, notice, message,
  // status.
  const UINT64 Pitch = H / 3 + H;
  Layout.FooterTop = Screen->Height > 5 * Pitch ? Screen->Height - 5 * Pitch : 0;
  Layout.FooterPitch = Pitch;
  Layout.MessageY = Layout.FooterTop + 3 * Pitch;
  Layout.StatusY = Layout.FooterTop + 4 * Pitch;
  Layout.ContentBottom = Layout.FooterTop;
  // A row's gap of one text pixel may reach into the footer; its colour
  // may not.
  UINT64 Fit = Layout.FooterTop >= Layout.RowsTop + Layout.RowPitch ? (Layout.FooterTop - Layout.RowsTop) / Layout.RowPitch : 0;
  // Entries hidden below are marked under the last row: the window leaves
  // that band free where it can.
  const UINT64 Band = DefaultMoreMarkBand(Screen);
  if (Fit > 1 && Fit < Model->ItemCount && Layout.RowsTop + Fit * Layout.RowPitch + Band > Layout.FooterTop) {
    Fit--;
  }
  Layout.VisibleRows = Min64(Model->ItemCount, Fit);
  return Layout;
}

MenuLayout DefaultLandscapeLayout(const UiScreen *Screen, const MenuModel *Model, BOOLEAN NoticeShown, BOOLEAN StatusShown) {
  (VOID) NoticeShown;
  (VOID) StatusShown;
  // On a screen too short for a row under the whole header, the header
  // gives way: the logo first, then the title, then the version line.
  MenuLayout Layout = LandscapeLayoutWith(Screen, Model, 3);
  for (UINT64 Header = 3; Header > 0 && Layout.VisibleRows == 0 && Model->ItemCount > 0; Header--) {
    Layout = LandscapeLayoutWith(Screen, Model, Header - 1);
  }
  // Rows sized for a finger take more room: where entries would be left
  // out, the header gives way to them, the logo first, as far as that
  // shows more of them.
  for (UINT64 Header = 3; Screen->MinRowPitch != 0 && Header > 0 && Layout.VisibleRows < Model->ItemCount; Header--) {
    const MenuLayout Smaller = LandscapeLayoutWith(Screen, Model, Header - 1);
    Layout = Smaller.VisibleRows > Layout.VisibleRows ? Smaller : Layout;
  }
  return Layout;
}

// ---- Default theme, portrait ----

// Places the portrait header (logo, title, accent bar, version and source)
// at Y in Layout and returns its height; measuring is placing into a
// scratch record.
static UINT64 PlacePortraitHeader(const UiScreen *Screen, const MenuModel *Model, UINT64 Y, UINT64 LogoSize, MenuLayout *Layout) {
  const UINT64 S = Screen->Scale;
  const UINT64 H = MenuLineHeight(Screen);
  const UINT64 HSmall = MenuSmallLineHeight(Screen);
  UINT64 Top = Y;

  Layout->LogoY = Top;
  Layout->LogoSize = LogoSize;
  if (LogoSize > 0) {
    Top += LogoSize + H;
  }
  Layout->TitleScale = 0;
  if (TitleUnderLogo(Model, LogoSize > 0)) {
    const UINT64 Length = StrLen(TextOrEmpty(Model->Title));
    Layout->TitleY = Top;
    Layout->TitleScale = MenuContentWidth(Screen) < Length * 12 * S ? S : 3 * S / 2;
    Top += H / 2 + 19 * Layout->TitleScale;
  }
  Layout->AccentY = Top;
  Layout->VersionY = Top + PortraitAccentHeight(Screen) + H / 2;
  Layout->SourceY = Layout->VersionY + HSmall + HSmall / 3;
  return Layout->SourceY + HSmall - Y;
}

// Measures the portrait header with a logo of LogoSize.
static UINT64 PortraitHeaderHeight(const UiScreen *Screen, const MenuModel *Model, UINT64 LogoSize) {
  MenuLayout Scratch;
  return PlacePortraitHeader(Screen, Model, 0, LogoSize, &Scratch);
}

// The portrait layout with the footer's message and status line shown or
// not.
static MenuLayout PortraitLayoutWith(const UiScreen *Screen, const MenuModel *Model, BOOLEAN NoticeShown, BOOLEAN StatusShown,
                                     BOOLEAN KeepStatus, BOOLEAN KeepMessage) {
  const BOOLEAN Message = MenuHasMessage(Model) && KeepMessage;
  StatusShown = StatusShown && KeepStatus;
  const UINT64 H = MenuLineHeight(Screen);
  const UINT64 HSmall = MenuSmallLineHeight(Screen);
  const UINT64 Pitch = PortraitSlotPitch(Screen);
  MenuLayout Layout = {};

  // The footer sits at the bottom, two slots a line: countdown, hint, the
  // notice when there is one, the message and the status line when shown.
  Layout.FooterLines = NoticeShown ? 3 : 2;
  const UINT64 Lines = Layout.FooterLines + (Message ? 1 : 0) + (StatusShown ? 1 : 0);
  const UINT64 Bottom32 = Screen->Height - Screen->Height / 32;
  Layout.FooterTop = Bottom32 > Lines * 2 * Pitch ? Bottom32 - Lines * 2 * Pitch : 0;
  Layout.FooterPitch = 2 * Pitch;
  // A line that gave way has no place (0).
  Layout.MessageY = KeepMessage ? Layout.FooterTop + Layout.FooterLines * Layout.FooterPitch : 0;
  Layout.StatusY = KeepStatus ? Layout.FooterTop + Layout.FooterLines * Layout.FooterPitch + (Message ? Layout.FooterPitch : 0) : 0;
  Layout.SeparatorY = Layout.FooterTop > HSmall ? Layout.FooterTop - HSmall : 0;
  Layout.ContentBottom = Layout.FooterTop > HSmall ? Layout.FooterTop - HSmall : Layout.FooterTop;

  // A card holds the title and the tag, or is as tall as a fingertip needs
  // where the screen's size is known; Gap is the space between cards.
  Layout.RowHeight = Max64(PortraitCardContentHeight(Screen), Screen->MinRowHeight);
  Layout.RowPitch = Max64(Layout.RowHeight + 3 * Screen->Scale, Screen->MinRowPitch);
  const UINT64 Gap = Layout.RowPitch - Layout.RowHeight;
  const UINT64 TopPad = Screen->Height / 20;
  const UINT64 Bottom = Layout.FooterTop > 2 * HSmall ? Layout.FooterTop - 2 * HSmall : 0;

  // The rows sit at the bottom, just above the footer; the header is
  // centred in what is left above them.
  const UINT64 Header0 = PortraitHeaderHeight(Screen, Model, 0);
  const UINT64 Rows = Bottom > H + TopPad + Header0 ? (Bottom - H - TopPad - Header0) / Layout.RowPitch : 0;
  if (Rows == 0 && Model->ItemCount > 0) {
    // Not even one card fits under the header: the header gives way, and
    // the cards take the whole height under the top margin.
    const UINT64 Room = Bottom + Gap > TopPad ? Bottom + Gap - TopPad : 0;
    Layout.VisibleRows = Min64(Room / Layout.RowPitch, Model->ItemCount);
    Layout.RowsTop = Bottom + Gap - Layout.VisibleRows * Layout.RowPitch;
    Layout.TitleHidden = TRUE;
    Layout.VersionHidden = TRUE;
    Layout.ContentTop = TopPad;
    return Layout;
  }
  Layout.VisibleRows = Min64(Rows, Model->ItemCount);
  Layout.RowsTop = Bottom + Gap > Layout.VisibleRows * Layout.RowPitch ? Bottom - Layout.VisibleRows * Layout.RowPitch + Gap : 0;
  const UINT64 Avail = Layout.RowsTop > H + TopPad ? Layout.RowsTop - (H + TopPad) : 0;

  // A logo only where one of at least 128 pixels fits.
  UINT64 Logo = 0;
  if (Model->ShowLogo) {
    const UINT64 Need = PortraitHeaderHeight(Screen, Model, 1) + 19 * Screen->Scale - 1;
    if (Avail > Need) {
      const UINT64 Wc = MenuContentWidth(Screen);
      const UINT64 Size = Min64(Min64(Wc * 8 / 10, Screen->Height / 4), Avail - Need);
      Logo = Size >= 128 ? Size : 0;
    }
  }
  const UINT64 Header = PortraitHeaderHeight(Screen, Model, Logo);
  const UINT64 HeaderY = Avail > Header ? TopPad + (Avail - Header) / 2 : TopPad;
  PlacePortraitHeader(Screen, Model, HeaderY, Logo, &Layout);
  Layout.ContentTop = HeaderY + Header + H / 2;
  return Layout;
}

MenuLayout DefaultPortraitLayout(const UiScreen *Screen, const MenuModel *Model, BOOLEAN NoticeShown, BOOLEAN StatusShown) {
  // Where not even one card fits, the footer gives way too: the status
  // line first, then the configuration message.
  MenuLayout Layout = PortraitLayoutWith(Screen, Model, NoticeShown, StatusShown, TRUE, TRUE);
  if (Layout.VisibleRows == 0 && Model->ItemCount > 0) {
    Layout = PortraitLayoutWith(Screen, Model, NoticeShown, StatusShown, FALSE, TRUE);
  }
  if (Layout.VisibleRows == 0 && Model->ItemCount > 0) {
    Layout = PortraitLayoutWith(Screen, Model, NoticeShown, StatusShown, FALSE, FALSE);
  }
  return Layout;
}
