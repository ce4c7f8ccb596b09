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

#include "boot/KextSpec.h"
#include "config/BootEntry.h"
#include "config/Config.h"
#include "config/Toml.h"
#include "efi/Memory.h"
#include "platform/DriverSpec.h"
#include "platform/DtPatch.h"
#include "platform/VariableSpec.h"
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

inline std::string Text8(const CHAR8 *Text) { return Text == nullptr ? "<null>" : std::string(Text); }

// Frees everything a load put into Config. The application never frees its
// model; the tests do, to tell the model's memory apart from leaks.
inline void FreeConfigModel(BootConfig *Config) {
  FreePool(Config->Title);
  for (UINTN Index = 0; Index < Config->DriverCount; Index++) {
    FreePool(Config->Drivers[Index].Path);
    FreePool(Config->Drivers[Index].Args);
    FreePool(Config->Drivers[Index].Source);
  }
  FreePool(Config->Drivers);
  auto FreePatches = [](DtPatch *Patches, UINTN Count) {
    for (UINTN Index = 0; Index < Count; Index++) {
      FreePool(Patches[Index].Node);
      FreePool(Patches[Index].Property);
      FreePool(Patches[Index].Value);
      FreePool(Patches[Index].Source);
    }
    FreePool(Patches);
  };
  auto FreeKexts = [](KextSpec *Kexts, UINTN Count) {
    for (UINTN Index = 0; Index < Count; Index++) {
      FreePool(Kexts[Index].EntryId);
      FreePool(Kexts[Index].BundlePath);
      FreePool(Kexts[Index].PlistPath);
      FreePool(Kexts[Index].ExecutablePath);
    }
    FreePool(Kexts);
  };
  FreePatches(Config->DtPatches, Config->DtPatchCount);
  for (UINTN Index = 0; Index < Config->AcpiTableCount; Index++) {
    FreePool(Config->AcpiTables[Index].Path);
    FreePool(Config->AcpiTables[Index].Source);
  }
  FreePool(Config->AcpiTables);
  for (UINTN Index = 0; Index < Config->SliceCount; Index++) {
    FreePool(Config->Slices[Index].Partition);
    FreePool(Config->Slices[Index].Name);
  }
  FreePool(Config->Slices);
  FreeKexts(Config->Kexts, Config->KextCount);
  for (UINTN Index = 0; Index < Config->EntryCount; Index++) {
    BootEntry *Entry = &Config->Entries[Index];
    FreePool(Entry->Id);
    FreePool(Entry->Title);
    FreePool(Entry->Path);
    FreePool(Entry->Args);
    FreePool(Entry->Confirm);
    for (UINTN Choice = 0; Choice < Entry->ConfirmCount; Choice++) {
      FreePool(Entry->ConfirmTitles[Choice]);
      FreePool(Entry->ConfirmArgs[Choice]);
    }
    FreePool(Entry->ConfirmTitles);
    FreePool(Entry->ConfirmArgs);
    FreePool(Entry->Dtb);
    FreePool(Entry->Initrd);
    FreePatches(Entry->DtPatches, Entry->DtPatchCount);
    for (UINTN Variable = 0; Variable < Entry->VariableCount; Variable++) {
      FreePool(Entry->Variables[Variable].Name);
      FreePool(Entry->Variables[Variable].Data);
    }
    FreePool(Entry->Variables);
    FreeKexts(Entry->Kexts, Entry->KextCount);
  }
  FreePool(Config->Entries);
  FreePool(Config->ConfigSource);
}

// The configuration file's volume as the tests hand it to the loader. The
// loader only passes it on, so any recognisable handle value serves.
inline EFI_HANDLE TestConfigVolume() { return reinterpret_cast<EFI_HANDLE>(static_cast<uintptr_t>(0x7e57)); }

class ConfigTest : public SimTest {
 protected:
  ConfigTest() : Baseline(Sim.Pool().LivePoolCount()) {}

  void TearDown() override {
    for (auto &Config : Models) {
      FreeConfigModel(Config.get());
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
