// Shared pieces of the menu tests: a configuration built entry by entry in
// test memory and its menu model, a context for each kind of screen, and
// scripted keys.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

#include "config/BootEntry.h"
#include "config/Config.h"
#include "guard/BootGuard.h"
#include "platform/PlatformState.h"
#include "sim/SimGop.h"
#include "sim/SimKeyScript.h"
#include "tests/unit/TestSupport.h"
#include "ui/Display.h"
#include "ui/MenuModel.h"
#include "ui/UiContext.h"

class MenuTest : public SimTest {
 protected:
  MenuTest() {
    Entries_.reserve(64);
    Config.Timeout = 5;
    Config.FallbackTimeout = 10;
    Config.Title = Keep(u"Tolvar");
    Config.ConfigSource = Keep(u"config: \\EFI\\Tolvar\\tolvar.toml");
    Ui.Mode = UI_HEADLESS;
  }

  CHAR16 *Keep(const std::u16string &Text) {
    Texts_.push_back(Text);
    return Texts_.back().data();
  }
  CHAR8 *Keep8(const std::string &Text) {
    Texts8_.push_back(Text);
    return Texts8_.back().data();
  }

  // Appends an entry; the configuration's list follows.
  BootEntry &AddEntry(const std::string &Id, const std::u16string &Title, UINT32 Type = ENTRY_EFI, UINT32 Action = ACTION_NONE) {
    BootEntry Entry = {};
    Entry.Id = Id.empty() ? nullptr : Keep8(Id);
    Entry.Title = Keep(Title);
    Entry.Type = Type;
    Entry.Action = Action;
    Entries_.push_back(Entry);
    Config.Entries = Entries_.data();
    Config.EntryCount = Entries_.size();
    return Entries_.back();
  }
  void AddEntries(UINTN Count) {
    for (UINTN Index = 0; Index < Count; Index++) {
      AddEntry("e" + std::to_string(Index + 1), u"Entry " + std::u16string(1, u'A' + Index % 26));
    }
  }
  // A prompt with variants (title, arguments) for an entry.
  void SetConfirm(BootEntry &Entry, const std::u16string &Prompt, const std::vector<std::pair<std::u16string, std::u16string>> &Choices) {
    Entry.Confirm = Keep(Prompt);
    Titles_.emplace_back();
    Args_.emplace_back();
    for (const auto &Choice : Choices) {
      Titles_.back().push_back(Keep(Choice.first));
      Args_.back().push_back(Keep(Choice.second));
    }
    Entry.ConfirmTitles = Titles_.back().data();
    Entry.ConfirmArgs = Args_.back().data();
    Entry.ConfirmCount = Choices.size();
  }

  // The context display setup would make for a text console of this size
  // or a screen of this size, scale, orientation and margin.
  void UseTextConsole(UINTN Columns, UINTN Rows) {
    Sim.ConOut().SetGeometry(Columns, Rows);
    Ui.Mode = UI_TEXT;
    Ui.TextColumns = Columns;
    Ui.TextRows = Rows;
    Ui.Presentation = UiPresentationFor(UI_TEXT, FALSE, THEME_DEFAULT);
    SetStatusLine(u"drivers 0/0  kits 0  ramdisk: none");
  }
  SimGop &UseScreen(UINT32 Width, UINT32 Height, UINT64 Scale, bool Portrait, UINT64 Margin) {
    SimGop &Gop = Sim.AddGop(Width, Height);
    Ui.Mode = UI_GRAPHICS;
    Ui.Gop = Gop.Protocol();
    Ui.Width = Width;
    Ui.Height = Height;
    Ui.Scale = Scale;
    Ui.Portrait = Portrait ? 1 : 0;
    Ui.Margin = Margin;
    Ui.Presentation = UiPresentationFor(UI_GRAPHICS, Portrait ? TRUE : FALSE, THEME_DEFAULT);
    SetStatusLine(u"drivers 0/0  kits 0  ramdisk: none");
    return Gop;
  }
  void SetStatusLine(const std::u16string &Text) { CopyLine(Text, Ui.StatusLine); }
  void SetNoticeLine(const std::u16string &Text) { CopyLine(Text, Ui.NoticeLine); }
  static void CopyLine(const std::u16string &Text, CHAR16 (&Line)[UI_LINE_SIZE]) {
    const size_t Length = std::min<size_t>(Text.size(), UI_LINE_SIZE - 1);
    Text.copy(Line, Length);
    Line[Length] = u'\0';
  }

  // Queues Script from now on; the machine stops waiting once it is over.
  void Keys(const std::string &Script) {
    std::string Error;
    UINT64 End = 0;
    ASSERT_TRUE(SimQueueKeyScript(Sim.ConIn(), Sim.ClockMicroseconds(), Script, &End, &Error)) << Error;
    Sim.Events().StopWhenIdleAfter(End);
  }

  // Log lines that begin with Prefix.
  std::vector<std::string> LogLinesStarting(const std::string &Prefix) const {
    std::vector<std::string> Found;
    for (const std::string &Line : LogLines()) {
      if (Line.rfind(Prefix, 0) == 0) {
        Found.push_back(Line);
      }
    }
    return Found;
  }

  // The menu model of Config as it is now, as the menu loop makes it; it
  // lasts until the next call.
  const MenuModel *Menu() {
    Menu_ = MenuModelFromConfig(&Config);
    return &Menu_;
  }

  BootConfig Config = {};
  UiContext Ui = {};
  // The run's records the menu loop reads and the guard writes: no driver
  // failed, no guard decision.
  PlatformState Platform = {};
  BootGuardState Guard = {};

 private:
  std::deque<std::u16string> Texts_;
  std::deque<std::string> Texts8_;
  std::deque<std::vector<CHAR16 *>> Titles_;
  std::deque<std::vector<CHAR16 *>> Args_;
  std::vector<BootEntry> Entries_;
  MenuModel Menu_ = {};
};
