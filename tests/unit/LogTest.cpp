// The log line: prefix, message room, line end, and its two sinks.
#include <string>

#include "tests/unit/TestSupport.h"

namespace {

class LogTest : public SimTest {};

TEST_F(LogTest, MessageOfRoomSizeIsWrittenWhole) {
  std::string Message(245, 'm');
  LogPrint("%a", Message.c_str());
  ASSERT_EQ(Sim.SerialWrites().size(), 1u);
  EXPECT_EQ(Sim.SerialWrites()[0], "TOLVAR: " + Message + "\r\n");
}

TEST_F(LogTest, LongMessageIsCutToFitTheLine) {
  std::string Message;
  for (int Index = 0; Index < 300; Index++) {
    Message.push_back(static_cast<char>('a' + Index % 26));
  }
  LogPrint("%a", Message.c_str());
  ASSERT_EQ(Sim.SerialWrites().size(), 1u);
  std::string Line = Sim.SerialWrites()[0];
  EXPECT_EQ(Line.size(), 255u);
  EXPECT_EQ(Line, "TOLVAR: " + Message.substr(0, 245) + "\r\n");
}

TEST_F(LogTest, EmptyMessageIsPrefixAndLineEnd) {
  LogPrint("");
  ASSERT_EQ(Sim.SerialWrites().size(), 1u);
  EXPECT_EQ(Sim.SerialWrites()[0], "TOLVAR: \r\n");
}

TEST_F(LogTest, PercentFromDataIsWrittenLiterally) {
  LogPrint("config: loaded %a and %s", "50%d %s %r.toml", u"100%a");
  EXPECT_EQ(Sim.SerialWrites().at(0), "TOLVAR: config: loaded 50%d %s %r.toml and 100%a\r\n");
}

TEST_F(LogTest, EachLineIsOneWriteWithoutTheTerminatingZero) {
  LogPrint("boot: starting %s", u"\\EFI\\x.efi");
  LogPrint("menu: entry %u returned %r", 3u, EFI_NOT_FOUND);
  std::vector<std::string> Writes = Sim.SerialWrites();
  ASSERT_EQ(Writes.size(), 2u);
  EXPECT_EQ(Writes[0], "TOLVAR: boot: starting \\EFI\\x.efi\r\n");
  EXPECT_EQ(Writes[1], "TOLVAR: menu: entry 3 returned Not Found\r\n");
  for (const std::string &Write : Writes) {
    EXPECT_EQ(Write.find('\0'), std::string::npos);
  }
}

TEST_F(LogTest, DebugCopyIsFilteredFromTheConsole) {
  LogPrint("ui: graphics");
  EXPECT_EQ(Sim.StdErr().Text(), "");
}

TEST_F(LogTest, SerialWriteFailureDoesNotStopTheNextLine) {
  Sim.SerialPort()->FailWrites(EFI_DEVICE_ERROR, 1);
  LogPrint("first");
  LogPrint("second");
  std::vector<std::string> Writes = Sim.SerialWrites();
  ASSERT_EQ(Writes.size(), 2u);
  EXPECT_EQ(Writes[1], "TOLVAR: second\r\n");
  EXPECT_EQ(Sim.SerialText(), "TOLVAR: second\r\n");
  EXPECT_EQ(Sim.SerialPort()->ResetCount() + Sim.SerialPort()->SetAttributesCount() + Sim.SerialPort()->ReadCount(), 0u);
}

class LogWithoutSerialTest : public SimTest {
 protected:
  static SimFirmwareOptions NoSerial() {
    SimFirmwareOptions Options;
    Options.SerialPort = false;
    return Options;
  }
  LogWithoutSerialTest() : SimTest(NoSerial()) {}
};

TEST_F(LogWithoutSerialTest, NothingBreaksAndNothingIsWritten) {
  EXPECT_EQ(LogSerialPort, nullptr);
  LogPrint("config: %u entries", 4u);
  EXPECT_TRUE(Sim.SerialWrites().empty());
  EXPECT_EQ(Sim.StdErr().Text(), "");
}

}  // namespace
