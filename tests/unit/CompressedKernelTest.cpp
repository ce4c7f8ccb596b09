// Telling compressed kernels apart by their first bytes, unpacking gzip
// ones with their trailer checked, and the CRC-32 that check uses, with zlib
// as the reference.
#include "boot/CompressedKernel.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "efi/Crc32.h"
#include "efi/Memory.h"
#include "tests/unit/GzipSupport.h"
#include "tests/unit/TestSupport.h"

namespace {

using Lines = std::vector<std::string>;

TEST(Crc32Test, MatchesZlibForEverySizeAndAlignment) {
  const std::vector<UINT8> Data = SampleImage(300);
  for (size_t Start = 0; Start < 9; Start++) {
    for (size_t Size : {0, 1, 7, 8, 9, 63, 64, 65, 291}) {
      SCOPED_TRACE(std::to_string(Start) + "+" + std::to_string(Size));
      EXPECT_EQ(Crc32(0, Data.data() + Start, Size), crc32(0, Data.data() + Start, static_cast<uInt>(Size)));
    }
  }
  // Going on from an earlier CRC is the CRC of both parts.
  EXPECT_EQ(Crc32(Crc32(0, Data.data(), 100), Data.data() + 100, 200), crc32(0, Data.data(), 300));
  EXPECT_EQ(Crc32(0, "123456789", 9), 0xCBF43926u);
}

TEST(SniffKernelCompressionTest, KnowsEachFormatByItsMagic) {
  struct Case {
    std::vector<UINT8> Head;
    UINT32 Compression;
    const char *Name;
  } Cases[] = {
      {{0x1F, 0x8B, 0x08, 0x00, 0x00, 0x00}, KERNEL_GZIP, "gzip"},
      {{0x28, 0xB5, 0x2F, 0xFD, 0x24, 0x00}, KERNEL_ZSTD, "zstd"},
      {{0xFD, '7', 'z', 'X', 'Z', 0x00}, KERNEL_XZ, "xz"},
      {{0x5D, 0x00, 0x00, 0x80, 0x00, 0xFF}, KERNEL_LZMA, "lzma"},
      {{0x04, 0x22, 0x4D, 0x18, 0x64, 0x40}, KERNEL_LZ4, "lz4"},
      {{0x02, 0x21, 0x4C, 0x18, 0x00, 0x00}, KERNEL_LZ4, "lz4"},
      {{'B', 'Z', 'h', '9', '1', 'A'}, KERNEL_BZIP2, "bzip2"},
      {{0x89, 'L', 'Z', 'O', 0x00, 0x0D}, KERNEL_LZO, "lzo"},
      // A PE image, an arm64 Image without the EFI stub, and near misses.
      {{'M', 'Z', 0x00, 0x00, 0x00, 0x00}, KERNEL_PLAIN, "plain"},
      {{0x00, 0x00, 0x00, 0x14, 0x00, 0x00}, KERNEL_PLAIN, "plain"},
      {{0xFD, '7', 'z', 'X', 'Z', 0x01}, KERNEL_PLAIN, "plain"},
      {{0x1F, 0x9D, 0x90, 0x00, 0x00, 0x00}, KERNEL_PLAIN, "plain"},
      // A file shorter than a magic number is none.
      {{0x1F}, KERNEL_PLAIN, "plain"},
      {{0xFD, '7', 'z', 'X', 'Z'}, KERNEL_PLAIN, "plain"},
      {{}, KERNEL_PLAIN, "plain"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(::testing::PrintToString(C.Head));
    EXPECT_EQ(SniffKernelCompression(C.Head.data(), C.Head.size()), C.Compression);
    EXPECT_STREQ(KernelCompressionName(SniffKernelCompression(C.Head.data(), C.Head.size())), C.Name);
  }
}

class GunzipKernelTest : public SimTest {
 protected:
  // Unpacks File, capped at MaxSize; the image's bytes, or empty on failure.
  EFI_STATUS Unpack(const std::vector<UINT8> &File, std::vector<UINT8> *Out = nullptr, UINT64 MaxSize = 1 << 20) {
    const UINTN Before = Sim.Pool().LivePoolCount();
    VOID *Image = nullptr;
    UINTN Size = 12345;
    const EFI_STATUS Status = GunzipKernel(File.data(), File.size(), MaxSize, u"\\k.gz", &Image, &Size);
    if (EFI_ERROR(Status)) {
      EXPECT_EQ(Image, nullptr);
      EXPECT_EQ(Size, 0u);
    } else if (Out != nullptr) {
      Out->assign(static_cast<UINT8 *>(Image), static_cast<UINT8 *>(Image) + Size);
    }
    FreePool(Image);
    EXPECT_EQ(Sim.Pool().LivePoolCount(), Before) << Sim.Pool().LeakReport();
    return Status;
  }
};

TEST_F(GunzipKernelTest, UnpacksWithEveryOptionalHeaderField) {
  const std::vector<UINT8> Image = SampleImage(200000);
  GzipFields Plain;
  GzipFields Everything;
  Everything.Extra = {'A', 'p', 2, 0, 'x', 'y'};
  Everything.Name = "Image";
  Everything.Comment = "built for a tablet";
  Everything.HeaderCrc = true;
  for (const GzipFields &Fields : {Plain, Everything}) {
    std::vector<UINT8> Out;
    EXPECT_EQ(Unpack(GzipOf(Image, Fields), &Out), EFI_SUCCESS);
    EXPECT_TRUE(Out == Image);
  }
  EXPECT_TRUE(LogLines().empty()) << ::testing::PrintToString(LogLines());
}

TEST_F(GunzipKernelTest, DamageIsNamedInOneLine) {
  const std::vector<UINT8> Image = SampleImage(5000);
  const std::vector<UINT8> Good = GzipOf(Image);
  auto Changed = [&Good](size_t Offset, UINT8 Value) {
    std::vector<UINT8> File = Good;
    File[Offset] = Value;
    return File;
  };
  // The trailer's size is the file's last four bytes, its CRC the four before.
  const size_t Crc = Good.size() - 8;
  std::vector<UINT8> Longer = Good;
  Longer[Good.size() - 4] += 1;
  std::vector<UINT8> Shorter = Good;
  Shorter[Good.size() - 4] -= 1;
  std::vector<UINT8> Tiny(Good.begin(), Good.end() - 4);
  PutLe32(Tiny, 100);
  // Cut short inside the deflate data, the trailer kept; and the CRC gone,
  // so that the size the buffer is made for is still the last four bytes.
  std::vector<UINT8> Truncated(Good.begin(), Good.end() - 100);
  Truncated.insert(Truncated.end(), Good.end() - 8, Good.end());
  std::vector<UINT8> NoTrailer(Good.begin(), Good.end() - 8);
  NoTrailer.insert(NoTrailer.end(), Good.end() - 4, Good.end());
  GzipFields Stored;
  Stored.Method = 7;
  GzipFields LongName;
  LongName.Name = std::string(60, 'n');
  std::vector<UINT8> NameWithoutEnd = GzipOf(Image, LongName);
  NameWithoutEnd.resize(10 + 40);
  struct Case {
    const char *Name;
    std::vector<UINT8> File;
    EFI_STATUS Status;
    std::string Line;
  } Cases[] = {
      {"CRC", Changed(Crc, Good[Crc] ^ 0x01), EFI_CRC_ERROR, ""},
      {"a byte of the data", Changed(Good.size() / 2, Good[Good.size() / 2] ^ 0x5A), EFI_LOAD_ERROR, ""},
      {"size one more", Longer, EFI_LOAD_ERROR,
       "boot: \\k.gz: damaged gzip data (5000 bytes unpacked, the trailer says 5001)"},
      {"size one less", Shorter, EFI_LOAD_ERROR,
       "boot: \\k.gz: damaged gzip data (5000 bytes unpacked, the trailer says 4999)"},
      {"size far less", Tiny, EFI_LOAD_ERROR, "boot: \\k.gz: damaged gzip data (more than the 100 bytes of its trailer)"},
      {"truncated", Truncated, EFI_LOAD_ERROR, "boot: \\k.gz: damaged gzip data (deflate stream)"},
      {"no trailer", NoTrailer, EFI_LOAD_ERROR, "boot: \\k.gz: damaged gzip data (no trailer)"},
      {"reserved flag", Changed(3, 0x20), EFI_LOAD_ERROR, "boot: \\k.gz: damaged gzip data (header)"},
      {"name without its end", NameWithoutEnd, EFI_LOAD_ERROR, "boot: \\k.gz: damaged gzip data (header)"},
      {"not gzip", Changed(1, 0x8C), EFI_LOAD_ERROR, "boot: \\k.gz: damaged gzip data (header)"},
      {"header only", std::vector<UINT8>(Good.begin(), Good.begin() + 12), EFI_LOAD_ERROR, "boot: \\k.gz: damaged gzip data (header)"},
      {"method", GzipOf(Image, Stored), EFI_LOAD_ERROR, "boot: \\k.gz: gzip method 7 is not deflate"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    const size_t Mark = LogLines().size();
    EXPECT_EQ(Unpack(C.File), C.Status);
    const Lines All = LogLines();
    const Lines New(All.begin() + static_cast<std::ptrdiff_t>(Mark), All.end());
    ASSERT_EQ(New.size(), 1u) << ::testing::PrintToString(New);
    EXPECT_EQ(New[0].rfind("boot: \\k.gz", 0), 0u) << New[0];
    if (!C.Line.empty()) {
      EXPECT_EQ(New[0], C.Line);
    }
  }
}

TEST_F(GunzipKernelTest, TheCapHoldsBeforeAnythingIsAllocated) {
  const std::vector<UINT8> Image = SampleImage(4096);
  EXPECT_EQ(Unpack(GzipOf(Image), nullptr, 4095), EFI_BAD_BUFFER_SIZE);
  EXPECT_EQ(LogLines().front(), "boot: \\k.gz: its gzip trailer gives 4096 bytes, more than the 4095 allowed");
  std::vector<UINT8> Out;
  EXPECT_EQ(Unpack(GzipOf(Image), &Out, 4096), EFI_SUCCESS);
  EXPECT_TRUE(Out == Image);
}

}  // namespace
