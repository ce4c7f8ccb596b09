// Synthetic Mach-O executables for the kext tests: a 64-bit little-endian
// header and load commands of chosen sizes, each field open to a test that
// breaks it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "boot/KextExecutable.h"

struct MachOImage {
  UINT32 Magic = MH_MAGIC_64;
  UINT32 CpuType = CPU_TYPE_ARM64;
  UINT32 CpuSubtype = 0;
  UINT32 FileType = MH_KEXT_BUNDLE;
  // One entry per load command: its cmdsize; the command word is a count.
  std::vector<UINT32> Commands = {72, 152, 24};
  // Header fields as written; by default they describe Commands.
  std::optional<UINT32> CommandCount;
  std::optional<UINT32> CommandsSize;
  // Bytes behind the command area (the segments' contents).
  size_t Trailing = 64;

  std::vector<UINT8> Bytes() const {
    UINT32 AreaSize = 0;
    for (UINT32 Size : Commands) {
      AreaSize += Size;
    }
    std::vector<UINT8> Out;
    auto Put = [&Out](UINT32 Value) {
      for (int Shift = 0; Shift < 32; Shift += 8) {
        Out.push_back(static_cast<UINT8>(Value >> Shift));
      }
    };
    Put(Magic);
    Put(CpuType);
    Put(CpuSubtype);
    Put(FileType);
    Put(CommandCount.value_or(static_cast<UINT32>(Commands.size())));
    Put(CommandsSize.value_or(AreaSize));
    Put(0);  // flags
    Put(0);  // reserved
    for (size_t Index = 0; Index < Commands.size(); Index++) {
      const size_t Start = Out.size();
      Put(static_cast<UINT32>(Index + 1));
      Put(Commands[Index]);
      Out.resize(Start + (Commands[Index] < 8 ? 8 : Commands[Index]), 0);
    }
    for (size_t Index = 0; Index < Trailing; Index++) {
      Out.push_back(static_cast<UINT8>(0xA5 ^ Index));
    }
    return Out;
  }

  std::string Text() const {
    const std::vector<UINT8> Data = Bytes();
    return std::string(Data.begin(), Data.end());
  }
};
