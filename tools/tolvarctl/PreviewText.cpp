/*
 * Rasterises the simulated text console into an in-memory graphics screen and saves that as a PNG.
 * Each screen line is first reduced to one character per cell, then every cell is painted from its
 * glyph's bits and its attribute's two colours and copied to its place. The font tables are
 * unpacked before the first glyph is read, and lines shorter than the screen are filled with
 * spaces.
 */
#include "tools/tolvarctl/PreviewText.h"

#include <vector>

#include "sim/SimConsole.h"
#include "sim/SimGop.h"
#include "ui/Fonts.h"

namespace {

const UINTN kCellWidth = 8;
const UINTN kCellHeight = 19;

// The sixteen colours of a text attribute, as PC consoles show them.
const UINT32 kConsoleColours[16] = {0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
                                    0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};

// The characters of a screen line; the console only ever gets ASCII from
// the menu, anything else shows as "?" as it would in the menu's fonts.
std::vector<char> CellsOf(const std::string &Line) {
  std::vector<char> Cells;
  for (unsigned char Byte : Line) {
    // Line is UTF-8, so continuation bytes (10xxxxxx) are dropped and a character takes one cell:
    // 0xC3 0xA9 gives a single "?", which keeps later columns in place.
    if (Byte < 0x80) {
      Cells.push_back(static_cast<char>(Byte));
    } else if ((Byte & 0xC0) != 0x80) {
      Cells.push_back('?');
    }
  }
  return Cells;
}

}  // namespace

bool SavePreviewTextPng(const SimTextOutput &Console, const std::string &Path) {
  const UINTN Columns = Console.Columns();
  const UINTN Rows = Console.Rows();
  SimGop Picture(static_cast<UINT32>(Columns * kCellWidth), static_cast<UINT32>(Rows * kCellHeight));
  EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop = Picture.Protocol();
  std::vector<UINT32> Cell(kCellWidth * kCellHeight);
  UnpackFontTables();
  for (UINTN Row = 0; Row < Rows; Row++) {
    const std::vector<char> Chars = CellsOf(Console.ScreenLine(Row));
    for (UINTN Column = 0; Column < Columns; Column++) {
      const char Char = Column < Chars.size() ? Chars[Column] : ' ';
      const UINT8 Attribute = Console.AttributeAt(Column, Row);
      const UINT32 Fg = kConsoleColours[Attribute & 0x0F];
      // Only bits 4 to 6 choose the background, so it stays among the first eight colours: 0x1F is
      // 0xFFFFFF on 0x0000AA.
      const UINT32 Bg = kConsoleColours[(Attribute >> 4) & 0x07];
      const UINTN Glyph = (Char >= FONT_FIRST_CHAR && Char <= FONT_LAST_CHAR ? Char : '?') - FONT_FIRST_CHAR;
      for (UINTN Y = 0; Y < kCellHeight; Y++) {
        for (UINTN X = 0; X < kCellWidth; X++) {
          Cell[Y * kCellWidth + X] = (Font8x19[Glyph][Y] & (0x80 >> X)) != 0 ? Fg : Bg;
        }
      }
      Gop->Blt(Gop, reinterpret_cast<EFI_GRAPHICS_OUTPUT_BLT_PIXEL *>(Cell.data()), EfiBltBufferToVideo, 0, 0, Column * kCellWidth,
               Row * kCellHeight, kCellWidth, kCellHeight, 0);
    }
  }
  return Picture.SavePng(Path);
}
