// The first key of a display stops the countdown: the screen changes only
// where the countdown stood, in both themes, both orientations and on the
// text console. Everything else stays as it was drawn.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "efi/Globals.h"
#include "platform/PlatformState.h"
#include "tests/unit/MenuTestSupport.h"
#include "ui/MenuInput.h"
#include "ui/OcLikeLayout.h"

namespace {

// The screen as it was just before the key, and the Blt calls since.
struct Snapshot {
  SimGop *Gop;
  std::vector<UINT32> Pixels;
};

VOID EFIAPI TakeSnapshot(EFI_EVENT Event, VOID *Context) {
  (VOID) Event;
  Snapshot *Shot = static_cast<Snapshot *>(Context);
  Shot->Pixels = Shot->Gop->Pixels();
  Shot->Gop->ClearBlts();
}

struct Area {
  UINT64 X, Y, W, H;
  bool Holds(UINT64 PX, UINT64 PY) const { return PX >= X && PX < X + W && PY >= Y && PY < Y + H; }
};

struct FirstKeyCase {
  const char *Name;
  UINT32 Theme;
  UINT32 Width, Height;
  bool Portrait;
};
void PrintTo(const FirstKeyCase &Case, std::ostream *Out) { *Out << Case.Name; }

// Three entries, a countdown of 5 s and a keyboard.
class FirstKeyTest : public MenuTest {
 protected:
  FirstKeyTest() {
    Config.ShowLogo = TRUE;
    Config.Timeout = 5;
    AddEntries(3);
    Sim.ConIn().AddKeyboard();
  }

  // Runs the first display: Shoot(Context) at 0.25 s, when the screen is
  // complete and the countdown still shows 5 s, then Esc at 0.5 s.
  void RunWithKeyAfter(EFI_EVENT_NOTIFY Shoot, VOID *Context) {
    EFI_EVENT Event = nullptr;
    ASSERT_EQ(gBS->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Shoot, Context, &Event), EFI_SUCCESS);
    ASSERT_EQ(gBS->SetTimer(Event, TimerRelative, 2500000), EFI_SUCCESS);
    Keys("wait:500 esc");
    EXPECT_EQ(RunMenu(&Ui, Menu(), TRUE), 0U);
    ASSERT_EQ(gBS->CloseEvent(Event), EFI_SUCCESS);
    EXPECT_TRUE(LogLinesStarting("menu: timeout").empty());
  }
};

class MenuFirstKeyTest : public FirstKeyTest, public ::testing::WithParamInterface<FirstKeyCase> {
 protected:

  // Where footer line 0, the countdown, is drawn in this layout.
  Area CountdownArea() const {
    const MenuLayout &L = Ui.Layout;
    if (GetParam().Theme == THEME_OC_LIKE) {
      const UINT64 Start = Ui.Portrait ? OcLikeSmallScale(&Ui) : Ui.Scale;
      return Area{L.CountdownX, L.CountdownY, L.CountdownWidth, 9 * Start};
    }
    return Area{0, L.FooterTop, Ui.Width, L.FooterPitch};
  }
};

TEST_P(MenuFirstKeyTest, RedrawsOnlyTheCountdown) {
  const FirstKeyCase &Case = GetParam();
  Config.Theme = Case.Theme;
  Config.PortraitBelow = 800;
  SimGop &Gop = Sim.AddGop(Case.Width, Case.Height);
  PlatformState Platform;
  InitPlatformState(&Platform);
  UiSetup(&Config, &Platform, &Ui);
  ASSERT_EQ(Ui.Mode, UI_GRAPHICS);
  ASSERT_EQ(Ui.Portrait != 0, Case.Portrait);

  Snapshot Shot = {&Gop, {}};
  RunWithKeyAfter(TakeSnapshot, &Shot);
  ASSERT_EQ(Shot.Pixels.size(), Gop.Pixels().size());

  const Area Countdown = CountdownArea();
  UINTN Changed = 0;
  UINTN Outside = 0;
  for (UINT32 Y = 0; Y < Gop.Height(); Y++) {
    for (UINT32 X = 0; X < Gop.Width(); X++) {
      const size_t At = (size_t)Y * Gop.Width() + X;
      if (Shot.Pixels[At] != Gop.Pixels()[At]) {
        Changed++;
        Outside += Countdown.Holds(X, Y) ? 0 : 1;
      }
    }
  }
  // "Booting Entry A in 5 s" became "Select an entry", and nothing else.
  EXPECT_GT(Changed, 0U);
  EXPECT_EQ(Outside, 0U);
  EXPECT_FALSE(Gop.Blts().empty());
  for (const SimGopBlt &Blt : Gop.Blts()) {
    EXPECT_TRUE(Countdown.Holds(Blt.DestinationX, Blt.DestinationY) &&
                Countdown.Holds(Blt.DestinationX + Blt.Width - 1, Blt.DestinationY + Blt.Height - 1))
        << "Blt " << Blt.Width << "x" << Blt.Height << " at " << Blt.DestinationX << "," << Blt.DestinationY;
  }
  EXPECT_EQ(Gop.RefusedBltCount(), 0U);
}

INSTANTIATE_TEST_SUITE_P(Screens, MenuFirstKeyTest,
                         ::testing::Values(FirstKeyCase{"DefaultLandscape", THEME_DEFAULT, 1920, 1080, false},
                                           FirstKeyCase{"DefaultPortrait", THEME_DEFAULT, 1080, 2400, true},
                                           FirstKeyCase{"OcLikeLandscape", THEME_OC_LIKE, 1920, 1080, false},
                                           FirstKeyCase{"OcLikePortrait", THEME_OC_LIKE, 1080, 2400, true}),
                         [](const ::testing::TestParamInfo<FirstKeyCase> &Info) { return std::string(Info.param.Name); });

// The console's rows and the text written to it, kept by a timer event.
struct ConsoleShot {
  SimTextOutput *Console;
  std::vector<std::string> Rows;
  size_t Written;
  UINTN Clears;
};

VOID EFIAPI TakeConsoleShot(EFI_EVENT Event, VOID *Context) {
  (VOID) Event;
  ConsoleShot *Shot = static_cast<ConsoleShot *>(Context);
  Shot->Rows = Shot->Console->ScreenLines();
  Shot->Written = Shot->Console->RawText().size();
  Shot->Clears = Shot->Console->ClearCount();
}

TEST_F(FirstKeyTest, OnTheConsoleOnlyTheCountdownRowChanges) {
  UseTextConsole(80, 25);
  ConsoleShot Shot = {&Sim.ConOut(), {}, 0, 0};
  RunWithKeyAfter(TakeConsoleShot, &Shot);

  const std::vector<std::string> After = Sim.ConOut().ScreenLines();
  ASSERT_EQ(Shot.Rows.size(), After.size());
  const UINTN CountdownRow = Ui.Layout.FooterTop;
  EXPECT_NE(Shot.Rows[CountdownRow].find("Booting Entry A in 5 s"), std::string::npos) << Shot.Rows[CountdownRow];
  EXPECT_NE(After[CountdownRow].find("Select an entry"), std::string::npos) << After[CountdownRow];
  for (size_t Row = 0; Row < After.size(); Row++) {
    if (Row != CountdownRow) {
      EXPECT_EQ(Shot.Rows[Row], After[Row]) << "row " << Row;
    }
  }
  // What went to the console after the key is that one line, not a screen.
  const std::u16string Since = Sim.ConOut().RawText().substr(Shot.Written);
  EXPECT_LE(Since.size(), Sim.ConOut().Columns());
  EXPECT_EQ(Sim.ConOut().ClearCount(), Shot.Clears);
}

}  // namespace
