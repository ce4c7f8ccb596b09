#include "ui/OcLikeLayout.h"

#include "config/BootEntry.h"
#include "ui/Draw.h"
#include "ui/Fonts.h"
#include "ui/Logo.h"

static UINT64 Min64(UINT64 A, UINT64 B) { return A < B ? A : B; }
static UINT64 Max64(UINT64 A, UINT64 B) { return A > B ? A : B; }

const CHAR16 *OcLikeEntryTag(UINT32 Type) {
  switch (Type) {
    case ENTRY_EFI:
      return u"EFI";
    case ENTRY_ACTION:
      return u"ACTION";
    case ENTRY_XNU:
      return u"XNU";
    default:
      // Linux entries are the common case and go without a tag.
      return u"";
  }
}

// The brand line's width: the wordmark with the logo on, else the part of
// the title that is drawn (at most half the panel).
static UINT64 BrandWidth(const UiScreen *Screen, const MenuModel *Model, UINT64 PanelWidth) {
  if (Model->ShowLogo) {
    return WORDMARK_COLUMNS * OcLikeWordmarkCell(PanelWidth);
  }
  // The title is drawn glyph by glyph while it fits half the panel and the
  // screen; the countdown starts after what is drawn.
  const UINT64 RowsX = (Screen->Width - PanelWidth) / 2;
  const UINT64 Limit = Min64(PanelWidth / 2, Screen->Width > RowsX ? Screen->Width - RowsX : 0);
  const CHAR16 *Title = TextOrEmpty(Model->Title);
  UINT64 Width = 0;
  for (UINTN Index = 0; Title[Index] != u'\0'; Index++) {
    const UINT64 Next = Width + WidthCaps7(Title + Index, Screen->Scale, 1);
    if (Next > Limit) {
      break;
    }
    Width = Next;
  }
  return Width;
}

// The width of the widest entry number of the model at scale S.
static UINT64 WidestNumber(const MenuModel *Model, UINT64 S) {
  UINT64 Widest = 0;
  for (UINTN Number = 1; Number <= Model->ItemCount; Number++) {
    CHAR16 Digits[24];
    UINTN Length = 0;
    for (UINTN Rest = Number; Rest > 0; Rest /= 10) {
      Length++;
    }
    Digits[Length] = u'\0';
    for (UINTN Rest = Number; Rest > 0; Rest /= 10) {
      Digits[--Length] = (CHAR16)(u'0' + Rest % 10);
    }
    Widest = Max64(Widest, WidthCaps7(Digits, S));
  }
  return Widest;
}

// Where the title starts in a row: 30 text pixels in, or further where the
// widest number needs it, with a gap of at least 0.4 of the title's
// capital height after the number at 18.
static UINT64 TitleOffset(const MenuModel *Model, UINT64 S) {
  const UINT64 Gap = (4 * FONT_TEXT10_CAP_ROWS * S + 9) / 10;
  return Max64(30 * S, 18 * S + WidestNumber(Model, S) + Gap);
}

// The panel's width: in landscape as wide as the widest entry needs, but at
// least 56 % of the screen and leaving 12 text pixels on each side.
static UINT64 PanelWidth(const UiScreen *Screen, const MenuModel *Model, UINT64 Offset) {
  const UINT64 S = Screen->Scale;
  if (Screen->Portrait) {
    return Screen->Width > 2 * Screen->Margin ? Screen->Width - 2 * Screen->Margin : 0;
  }
  UINT64 Width = 0;
  for (UINTN Index = 0; Index < Model->ItemCount; Index++) {
    const MenuItem Entry = MenuItemAt(Model, Index);
    const MenuItem *Item = &Entry;
    Width = Max64(Width, WidthText10(TextOrEmpty(Item->Title), S) + 30 * S + Offset + WidthCaps7(OcLikeEntryTag(Item->Type), S));
  }
  Width = Max64(Width, (UINT64)Screen->Width * 56 / 100);
  const UINT64 Room = Screen->Width > 24 * S ? Screen->Width - 24 * S : 0;
  return Min64(Width, Room);
}

MenuLayout OcLikeLayout(const UiScreen *Screen, const MenuModel *Model, BOOLEAN NoticeShown, BOOLEAN StatusShown) {
  (VOID) NoticeShown;
  const UINT64 S = Screen->Scale;
  const UINT64 Sm = OcLikeSmallScale(Screen);
  const UINT64 Body = OcLikeBodyScale(Screen);
  const UINT64 Height = Screen->Height;
  const UINT64 Gap = 3 * S + 7 * S / 2;
  const UINT64 LineHeight = Max64(7 * Sm, 16 * Body) + 2 * Sm;
  const UINT64 Foot = LineHeight + 7 * S + 7 * Sm + 7 * Sm / 2;
  const UINT64 MessageHeight = 16 * Body + 7 * Sm;
  MenuLayout Layout = {};

  Layout.TitleOffset = TitleOffset(Model, S);
  Layout.RowsWidth = PanelWidth(Screen, Model, Layout.TitleOffset);
  Layout.RowsX = (Screen->Width - Layout.RowsWidth) / 2;
  // A row's box is 13 text pixels, or as tall as a fingertip needs where
  // the screen's size is known; one pixel of panel between rows.
  Layout.RowBoxHeight = Max64(13 * S, Screen->MinRowHeight);
  Layout.RowPitch = Max64(Max64(14 * S, Layout.RowBoxHeight + S), Screen->MinRowPitch);

  // The header: the brand line, and in portrait the countdown under it.
  const UINT64 Brand = BrandWidth(Screen, Model, Layout.RowsWidth);
  const UINT64 BrandHeight = Model->ShowLogo ? WORDMARK_ROWS * OcLikeWordmarkCell(Layout.RowsWidth) : 7 * S;
  const UINT64 HeaderHeight = Screen->Portrait ? BrandHeight : Max64(BrandHeight, 7 * S);
  const UINT64 CountdownGap = Screen->Portrait ? 7 * Sm / 2 : 0;
  const UINT64 CountdownHeight = Screen->Portrait ? 7 * Sm : 0;
  const UINT64 Header = CountdownHeight + CountdownGap + Gap + HeaderHeight;

  // As many rows as fit with everything else; the whole is centred.
  UINT64 Fixed = 21 * Sm + 7 * S + 5 * S + (7 * Sm + 2 * S) + 2 * Gap + MessageHeight + Foot + Header;
  UINT64 Fit = Height > Fixed ? Max64(1, (Height - Fixed) / Layout.RowPitch) : 1;
  // Entries hidden below the window are marked under its last row, in a
  // band of the panel of its own.
  const UINT64 Band = Fit < Model->ItemCount ? 7 * OcLikeMarkScale(Screen) + S : 0;
  Fixed += Band;
  Fit = Height > Fixed ? Max64(1, (Height - Fixed) / Layout.RowPitch) : 1;
  Layout.VisibleRows = Min64(Model->ItemCount, Fit);
  Layout.RowHeight = 7 * Sm + 2 * S + 5 * S + 2 * Gap + Band + Layout.RowPitch * Layout.VisibleRows;
  const UINT64 Total = Header + 21 * Sm + MessageHeight + Foot + Layout.RowHeight;
  const UINT64 Top = Height > Total ? (Height - Total) / 2 : 7 * S;

  Layout.BrandY = Screen->Portrait ? Top : Top + HeaderHeight - BrandHeight;
  if (Screen->Portrait) {
    Layout.CountdownX = Layout.RowsX;
    Layout.CountdownY = Top + HeaderHeight + CountdownGap;
    Layout.CountdownWidth = Layout.RowsWidth;
  } else {
    Layout.CountdownX = Layout.RowsX + Brand + 6 * S;
    Layout.CountdownY = Top + HeaderHeight - 7 * S;
    Layout.CountdownWidth = Layout.RowsWidth > Brand + 6 * S ? Layout.RowsWidth - (Brand + 6 * S) : 0;
  }

  Layout.PanelTop = Top + HeaderHeight + CountdownGap + CountdownHeight + Gap;
  Layout.ContentTop = Layout.PanelTop;
  Layout.RowsTop = Layout.PanelTop + Gap;
  Layout.MarksBelowY = Layout.RowsTop + Layout.RowPitch * Layout.VisibleRows;
  Layout.InfoY = Layout.MarksBelowY + Band + 5 * S;
  Layout.FooterTop = Layout.PanelTop + Layout.RowHeight + 7 * Sm;
  Layout.ContentBottom = Layout.FooterTop;
  Layout.FooterPitch = 7 * (S + Sm);

  // Under the footer the message and the status line, each only where it
  // stays clear of the version line at the bottom (0: not shown).
  const UINT64 Limit = Height > 14 * Sm ? Height - 14 * Sm : Height;
  UINT64 Y = Layout.FooterTop + Foot;
  if (MenuHasMessage(Model) && Y + MessageHeight <= Limit) {
    Layout.MessageY = Y;
    Y += 16 * Body + 7 * Sm / 2;
  }
  if (StatusShown && Y + MessageHeight <= Limit) {
    Layout.StatusY = Y;
  }
  Layout.VersionY = Limit;
  return Layout;
}
