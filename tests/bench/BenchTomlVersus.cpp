// TomlParse side by side with toml++ (Debian's libtomlplusplus-dev), the
// reference: both read the same texts in the same run, alternating round by
// round, and the medians are printed with their ratio (toml++'s time over
// ours: above 1 means ours is faster). Texts are generated configurations of
// several sizes and any files named on the command line.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <toml++/toml.h>

#include "config/Toml.h"
#include "sim/SimFirmware.h"
#include "tests/bench/ConfigText.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Text {
  std::string Name;
  std::string Bytes;
};

// Parses and frees; false when the text is not valid.
bool ParseTolvar(const std::string &Bytes) {
  TomlNode *Root = nullptr;
  CHAR8 Error[TOML_ERROR_TEXT_SIZE];
  if (TomlParse(Bytes.data(), Bytes.size(), &Root, Error) != EFI_SUCCESS) {
    std::fprintf(stderr, "tolvar: %s\n", Error);
    return false;
  }
  TomlFree(Root);
  return true;
}

bool ParseReference(const std::string &Bytes) {
  try {
    toml::table Table = toml::parse(std::string_view(Bytes));
    return !Table.empty();
  } catch (const toml::parse_error &Error) {
    std::fprintf(stderr, "toml++: %s\n", Error.what());
    return false;
  }
}

// Seconds per parse over Count parses.
template <typename Parser>
double TimeParses(Parser Parse, const std::string &Bytes, int Count) {
  Clock::time_point Start = Clock::now();
  for (int Index = 0; Index < Count; Index++) {
    if (!Parse(Bytes)) {
      return -1;
    }
  }
  return std::chrono::duration<double>(Clock::now() - Start).count() / Count;
}

double Median(std::vector<double> Values) {
  std::sort(Values.begin(), Values.end());
  return Values[Values.size() / 2];
}

}  // namespace

int main(int Argc, char **Argv) {
  SimFirmwareOptions Options;
  Options.SerialPort = false;
  SimFirmware Firmware(Options);

  std::vector<Text> Texts;
  for (int Entries : {25, 200, 1600, 12800}) {
    Texts.push_back({std::to_string(Entries) + " entries", GenerateConfig(Entries)});
  }
  for (int Index = 1; Index < Argc; Index++) {
    std::ifstream File(Argv[Index], std::ios::binary);
    std::stringstream Bytes;
    Bytes << File.rdbuf();
    if (!File) {
      std::fprintf(stderr, "cannot read %s\n", Argv[Index]);
      return 1;
    }
    Texts.push_back({Argv[Index], Bytes.str()});
  }

  std::printf("%-36s %10s %12s %12s %8s\n", "toml parse", "bytes", "tolvar us", "toml++ us", "ratio");
  const int Rounds = 11;
  for (const Text &Each : Texts) {
    // About 8 MB of text per round and parser, at least 3 parses.
    const int Count = std::max<int>(3, static_cast<int>(8000000 / (Each.Bytes.size() + 1)));
    std::vector<double> Ours, Theirs;
    for (int Round = 0; Round < Rounds; Round++) {
      Ours.push_back(TimeParses(ParseTolvar, Each.Bytes, Count));
      Theirs.push_back(TimeParses(ParseReference, Each.Bytes, Count));
      if (Ours.back() < 0 || Theirs.back() < 0) {
        return 1;
      }
    }
    const double Tolvar = Median(Ours), Reference = Median(Theirs);
    std::printf("%-36s %10zu %12.1f %12.1f %7.2fx\n", Each.Name.c_str(), Each.Bytes.size(), Tolvar * 1e6,
                Reference * 1e6, Reference / Tolvar);
  }
  return 0;
}
