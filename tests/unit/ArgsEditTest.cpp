// The menu's key 'e': an entry's arguments edited on the footer, booted
// once with the edit, the configured ones kept; Esc brings back the menu
// as it was. On the text console, on both themes and while memory runs out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/MenuLoop.h"
#include "core/Paths.h"
#include "platform/PlatformState.h"
#include "sim/SimText.h"
#include "sim/SimVolume.h"
#include "tests/unit/MenuTestSupport.h"
#include "ui/ArgsEditor.h"
#include "ui/DefaultLayout.h"
#include "ui/Display.h"
#include "ui/MenuInput.h"

namespace {

const UINT8 kAttrCursor = 0x70;  // black on light grey
const UINT8 kAttrEdited = 0x0F;  // white

std::vector<UINT8> Bytes(const std::string &Text) { return std::vector<UINT8>(Text.begin(), Text.end()); }

class ArgsEditTest : public MenuTest {
 protected:
  ArgsEditTest() : Volume(Sim.Protocols()) {
    Sim.ConIn().AddKeyboard();
    Volume.AddFile("\\EFI\\Tolvar\\show.efi", "show image");
    Sim.Images().AddImageBytes("show", Bytes("show image"), [](EFI_HANDLE, EFI_SYSTEM_TABLE *) { return EFI_SUCCESS; });
  }

  // An entry that boots the test image with Args (null: none).
  BootEntry &AddImage(const std::string &Id, const std::u16string &Title, UINT32 Type, const char16_t *Args) {
    BootEntry &Entry = AddEntry(Id, Title, Type);
    Entry.Path = MakeBootPath(Volume.Handle(), Keep(u"\\EFI\\Tolvar\\show.efi"));
    Entry.Args = Args != nullptr ? Keep(Args) : nullptr;
    return Entry;
  }

  // The load options of every start of the image, in order.
  std::vector<std::string> BootedOptions() {
    std::vector<std::string> Options;
    for (const SimStartImageCall &Start : Sim.Images().StartCalls()) {
      Options.push_back(Start.LoadOptionsSize == 0 ? "<none>"
                                                   : SimUtf16ToUtf8(std::u16string(reinterpret_cast<const char16_t *>(
                                                         Start.LoadOptions.data()))));
    }
    return Options;
  }

  // One display (not the first of the run) with Script, its edited
  // arguments left in Edited.
  UINTN Show(const std::string &Script) {
    Edited.Reset();
    Keys(Script);
    return RunMenu(&Ui, Menu(), FALSE, &Edited);
  }

  std::string EditedText() const { return Edited ? SimUtf16ToUtf8(std::u16string(Edited.Get())) : "<none>"; }

  SimVolume Volume;
  PoolPtr<CHAR16> Edited;
};

// ---- Text console ----

TEST_F(ArgsEditTest, TheFooterShowsTheEntryTheKeysAndTheLineWithItsCursor) {
  UseTextConsole(80, 24);
  AddImage("linux", u"Linux", ENTRY_LINUX, u"console=ttyS0 quiet");
  Show("e space d e b u g left left left");
  EXPECT_EQ(Sim.ConOut().ScreenLine(19), "Edit the command line of Linux");
  EXPECT_EQ(Sim.ConOut().ScreenLine(20), "Enter: boot    Esc: back    Left/Right, Home/End: move");
  EXPECT_EQ(Sim.ConOut().ScreenLine(21), "console=ttyS0 quiet debug");
  // The cursor stands on the "b" of "debug".
  EXPECT_EQ(Sim.ConOut().AttributeAt(22, 21), kAttrCursor);
  EXPECT_EQ(Sim.ConOut().AttributeAt(21, 21), kAttrEdited);
  EXPECT_EQ(Sim.ConOut().AttributeAt(23, 21), kAttrEdited);
  EXPECT_EQ(LogLinesStarting("menu: editing"), (std::vector<std::string>{"menu: editing the arguments of 'linux'"}));
  // Without Enter nothing is booted with the edit.
  EXPECT_EQ(EditedText(), "<none>");
}

// 'e' as the first key stops the countdown; its line is the editor's.
TEST_F(ArgsEditTest, AsTheFirstKeyItStopsTheCountdownUnderTheEditor) {
  UseTextConsole(80, 24);
  AddImage("linux", u"Linux", ENTRY_LINUX, u"quiet");
  Keys("wait:1500 e");
  RunMenu(&Ui, Menu(), TRUE, &Edited);
  EXPECT_EQ(Sim.ConOut().ScreenLine(19), "Edit the command line of Linux");
  EXPECT_EQ(Sim.ConOut().ScreenLine(21), "quiet");
  EXPECT_TRUE(LogLinesStarting("menu: timeout").empty());
}

struct ScrollCase {
  const char *Keys;
  UINTN Length;  // of the text after the keys
  UINTN From;    // first character shown
  UINTN Cursor;  // console column of the cursor
};

class ArgsEditScrollTest : public ArgsEditTest, public ::testing::WithParamInterface<ScrollCase> {};

// 40 columns, 39 of them written: a line of 60 characters shows 38 and the
// cursor after them, or its first 39 from Home on.
TEST_P(ArgsEditScrollTest, ALongLineScrollsToKeepTheCursorInView) {
  const std::u16string Line = u"0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWX";
  UseTextConsole(40, 24);
  AddImage("long", u"Long", ENTRY_EFI, Line.c_str());
  Show(GetParam().Keys);
  const UINTN Shown = std::min<UINTN>(39, GetParam().Length - GetParam().From);
  EXPECT_EQ(Sim.ConOut().ScreenLine(21), SimUtf16ToUtf8(Line.substr(GetParam().From, Shown)));
  for (UINTN Column = 0; Column < 39; Column++) {
    EXPECT_EQ(Sim.ConOut().AttributeAt(Column, 21), Column == GetParam().Cursor ? kAttrCursor : kAttrEdited) << Column;
  }
}

INSTANTIATE_TEST_SUITE_P(Keys, ArgsEditScrollTest,
                         ::testing::Values(ScrollCase{"e", 60, 22, 38}, ScrollCase{"e home", 60, 0, 0}, ScrollCase{"e home left", 60, 0, 0},
                                           ScrollCase{"e home end", 60, 22, 38}, ScrollCase{"e left left", 60, 22, 36},
                                           // Erasing at the end pulls hidden text back into view.
                                           ScrollCase{"e backspace backspace", 58, 20, 38}));

// ---- Booting with the edit ----

TEST_F(ArgsEditTest, EnterBootsTheEditOnceAndTheEntryKeepsItsArguments) {
  UseTextConsole(80, 24);
  BootEntry &Linux = AddImage("linux", u"Linux", ENTRY_LINUX, u"console=ttyS0 quiet");
  AddEntry("exit", u"Exit", ENTRY_ACTION, ACTION_EXIT);
  const UINTN Pool = Sim.Pool().LivePoolCount();
  Keys("e backspace backspace backspace backspace backspace d e b u g enter wait:200 1 wait:200 2");
  MenuLoop(&Ui, &Config, &Platform, &Guard);
  EXPECT_EQ(BootedOptions(), (std::vector<std::string>{"console=ttyS0 debug", "console=ttyS0 quiet"}));
  EXPECT_EQ(SimUtf16ToUtf8(std::u16string(Linux.Args)), "console=ttyS0 quiet");
  EXPECT_EQ(LogLinesStarting("menu: "),
            (std::vector<std::string>{"menu: shown 2 entries, default 0 'linux', timeout 5000 ms, input yes, rotate 0 ms",
                                      "menu: editing the arguments of 'linux'", "menu: edited arguments 'console=ttyS0 debug'",
                                      "menu: edit, booting 0", "menu: entry 0 returned Success",
                                      "menu: shown 2 entries, default 0 'linux', timeout -1 ms, input yes, rotate 0 ms",
                                      "menu: key 1, booting 0", "menu: entry 0 returned Success",
                                      "menu: shown 2 entries, default 0 'linux', timeout -1 ms, input yes, rotate 0 ms",
                                      "menu: key 2, booting 1"}));
  EXPECT_EQ(Sim.Pool().LivePoolCount(), Pool) << Sim.Pool().LeakReport();
  EXPECT_EQ(Sim.Events().OpenEventCount(), 0U);
}

TEST_F(ArgsEditTest, AllArgumentsErasedBootWithAnEmptyText) {
  UseTextConsole(80, 24);
  AddImage("efi", u"Tool", ENTRY_EFI, u"ab");
  AddEntry("exit", u"Exit", ENTRY_ACTION, ACTION_EXIT);
  Keys("e backspace backspace enter wait:200 2");
  MenuLoop(&Ui, &Config, &Platform, &Guard);
  ASSERT_EQ(Sim.Images().StartCalls().size(), 1U);
  EXPECT_EQ(Sim.Images().StartCalls()[0].LoadOptionsSize, 2U);  // the terminating zero alone
}

TEST_F(ArgsEditTest, EscThenEnterBootsTheSelectedEntryWithItsOwnArguments) {
  UseTextConsole(80, 24);
  AddImage("one", u"One", ENTRY_EFI, u"first");
  AddImage("two", u"Two", ENTRY_LINUX, u"second");
  AddEntry("exit", u"Exit", ENTRY_ACTION, ACTION_EXIT);
  Keys("down e x y esc enter wait:200 3");
  MenuLoop(&Ui, &Config, &Platform, &Guard);
  EXPECT_EQ(BootedOptions(), (std::vector<std::string>{"second"}));
  EXPECT_EQ(LogLinesStarting("menu: edit"),
            (std::vector<std::string>{"menu: editing the arguments of 'two'", "menu: editing cancelled"}));
  EXPECT_TRUE(LogLinesStarting("menu: enter, booting 1").size() == 1) << "the selection stays on the edited entry";
}

// ---- Which entries ----

struct EditableCase {
  const char *Name;
  UINT32 Type;
  UINT32 Action;
  bool Confirm;
  bool Editing;  // the display offers editing (the main menu; not the tools submenu)
  bool Opens;
};

class ArgsEditEntriesTest : public ArgsEditTest, public ::testing::WithParamInterface<EditableCase> {};

TEST_P(ArgsEditEntriesTest, OnlyImagesWithoutAPromptOpenTheEditor) {
  const EditableCase &Case = GetParam();
  BootEntry &Entry = AddImage("it", u"It", Case.Type, u"args");
  Entry.Action = Case.Action;
  if (Case.Confirm) {
    SetConfirm(Entry, u"Sure?", {{u"Safe", u"nomodeset"}});
  }
  Keys("e");
  RunMenu(&Ui, Menu(), FALSE, Case.Editing ? &Edited : nullptr);
  EXPECT_EQ(LogLinesStarting("menu: editing").size(), Case.Opens ? 1U : 0U);
}

INSTANTIATE_TEST_SUITE_P(Entries, ArgsEditEntriesTest,
                         ::testing::Values(EditableCase{"Efi", ENTRY_EFI, ACTION_NONE, false, true, true},
                                           EditableCase{"Linux", ENTRY_LINUX, ACTION_NONE, false, true, true},
                                           EditableCase{"Xnu", ENTRY_XNU, ACTION_NONE, false, true, true},
                                           EditableCase{"Action", ENTRY_ACTION, ACTION_RESET, false, true, false},
                                           EditableCase{"Tools", ENTRY_ACTION, ACTION_TOOLS, false, true, false},
                                           EditableCase{"WithAPrompt", ENTRY_LINUX, ACTION_NONE, true, true, false},
                                           EditableCase{"ADisplayWithoutEditing", ENTRY_LINUX, ACTION_NONE, false, false, false}),
                         [](const ::testing::TestParamInfo<EditableCase> &Info) { return std::string(Info.param.Name); });

// ---- Every presentation ----

struct ScreenCase {
  const char *Name;
  bool Text;
  UINT32 Theme;
  UINT32 Width, Height;  // pixels, or columns and rows
  bool Portrait;
};

class ArgsEditScreenTest : public ArgsEditTest, public ::testing::WithParamInterface<ScreenCase> {
 protected:
  void UseCase() {
    const ScreenCase &Case = GetParam();
    if (Case.Text) {
      UseTextConsole(Case.Width, Case.Height);
      return;
    }
    Config.Theme = Case.Theme;
    Config.PortraitBelow = 1000;
    Sim.AddGop(Case.Width, Case.Height);
    PlatformState Platform;
    InitPlatformState(&Platform);
    UiSetup(&Config, &Platform, &Ui);
    ASSERT_EQ(Ui.Mode, UI_GRAPHICS);
    ASSERT_EQ(Ui.Portrait != 0, Case.Portrait);
  }

  // What the screen shows: every pixel, or every console line.
  std::vector<std::string> Picture() {
    if (GetParam().Text) {
      return Sim.ConOut().ScreenLines();
    }
    const std::vector<UINT32> &Pixels = Sim.Gop()->Pixels();
    std::vector<std::string> Rows;
    for (UINT32 Y = 0; Y < Sim.Gop()->Height(); Y++) {
      Rows.emplace_back(reinterpret_cast<const char *>(&Pixels[Y * Sim.Gop()->Width()]), Sim.Gop()->Width() * sizeof(UINT32));
    }
    return Rows;
  }

  // The edited line's band and cell and its text colour, as the theme
  // draws it.
  struct Band {
    UINT64 Y, Height, Left, Right, CellWidth;
    UINT32 Text;
  };
  Band EditBand() const {
    const MenuLayout &Layout = Ui.Layout;
    if (GetParam().Theme == THEME_OC_LIKE) {
      const UINT64 Body = (Ui.Scale > 3 ? Ui.Scale - 1 : (Ui.Scale > 2 ? Ui.Scale : 2)) / 2;
      return {Layout.FooterTop + Layout.FooterPitch, 16 * Body, Layout.RowsX, Layout.RowsX + Layout.RowsWidth, 8 * Body, 0xECEEF2};
    }
    const UINT64 S = Ui.Portrait ? MenuSmallScale(&Ui) : Ui.Scale;
    return {Layout.FooterTop + 2 * Layout.FooterPitch, 19 * S, Ui.Margin, Ui.Width - Ui.Margin, 8 * S, 0xF2F3F5};
  }
  // Pixels of Colour in the band, and the columns they span.
  UINTN CountInBand(const Band &Where, UINT32 Colour, UINT64 *Leftmost, UINT64 *Rightmost) {
    UINTN Found = 0;
    *Leftmost = Ui.Width;
    *Rightmost = 0;
    for (UINT64 Y = Where.Y; Y < Where.Y + Where.Height; Y++) {
      for (UINT64 X = 0; X < Ui.Width; X++) {
        if (Sim.Gop()->Pixel(static_cast<UINT32>(X), static_cast<UINT32>(Y)) == Colour) {
          Found++;
          *Leftmost = std::min(*Leftmost, X);
          *Rightmost = std::max(*Rightmost, X);
        }
      }
    }
    return Found;
  }
};

TEST_P(ArgsEditScreenTest, EscBringsBackTheMenuAsItWas) {
  UseCase();
  AddImage("a", u"Alpha", ENTRY_EFI, u"one");
  AddImage("b", u"Beta", ENTRY_LINUX, u"two three");
  AddEntry("exit", u"Exit", ENTRY_ACTION, ACTION_EXIT);
  Show("down");
  const std::vector<std::string> Before = Picture();
  EXPECT_EQ(Show("down e x y left backspace home delete esc"), 1U);
  EXPECT_EQ(EditedText(), "<none>");
  EXPECT_TRUE(Picture() == Before) << "the screen after Esc differs from the menu before 'e'";
  if (Sim.Gop() != nullptr) {
    EXPECT_EQ(Sim.Gop()->RefusedBltCount(), 0U);
  }
}

// The text console's cursor and scrolling are checked above.
class ArgsEditGraphicsTest : public ArgsEditScreenTest {};

TEST_P(ArgsEditGraphicsTest, EmptyArgumentsShowTheCursorAlone) {
  UseCase();
  AddImage("bare", u"Bare", ENTRY_EFI, nullptr);
  Show("e");
  const Band Where = EditBand();
  UINT64 Left = 0;
  UINT64 Right = 0;
  EXPECT_EQ(CountInBand(Where, Where.Text, &Left, &Right), Where.CellWidth * Where.Height);
  EXPECT_EQ(Right + 1 - Left, Where.CellWidth);
  // A character typed moves the cursor one cell to the right.
  Show("e x");
  UINT64 TypedLeft = 0;
  UINT64 TypedRight = 0;
  EXPECT_GT(CountInBand(Where, Where.Text, &TypedLeft, &TypedRight), Where.CellWidth * Where.Height);
  EXPECT_EQ(TypedRight, Right + Where.CellWidth);
  EXPECT_EQ(Sim.Gop()->RefusedBltCount(), 0U);
}

TEST_P(ArgsEditGraphicsTest, ALongLineStaysInItsBandWithTheCursorInView) {
  UseCase();
  AddImage("long", u"Long", ENTRY_LINUX, std::u16string(600, u'w').c_str());
  Show("e");
  const Band Where = EditBand();
  UINT64 EndLeft = 0;
  UINT64 EndRight = 0;
  ASSERT_GT(CountInBand(Where, Where.Text, &EndLeft, &EndRight), 0U);
  EXPECT_GE(EndLeft, Where.Left);
  EXPECT_LE(EndRight, Where.Right);
  // Home brings the cursor to the window's first cell: the text then fills
  // the window from the same left edge.
  Show("e home");
  UINT64 HomeLeft = 0;
  UINT64 HomeRight = 0;
  ASSERT_GT(CountInBand(Where, Where.Text, &HomeLeft, &HomeRight), 0U);
  EXPECT_GE(HomeLeft, Where.Left);
  EXPECT_LE(HomeRight, Where.Right);
  EXPECT_LT(HomeLeft, EndRight + 1 - Where.CellWidth);
  EXPECT_EQ(Sim.Gop()->RefusedBltCount(), 0U);
}

const ScreenCase kGraphicsScreens[] = {
    {"DefaultLandscape", false, THEME_DEFAULT, 1280, 800, false},
    {"DefaultPortrait", false, THEME_DEFAULT, 800, 1280, true},
    {"OcLikeLandscape", false, THEME_OC_LIKE, 1280, 800, false},
    {"OcLikePortrait", false, THEME_OC_LIKE, 800, 1280, true},
};

std::string ScreenCaseName(const ::testing::TestParamInfo<ScreenCase> &Info) { return Info.param.Name; }

INSTANTIATE_TEST_SUITE_P(Screens, ArgsEditScreenTest,
                         ::testing::Values(ScreenCase{"TextConsole", true, THEME_DEFAULT, 80, 24, false}, kGraphicsScreens[0],
                                           kGraphicsScreens[1], kGraphicsScreens[2], kGraphicsScreens[3]),
                         ScreenCaseName);
INSTANTIATE_TEST_SUITE_P(Screens, ArgsEditGraphicsTest, ::testing::ValuesIn(kGraphicsScreens), ScreenCaseName);

// ---- Memory running out ----

// Every allocation of an edit and its boot fails in turn: the menu goes on
// to the exit entry, the attempt boots the edit or, when the editor had no
// memory, the entry's own arguments, and nothing is left allocated.
TEST_F(ArgsEditTest, EveryFailedAllocationLeavesTheEntryAndLeaksNothing) {
  Sim.AddGop(800, 600);
  PlatformState Platform;
  InitPlatformState(&Platform);
  UiSetup(&Config, &Platform, &Ui);
  BootEntry &Linux = AddImage("linux", u"Linux", ENTRY_LINUX, u"ab");
  AddEntry("exit", u"Exit", ENTRY_ACTION, ACTION_EXIT);
  const std::string Script = "e backspace x enter wait:200 2";
  SimPool &Pool = Sim.Pool();

  auto RunOnce = [&](UINTN FailAt, std::vector<std::string> *Lines) {
    const size_t LogBefore = LogLines().size();
    const size_t StartsBefore = Sim.Images().StartCalls().size();
    Keys(Script);
    if (FailAt != 0) {
      Pool.FailAllocation(FailAt);
    }
    MenuLoop(&Ui, &Config, &Platform, &Guard);
    Pool.ClearAllocationFailures();
    const std::vector<std::string> All = LogLines();
    Lines->assign(All.begin() + static_cast<std::ptrdiff_t>(LogBefore), All.end());
    const std::vector<std::string> Options = BootedOptions();
    return std::vector<std::string>(Options.begin() + static_cast<std::ptrdiff_t>(StartsBefore), Options.end());
  };

  const UINTN Live = Pool.LivePoolCount();
  const UINTN Before = Pool.AllocationCount();
  std::vector<std::string> Lines;
  ASSERT_EQ(RunOnce(0, &Lines), (std::vector<std::string>{"ax"}));
  const UINTN Allocations = Pool.AllocationCount() - Before;
  ASSERT_GT(Allocations, 0U);
  ASSERT_EQ(Pool.LivePoolCount(), Live) << Pool.LeakReport();

  for (UINTN K = 1; K <= Allocations; K++) {
    SCOPED_TRACE("allocation " + std::to_string(K) + " of " + std::to_string(Allocations) + " fails");
    const UINTN Injected = Pool.InjectedFailureCount();
    const std::vector<std::string> Booted = RunOnce(K, &Lines);
    EXPECT_EQ(Pool.InjectedFailureCount(), Injected + 1);
    ASSERT_FALSE(Lines.empty());
    EXPECT_EQ(Lines.back(), "action: exit");
    bool NoEditor = false;
    for (const std::string &Line : Lines) {
      NoEditor = NoEditor || Line == "menu: no memory to edit the arguments of 'linux'";
    }
    // At most one attempt, with the edit, or with the entry's own text when
    // there was no editor; one that could not start boots nothing.
    ASSERT_LE(Booted.size(), 1U);
    if (!Booted.empty()) {
      EXPECT_EQ(Booted[0], NoEditor ? "ab" : "ax");
    }
    EXPECT_EQ(SimUtf16ToUtf8(std::u16string(Linux.Args)), "ab");
    EXPECT_EQ(Pool.LivePoolCount(), Live) << Pool.LeakReport();
    EXPECT_EQ(Sim.Events().OpenEventCount(), 0U);
  }
}

}  // namespace
