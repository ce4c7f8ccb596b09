// The confirmation prompt: options on the volume keys, the power key
// confirms, everything else cancels; keys from before the prompt never
// answer it.
#include <gtest/gtest.h>

#include "efi/Memory.h"
#include "sim/SimText.h"
#include "tests/unit/MenuTestSupport.h"
#include "ui/Confirm.h"
#include "ui/MenuScreen.h"

namespace {

std::string Text(const CHAR16 *Value) { return Value == nullptr ? "<null>" : SimUtf16ToUtf8(std::u16string(Value)); }

class ConfirmTest : public MenuTest {
 protected:
  ConfirmTest() { Sim.ConIn().AddKeyboard(); }

  ~ConfirmTest() override { FreeOwnedArgs(); }

  // Runs the prompt after the half-second pause with Script.
  BOOLEAN Ask(BootEntry &Entry, const std::string &Script) {
    FreeOwnedArgs();
    Keys("wait:600 " + Script);
    Result = ConfirmEntry(&Ui, &Entry, &Choice, &Args);
    Owned = Result && Args != Entry.Args;
    return Result;
  }
  // A variant's argument text is the caller's to free.
  void FreeOwnedArgs() {
    if (Owned) {
      FreePool(Args);
      Owned = false;
    }
  }

  BOOLEAN Result = FALSE;
  UINTN Choice = 99;
  CHAR16 *Args = nullptr;
  bool Owned = false;
};

struct VariantCase {
  const char *Keys;
  BOOLEAN Confirmed;
  UINTN Choice;
  const char *Args;
};

class ConfirmVariantTest : public ConfirmTest, public ::testing::WithParamInterface<VariantCase> {};

TEST_P(ConfirmVariantTest, StartsOnCancelAndAppendsTheChosenArguments) {
  BootEntry &Entry = AddEntry("recovery", u"Recovery");
  Entry.Args = Keep(u"root=/dev/sda2");
  SetConfirm(Entry, u"Boot recovery?", {{u"Normal", u"quiet"}, {u"Verbose", u"debug"}});
  EXPECT_EQ(Ask(Entry, GetParam().Keys), GetParam().Confirmed);
  if (GetParam().Confirmed) {
    EXPECT_EQ(Choice, GetParam().Choice);
    EXPECT_EQ(Text(Args), GetParam().Args);
    EXPECT_EQ(LogLinesStarting("menu: ").back(), "menu: confirmed 'recovery' choice " + std::to_string(GetParam().Choice));
  } else {
    EXPECT_TRUE(LogLinesStarting("menu: confirmed").empty());
  }
  EXPECT_EQ(Text(Entry.Args), "root=/dev/sda2");
}

INSTANTIATE_TEST_SUITE_P(Keys, ConfirmVariantTest,
                         ::testing::Values(VariantCase{"down enter", TRUE, 0, "root=/dev/sda2 quiet"},
                                           VariantCase{"up enter", TRUE, 1, "root=/dev/sda2 debug"},
                                           VariantCase{"down down lf", TRUE, 1, "root=/dev/sda2 debug"},
                                           VariantCase{"enter", FALSE, 0, ""},  // on "Cancel"
                                           VariantCase{"down esc", FALSE, 0, ""},
                                           VariantCase{"down suspend", FALSE, 0, ""},
                                           VariantCase{"down space", FALSE, 0, ""}));

TEST_F(ConfirmTest, AnEntryWithoutArgumentsGetsALeadingSpace) {
  BootEntry &Entry = AddEntry("", u"Shell");
  SetConfirm(Entry, u"Really?", {{u"Safe", u"safe=1"}});
  ASSERT_TRUE(Ask(Entry, "down enter"));
  EXPECT_EQ(Text(Args), " safe=1");
  EXPECT_EQ(LogLinesStarting("menu: ").back(), "menu: confirmed '?' choice 0");
}

TEST_F(ConfirmTest, WithoutVariantsOnlyThePowerKeyConfirms) {
  BootEntry &Entry = AddEntry("wipe", u"Wipe");
  Entry.Args = Keep(u"all");
  SetConfirm(Entry, u"Wipe the device?", {});
  ASSERT_TRUE(Ask(Entry, "enter"));
  EXPECT_EQ(Choice, 0U);
  EXPECT_EQ(Args, Entry.Args);
  for (const char *Key : {"down", "up", "esc", "y"}) {
    SCOPED_TRACE(Key);
    EXPECT_FALSE(Ask(Entry, Key));
  }
}

TEST_F(ConfirmTest, KeysFromBeforeThePromptAreDiscarded) {
  BootEntry &Entry = AddEntry("wipe", u"Wipe");
  SetConfirm(Entry, u"Wipe the device?", {});
  // The Enter comes during the pause and is thrown away; the Esc answers.
  Keys("wait:300 enter wait:400 esc");
  EXPECT_FALSE(ConfirmEntry(&Ui, &Entry, &Choice, &Args));
  EXPECT_EQ(Sim.ConIn().PendingKeyCount(), 0U);
}

TEST_F(ConfirmTest, ThePromptUsesTheFooterLines) {
  UseTextConsole(80, 25);
  BootEntry &Entry = AddEntry("recovery", u"Recovery");
  SetConfirm(Entry, u"Boot the recovery system?", {{u"Normal", u"quiet"}, {u"Verbose", u"debug"}});
  DrawMenuScreen(&Ui, Menu(), TRUE);
  Keys("wait:600");
  EXPECT_FALSE(ConfirmEntry(&Ui, &Entry, &Choice, &Args));  // stopped while waiting
  EXPECT_EQ(Sim.ConOut().ScreenLine(20), "Boot the recovery system?");
  EXPECT_EQ(Sim.ConOut().ScreenLine(21), "<  Cancel  >");
  EXPECT_EQ(Sim.ConOut().ScreenLine(22), "Volume keys: choose     Power key: confirm");
  Keys("wait:600 up");
  ConfirmEntry(&Ui, &Entry, &Choice, &Args);
  EXPECT_EQ(Sim.ConOut().ScreenLine(21), "<  Verbose  >");

  SetConfirm(Entry, u"Wipe?", {});
  Keys("wait:600");
  ConfirmEntry(&Ui, &Entry, &Choice, &Args);
  EXPECT_EQ(Sim.ConOut().ScreenLine(20), "Wipe?");
  EXPECT_EQ(Sim.ConOut().ScreenLine(21), "");
  EXPECT_EQ(Sim.ConOut().ScreenLine(22), "Power key = confirm     any other key = cancel");
}

TEST(ConfirmWithoutInputTest, NeedsAnInputDevice) {
  SimFirmware Sim;
  LogFindSerialPort();
  UiContext Ui = {};
  Ui.Mode = UI_HEADLESS;
  BootEntry Entry = {};
  CHAR16 Prompt[] = u"Sure?";
  Entry.Confirm = Prompt;
  UINTN Choice = 7;
  CHAR16 *Args = nullptr;
  EXPECT_FALSE(ConfirmEntry(&Ui, &Entry, &Choice, &Args));
  EXPECT_EQ(LogLinesOf(Sim.SerialText()).back(), "menu: confirmation needs an input device, cancelled");
  LogSerialPort = nullptr;
}

}  // namespace
