// Shared pieces of the configuration tests: loading a TOML text into a
// BootConfig on a simulated machine, reading the "config: " messages back,
// and freeing the model again so that every test can check that loading
// leaves nothing behind but the model itself.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "config/BootEntry.h"
#include "config/Config.h"
#include "config/DriverSpec.h"
#include "config/DtPatch.h"
#include "config/KextSpec.h"
#include "config/Toml.h"
#include "config/VariableSpec.h"
#include "efi/Memory.h"
#include "sim/SimText.h"
#include "tests/unit/TestSupport.h"

// UCS-2 model text as UTF-8, "<null>" for a null pointer, so that a string
// left null is visible in a comparison.
inline std::string Text16(const CHAR16 *Text) {
  if (Text == nullptr) {
    return "<null>";
  }
  return SimUtf16ToUtf8(std::u16string(Text));
}

inline std::string Text16(const BootPath &Path) { return Text16(Path.Text); }

// An entry's tree as the configuration named it: "firmware", the DTB file's
// path, or "<null>" for none.
inline std::string DtbText(const BootEntry &Entry) { return Entry.DtbSource == DTB_FIRMWARE ? "firmware" : Text16(Entry.Dtb); }

inline std::string Text8(const CHAR8 *Text) { return Text == nullptr ? "<null>" : std::string(Text); }

// The configuration file's volume as the tests hand it to the loader. The
// loader only passes it on, so any recognisable handle value serves.
inline EFI_HANDLE TestConfigVolume() { return reinterpret_cast<EFI_HANDLE>(static_cast<uintptr_t>(0x7e57)); }

class ConfigTest : public SimTest {
 protected:
  ConfigTest() : Baseline(Sim.Pool().LivePoolCount()) {}

  void TearDown() override {
    for (auto &Config : Models) {
      ConfigFree(Config.get());
    }
    Models.clear();
    EXPECT_EQ(Sim.Pool().LivePoolCount(), Baseline) << Sim.Pool().LeakReport();
  }

  // Parses Text, which must be valid, and loads it into a fresh zero-filled
  // model whose volume is Volume. The tree is freed again at once, as the
  // discovery does; the model is freed after the test.
  BootConfig &Load(std::string_view Text, EFI_HANDLE Volume = TestConfigVolume()) {
    Models.push_back(std::make_unique<BootConfig>());
    BootConfig *Config = Models.back().get();
    ZeroMem(Config, sizeof(*Config));
    Config->ConfigVolume = Volume;
    TomlNode *Root = ParseText(Text);
    if (Root != nullptr) {
      ConfigLoad(Config, Root);
      TomlFree(Root);
    }
    return *Config;
  }

  TomlNode *ParseText(std::string_view Text) {
    TomlNode *Root = nullptr;
    CHAR8 Error[TOML_ERROR_TEXT_SIZE];
    EFI_STATUS Status = TomlParse(Text.data(), Text.size(), &Root, Error);
    EXPECT_EQ(Status, EFI_SUCCESS) << Error << "\n" << Text;
    return Status == EFI_SUCCESS ? Root : nullptr;
  }

  // The log's "config: " lines, without that area word, in order.
  std::vector<std::string> ConfigMessages() const {
    std::vector<std::string> Messages;
    for (const std::string &Line : LogLines()) {
      if (Line.rfind("config: ", 0) == 0) {
        Messages.push_back(Line.substr(8));
      }
    }
    return Messages;
  }

  const UINTN Baseline;
  std::vector<std::unique_ptr<BootConfig>> Models;
};
