// Shared pieces of the host tests: a simulated machine with the log wired to
// its serial port, and the log read back as lines.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/Log.h"
#include "sim/SimFirmware.h"

// The log lines written to the simulated serial port, with their "TOLVAR: "
// prefix and CR LF ending removed. A line without either keeps its text as
// it is, so a malformed line shows up in a comparison.
inline std::vector<std::string> LogLinesOf(const std::string &SerialText) {
  std::vector<std::string> Lines;
  size_t Start = 0;
  while (Start < SerialText.size()) {
    size_t End = SerialText.find("\r\n", Start);
    std::string Line = SerialText.substr(Start, End == std::string::npos ? std::string::npos : End - Start);
    if (Line.rfind("TOLVAR: ", 0) == 0) {
      Line = Line.substr(8);
    }
    Lines.push_back(Line);
    if (End == std::string::npos) {
      break;
    }
    Start = End + 2;
  }
  return Lines;
}

// A test on a fresh simulated machine whose serial port the log uses. The
// log's port pointer is cleared afterwards so no later test writes to a
// port that is gone.
class SimTest : public ::testing::Test {
 protected:
  explicit SimTest(const SimFirmwareOptions &Options = SimFirmwareOptions()) : Sim(Options) { LogFindSerialPort(); }
  ~SimTest() override { LogSerialPort = nullptr; }

  std::vector<std::string> LogLines() const { return LogLinesOf(Sim.SerialText()); }

  SimFirmware Sim;
};
