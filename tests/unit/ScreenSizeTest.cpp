// The screen's physical size: where display setup finds it (the
// configuration, the firmware tree's panel node, the display's EDID) and
// what the log line says of it.
#include <gtest/gtest.h>
#include <libfdt.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "config/Config.h"
#include "efi/Guids.h"
#include "efi/Memory.h"
#include "efi/Owners.h"
#include "efi/protocols/Edid.h"
#include "platform/PlatformState.h"
#include "sim/SimFirmwareTree.h"
#include "sim/SimGop.h"
#include "tests/unit/TestSupport.h"
#include "ui/Display.h"
#include "ui/ScreenSize.h"
#include "ui/UiContext.h"

namespace {

// An EDID base block: the header, the basic block's size in centimetres,
// and a first descriptor that is a detailed timing (with its size in
// millimetres) or not.
std::vector<UINT8> Edid(UINT8 WidthCm, UINT8 HeightCm, bool Timing, UINT32 WidthMm = 0, UINT32 HeightMm = 0) {
  std::vector<UINT8> Block(128, 0);
  const UINT8 Header[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
  std::copy(Header, Header + 8, Block.begin());
  Block[21] = WidthCm;
  Block[22] = HeightCm;
  if (Timing) {
    Block[54] = 0x01;  // a pixel clock: a detailed timing
    Block[66] = WidthMm & 0xFF;
    Block[67] = HeightMm & 0xFF;
    Block[68] = static_cast<UINT8>((WidthMm >> 8) << 4 | (HeightMm >> 8));
  }
  return Block;
}

TEST(ScreenSizeTest, EdidGivesTheTimingsMillimetresElseTheBlocksCentimetres) {
  struct Case {
    const char *Name;
    std::vector<UINT8> Block;
    bool Found;
    UINT32 Width, Height;
  };
  std::vector<UINT8> NotEdid = Edid(60, 34, true, 598, 336);
  NotEdid[1] = 0;
  std::vector<UINT8> Short = Edid(60, 34, false);
  Short.resize(100);
  const Case Cases[] = {
      {"timing of a 27-inch monitor", Edid(60, 34, true, 598, 336), true, 598, 336},
      {"the high nibbles", Edid(0, 0, true, 0x321, 0x1AB), true, 0x321, 0x1AB},
      {"no timing: centimetres", Edid(60, 34, false), true, 600, 340},
      {"a timing without a size: centimetres", Edid(31, 17, true, 0, 0), true, 310, 170},
      {"an aspect ratio is no size", Edid(79, 0, false), false, 0, 0},
      {"no size at all", Edid(0, 0, false), false, 0, 0},
      {"not an EDID", NotEdid, false, 0, 0},
      {"too short", Short, false, 0, 0},
  };
  for (const Case &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    UINT32 Width = 0;
    UINT32 Height = 0;
    EXPECT_EQ(EdidImageSizeMm(Case.Block.data(), Case.Block.size(), &Width, &Height), Case.Found);
    if (Case.Found) {
      EXPECT_EQ(Width, Case.Width);
      EXPECT_EQ(Height, Case.Height);
    }
  }
}

// A tree with panels of the given status (nullptr: none) and sizes, in order.
struct PanelNode {
  const char *Status;
  UINT32 Width, Height;
};
std::vector<UINT8> TreeWith(const std::vector<PanelNode> &Panels) {
  std::vector<UINT8> Blob(2048);
  EXPECT_EQ(fdt_create_empty_tree(Blob.data(), static_cast<int>(Blob.size())), 0);
  const int Display = fdt_add_subnode(Blob.data(), 0, "display");
  int Index = 0;
  for (const PanelNode &Panel : Panels) {
    const int Node = fdt_add_subnode(Blob.data(), Display, ("panel@" + std::to_string(Index++)).c_str());
    if (Panel.Status != nullptr) {
      fdt_setprop_string(Blob.data(), Node, "status", Panel.Status);
    }
    if (Panel.Width != 0) {
      fdt_setprop_u32(Blob.data(), Node, "width-mm", Panel.Width);
    }
    if (Panel.Height != 0) {
      fdt_setprop_u32(Blob.data(), Node, "height-mm", Panel.Height);
    }
  }
  return Blob;
}

TEST(ScreenSizeTest, TheFirstPanelThatIsNotDisabledAndHasBothSides) {
  struct Case {
    const char *Name;
    std::vector<PanelNode> Panels;
    bool Found;
    UINT32 Width, Height;
  };
  const Case Cases[] = {
      {"one panel", {{nullptr, 68, 151}}, true, 68, 151},
      {"okay", {{"okay", 68, 151}}, true, 68, 151},
      {"ok", {{"ok", 68, 151}}, true, 68, 151},
      {"a disabled panel is passed over", {{"disabled", 10, 20}, {"okay", 148, 237}}, true, 148, 237},
      {"a panel without its height is passed over", {{nullptr, 10, 0}, {nullptr, 135, 216}}, true, 135, 216},
      {"none", {{nullptr, 0, 0}}, false, 0, 0},
      {"only disabled ones", {{"disabled", 68, 151}, {"fail", 68, 151}}, false, 0, 0},
  };
  for (const Case &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    const std::vector<UINT8> Tree = TreeWith(Case.Panels);
    UINT32 Width = 0;
    UINT32 Height = 0;
    EXPECT_EQ(DtPanelSizeMm(Tree.data(), &Width, &Height), Case.Found);
    if (Case.Found) {
      EXPECT_EQ(Width, Case.Width);
      EXPECT_EQ(Height, Case.Height);
    }
  }
}

class ScreenSetupTest : public SimTest {
 protected:
  ScreenSetupTest() {
    ZeroMem(&Config, sizeof(Config));
    Config.PortraitBelow = 800;
    InitPlatformState(&Platform);
  }
  // An EDID protocol of Block on a handle of its own, or on the screen's.
  template <typename Protocol>
  void AddEdid(const std::vector<UINT8> &Block, EFI_HANDLE Handle = nullptr) {
    Blocks_.push_back(Block);
    auto Record = std::make_unique<Protocol>();
    Record->SizeOfEdid = static_cast<UINT32>(Blocks_.back().size());
    Record->Edid = Blocks_.back().data();
    const EFI_GUID *Guid = ProtocolGuidOf<Protocol>::Get();
    ASSERT_FALSE(EFI_ERROR(Sim.Protocols().InstallProtocolInterface(&Handle, Guid, EFI_NATIVE_INTERFACE, Record.get())));
    Records_.push_back(std::shared_ptr<void>(Record.release(), [](void *Pointer) { delete static_cast<Protocol *>(Pointer); }));
  }
  std::string SetUpScreen() {
    UiSetup(&Config, &Platform, &Ui);
    return LogLines().back();
  }

  BootConfig Config;
  PlatformState Platform;
  UiContext Ui;
  std::deque<std::vector<UINT8>> Blocks_;
  std::vector<std::shared_ptr<void>> Records_;
};

TEST_F(ScreenSetupTest, TheConfigurationComesFirstThenThePanelThenEdid) {
  Sim.AddGop(1080, 2400);
  AddEdid<EFI_EDID_DISCOVERED_PROTOCOL>(Edid(7, 15, false));
  EXPECT_EQ(SetUpScreen(), "ui: graphics 1080x2400, scale 3, portrait layout, default theme, 70x150 mm from EDID, 16.0 px/mm");
  AddEdid<EFI_EDID_ACTIVE_PROTOCOL>(Edid(0, 0, true, 68, 151));
  EXPECT_EQ(SetUpScreen(), "ui: graphics 1080x2400, scale 3, portrait layout, default theme, 68x151 mm from EDID, 15.9 px/mm");
  SimFirmwareTree Tree(Sim, TreeWith({{"okay", 70, 155}}));
  EXPECT_EQ(SetUpScreen(), "ui: graphics 1080x2400, scale 3, portrait layout, default theme, 70x155 mm from the firmware's panel node, "
                     "15.5 px/mm");
  Config.ScreenWidthMm = 68;
  Config.ScreenHeightMm = 151;
  EXPECT_EQ(SetUpScreen(), "ui: graphics 1080x2400, scale 3, portrait layout, default theme, 68x151 mm from [ui] screen_mm, 15.9 px/mm");
  EXPECT_EQ(Ui.WidthMm, 68U);
  EXPECT_EQ(Ui.HeightMm, 151U);
  // 8 mm at 15.9 pixels a millimetre, rounded up; 7 mm.
  EXPECT_EQ(Ui.MinRowPitch, 128U);
  EXPECT_EQ(Ui.MinRowHeight, 112U);
}

TEST_F(ScreenSetupTest, TheEdidOfTheScreenShownComesBeforeAnothers) {
  Sim.AddGop(1920, 1080, false);
  AddEdid<EFI_EDID_ACTIVE_PROTOCOL>(Edid(100, 60, false));
  EFI_HANDLE ScreenHandle = nullptr;
  HandleBuffer Screens;
  Screens.Locate(ByProtocol, &gEfiGraphicsOutputProtocolGuid);
  ASSERT_EQ(Screens.Count(), 1U);
  ScreenHandle = Screens[0];
  AddEdid<EFI_EDID_ACTIVE_PROTOCOL>(Edid(53, 30, false), ScreenHandle);
  EXPECT_EQ(SetUpScreen(), "ui: graphics 1920x1080, scale 1, landscape layout, default theme, 530x300 mm from EDID, 3.6 px/mm");
}

TEST_F(ScreenSetupTest, ASizeForTheNativeOrientationTurnsWithTheScreen) {
  Sim.AddGop(2400, 1080);
  Config.ScreenWidthMm = 68;
  Config.ScreenHeightMm = 151;
  EXPECT_EQ(SetUpScreen(), "ui: graphics 2400x1080, scale 3, landscape layout, default theme, 151x68 mm from [ui] screen_mm, 15.9 px/mm");
}

TEST_F(ScreenSetupTest, WithoutASizeTheLineIsAsItWas) {
  Sim.AddGop(1080, 2400);
  SimFirmwareTree Tree(Sim, TreeWith({{nullptr, 0, 0}}));
  EXPECT_EQ(SetUpScreen(), "ui: graphics 1080x2400, scale 4, portrait layout, default theme");
  EXPECT_EQ(Ui.HeightMm, 0U);
  EXPECT_EQ(Ui.MinRowPitch, 0U);
  EXPECT_EQ(Ui.SmallScale, 0U);
}

TEST_F(ScreenSetupTest, AConfiguredScaleStaysButTheRowsGetTheirMillimetres) {
  Sim.AddGop(1080, 2400);
  Config.ScreenWidthMm = 68;
  Config.ScreenHeightMm = 151;
  Config.Scale = 5;
  Config.Theme = THEME_OC_LIKE;
  EXPECT_EQ(SetUpScreen(), "ui: graphics 1080x2400, scale 5, portrait layout, oc-like theme, 68x151 mm from [ui] screen_mm, 15.9 px/mm");
  EXPECT_EQ(Ui.SmallScale, 0U);
  EXPECT_EQ(Ui.MinRowPitch, 128U);
}

}  // namespace
