// The tools submenu: usable plug-ins are listed after "Back", a chosen one
// runs with the band between header and footer, and its footer callback
// works only while it runs.
#include <gtest/gtest.h>

#include "efi/Globals.h"
#include "efi/Guids.h"
#include "efi/Memory.h"
#include "tests/unit/MenuTestSupport.h"
#include "ui/Tools.h"

namespace {


// A plug-in as another driver would install it, recording its calls.
struct FakePlugin {
  MenuPluginProtocol Protocol;  // first: Run finds the record from This
  int Runs = 0;
  MenuPluginRegion Region = {};
  EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop = nullptr;
  MENU_PLUGIN_STATUS Status = nullptr;
  EFI_HANDLE Handle = nullptr;
  size_t BltsForLine0 = 0;
  size_t BltsForLine3 = 0;
};

EFI_STATUS EFIAPI FakeRun(MenuPluginProtocol *This, EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop, MenuPluginRegion *Region, MENU_PLUGIN_STATUS Status) {
  FakePlugin *Plugin = reinterpret_cast<FakePlugin *>(This);
  Plugin->Runs++;
  Plugin->Region = *Region;
  Plugin->Gop = Gop;
  Plugin->Status = Status;
  // What each footer write paints, when there is a screen.
  SimGop *Screen = SimFirmware::Current().Gop();
  size_t Before = Screen != nullptr ? Screen->Blts().size() : 0;
  Status(nullptr, 3, u"no such line");
  Plugin->BltsForLine3 = Screen != nullptr ? Screen->Blts().size() - Before : 0;
  Before = Screen != nullptr ? Screen->Blts().size() : 0;
  Status(nullptr, 0, u"plug-in says hello");
  Plugin->BltsForLine0 = Screen != nullptr ? Screen->Blts().size() - Before : 0;
  return EFI_DEVICE_ERROR;  // ignored by the menu
}

class ToolsTest : public MenuTest {
 protected:
  ToolsTest() {
    AddEntry("tools", u"Tools", ENTRY_ACTION, ACTION_TOOLS);
    Ui.Layout.ContentTop = 300;
    Ui.Layout.ContentBottom = 900;
    Ui.Width = 1280;
  }

  void Install(FakePlugin &Plugin, const CHAR16 *Title, UINT32 Revision = MENU_PLUGIN_REVISION) {
    Plugin.Protocol.Signature = MENU_PLUGIN_SIGNATURE;
    Plugin.Protocol.Revision = Revision;
    Plugin.Protocol.Title = const_cast<CHAR16 *>(Title);
    Plugin.Protocol.Run = FakeRun;
    ASSERT_EQ(gBS->InstallProtocolInterface(&Plugin.Handle, &gMenuPluginProtocolGuid, EFI_NATIVE_INTERFACE, &Plugin.Protocol), EFI_SUCCESS);
  }
};

TEST_F(ToolsTest, ListsUsablePluginsAfterBackAndRunsTheChosenOne) {
  FakePlugin Good, NewerRevision, Unsigned;
  Install(Good, u"Battery");
  Install(NewerRevision, u"Future", 2);
  Install(Unsigned, u"Unsigned");
  Unsigned.Protocol.Signature = 0;
  Sim.ConIn().AddKeyboard();
  CHAR16 Notice[] = u"'Linux' returned: Load Error";
  CopyMem(Ui.NoticeLine, Notice, sizeof(Notice));

  Keys("2 wait:100 1");
  ShowToolsMenu(&Ui, Menu());

  EXPECT_EQ(Good.Runs, 1);
  EXPECT_EQ(NewerRevision.Runs, 0);
  EXPECT_EQ(Unsigned.Runs, 0);
  EXPECT_EQ(Good.Region.X, 0U);
  EXPECT_EQ(Good.Region.Y, 300U);
  EXPECT_EQ(Good.Region.Width, 1280U);
  EXPECT_EQ(Good.Region.Height, 600U);
  EXPECT_EQ(LogLinesStarting("menu: "),
            (std::vector<std::string>{"menu: shown 2 entries, default 0 'back', timeout -1 ms, input yes, rotate 0 ms",
                                      "menu: key 2, booting 1",
                                      "menu: shown 2 entries, default 0 'back', timeout -1 ms, input yes, rotate 0 ms",
                                      "menu: key 1, booting 0"}));
  // The main menu's notice comes back once the submenu is left.
  EXPECT_EQ(std::u16string(Ui.NoticeLine), std::u16string(Notice));
  EXPECT_FALSE(Sim.Events().Stopped());
}

// The submenu's hint tells of the main menu's editing key, which the
// submenu itself does not take.
TEST_F(ToolsTest, TheHintNamesTheMainMenusEditKey) {
  FakePlugin Good;
  Install(Good, u"Battery");
  Sim.ConIn().AddKeyboard();
  UseTextConsole(80, 24);
  Keys("down e");
  ShowToolsMenu(&Ui, Menu());
  EXPECT_EQ(Sim.ConOut().ScreenLine(20), "Up/Down: select    Enter: open    e in the menu: edit the command line");
  EXPECT_TRUE(LogLinesStarting("menu: editing").empty());
}

TEST_F(ToolsTest, ReportsWhenThereIsNothingToList) {
  ShowToolsMenu(&Ui, Menu());
  EXPECT_EQ(LogLines().back(), "tools: no menu plugins installed");

  FakePlugin Old;
  Install(Old, u"Old", 2);
  ShowToolsMenu(&Ui, Menu());
  EXPECT_EQ(LogLines().back(), "tools: 1 handle(s), none usable");
  EXPECT_TRUE(LogLinesStarting("menu: ").empty());
}

TEST_F(ToolsTest, WithoutAKeyboardTheSubmenuTimesOutToBack) {
  FakePlugin Good;
  Install(Good, u"Battery");
  Config.FallbackTimeout = 2;
  ShowToolsMenu(&Ui, Menu());
  EXPECT_EQ(Good.Runs, 0);
  EXPECT_EQ(LogLinesStarting("menu: ").back(), "menu: timeout, booting default 0");
}

TEST_F(ToolsTest, OnScreenThePluginGetsTheContentBandAndTheFooter) {
  FakePlugin Good;
  Install(Good, u"Battery");
  Sim.ConIn().AddKeyboard();
  SimGop &Gop = UseScreen(1920, 1080, 2, false, 0);
  Keys("2 wait:100 1");
  ShowToolsMenu(&Ui, Menu());
  ASSERT_EQ(Good.Runs, 1);
  EXPECT_EQ(Good.Gop, Gop.Protocol());
  EXPECT_EQ(Good.Region.Y, Ui.Layout.ContentTop);
  EXPECT_EQ(Good.Region.Height, Ui.Layout.ContentBottom - Ui.Layout.ContentTop);
  EXPECT_EQ(Good.Region.Width, 1920U);
  EXPECT_EQ(Gop.RefusedBltCount(), 0U);

  // The plug-in's line went to footer line 0 while it ran, line 3 nowhere;
  // a callback kept for later draws nothing.
  EXPECT_GT(Good.BltsForLine0, 0U);
  EXPECT_EQ(Good.BltsForLine3, 0U);
  Gop.ClearBlts();
  Good.Status(nullptr, 0, u"too late");
  Good.Status(nullptr, 3, u"no such line");
  EXPECT_TRUE(Gop.Blts().empty());
}

}  // namespace
