// The menu measured in millimetres, as a person sees and touches it: on
// phones and tablets whose physical size the firmware's panel node or the
// configuration gives, every text's capitals and every entry row's height
// and pitch, taken from what the screen shows.
#include <libfdt.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/PlatformState.h"
#include "sim/SimFirmwareTree.h"
#include "tests/unit/MenuTestSupport.h"
#include "ui/Confirm.h"
#include "ui/MenuInput.h"
#include "ui/MenuScreen.h"

namespace {

// A device tree with a panel node of this size, as a tablet's firmware
// hands it on.
std::vector<UINT8> PanelTree(UINT32 WidthMm, UINT32 HeightMm) {
  std::vector<UINT8> Blob(1024);
  EXPECT_EQ(fdt_create_empty_tree(Blob.data(), static_cast<int>(Blob.size())), 0);
  const int Soc = fdt_add_subnode(Blob.data(), 0, "soc");
  const int Panel = fdt_add_subnode(Blob.data(), Soc, "panel");
  EXPECT_EQ(fdt_setprop_string(Blob.data(), Panel, "compatible", "vendor,panel"), 0);
  EXPECT_EQ(fdt_setprop_u32(Blob.data(), Panel, "width-mm", WidthMm), 0);
  EXPECT_EQ(fdt_setprop_u32(Blob.data(), Panel, "height-mm", HeightMm), 0);
  return Blob;
}

struct Device {
  const char *Name;
  UINT32 Width;  // pixels, held natively (portrait)
  UINT32 Height;
  UINT32 WidthMm;
  UINT32 HeightMm;
};

// Diagonals of 6.5, 8, 10.1 and 11 inches.
const Device kDevices[] = {
    {"6.5-inch phone", 1080, 2400, 68, 151},
    {"8-inch tablet", 800, 1280, 108, 172},
    {"10-inch tablet", 1200, 1920, 135, 216},
    {"11-inch tablet", 1600, 2560, 148, 237},
};

// Capital heights of the fonts per row of a glyph, to tell a text's scale
// from the height of what was drawn: Font8x19 (19 rows, capitals 12),
// FontCaps7 (7, 5), FontText10 (10, 7), Font8x16 (16, 10).
struct FontRows {
  UINT64 Rows;
  UINT64 Capitals;
};
const FontRows kDefaultFonts[] = {{19, 12}, {7, 5}};  // and the marks of hidden entries
const FontRows kOcLikeFonts[] = {{7, 5}, {10, 7}, {16, 10}};

struct Measured {
  double SmallestCapitalsMm = 1e9;     // of any text
  double SmallestTitleMm = 1e9;        // of the largest text in each row
  double RowHeightMm = 0;
  double RowPitchMm = 0;
  UINTN Texts = 0;
  bool Overlap = false;
};

class MenuSizeTest : public MenuTest {
 protected:
  double Mm(UINT64 Pixels) const { return static_cast<double>(Pixels) * Ui.HeightMm / Ui.Height; }

  // Sets the device up as UiSetup does with the size from the panel node
  // (or the configuration), in the orientation asked for.
  void Prepare(const Device &Phone, bool Landscape, UINT32 Theme, UINTN Entries, bool FromConfig) {
    const UINT32 Width = Landscape ? Phone.Height : Phone.Width;
    const UINT32 Height = Landscape ? Phone.Width : Phone.Height;
    Sim.AddGop(Width, Height);
    Sim.ConIn().AddKeyboard();
    Config.Theme = Theme;
    Config.ShowLogo = TRUE;
    Config.PortraitBelow = 800;
    Config.Timeout = -1;
    if (FromConfig) {
      Config.ScreenWidthMm = Phone.WidthMm;
      Config.ScreenHeightMm = Phone.HeightMm;
    } else {
      Tree_.emplace_back(Sim, PanelTree(Phone.WidthMm, Phone.HeightMm));
    }
    for (UINTN Index = 0; Index < Entries; Index++) {
      AddEntry("e" + std::to_string(Index + 1), u"System " + std::u16string(1, u'A' + Index % 26), Index % 2 ? ENTRY_LINUX : ENTRY_EFI);
    }
    PlatformState Platform;
    InitPlatformState(&Platform);
    UiSetup(&Config, &Platform, &Ui);
    ASSERT_EQ(Ui.Mode, UI_GRAPHICS);
    ASSERT_NE(Ui.HeightMm, 0U) << LastLine();
    Sim.Gop()->ClearBlts();
  }

  std::string LastLine() const { return LogLines().empty() ? "" : LogLines().back(); }

  UINT32 SelectedColour() const { return Ui.Theme == THEME_OC_LIKE ? 0x1E1B29 : 0x2A5BD7; }

  // The highlighted row as the screen shows it: its top and height at the
  // right end of the rows, where no text is.
  void SelectedBand(UINT64 *Top, UINT64 *Height) {
    const UINT64 Left = Ui.Layout.RowsWidth != 0 ? Ui.Layout.RowsX : Ui.Margin;
    const UINT64 Width = Ui.Layout.RowsWidth != 0 ? Ui.Layout.RowsWidth : Ui.Width - 2 * Ui.Margin;
    const UINT32 X = static_cast<UINT32>(Left + Width - 1);
    *Top = 0;
    *Height = 0;
    for (UINT32 Y = 0; Y < Ui.Height; Y++) {
      if (Sim.Gop()->Pixel(X, Y) == SelectedColour()) {
        if (*Height == 0) {
          *Top = Y;
        }
        ++*Height;
      } else if (*Height != 0) {
        return;
      }
    }
  }

  // Every text drawn since the last ClearBlts: the capitals of its font at
  // its scale (for an oc-like height that two fonts could have drawn, the
  // smaller reading).
  Measured MeasureTexts() {
    Measured Result;
    const bool OcLike = Ui.Theme == THEME_OC_LIKE;
    const FontRows *Fonts = OcLike ? kOcLikeFonts : kDefaultFonts;
    const UINTN FontCount = OcLike ? 3 : 2;
    struct Text {
      UINT64 X, Y, W, H;
      double Capitals;
    };
    std::vector<Text> Texts;
    for (const SimGopBlt &Blt : Sim.Gop()->Blts()) {
      const bool Logo = Blt.Width == Blt.Height && Blt.Width == Ui.Layout.LogoSize;
      if (Blt.Operation != EfiBltBufferToVideo || Logo || Blt.Status != EFI_SUCCESS) {
        continue;
      }
      double Capitals = 1e9;
      for (UINTN Font = 0; Font < FontCount; Font++) {
        if (Blt.Height % Fonts[Font].Rows == 0) {
          Capitals = std::min(Capitals, Mm(Blt.Height / Fonts[Font].Rows * Fonts[Font].Capitals));
        }
      }
      EXPECT_LT(Capitals, 1e9) << "a text " << Blt.Height << " pixels high in no font";
      Texts.push_back({Blt.DestinationX, Blt.DestinationY, Blt.Width, Blt.Height, Capitals});
      Result.SmallestCapitalsMm = std::min(Result.SmallestCapitalsMm, Capitals);
    }
    Result.Texts = Texts.size();
    // In each row, the title is its largest text; no two texts of a row
    // overlap.
    for (UINT64 Slot = 0; Slot < Ui.Layout.VisibleRows; Slot++) {
      const UINT64 Top = Ui.Layout.RowsTop + Slot * Ui.Layout.RowPitch;
      const UINT64 Bottom = Top + Ui.Layout.RowPitch;
      double Largest = 0;
      std::vector<const Text *> Row;
      for (const Text &Text : Texts) {
        if (Text.Y >= Top && Text.Y + Text.H <= Bottom) {
          Largest = std::max(Largest, Text.Capitals);
          for (const auto *Other : Row) {
            Result.Overlap |= Text.X < Other->X + Other->W && Other->X < Text.X + Text.W && Text.Y < Other->Y + Other->H &&
                              Other->Y < Text.Y + Text.H;
          }
          Row.push_back(&Text);
        }
      }
      if (Largest > 0) {
        Result.SmallestTitleMm = std::min(Result.SmallestTitleMm, Largest);
      }
    }
    return Result;
  }

  std::deque<SimFirmwareTree> Tree_;
};

const char *ThemeName(UINT32 Theme) { return Theme == THEME_OC_LIKE ? "oc-like" : "default"; }

struct SizeCase {
  const Device *On;
  bool Landscape;
  UINT32 Theme;
  UINTN Entries;
  bool FromConfig;  // [ui] screen_mm, else the panel node
};

std::vector<SizeCase> SizeCases() {
  std::vector<SizeCase> Cases;
  for (const Device &Device : kDevices) {
    for (bool Landscape : {false, true}) {
      for (UINT32 Theme : {THEME_DEFAULT, THEME_OC_LIKE}) {
        for (UINTN Entries : {3u, 40u}) {
          Cases.push_back({&Device, Landscape, Theme, Entries, Cases.size() % 2 == 1});
        }
      }
    }
  }
  return Cases;
}

class MenuSizeCaseTest : public MenuSizeTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(MenuSizeCaseTest, TextToReadAndRowsToTap) {
  const SizeCase &Case = GetParam();
  Prepare(*Case.On, Case.Landscape, Case.Theme, Case.Entries, Case.FromConfig);
  if (HasFatalFailure()) {
    return;
  }
  DrawMenuScreen(&Ui, Menu(), TRUE);
  DrawFooterLine(&Ui, 0, u"Booting System A in 5 s");
  Measured Sizes = MeasureTexts();
  UINT64 Top = 0;
  UINT64 Height = 0;
  SelectedBand(&Top, &Height);
  MoveSelection(&Ui, Menu(), 0, 1);
  UINT64 NextTop = 0;
  UINT64 NextHeight = 0;
  SelectedBand(&NextTop, &NextHeight);
  Sizes.RowHeightMm = Mm(Height);
  Sizes.RowPitchMm = Mm(NextTop - Top);

  std::printf("%s %ux%u %s, %u entries (%s): scale %u, %u shown; capitals of titles %.2f mm, of all text %.2f mm; rows %.2f mm "
              "tall, %.2f mm apart\n",
              Case.On->Name, Ui.Width, Ui.Height, ThemeName(Case.Theme), static_cast<unsigned>(Case.Entries),
              Case.FromConfig ? "[ui] screen_mm" : "panel node", static_cast<unsigned>(Ui.Scale), static_cast<unsigned>(Ui.Layout.VisibleRows),
              Sizes.SmallestTitleMm, Sizes.SmallestCapitalsMm, Sizes.RowHeightMm, Sizes.RowPitchMm);
  EXPECT_GT(Sizes.Texts, 5U);
  EXPECT_GE(Sizes.SmallestTitleMm, 2.2);
  EXPECT_GE(Sizes.SmallestCapitalsMm, 1.6);
  EXPECT_GE(Sizes.RowHeightMm, 7.0);
  EXPECT_GE(Sizes.RowPitchMm, 8.0);
  EXPECT_FALSE(Sizes.Overlap);
  EXPECT_EQ(NextHeight, Height);
  EXPECT_EQ(Sim.Gop()->RefusedBltCount(), 0U);
  // No giant menu: the smallest scales that meet the minimums keep titles
  // well below twice theirs.
  EXPECT_LT(Sizes.SmallestTitleMm, 2.2 * 1.6);
  // All of a short list shows; of a long one, at least two rows, even
  // on a phone held sideways.
  EXPECT_GE(Ui.Layout.VisibleRows, Case.Entries == 3 ? 3U : 2U);
}

INSTANTIATE_TEST_SUITE_P(Devices, MenuSizeCaseTest, ::testing::ValuesIn(SizeCases()),
                         [](const ::testing::TestParamInfo<SizeCase> &Info) {
                           std::string Name = std::to_string(Info.param.On->Width) + "x" + std::to_string(Info.param.On->Height) +
                                              (Info.param.Landscape ? "Landscape" : "Portrait") +
                                              (Info.param.Theme == THEME_OC_LIKE ? "OcLike" : "Default") +
                                              std::to_string(Info.param.Entries) + "Entries";
                           return Name;
                         });

class MenuPromptSizeTest : public MenuSizeTest, public ::testing::WithParamInterface<std::pair<UINT32, bool>> {};

TEST_P(MenuPromptSizeTest, TheConfirmationPromptReadsAsWell) {
  const UINT32 Theme = GetParam().first;
  Prepare(kDevices[0], GetParam().second, Theme, 3, false);
  if (HasFatalFailure()) {
    return;
  }
  SetConfirm(Config.Entries[1], u"Boot into recovery?", {{u"Safe mode", u"safe"}, {u"Verbose", u"debug"}});
  DrawMenuScreen(&Ui, Menu(), TRUE);
  Sim.Gop()->ClearBlts();
  Keys("wait:600");
  UINTN Choice = 0;
  CHAR16 *Args = nullptr;
  EXPECT_FALSE(ConfirmEntry(&Ui, &Config.Entries[1], &Choice, &Args));
  const Measured Sizes = MeasureTexts();
  std::printf("6.5-inch phone %ux%u %s, confirmation prompt: capitals of all text %.2f mm\n", Ui.Width, Ui.Height, ThemeName(Theme),
              Sizes.SmallestCapitalsMm);
  EXPECT_GE(Sizes.Texts, 3U);
  EXPECT_GE(Sizes.SmallestCapitalsMm, 1.6);
}

INSTANTIATE_TEST_SUITE_P(Themes, MenuPromptSizeTest,
                         ::testing::Values(std::make_pair(UINT32(THEME_DEFAULT), false), std::make_pair(UINT32(THEME_DEFAULT), true),
                                           std::make_pair(UINT32(THEME_OC_LIKE), false), std::make_pair(UINT32(THEME_OC_LIKE), true)));

}  // namespace
