// The default theme's layout: the logo, title, version and source at the
// top, the entry rows (landscape) or cards (portrait), and the footer. Plain
// numbers from the screen and the model, like the oc-like theme's layout.
#pragma once

#include "ui/MenuLayout.h"
#include "ui/MenuModel.h"

// Text sizes derived from the scale, for layout and drawing alike: a
// Font8x19 line at the screen's scale and at the small scale of secondary
// text (one step smaller, but at least 1).
inline UINT64 MenuSmallScale(const UiScreen *Screen) {
  return Screen->SmallScale != 0 ? Screen->SmallScale : (Screen->Scale > 2 ? Screen->Scale : 2) - 1;
}
inline UINT64 MenuLineHeight(const UiScreen *Screen) { return 19 * Screen->Scale; }
inline UINT64 MenuSmallLineHeight(const UiScreen *Screen) { return 19 * MenuSmallScale(Screen); }
// The portrait accent bar's height.
inline UINT64 PortraitAccentHeight(const UiScreen *Screen) { return Screen->Scale > 2 ? Screen->Scale : 2; }
// A portrait footer slot: half a footer line, one line of wrapped small text.
inline UINT64 PortraitSlotPitch(const UiScreen *Screen) { return MenuSmallLineHeight(Screen) / 3 + MenuSmallLineHeight(Screen); }
// The height of a portrait card's title and tag line with their padding.
inline UINT64 PortraitCardContentHeight(const UiScreen *Screen) {
  return (MenuLineHeight(Screen) & ~1ULL) + MenuLineHeight(Screen) + MenuSmallLineHeight(Screen);
}

// The scale of the marks of hidden entries, in FontCaps7: the small text's,
// or where the screen's size asks for readable text, the scale at which its
// capitals (5 rows) are as high as the small text's (12 rows).
inline UINT64 DefaultMarkScale(const UiScreen *Screen) {
  return Screen->MinRowPitch != 0 ? (12 * MenuSmallScale(Screen) + 4) / 5 : MenuSmallScale(Screen);
}

// The band a mark of hidden entries takes (its capitals and a gap).
inline UINT64 DefaultMoreMarkBand(const UiScreen *Screen) { return 9 * DefaultMarkScale(Screen); }

// The layouts of a display of Model on a landscape and on a portrait screen.
MenuLayout DefaultLandscapeLayout(const UiScreen *Screen, const MenuModel *Model, BOOLEAN NoticeShown, BOOLEAN StatusShown);
MenuLayout DefaultPortraitLayout(const UiScreen *Screen, const MenuModel *Model, BOOLEAN NoticeShown, BOOLEAN StatusShown);
