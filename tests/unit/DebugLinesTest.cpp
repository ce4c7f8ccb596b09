// Debug-level log lines: the image base a debugger needs, written only by an
// image built for debugging.
#include <string>
#include <vector>

#include "core/Log.h"
#include "efi/ApplicationEntry.h"
#include "tests/unit/TestSupport.h"

namespace {

class DebugLinesTest : public SimTest {
 protected:
  // The lines that begin with Prefix, in order.
  std::vector<std::string> LinesStartingWith(const std::string &Prefix) {
    std::vector<std::string> Found;
    for (const std::string &Line : LogLines()) {
      if (Line.rfind(Prefix, 0) == 0) {
        Found.push_back(Line);
      }
    }
    return Found;
  }
};

TEST_F(DebugLinesTest, DebugImageLogsWhereItWasLoadedRightAfterTheStartLine) {
  Sim.SetDebugLines(true);
  Sim.LoadedImage().ImageBase = reinterpret_cast<VOID *>(static_cast<UINTN>(0x13F2B000));
  Sim.LoadedImage().ImageSize = 0x5E000;

  ApplicationEntry(Sim.ImageHandle(), Sim.SystemTable());

  std::vector<std::string> Lines = LogLines();
  ASSERT_GE(Lines.size(), 2u);
  EXPECT_EQ(Lines[0], "Tolvar 0.1.0 starting as application, firmware EDK II rev 0x10000");
  EXPECT_EQ(Lines[1], "tolvar: loaded at 0x13F2B000, 0x5E000 bytes");
  EXPECT_EQ(LinesStartingWith("tolvar: ").size(), 1u);
}

TEST_F(DebugLinesTest, ReleaseImageWritesNoDebugLine) {
  Sim.LoadedImage().ImageBase = reinterpret_cast<VOID *>(static_cast<UINTN>(0x13F2B000));

  ApplicationEntry(Sim.ImageHandle(), Sim.SystemTable());
  LogDebug("tolvar: %a", "never written");

  EXPECT_EQ(LinesStartingWith("tolvar: "), std::vector<std::string>{});
  EXPECT_EQ(Sim.StdErr().Text().find("tolvar: "), std::string::npos);
  // The rest of the start goes on as before: the configuration is looked
  // for right after the start line's phases.
  EXPECT_FALSE(LinesStartingWith("config: ").empty());
}

TEST_F(DebugLinesTest, DebugImageWithoutLoadedImageStartsWithoutTheLine) {
  Sim.SetDebugLines(true);
  Sim.RemoveLoadedImage();

  EXPECT_EQ(ApplicationEntry(Sim.ImageHandle(), Sim.SystemTable()), EFI_SUCCESS);

  EXPECT_EQ(LinesStartingWith("tolvar: "), std::vector<std::string>{});
  EXPECT_EQ(LogLines().at(0), "Tolvar 0.1.0 starting as application, firmware EDK II rev 0x10000");
}

TEST_F(DebugLinesTest, LogDebugWritesAFullLogLineInADebugImage) {
  Sim.SetDebugLines(true);
  size_t Before = Sim.SerialWrites().size();

  LogDebug("tolvar: %a %u", "value", 7u);

  std::vector<std::string> Writes = Sim.SerialWrites();
  ASSERT_EQ(Writes.size(), Before + 1);
  EXPECT_EQ(Writes.back(), "TOLVAR: tolvar: value 7\r\n");
}

}  // namespace
