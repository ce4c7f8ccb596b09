// The simulated screens: the graphics device's modes, Blt and PNG output,
// and the text console's character grid.
#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <string>
#include <vector>

#include "efi/Globals.h"
#include "efi/Guids.h"
#include "efi/Memory.h"
#include "efi/protocols/GraphicsOutput.h"
#include "sim/SimFirmware.h"

namespace {

// The screen tests draw through the protocol's function pointers and look at the result through
// the simulator's accessors, so both sides are checked against each other. The graphics half
// compares pixels as 0xRRGGBB words, which this helper splits into the blue-first pixel layout:
// 0x2A5BD7 becomes blue 0xD7, green 0x5B, red 0x2A. The console half writes UTF-16 strings and
// reads back rows of text, cell attributes and the cursor.
EFI_GRAPHICS_OUTPUT_BLT_PIXEL Rgb(UINT32 Word) {
  return EFI_GRAPHICS_OUTPUT_BLT_PIXEL{static_cast<UINT8>(Word), static_cast<UINT8>(Word >> 8), static_cast<UINT8>(Word >> 16), 0};
}

TEST(SimGopTest, IsFoundOnTheConsoleHandleAndReportsItsMode) {
  SimFirmware Sim;
  SimGop &Gop = Sim.AddGop(1920, 1080);
  EFI_GRAPHICS_OUTPUT_PROTOCOL *Found = nullptr;
  ASSERT_EQ(gBS->HandleProtocol(gST->ConsoleOutHandle, &gEfiGraphicsOutputProtocolGuid, (VOID **)&Found), EFI_SUCCESS);
  EXPECT_EQ(Found, Gop.Protocol());
  EXPECT_EQ(Found->Mode->Info->HorizontalResolution, 1920U);
  EXPECT_EQ(Found->Mode->Info->VerticalResolution, 1080U);
  EXPECT_EQ(Found->Mode->MaxMode, 1U);
  // The last pixel sits at width - 1, height - 1, and a fresh screen is black.
  EXPECT_EQ(Gop.Pixel(1919, 1079), 0U);
}

TEST(SimGopTest, SetModeSwitchesResolutionAndQueryModeHandsOutACopy) {
  SimFirmware Sim;
  SimGop &Gop = Sim.AddGop(800, 600);
  const UINT32 Mode = Gop.AddMode(1080, 2400);
  EFI_GRAPHICS_OUTPUT_PROTOCOL *Protocol = Gop.Protocol();
  UINTN Size = 0;
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *Info = nullptr;
  ASSERT_EQ(Protocol->QueryMode(Protocol, Mode, &Size, &Info), EFI_SUCCESS);
  EXPECT_EQ(Size, sizeof(*Info));
  EXPECT_EQ(Info->HorizontalResolution, 1080U);
  // QueryMode allocates the information it returns, and the caller owns it.
  FreePool(Info);
  EXPECT_EQ(Protocol->QueryMode(Protocol, Mode + 1, &Size, &Info), EFI_INVALID_PARAMETER);

  // Paint the old mode white first; otherwise the check for a black screen after SetMode would
  // pass even if nothing were cleared.
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL White = Rgb(0xFFFFFF);
  ASSERT_EQ(Protocol->Blt(Protocol, &White, EfiBltVideoFill, 0, 0, 0, 0, 800, 600, 0), EFI_SUCCESS);
  ASSERT_EQ(Protocol->SetMode(Protocol, Mode), EFI_SUCCESS);
  EXPECT_EQ(Protocol->Mode->Mode, Mode);
  EXPECT_EQ(Protocol->Mode->Info->HorizontalResolution, 1080U);
  EXPECT_EQ(Gop.Height(), 2400U);
  EXPECT_EQ(Gop.CountOtherThan(0, 0, 1080, 2400, 0), 0U);  // a new mode starts black
  // An unknown mode number gets EFI_UNSUPPORTED from SetMode but EFI_INVALID_PARAMETER from
  // QueryMode.
  EXPECT_EQ(Protocol->SetMode(Protocol, 7), EFI_UNSUPPORTED);
}

TEST(SimGopTest, BltCopiesBetweenBufferAndScreen) {
  SimFirmware Sim;
  SimGop &Gop = Sim.AddGop(16, 8);
  EFI_GRAPHICS_OUTPUT_PROTOCOL *Protocol = Gop.Protocol();
  // A 4 x 3 buffer; its 2 x 2 block at (1, 1) goes to the screen at (10, 5).
  std::vector<EFI_GRAPHICS_OUTPUT_BLT_PIXEL> Buffer(12);
  for (UINT32 Index = 0; Index < Buffer.size(); Index++) {
    // Pixel number n, counted from 1, has red n, green 2n and blue 3n, so a wrong pixel or swapped
    // channels show up.
    Buffer[Index] = Rgb(0x010203 * (Index + 1));
  }
  // Delta is the byte length of a full buffer row, 4 pixels of 4 bytes, needed because the block
  // is narrower than the buffer. Source (1, 1) is index 1 * 4 + 1 = 5, so value 6; source (2, 2)
  // is index 10, so value 11.
  ASSERT_EQ(Protocol->Blt(Protocol, Buffer.data(), EfiBltBufferToVideo, 1, 1, 10, 5, 2, 2, 4 * sizeof(Buffer[0])), EFI_SUCCESS);
  EXPECT_EQ(Gop.Pixel(10, 5), 0x010203U * 6);
  EXPECT_EQ(Gop.Pixel(11, 6), 0x010203U * 11);
  EXPECT_EQ(Gop.CountOtherThan(0, 0, 16, 8, 0), 4U);

  std::vector<EFI_GRAPHICS_OUTPUT_BLT_PIXEL> Back(4);
  // A Delta of 0 means the buffer's rows are exactly as wide as the block. Back[3] is then its
  // second row and column, screen pixel (11, 6), which holds value 11.
  ASSERT_EQ(Protocol->Blt(Protocol, Back.data(), EfiBltVideoToBltBuffer, 10, 5, 0, 0, 2, 2, 0), EFI_SUCCESS);
  EXPECT_EQ(Back[3].Red, 11 * 1);
  EXPECT_EQ(Back[3].Green, 11 * 2);
  EXPECT_EQ(Back[3].Blue, 11 * 3);

  // A copy within the screen uses no buffer, so null is accepted here, while BufferToVideo refuses
  // it.
  ASSERT_EQ(Protocol->Blt(Protocol, nullptr, EfiBltVideoToVideo, 10, 5, 0, 0, 2, 2, 0), EFI_SUCCESS);
  EXPECT_EQ(Gop.Pixel(1, 1), 0x010203U * 11);
  EXPECT_EQ(Gop.RefusedBltCount(), 0U);
  EXPECT_EQ(Gop.Blts().size(), 3U);
}

TEST(SimGopTest, RefusesWhatAStrictDriverRefuses) {
  SimFirmware Sim;
  SimGop &Gop = Sim.AddGop(16, 8);
  EFI_GRAPHICS_OUTPUT_PROTOCOL *Protocol = Gop.Protocol();
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL Red = Rgb(0xFF0000);
  // Column 15 plus width 2 reaches 17 on a screen 16 wide.
  EXPECT_EQ(Protocol->Blt(Protocol, &Red, EfiBltVideoFill, 0, 0, 15, 0, 2, 1, 0), EFI_INVALID_PARAMETER);
  // Rows run from 0 to 7, so row 8 is already outside.
  EXPECT_EQ(Protocol->Blt(Protocol, &Red, EfiBltVideoFill, 0, 0, 0, 8, 1, 1, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Protocol->Blt(Protocol, &Red, EfiBltVideoFill, 0, 0, 0, 0, 0, 1, 0), EFI_INVALID_PARAMETER);
  // The sum of ~0 and 2 wraps around to 1, so a bounds check that simply adds the two would let
  // this through.
  EXPECT_EQ(Protocol->Blt(Protocol, &Red, EfiBltVideoFill, 0, 0, ~0ULL, 0, 2, 1, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Protocol->Blt(Protocol, nullptr, EfiBltBufferToVideo, 0, 0, 0, 0, 1, 1, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Protocol->Blt(Protocol, &Red, EfiGraphicsOutputBltOperationMax, 0, 0, 0, 0, 1, 1, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Gop.RefusedBltCount(), 6U);
  // A refused Blt draws nothing, not even the part that would fit.
  EXPECT_EQ(Gop.CountOtherThan(0, 0, 16, 8, 0), 0U);
}

TEST(SimGopTest, SavesTheScreenAsPng) {
  SimFirmware Sim;
  SimGop &Gop = Sim.AddGop(5, 3);
  EFI_GRAPHICS_OUTPUT_PROTOCOL *Protocol = Gop.Protocol();
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL Blue = Rgb(0x2A5BD7);
  ASSERT_EQ(Protocol->Blt(Protocol, &Blue, EfiBltVideoFill, 0, 0, 4, 2, 1, 1, 0), EFI_SUCCESS);
  const std::string Path = ::testing::TempDir() + "SimGopTest.png";
  ASSERT_TRUE(Gop.SavePng(Path));

  png_image Image = {};
  // libpng's simplified API wants a zeroed structure with the version set before reading begins.
  Image.version = PNG_IMAGE_VERSION;
  ASSERT_NE(png_image_begin_read_from_file(&Image, Path.c_str()), 0);
  // The format has to be chosen between the two read calls, as PNG_IMAGE_SIZE depends on it.
  Image.format = PNG_FORMAT_RGB;
  std::vector<png_byte> Pixels(PNG_IMAGE_SIZE(Image));
  ASSERT_NE(png_image_finish_read(&Image, nullptr, Pixels.data(), 0, nullptr), 0);
  std::remove(Path.c_str());
  EXPECT_EQ(Image.width, 5U);
  EXPECT_EQ(Image.height, 3U);
  // Row 2, column 4 of a 5-pixel row is pixel 14; at 3 bytes each it starts at byte 42.
  const size_t Last = (2 * 5 + 4) * 3;
  EXPECT_EQ(Pixels[Last], 0x2A);
  EXPECT_EQ(Pixels[Last + 1], 0x5B);
  EXPECT_EQ(Pixels[Last + 2], 0xD7);
  EXPECT_EQ(Pixels[0], 0);

  EXPECT_FALSE(Gop.SavePng(::testing::TempDir() + "no-such-directory/screen.png"));
}

// ---- Text console grid ----

void Write(SimTextOutput &Console, const std::u16string &Text) {
  // OutputString takes a non-const pointer, so it gets a copy of the text.
  std::u16string Copy = Text;
  // A failed ASSERT leaves only this helper; the calling test carries on.
  ASSERT_EQ(Console.Protocol()->OutputString(Console.Protocol(), Copy.data()), EFI_SUCCESS);
}

TEST(SimConsoleGridTest, WritesAtTheCursorInTheCurrentAttribute) {
  SimFirmware Sim;
  SimTextOutput &Console = Sim.ConOut();
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = Console.Protocol();
  EXPECT_EQ(Console.Columns(), 80U);
  EXPECT_EQ(Console.Rows(), 25U);
  ASSERT_EQ(Out->SetCursorPosition(Out, 4, 2), EFI_SUCCESS);
  ASSERT_EQ(Out->SetAttribute(Out, EFI_TEXT_ATTR(EFI_YELLOW, EFI_BLUE)), EFI_SUCCESS);
  Write(Console, u"Hello");
  ASSERT_EQ(Out->SetAttribute(Out, EFI_LIGHTGRAY), EFI_SUCCESS);
  Write(Console, u"\r\nnext");
  // Cells skipped before the cursor read as spaces, while blanks after the text are trimmed.
  EXPECT_EQ(Console.ScreenLine(2), "    Hello");
  EXPECT_EQ(Console.ScreenLine(3), "next");
  // The background sits in the high four bits: blue 1 and yellow 0xE give 0x1E.
  EXPECT_EQ(Console.AttributeAt(4, 2), 0x1E);
  // "Hello" fills columns 4 to 8, so column 9 keeps its earlier attribute.
  EXPECT_EQ(Console.AttributeAt(9, 2), EFI_LIGHTGRAY);
  EXPECT_EQ(Console.AttributeAt(0, 3), EFI_LIGHTGRAY);
  EXPECT_EQ(Console.Mode().CursorRow, 3);
  EXPECT_EQ(Console.Mode().CursorColumn, 4);
  EXPECT_EQ(Console.ScreenLines().size(), 25U);
}

TEST(SimConsoleGridTest, WrapsAtTheRightEdgeAndScrollsAtTheBottom) {
  SimFirmware Sim;
  SimTextOutput &Console = Sim.ConOut();
  Console.SetGeometry(10, 3);
  // Ten characters fill row 0 and the eleventh opens row 1, without any line break in the text.
  Write(Console, u"0123456789ab");
  EXPECT_EQ(Console.ScreenLine(0), "0123456789");
  EXPECT_EQ(Console.ScreenLine(1), "ab");
  Write(Console, u"\r\nline 3\r\nline 4");
  EXPECT_EQ(Console.ScreenLines(), (std::vector<std::string>{"ab", "line 3", "line 4"}));
  EXPECT_EQ(Console.Mode().CursorRow, 2);
}

TEST(SimConsoleGridTest, ClearScreenBlanksInTheCurrentAttributeAndQueryModeCanFail) {
  SimFirmware Sim;
  SimTextOutput &Console = Sim.ConOut();
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = Console.Protocol();
  Console.SetGeometry(132, 43);
  Write(Console, u"text");
  // Set after the text was written, so the blanked cells can only get 0x1F from ClearScreen, white
  // 0xF on blue 1.
  ASSERT_EQ(Out->SetAttribute(Out, EFI_TEXT_ATTR(EFI_WHITE, EFI_BLUE)), EFI_SUCCESS);
  ASSERT_EQ(Out->ClearScreen(Out), EFI_SUCCESS);
  EXPECT_EQ(Console.ScreenLine(0), "");
  EXPECT_EQ(Console.AttributeAt(131, 42), 0x1F);
  // Columns run from 0 to 131, so 132 is the first one refused.
  EXPECT_EQ(Out->SetCursorPosition(Out, 132, 0), EFI_UNSUPPORTED);

  UINTN Columns = 0, Rows = 0;
  ASSERT_EQ(Out->QueryMode(Out, 0, &Columns, &Rows), EFI_SUCCESS);
  EXPECT_EQ(Columns, 132U);
  EXPECT_EQ(Rows, 43U);
  Console.FailQueryMode(EFI_DEVICE_ERROR);
  EXPECT_EQ(Out->QueryMode(Out, 0, &Columns, &Rows), EFI_DEVICE_ERROR);
}

}  // namespace
