// The menu at configured scales nobody would choose: a configured scale has
// no upper bound, and a character's width (8 x scale, or 8 x (scale - 1) for
// the small text) could wrap around to 0. The menu still comes up and asks
// the graphics device for nothing outside the screen.
#include <gtest/gtest.h>

#include "platform/PlatformState.h"
#include "tests/unit/MenuTestSupport.h"
#include "ui/Display.h"
#include "ui/MenuInput.h"

namespace {

TEST_F(MenuTest, AHugeConfiguredScaleDrawsInsideTheScreen) {
  SimGop &Gop = Sim.AddGop(1080, 2400);
  Sim.ConIn().AddKeyboard();
  AddEntries(3);
  Config.ShowLogo = TRUE;
  Config.PortraitBelow = 800;
  for (UINT32 Theme : {THEME_DEFAULT, THEME_OC_LIKE}) {
    for (UINT64 Scale : {UINT64(1) << 63, (UINT64(1) << 61) + 1}) {
      for (UINT32 Layout : {LAYOUT_PORTRAIT, LAYOUT_LANDSCAPE}) {
        SCOPED_TRACE(testing::Message() << "theme " << Theme << " scale " << Scale << " layout " << Layout);
        Config.Scale = Scale;
        Config.Theme = Theme;
        Config.Layout = Layout;
        PlatformState Platform;
        InitPlatformState(&Platform);
        UiSetup(&Config, &Platform, &Ui);
        SetNoticeLine(u"'Linux' returned: Not Found");
        Keys("enter");
        EXPECT_LT(RunMenu(&Ui, Menu(), FALSE), 3u);
        EXPECT_EQ(Gop.RefusedBltCount(), 0u);
      }
    }
  }
}

}  // namespace
