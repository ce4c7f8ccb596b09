// The oc-like theme's layout: a brand line (the block wordmark, or the
// title), the countdown beside it (landscape) or under it (portrait), a
// centred panel holding the entry rows and an info line, and the footer
// under the panel. Plain numbers from the screen and the model, like the
// default theme's layouts.
#pragma once

#include "ui/MenuLayout.h"
#include "ui/MenuModel.h"

// Text scales of the theme: the small text (countdown in portrait, info
// line, hints, version), and the scale of the Font8x16 lines (message,
// status line, notice): half of one step below the screen's scale.
inline UINT64 OcLikeSmallScale(const UiScreen *Screen) {
  if (Screen->SmallScale != 0) {
    return Screen->SmallScale;
  }
  return Screen->Scale > 3 ? Screen->Scale - 2 : (Screen->Scale > 2 ? Screen->Scale : 2) - 1;
}
inline UINT64 OcLikeBodyScale(const UiScreen *Screen) {
  if (Screen->BodyScale != 0) {
    return Screen->BodyScale;
  }
  return (Screen->Scale > 3 ? Screen->Scale - 1 : (Screen->Scale > 2 ? Screen->Scale : 2)) / 2;
}

// The scale of the marks of hidden entries: half the screen's, or the
// small text's where the screen's size asks for readable text.
inline UINT64 OcLikeMarkScale(const UiScreen *Screen) {
  if (Screen->MinRowPitch != 0) {
    return OcLikeSmallScale(Screen);
  }
  return Screen->Scale / 2 > 0 ? Screen->Scale / 2 : 1;
}

// The side of a wordmark cell on a panel Width pixels wide.
inline UINT64 OcLikeWordmarkCell(UINT64 Width) { return Width >= 250 ? Width / 125 : 2; }

// The entry type's tag in the oc-like theme: empty for Linux entries and
// for types it does not know.
const CHAR16 *OcLikeEntryTag(UINT32 Type);

// The layout of a display of Model on a landscape or portrait screen (the
// notice takes no room of its own).
MenuLayout OcLikeLayout(const UiScreen *Screen, const MenuModel *Model, BOOLEAN NoticeShown, BOOLEAN StatusShown);
