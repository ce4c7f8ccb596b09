// The check of a kext's executable: which Mach-O files pass as AArch64 kext
// bundles, and that no file makes it read outside the bytes it was given.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "boot/KextExecutable.h"
#include "tests/unit/MachOSupport.h"

namespace {

void Put32(std::vector<UINT8> &Bytes, size_t Offset, UINT32 Value) {
  for (int Shift = 0; Shift < 32; Shift += 8) {
    Bytes[Offset + Shift / 8] = static_cast<UINT8>(Value >> Shift);
  }
}

// Checks Bytes from a heap block of exactly their size, so that the
// sanitizer catches a read past the end.
BOOLEAN CheckExactly(const std::vector<UINT8> &Bytes) {
  std::unique_ptr<UINT8[]> Copy(new UINT8[Bytes.size() == 0 ? 1 : Bytes.size()]);
  if (!Bytes.empty()) {
    std::memcpy(Copy.get(), Bytes.data(), Bytes.size());
  }
  return CheckKextExecutable(Copy.get(), Bytes.size());
}

struct Case {
  const char *Name;
  std::function<void(MachOImage &)> Change;
  bool Valid;
};

TEST(KextExecutableTest, HeaderAndLoadCommandsDecide) {
  const Case Cases[] = {
      {"the usual kext", [](MachOImage &) {}, true},
      {"no load commands at all", [](MachOImage &Image) { Image.Commands.clear(); }, true},
      {"nothing behind the commands", [](MachOImage &Image) { Image.Trailing = 0; }, true},
      {"one command of exactly 8 bytes", [](MachOImage &Image) { Image.Commands = {8}; }, true},
      {"subtype 2 (arm64e)", [](MachOImage &Image) { Image.CpuSubtype = 2; }, true},
      {"subtype 2 with its top bit set", [](MachOImage &Image) { Image.CpuSubtype = 0x80000002; }, true},
      {"capability bits only", [](MachOImage &Image) { Image.CpuSubtype = 0xFF000000; }, true},
      {"subtype 1", [](MachOImage &Image) { Image.CpuSubtype = 1; }, false},
      {"subtype 3", [](MachOImage &Image) { Image.CpuSubtype = 3; }, false},
      {"subtype 0x100 in the low 24 bits", [](MachOImage &Image) { Image.CpuSubtype = 0x100; }, false},
      {"32-bit magic", [](MachOImage &Image) { Image.Magic = 0xFEEDFACE; }, false},
      {"big-endian magic", [](MachOImage &Image) { Image.Magic = 0xCFFAEDFE; }, false},
      {"fat binary magic", [](MachOImage &Image) { Image.Magic = 0xCAFEBABE; }, false},
      {"x86_64", [](MachOImage &Image) { Image.CpuType = 0x01000007; }, false},
      {"32-bit ARM", [](MachOImage &Image) { Image.CpuType = 12; }, false},
      {"an executable, not a kext bundle", [](MachOImage &Image) { Image.FileType = 2; }, false},
      {"a dylib", [](MachOImage &Image) { Image.FileType = 6; }, false},
      {"load commands 4 bytes short of their area",
       [](MachOImage &Image) { Image.CommandsSize = 72 + 152 + 24 + 4; }, false},
      {"area smaller than the commands", [](MachOImage &Image) { Image.CommandsSize = 72 + 152; }, false},
      {"fewer commands counted than fill the area", [](MachOImage &Image) { Image.CommandCount = 2; }, false},
      {"more commands counted than there are", [](MachOImage &Image) { Image.CommandCount = 4; }, false},
      {"more commands than 8-byte slots", [](MachOImage &Image) {
         Image.Commands = {8};
         Image.CommandCount = 2;
       }, false},
      {"area beyond the file", [](MachOImage &Image) {
         Image.Trailing = 0;
         Image.CommandsSize = 72 + 152 + 24 + 8;
       }, false},
      {"area size near 4 GiB", [](MachOImage &Image) { Image.CommandsSize = 0xFFFFFFF8; }, false},
      {"command of size 0", [](MachOImage &Image) { Image.Commands = {0, 72}; }, false},
      {"command of 4 bytes", [](MachOImage &Image) { Image.Commands = {4, 68}; }, false},
      {"command not a multiple of 8", [](MachOImage &Image) { Image.Commands = {76, 20}; }, false},
  };
  for (const Case &Each : Cases) {
    MachOImage Image;
    Each.Change(Image);
    EXPECT_EQ(CheckExactly(Image.Bytes()), Each.Valid ? TRUE : FALSE) << Each.Name;
  }
}

TEST(KextExecutableTest, ACommandLargerThanWhatRemainsFails) {
  // Three commands in an area of 248 bytes; the last claims 32.
  std::vector<UINT8> Bytes = MachOImage().Bytes();
  Put32(Bytes, 32 + 72 + 152 + 4, 32);
  EXPECT_FALSE(CheckExactly(Bytes));
  // Less than a command header left for the last command.
  MachOImage Image;
  Image.Commands = {72, 152, 24};
  Image.CommandsSize = 72 + 152 + 4;
  Image.CommandCount = 3;
  EXPECT_FALSE(CheckExactly(Image.Bytes()));
}

TEST(KextExecutableTest, ShortFilesAndNoBytesFail) {
  const std::vector<UINT8> Header = MachOImage{.Commands = {}, .Trailing = 0}.Bytes();
  ASSERT_EQ(Header.size(), 32u);
  EXPECT_TRUE(CheckExactly(Header));
  for (size_t Size = 0; Size < 32; Size++) {
    EXPECT_FALSE(CheckExactly(std::vector<UINT8>(Header.begin(), Header.begin() + Size))) << Size << " bytes";
  }
  // Cut anywhere inside the commands, the file fails.
  const std::vector<UINT8> Full = MachOImage{.Trailing = 0}.Bytes();
  for (size_t Size = 32; Size < Full.size(); Size++) {
    EXPECT_FALSE(CheckExactly(std::vector<UINT8>(Full.begin(), Full.begin() + Size))) << Size << " bytes";
  }
  EXPECT_TRUE(CheckExactly(Full));
  EXPECT_FALSE(CheckKextExecutable(nullptr, 64));
}

TEST(KextExecutableTest, TheHeaderNeedNotBeAligned) {
  const std::vector<UINT8> Bytes = MachOImage().Bytes();
  std::vector<UINT8> Shifted(Bytes.size() + 1);
  std::memcpy(Shifted.data() + 1, Bytes.data(), Bytes.size());
  EXPECT_TRUE(CheckKextExecutable(Shifted.data() + 1, Bytes.size()));
}

}  // namespace
