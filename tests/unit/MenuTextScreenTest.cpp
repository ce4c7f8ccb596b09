// The menu on the firmware's text console, read back from the console's
// character grid.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/unit/MenuTestSupport.h"
#include "ui/MenuInput.h"
#include "ui/MenuScreen.h"

namespace {

const UINT8 kNormal = 0x07;
const UINT8 kSelected = 0x4F;

class MenuTextScreenTest : public MenuTest {
 protected:
  std::string Row(UINTN Index) { return Sim.ConOut().ScreenLine(Index); }
  UINT8 Attribute(UINTN Row) { return Sim.ConOut().AttributeAt(0, Row); }
  // How often Text was written to the console over the whole run.
  size_t Writes(const std::string &Text) {
    const std::string All = Sim.ConOut().Text();
    size_t Count = 0;
    for (size_t At = All.find(Text); At != std::string::npos; At = All.find(Text, At + 1)) {
      Count++;
    }
    return Count;
  }
};

TEST_F(MenuTextScreenTest, A24RowConsoleShowsFifteenOfTwentyFiveEntries) {
  UseTextConsole(80, 24);
  AddEntries(25);
  Config.Entries[1].Type = ENTRY_LINUX;
  Config.Entries[2].Type = ENTRY_ACTION;
  Config.Entries[3].Type = ENTRY_XNU;
  Config.Entries[4].Type = 17;
  SetNoticeLine(u"'Linux' returned: Load Error");
  Sim.ConIn().AddKeyboard();
  Keys("");
  RunMenu(&Ui, Menu(), TRUE);

  EXPECT_EQ(Row(0), "Tolvar  (Tolvar 0.1.0)");
  EXPECT_EQ(Row(1), "config: \\EFI\\Tolvar\\tolvar.toml");
  EXPECT_EQ(Attribute(0), 0x0F);
  EXPECT_EQ(Attribute(1), 0x08);
  EXPECT_EQ(Row(2), "");  // nothing above the window
  EXPECT_EQ(Row(3), " > 1. Entry A  [efi]");
  EXPECT_EQ(Attribute(3), kSelected);
  EXPECT_EQ(Row(4), "   2. Entry B  [linux]");
  EXPECT_EQ(Row(5), "   3. Entry C  [action]");
  EXPECT_EQ(Row(6), "   4. Entry D  [xnu]");
  EXPECT_EQ(Row(7), "   5. Entry E  [efi]");
  EXPECT_EQ(Attribute(4), kNormal);
  EXPECT_EQ(Row(17), "   15. Entry O  [efi]");
  EXPECT_EQ(Row(18), "   v 10 more");  // the ten entries below the window
  EXPECT_EQ(Attribute(18), 0x08);
  EXPECT_EQ(Row(19), "Booting Entry A in 5 s");
  EXPECT_EQ(Row(20), "Up/Down: select    Enter: boot    1-9: boot entry    Esc: stop timer");
  EXPECT_EQ(Row(21), "'Linux' returned: Load Error");
  EXPECT_EQ(Row(22), "");
  EXPECT_EQ(Row(23), "drivers 0/0  kits 0  ramdisk: none");
  EXPECT_EQ(Attribute(23), 0x08);
  EXPECT_EQ(Ui.Layout.RowsTop, 3U);
  EXPECT_EQ(Ui.Layout.FooterTop, 19U);
  EXPECT_EQ(Ui.Layout.VisibleRows, 15U);
  EXPECT_EQ(Writes("Entry P"), 0U);
}

TEST_F(MenuTextScreenTest, TheWindowScrollsToTheSelectedEntry) {
  UseTextConsole(80, 24);
  AddEntries(25);
  Sim.ConIn().AddKeyboard();
  // End shows entries 11 to 25; going up to entry 17 stays in that window,
  // and the line under it, which marked the entries below, is blank.
  Keys("end up up up up up up up up enter");
  EXPECT_EQ(RunMenu(&Ui, Menu(), TRUE), 16U);
  EXPECT_EQ(LogLinesStarting("menu: ").back(), "menu: enter, booting 16");
  EXPECT_EQ(Row(2), "   ^ 10 more");
  EXPECT_EQ(Row(3), "   11. Entry K  [efi]");
  EXPECT_EQ(Row(9), " > 17. Entry Q  [efi]");
  EXPECT_EQ(Attribute(9), kSelected);
  EXPECT_EQ(Row(17), "   25. Entry Y  [efi]");
  EXPECT_EQ(Row(18), "");
  EXPECT_EQ(Row(19), "Select an entry");
}

TEST_F(MenuTextScreenTest, TheWindowMovesOnlyWhenTheSelectionWouldLeaveIt) {
  UseTextConsole(80, 24);
  AddEntries(25);
  Sim.ConIn().AddKeyboard();
  // Down from entry 15 pulls entry 16 in at the bottom; Up twice from there
  // moves the highlight inside the window; digit 3 still boots entry 3.
  Keys("end home down down down down down down down down down down down down down down down up up");
  RunMenu(&Ui, Menu(), TRUE);
  EXPECT_EQ(Row(2), "   ^ 1 more");
  EXPECT_EQ(Row(3), "   2. Entry B  [efi]");
  EXPECT_EQ(Row(15), " > 14. Entry N  [efi]");
  EXPECT_EQ(Row(17), "   16. Entry P  [efi]");
  EXPECT_EQ(Row(18), "   v 9 more");
  Keys("3");
  EXPECT_EQ(RunMenu(&Ui, Menu(), FALSE), 2U);
}

TEST_F(MenuTextScreenTest, SmallConsolesShowFewerRows) {
  // Below five rows the footer starts at the top instead of wrapping
  // around to some row of the screen.
  const struct {
    UINTN Rows;
    UINTN Visible;
    UINTN FooterTop;
  } Cases[] = {{10, 1, 5}, {9, 1, 4}, {6, 1, 1}, {30, 5, 25}, {4, 0, 0}};
  AddEntries(5);
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Rows);
    UseTextConsole(80, Case.Rows);
    DrawMenuScreen(&Ui, Menu(), TRUE);
    EXPECT_EQ(Ui.Layout.VisibleRows, Case.Visible);
    EXPECT_EQ(Ui.Layout.FooterTop, Case.FooterTop);
    EXPECT_EQ(Row(Case.FooterTop + 1), "Up/Down: select    Enter: boot    1-9: boot entry    Esc: stop timer");
  }
}

// Each mark stands on the side of the entries it counts: "^" on the blank
// line over the first row, "v" on the line under the last one, which the
// window leaves free for it. A console with room for a single row shows
// that row and no mark under it.
TEST_F(MenuTextScreenTest, TheMarksStandOnTheSideOfTheHiddenEntries) {
  const struct {
    UINTN Rows;
    UINTN Entries;
    UINTN Default;
    UINTN Visible;
    const char *Above;  // row 2
    const char *Below;  // the row under the last entry row
  } Cases[] = {
      {24, 25, 0, 15, "", "   v 10 more"},
      {24, 25, 15, 15, "   ^ 1 more", "   v 9 more"},
      {24, 25, 24, 15, "   ^ 10 more", ""},
      {12, 8, 3, 3, "   ^ 1 more", "   v 4 more"},
      {11, 2, 1, 2, "", ""},
  };
  AddEntries(25);
  for (const auto &Case : Cases) {
    SCOPED_TRACE(testing::Message() << Case.Rows << " rows, " << Case.Entries << " entries, default " << Case.Default);
    UseTextConsole(80, Case.Rows);
    Config.EntryCount = Case.Entries;
    Config.DefaultIndex = Case.Default;
    DrawMenuScreen(&Ui, Menu(), TRUE);
    ASSERT_EQ(Ui.Layout.VisibleRows, Case.Visible);
    const UINTN Last = Ui.Layout.RowsTop + Case.Visible - 1;
    char Number[8];
    std::snprintf(Number, sizeof(Number), " %u. ", static_cast<unsigned>(Ui.Layout.FirstRow + Case.Visible));
    EXPECT_NE(Row(Last).find(Number), std::string::npos) << Row(Last);
    EXPECT_EQ(Row(Ui.Layout.RowsTop - 1), Case.Above);
    EXPECT_EQ(Row(Last + 1), Case.Below);
    EXPECT_LT(Last + 1, Ui.Layout.FooterTop);
  }
}

TEST_F(MenuTextScreenTest, OnAOneRowWindowTheFooterKeepsItsLines) {
  UseTextConsole(80, 9);
  AddEntries(5);
  Config.DefaultIndex = 2;
  DrawMenuScreen(&Ui, Menu(), TRUE);
  ASSERT_EQ(Ui.Layout.VisibleRows, 1U);
  EXPECT_EQ(Row(2), "   ^ 2 more");
  EXPECT_EQ(Row(3), " > 3. Entry C  [efi]");
  EXPECT_EQ(Row(5), "Up/Down: select    Enter: boot    1-9: boot entry    Esc: stop timer");
  EXPECT_EQ(Writes("v 2 more"), 0U);
}

TEST_F(MenuTextScreenTest, ConfigurationErrorAndNoticeHaveTheirColours) {
  UseTextConsole(80, 25);
  AddEntries(2);
  std::snprintf(Config.NoticeText, sizeof(Config.NoticeText), "no boot entry found");
  DrawMenuScreen(&Ui, Menu(), FALSE);
  EXPECT_EQ(Row(23), "no boot entry found");
  EXPECT_EQ(Attribute(23), 0x0E);
  EXPECT_EQ(Row(21), "No input device: the default entry boots when the timer ends");
  std::snprintf(Config.StatusText, sizeof(Config.StatusText), "default entry 'x' not found");
  DrawMenuScreen(&Ui, Menu(), FALSE);
  EXPECT_EQ(Row(23), "config error: default entry 'x' not found");
  EXPECT_EQ(Attribute(23), 0x0C);
}

TEST_F(MenuTextScreenTest, TheCountdownShowsWholeSecondsRoundedUp) {
  UseTextConsole(80, 25);
  AddEntries(3);
  Config.DefaultIndex = 2;
  Config.Timeout = 3;
  Sim.ConIn().AddKeyboard();
  EXPECT_EQ(RunMenu(&Ui, Menu(), TRUE), 2U);
  for (const char *Line : {"Booting Entry C in 3 s", "Booting Entry C in 2 s", "Booting Entry C in 1 s"}) {
    EXPECT_EQ(Writes(Line), 1U) << Line;
  }
  EXPECT_EQ(Writes("Booting Entry C in 0 s"), 0U);
  EXPECT_EQ(Writes("Booting Entry C in 4 s"), 0U);
  const std::string All = Sim.ConOut().Text();
  EXPECT_LT(All.find("in 3 s"), All.find("in 2 s"));
  EXPECT_LT(All.find("in 2 s"), All.find("in 1 s"));
}

TEST_F(MenuTextScreenTest, AnyKeyTurnsTheCountdownIntoAPrompt) {
  UseTextConsole(80, 25);
  AddEntries(3);
  Config.Timeout = 3;
  Sim.ConIn().AddKeyboard();
  Keys("wait:1500 x wait:10000");
  RunMenu(&Ui, Menu(), TRUE);
  EXPECT_EQ(Row(20), "Select an entry");
  EXPECT_EQ(Writes("Booting Entry A in 1 s"), 0U);
}

TEST_F(MenuTextScreenTest, WithoutInputTheHighlightRotatesButTheDefaultBoots) {
  UseTextConsole(80, 25);
  AddEntries(3);
  Config.Timeout = 10;
  Config.DefaultIndex = 1;
  // A snapshot after 4.5 s: the highlight has moved twice, wrapping around.
  Sim.Events().StopWhenIdleAfter(4500000);
  RunMenu(&Ui, Menu(), TRUE);
  EXPECT_EQ(Row(3), " > 1. Entry A  [efi]");
  EXPECT_EQ(Row(4), "   2. Entry B  [efi]");
  EXPECT_EQ(Row(20), "Booting Entry B in 6 s");
  EXPECT_EQ(Row(21), "No input device: the default entry boots when the timer ends");
}

TEST_F(MenuTextScreenTest, WithOneEntryTheArrowsRedrawNothing) {
  UseTextConsole(80, 25);
  AddEntries(1);
  Sim.ConIn().AddKeyboard();
  Keys("down up down enter");
  EXPECT_EQ(RunMenu(&Ui, Menu(), TRUE), 0U);
  EXPECT_EQ(Writes("1. Entry A"), 1U);
}

}  // namespace
