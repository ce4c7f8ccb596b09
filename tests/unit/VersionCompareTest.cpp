// The version comparison against systemd's own (systemd-analyze
// compare-versions), which is what the booted systems order their kernels
// by: every pair of a table of versions must compare the same way.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "config/VersionCompare.h"

namespace {

// Compares CompareVersions with systemd-analyze over a table, then with a few fixed examples.
// Oracle turns the tool's exit code into -1, 0 or 1, and Sign does the same for the function's
// result, so the two can be compared directly. The 60 strings make 1830 pairs, each one a process
// started, so every added string lengthens the run.
const std::vector<std::string> kVersions = {
    "",         "0",        "00",        "1",          "01",          "1.0",       "1.0.0",     "1.1",
    "1.01",     "1.10",     "1.9",       "123",        "123a",        "123.a",     "123-a",     "123~a",
    "123^a",    "a",        "A",         "abc",        "ab",          "abc1",      "6.1.0-10",  "6.1.0-9",
    "6.1.0-10~rc1",         "6.1.0-10~rc2",          "6.1.0-10~",   "6.1.0-10^p1", "6.1.0-10.1", "6.1.0-10-arm64",
    "6.1.0-11-cloud-arm64", "~",         "~~",         "~a",          "-",         "^",         ".",
    "1_2",      "1.2",      "1+2",       "2024.01",    "v5",          "5.15.0-91-generic",      "5.15.0-101-generic",
    "4.19.0",   "4.9.0",    "fc33",      "fc33.x86_64", "1^",         "1-",        "1~~",       "1~a",
    "1~-",      "1~.",      "1~^",       "~1",         "1.0^2",       "1.0^2.1",   "Z",         "z9",
};

// The relation systemd-analyze prints between A and B: -1, 0 or 1.
int Oracle(const std::string &A, const std::string &B) {
  // Single quotes keep the shell from expanding '~' and let the empty string through as an
  // argument, so no table entry may contain a single quote.
  std::string Command = "systemd-analyze compare-versions '" + A + "' '" + B + "' >/dev/null 2>&1";
  int Status = std::system(Command.c_str());
  int Code = WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
  // The exit code carries the answer: 11 when A is newer, 12 when B is newer, 0 when they are
  // equal.
  if (Code == 11) {
    return 1;
  }
  if (Code == 12) {
    return -1;
  }
  EXPECT_EQ(Code, 0) << "systemd-analyze failed for '" << A << "' '" << B << "' (install systemd)";
  return 0;
}

int Sign(INTN Value) { return Value < 0 ? -1 : (Value > 0 ? 1 : 0); }

TEST(VersionCompareTest, AgreesWithSystemdOnEveryPairOfTheTable) {
  ASSERT_EQ(std::system("systemd-analyze --version >/dev/null 2>&1"), 0) << "systemd-analyze is the oracle";
  for (size_t I = 0; I < kVersions.size(); I++) {
    for (size_t J = I; J < kVersions.size(); J++) {
      const std::string &A = kVersions[I];
      const std::string &B = kVersions[J];
      int Expected = Oracle(A, B);
      EXPECT_EQ(Sign(CompareVersions(A.c_str(), B.c_str())), Expected) << "'" << A << "' vs '" << B << "'";
      EXPECT_EQ(Sign(CompareVersions(B.c_str(), A.c_str())), -Expected) << "'" << B << "' vs '" << A << "'";
    }
  }
}

// A null pointer counts as the empty string, and '~' sorts below even that.
TEST(VersionCompareTest, TheSpecificationsExamples) {
  EXPECT_GT(CompareVersions("123a", "123"), 0);
  EXPECT_GT(CompareVersions("123.a", "123"), 0);
  EXPECT_GT(CompareVersions("123a", "123.a"), 0);
  EXPECT_GT(CompareVersions("0.0", "0"), 0);
  EXPECT_LT(CompareVersions("A", "a"), 0);
  EXPECT_LT(CompareVersions("6.1.0-10~rc1", "6.1.0-10"), 0);
  EXPECT_GT(CompareVersions("6.1.0-10", "6.1.0-9"), 0);
  EXPECT_EQ(CompareVersions(nullptr, ""), 0);
  EXPECT_GT(CompareVersions("", "~"), 0);
}

}  // namespace
