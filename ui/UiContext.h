// The presentation state decided once by the display setup and handed to
// every menu display.
#pragma once

#include "efi/Types.h"

struct EFI_GRAPHICS_OUTPUT_PROTOCOL;

enum UiMode : UINT32 { UI_GRAPHICS = 0, UI_TEXT = 1, UI_HEADLESS = 2 };

#define UI_LINE_SIZE 96

struct UiContext {
  UINT32 Mode;
  EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop;
  UINT32 Width;
  UINT32 Height;
  UINT64 Scale;
  UINT8 Portrait;
  UINT32 Theme;
  UINT64 Margin;
  UINT64 PanelTop;
  UINT64 RowHeight;
  UINT64 CountdownY;
  UINT64 CountdownX;
  UINT64 CountdownWidth;
  UINT64 FooterLines;
  UINT64 RowsTop;
  UINT64 RowPitch;
  UINT64 RowsX;
  UINT64 RowsWidth;
  UINT64 FooterTop;
  UINT64 ContentTop;
  UINT64 ContentBottom;
  UINT64 VisibleRows;
  UINT64 TextColumns;
  UINT64 TextRows;
  CHAR16 StatusLine[UI_LINE_SIZE];
  CHAR16 NoticeLine[UI_LINE_SIZE];
  CHAR16 SourceLine[UI_LINE_SIZE];
};
