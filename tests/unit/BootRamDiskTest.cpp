// The boot RAM disk: the /chosen initrd range, the memory-map scan for an
// Android boot image with its candidate rules, the published device and its
// block I/O, and the firmware mounting the configuration found on it.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/ConfigDiscovery.h"
#include "config/BootEntry.h"
#include "config/Config.h"
#include "efi/Globals.h"
#include "efi/Guids.h"
#include "efi/protocols/DevicePath.h"
#include "platform/BootImageScan.h"
#include "platform/BootRamDisk.h"
#include "sim/SimFirmwareTree.h"
#include "sim/SimText.h"
#include "sim/SimVolume.h"
#include "tests/unit/DtTestSupport.h"
#include "tests/unit/StorageTestSupport.h"
#include "tests/unit/TestSupport.h"

namespace {

using Lines = std::vector<std::string>;

const UINT64 kMiB = 1ULL << 20;
// Below 4 GiB, so 32-bit cells can name it; free in the host's low memory.
const EFI_PHYSICAL_ADDRESS kLowAddress = 0x40000000;

std::string Hex(UINT64 Value) {
  char Text[24];
  std::snprintf(Text, sizeof(Text), "0x%" PRIX64, Value);
  return Text;
}

DtBytes Cell(UINT64 Value, size_t Size) {
  DtBytes Bytes;
  for (size_t Index = 0; Index < Size; Index++) {
    const size_t Shift = 8 * (Size - 1 - Index);
    Bytes.push_back(Shift < 64 ? static_cast<UINT8>(Value >> Shift) : 0);
  }
  return Bytes;
}

// What the scan logs for a candidate region.
std::string CandidateLine(UINT32 Count, const EFI_MEMORY_DESCRIPTOR &Region) {
  return "boot ramdisk: candidate " + std::to_string(Count) + " base " + Hex(Region.PhysicalStart) + " bytes " +
         Hex(Region.NumberOfPages * 4096) + " type " + std::to_string(Region.Type);
}

const Lines kNoTree = {"boot ramdisk: no valid firmware FDT: Not Found"};
const std::string kNothingFound = "boot ramdisk: no /chosen initrd and no boot image buffer";

class BootRamDiskTest : public SimTest {
 protected:
  BootRamDiskTest() { InitPlatformState(&State); }

  // Installs a firmware tree whose /chosen holds Properties.
  void SetChosen(const std::vector<std::pair<std::string, DtBytes>> &Properties) {
    Tree.reset();
    Tree = std::make_unique<SimFirmwareTree>(Sim, DtBuildTree(DtTestNode{"", {}, {{"chosen", Properties, {}}}}));
  }

  // Publishes afresh: a RAM disk of an earlier case is taken away first, as
  // a machine runs the step once.
  void Publish() {
    if (State.RamDiskHandle != nullptr) {
      VOID *Path = nullptr;
      VOID *Disk = nullptr;
      gBS->HandleProtocol(State.RamDiskHandle, &gEfiDevicePathProtocolGuid, &Path);
      gBS->HandleProtocol(State.RamDiskHandle, &gEfiBlockIoProtocolGuid, &Disk);
      ASSERT_EQ(gBS->UninstallMultipleProtocolInterfaces(State.RamDiskHandle, &gEfiDevicePathProtocolGuid, Path, &gEfiBlockIoProtocolGuid,
                                                         Disk, nullptr),
                EFI_SUCCESS);
    }
    InitPlatformState(&State);
    PublishBootRamDisk(&State);
  }
  std::string StatusText() const { return SimUtf16ToUtf8(State.RamDiskStatusText); }

  EFI_BLOCK_IO_PROTOCOL *BlockIo() {
    VOID *Interface = nullptr;
    EXPECT_EQ(gBS->HandleProtocol(State.RamDiskHandle, &gEfiBlockIoProtocolGuid, &Interface), EFI_SUCCESS);
    return static_cast<EFI_BLOCK_IO_PROTOCOL *>(Interface);
  }

  // A 64 MiB region holding a boot image whose ramdisk starts with
  // RamdiskHead and claims RamdiskSize bytes.
  SimMemoryRegion &AddBootImage(const Bytes &Image, UINT32 Type = EfiLoaderData, UINT64 Size = 64 * kMiB,
                                UINT64 Attribute = kSimRamAttributes) {
    SimMemoryRegion &Region = Sim.MemoryMap().AddRegion(Type, Size, Attribute);
    Region.Write(0, Image);
    return Region;
  }

  PlatformState State;
  std::unique_ptr<SimFirmwareTree> Tree;
};

TEST_F(BootRamDiskTest, ChosenRangesArePublishedOrRefusedAsTheirCellsSay) {
  struct Case {
    const char *Name;
    size_t StartCell, EndCell;  // bytes; 0 leaves the property out
    UINT64 Start, Length;
    bool Published;
    Lines Expected;  // the log lines up to the scan
    std::string Status;
    UINT64 LastBlock;
  };
  const UINT64 S = kLowAddress;
  const Case Cases[] = {
      {"8-byte start, 4-byte end", 8, 4, S, 1 * kMiB, true,
       {"boot ramdisk: initrd " + Hex(S) + "-" + Hex(S + kMiB) + ", 1048576 bytes, first words 0000AA55 00000000"},
       "ramdisk: 1 MiB (firmware FDT, AA55)", 2047},
      {"4-byte cells", 4, 4, S, 4096, true,
       {"boot ramdisk: initrd " + Hex(S) + "-" + Hex(S + 4096) + ", 4096 bytes, first words 0000AA55 00000000"},
       "ramdisk: 0 MiB (firmware FDT, AA55)", 7},
      {"513 bytes round up to two blocks", 8, 8, S, 513, true,
       {"boot ramdisk: initrd " + Hex(S) + "-" + Hex(S + 1024) + ", 1024 bytes, first words 0000AA55 00000000"},
       "ramdisk: 0 MiB (firmware FDT, AA55)", 1},
      {"a 12-byte start", 12, 8, S, kMiB, false, {"boot ramdisk: /chosen has no valid initrd range"}, "", 0},
      {"no end", 8, 0, S, kMiB, false, {"boot ramdisk: /chosen has no valid initrd range"}, "", 0},
      {"511 bytes", 8, 8, S, 511, false, {"boot ramdisk: invalid initrd range " + Hex(S) + "-" + Hex(S + 511)}, "", 0},
      {"start 0", 8, 8, 0, kMiB, false, {"boot ramdisk: invalid initrd range 0x0-" + Hex(kMiB)}, "", 0},
      {"end before start", 8, 8, S, static_cast<UINT64>(-4096), false,
       {"boot ramdisk: invalid initrd range " + Hex(S) + "-" + Hex(S - 4096)}, "", 0},
      {"end past the last block", 8, 8, 0xFFFFFFFFFFFF0000ULL, 0xFF01, false,
       {"boot ramdisk: invalid initrd range 0xFFFFFFFFFFFF0000-0xFFFFFFFFFFFFFF01"}, "", 0},
  };
  for (const Case &Test : Cases) {
    SCOPED_TRACE(Test.Name);
    Sim.MemoryMap().Clear();
    SimMemoryRegion &Memory = Sim.MemoryMap().AddRegion(EfiLoaderData, 2 * kMiB, kSimRamAttributes, kLowAddress);
    Memory.Write(0, {0x55, 0xAA});
    std::vector<std::pair<std::string, DtBytes>> Properties;
    if (Test.StartCell != 0) {
      Properties.push_back({"linux,initrd-start", Cell(Test.Start, Test.StartCell)});
    }
    if (Test.EndCell != 0) {
      Properties.push_back({"linux,initrd-end", Cell(Test.Start + Test.Length, Test.EndCell)});
    }
    SetChosen(Properties);
    const size_t Mark = LogLines().size();

    Publish();

    Lines Logged = LogLines();
    Logged.erase(Logged.begin(), Logged.begin() + static_cast<std::ptrdiff_t>(Mark));
    Lines Expected = Test.Expected;
    if (!Test.Published) {
      // The memory scan runs next, and finds the 2 MiB region too small.
      Expected.push_back("boot ramdisk: no match (0 candidates, 0x0 bytes)");
      Expected.push_back(kNothingFound);
    }
    EXPECT_EQ(Logged, Expected);
    EXPECT_EQ(StatusText(), Test.Published ? Test.Status : "ramdisk: not found in FDT or memory");
    ASSERT_EQ(State.RamDiskHandle != nullptr, Test.Published);
    if (Test.Published) {
      EXPECT_EQ(BlockIo()->Media->LastBlock, Test.LastBlock);
    }
  }
}

// A range the tree names is read only where the memory map has memory: in
// device registers, reserved memory or no memory at all, reading it would
// fault or publish what is no disk. The start goes on as without a range.
TEST_F(BootRamDiskTest, AnInitrdRangeOutsideTheMemoryIsNotRead) {
  const UINT64 S = kLowAddress;
  auto Descriptor = [](UINT32 Type, UINT64 Start, UINT64 Bytes) {
    return EFI_MEMORY_DESCRIPTOR{Type, Start, 0, Bytes / EFI_PAGE_SIZE, kSimRamAttributes};
  };
  struct Case {
    const char *Name;
    std::vector<EFI_MEMORY_DESCRIPTOR> Map;  // besides a 2 MiB region of loader data at S
    UINT64 Start;
    UINT64 End;
    bool Published;
  } Cases[] = {
      {"the region's first MiB", {}, S, S + kMiB, true},
      {"beyond the memory, as on a 1 GiB machine", {}, 0x80000000, 0x80100000, false},
      {"near 2^64", {}, 0xFFFFFFFFFFF00000ULL, 0xFFFFFFFFFFFFFE00ULL, false},
      {"in the PCIe window", {Descriptor(EfiMemoryMappedIO, 0x10000000, 0x2EFF0000)}, 0x10000000, 0x10100000, false},
      {"in reserved memory", {Descriptor(EfiReservedMemoryType, S + 2 * kMiB, kMiB)}, S + 2 * kMiB, S + 3 * kMiB, false},
      {"running past the region's end", {}, S + kMiB, S + 3 * kMiB, false},
      {"running on into the next region", {Descriptor(EfiConventionalMemory, S + 2 * kMiB, kMiB)}, S + kMiB, S + 3 * kMiB,
       true},
  };
  for (const Case &Test : Cases) {
    SCOPED_TRACE(Test.Name);
    Sim.MemoryMap().Clear();
    Sim.MemoryMap().AddRegion(EfiLoaderData, 2 * kMiB, kSimRamAttributes, S).Write(0, {0x55, 0xAA});
    for (const EFI_MEMORY_DESCRIPTOR &Each : Test.Map) {
      Sim.MemoryMap().AddDescriptor(Each);
    }
    SetChosen({{"linux,initrd-start", Cell(Test.Start, 8)}, {"linux,initrd-end", Cell(Test.End, 8)}});
    const size_t Mark = LogLines().size();

    Publish();

    Lines Logged = LogLines();
    Logged.erase(Logged.begin(), Logged.begin() + static_cast<std::ptrdiff_t>(Mark));
    EXPECT_EQ(State.RamDiskHandle != nullptr, Test.Published);
    if (!Test.Published) {
      EXPECT_EQ(Logged, (Lines{"boot ramdisk: initrd range " + Hex(Test.Start) + "-" + Hex(Test.End) + " is not in memory",
                               "boot ramdisk: no match (0 candidates, 0x0 bytes)", kNothingFound}));
      EXPECT_EQ(StatusText(), "ramdisk: not found in FDT or memory");
    }
  }
}

TEST_F(BootRamDiskTest, TheStatusTextGivesWholeMebibytesAndTheFirstTwoBytes) {
  // 20.5 MiB starting 1F 8B, the start of a gzip stream.
  Bytes Ramdisk(4096, 0);
  Ramdisk[0] = 0x1F;
  Ramdisk[1] = 0x8B;
  const UINT64 Length = 20 * kMiB + kMiB / 2;
  SimMemoryRegion &Memory = Sim.MemoryMap().AddRegion(EfiLoaderData, Length);
  Memory.Write(0, Ramdisk);
  SetChosen({{"linux,initrd-start", Cell(Memory.Address(), 8)}, {"linux,initrd-end", Cell(Memory.Address() + Length, 8)}});

  Publish();

  EXPECT_EQ(StatusText(), "ramdisk: 20 MiB (firmware FDT, 8B1F)");
  EXPECT_EQ(LogLines().back(), "boot ramdisk: initrd " + Hex(Memory.Address()) + "-" + Hex(Memory.Address() + Length) +
                                   ", 21495808 bytes, first words 00008B1F 00000000");
}

TEST_F(BootRamDiskTest, WithoutATreeOrChosenTheMemoryIsScanned) {
  struct {
    const char *Name;
    std::function<void()> Setup;
    Lines Expected;
  } Cases[] = {
      {"no tree", [] {}, {"boot ramdisk: no valid firmware FDT: Not Found"}},
      {"a table that is no tree",
       [this] { Tree = std::make_unique<SimFirmwareTree>(Sim, Bytes(64, 0x11)); },
       {"boot ramdisk: no valid firmware FDT: Success"}},
      {"no /chosen",
       [this] { Tree = std::make_unique<SimFirmwareTree>(Sim, DtBuildTree(DtTestNode{"", {{"model", DtText("sim")}}, {}})); },
       {"boot ramdisk: FDT has no /chosen"}},
      {"/chosen without a range", [this] { SetChosen({{"bootargs", DtText("quiet")}}); }, {"boot ramdisk: /chosen has no valid initrd range"}},
  };
  for (auto &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    Tree.reset();
    Case.Setup();
    const size_t Mark = LogLines().size();

    Publish();

    Lines Logged = LogLines();
    Logged.erase(Logged.begin(), Logged.begin() + static_cast<std::ptrdiff_t>(Mark));
    Lines Expected = Case.Expected;
    Expected.push_back("boot ramdisk: no match (0 candidates, 0x0 bytes)");
    Expected.push_back(kNothingFound);
    EXPECT_EQ(Logged, Expected);
    EXPECT_EQ(StatusText(), "ramdisk: not found in FDT or memory");
    EXPECT_EQ(State.RamDiskHandle, nullptr);
  }
}

TEST_F(BootRamDiskTest, BootImagesAreMatchedByTheirRegionAndHeader) {
  const Bytes Head = {0xEB, 0x3C, 0x90, 'm', 'k', 'f', 's'};
  const UINT32 Ramdisk16 = 16 * kMiB;
  auto Image = [&](const Bytes &Kernel, UINT32 RamdiskSize, UINT32 PageSize = 4096) {
    return TestBootImage(Kernel, Head, RamdiskSize, PageSize);
  };
  Bytes BadMagic = Image(TestKernel(), Ramdisk16);
  BadMagic[7] = '?';
  Bytes NoMz = Image(TestKernel(), Ramdisk16);
  NoMz[4096] = 'X';
  Bytes NoPeSignature = TestKernel();
  NoPeSignature[0x40] = 0;
  struct Case {
    const char *Name;
    Bytes Image;
    UINT32 Type;
    UINT64 Size;
    UINT64 Attribute;
    bool Candidate;
    bool Matched;
  };
  const UINT64 WB = kSimRamAttributes;
  const Case Cases[] = {
      {"loader data", Image(TestKernel(), Ramdisk16), EfiLoaderData, 64 * kMiB, WB, true, true},
      {"boot-services data", Image(TestKernel(), Ramdisk16), EfiBootServicesData, 64 * kMiB, WB, true, true},
      {"page size 2,048", Image(TestKernel(), Ramdisk16, 2048), EfiLoaderData, 64 * kMiB, WB, true, false},
      {"ramdisk under 16 MiB", Image(TestKernel(), Ramdisk16 - 1), EfiLoaderData, 64 * kMiB, WB, true, false},
      {"kernel of 63 bytes", Image(TestKernel(63), Ramdisk16), EfiLoaderData, 64 * kMiB, WB, true, false},
      {"no ARM64 machine type", Image(TestKernel(8192, 0x8664), Ramdisk16), EfiLoaderData, 64 * kMiB, WB, true, false},
      {"PE header past the kernel", Image(TestKernel(8192, 0xAA64, 8192 - 5), Ramdisk16), EfiLoaderData, 64 * kMiB, WB, true, false},
      {"a PE header offset far out", Image(TestKernel(8192, 0xAA64, 0x7FFFFFF0), Ramdisk16), EfiLoaderData, 64 * kMiB, WB, true, false},
      {"no PE signature", Image(NoPeSignature, Ramdisk16), EfiLoaderData, 64 * kMiB, WB, true, false},
      {"no MZ", NoMz, EfiLoaderData, 64 * kMiB, WB, true, false},
      {"no magic", BadMagic, EfiLoaderData, 64 * kMiB, WB, true, false},
      {"ramdisk past the region", Image(TestKernel(), 64 * kMiB - 12288 + 1), EfiLoaderData, 64 * kMiB, WB, true, false},
      {"ramdisk to the region's end", Image(TestKernel(), 64 * kMiB - 12288), EfiLoaderData, 64 * kMiB, WB, true, true},
      {"conventional memory", Image(TestKernel(), Ramdisk16), EfiConventionalMemory, 64 * kMiB, WB, false, false},
      {"63 MiB of loader data", Image(TestKernel(), Ramdisk16), EfiLoaderData, 63 * kMiB, WB, false, false},
      {"not write-back", Image(TestKernel(), Ramdisk16), EfiLoaderData, 64 * kMiB, 0x1, false, false},
      {"read-protected", Image(TestKernel(), Ramdisk16), EfiLoaderData, 64 * kMiB, WB | 0x2000, false, false},
      {"runtime memory", Image(TestKernel(), Ramdisk16), EfiLoaderData, 64 * kMiB, WB | 0x8000000000000000ULL, false, false},
  };
  for (const Case &Test : Cases) {
    SCOPED_TRACE(Test.Name);
    Sim.MemoryMap().Clear();
    SimMemoryRegion &Region = AddBootImage(Test.Image, Test.Type, Test.Size, Test.Attribute);
    const size_t Mark = LogLines().size();

    Publish();

    Lines Logged = LogLines();
    Logged.erase(Logged.begin(), Logged.begin() + static_cast<std::ptrdiff_t>(Mark));
    Lines Expected = kNoTree;
    if (Test.Candidate) {
      Expected.push_back(CandidateLine(1, Region.Descriptor()));
    }
    const UINT64 Start = Region.Address() + 12288;  // header page, two kernel pages
    if (Test.Matched) {
      const UINT64 End = Start + (Test.Image[16] | (Test.Image[17] << 8) | (Test.Image[18] << 16) | (Test.Image[19] << 24));
      Expected.push_back("boot ramdisk: boot image layout matched");
      Expected.push_back("boot ramdisk: found boot image ramdisk at " + Hex(Start) + "-" + Hex(End));
      Expected.push_back("boot ramdisk: initrd " + Hex(Start) + "-" + Hex(End) + ", " + std::to_string(End - Start) +
                         " bytes, first words 6D903CEB 0073666B");
      EXPECT_EQ(StatusText(), "ramdisk: " + std::to_string((End - Start) >> 20) + " MiB (boot.img buffer, 3CEB)");
    } else {
      Expected.push_back(Test.Candidate ? "boot ramdisk: no match (1 candidates, 0x4000000 bytes)"
                                        : "boot ramdisk: no match (0 candidates, 0x0 bytes)");
      Expected.push_back(kNothingFound);
      EXPECT_EQ(StatusText(), "ramdisk: not found in FDT or memory");
    }
    EXPECT_EQ(Logged, Expected);
    EXPECT_EQ(State.RamDiskHandle != nullptr, Test.Matched);
  }
}

// Candidates count until 2 GiB of them were seen: with 64 MiB at least each,
// that is 32 regions, before the stop at 64 candidates could come.
TEST_F(BootRamDiskTest, TheScanCountsAtMostTwoGibibytesOfCandidates) {
  std::vector<SimMemoryRegion *> Regions;
  for (int Index = 0; Index < 70; Index++) {
    Regions.push_back(&Sim.MemoryMap().AddRegion(EfiLoaderData, 64 * kMiB));
  }
  std::vector<EFI_MEMORY_DESCRIPTOR> Map = Sim.MemoryMap().Descriptors();
  // A boot image in the 33rd region of the map is never looked at.
  for (SimMemoryRegion *Region : Regions) {
    if (Region->Address() == Map[32].PhysicalStart) {
      Region->Write(0, TestBootImage(TestKernel(), {0x55}, 16 * kMiB));
    }
  }

  Publish();

  Lines Expected = kNoTree;
  for (UINT32 Index = 0; Index < 32; Index++) {
    Expected.push_back(CandidateLine(Index + 1, Map[Index]));
  }
  Expected.push_back("boot ramdisk: no match (32 candidates, 0x80000000 bytes)");
  Expected.push_back(kNothingFound);
  EXPECT_EQ(LogLines(), Expected);
}

TEST_F(BootRamDiskTest, ARegionLargerThanTheTotalLeftIsPassedOverAndTheScanGoesOn) {
  // Three descriptors in one stretch of memory (itself listed as
  // conventional memory, so never a candidate): 1.5 GiB, then 1 GiB that
  // no longer fits in the 2 GiB, then 64 MiB with the boot image.
  SimMemoryRegion &Memory = Sim.MemoryMap().AddRegion(EfiConventionalMemory, 2624 * kMiB);
  const EFI_MEMORY_DESCRIPTOR Large = {EfiBootServicesData, Memory.Address(), 0, 1536 * kMiB / 4096, kSimRamAttributes};
  const EFI_MEMORY_DESCRIPTOR TooLarge = {EfiLoaderData, Memory.Address() + 1536 * kMiB, 0, 1024 * kMiB / 4096, kSimRamAttributes};
  const EFI_MEMORY_DESCRIPTOR Small = {EfiLoaderData, Memory.Address() + 2560 * kMiB, 0, 64 * kMiB / 4096, kSimRamAttributes};
  for (const EFI_MEMORY_DESCRIPTOR &Descriptor : {Large, TooLarge, Small}) {
    Sim.MemoryMap().AddDescriptor(Descriptor);
  }
  Memory.Write(1536 * kMiB, TestBootImage(TestKernel(), {0x11}, 16 * kMiB));
  Memory.Write(2560 * kMiB, TestBootImage(TestKernel(), {0x55, 0xAA}, 16 * kMiB));

  Publish();

  const Lines All = LogLines();
  ASSERT_GE(All.size(), 4u);
  EXPECT_EQ(Lines(All.begin() + 1, All.begin() + 4),
            (Lines{CandidateLine(1, Large), CandidateLine(2, Small), "boot ramdisk: boot image layout matched"}));
  EXPECT_EQ(StatusText(), "ramdisk: 16 MiB (boot.img buffer, AA55)");
}

TEST_F(BootRamDiskTest, AMapThatCannotBeHadEndsTheScanQuietly) {
  struct {
    const char *Name;
    std::function<void()> Setup;
    UINTN Calls;  // GetMemoryMap calls made
    bool Found;
  } Cases[] = {
      {"GetMemoryMap fails", [this] { Sim.MemoryMap().FailCalls(EFI_DEVICE_ERROR, 10); }, 1, false},
      {"the map grows past the spare room on every call", [this] { Sim.MemoryMap().GrowOnEachCall(17); }, 4, false},
      {"the map grows within the spare room", [this] { Sim.MemoryMap().GrowOnEachCall(16); }, 2, true},
      {"descriptors below 40 bytes", [this] { Sim.MemoryMap().SetDescriptorSize(32); }, 2, false},
      {"descriptors of 56 bytes", [this] { Sim.MemoryMap().SetDescriptorSize(56); }, 2, true},
      {"no memory for the map", [this] { Sim.Pool().FailAllocation(1); }, 1, false},
  };
  AddBootImage(TestBootImage(TestKernel(), {0x55, 0xAA}, 16 * kMiB));
  for (auto &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    Sim.MemoryMap().GrowOnEachCall(0);
    Sim.MemoryMap().SetDescriptorSize(48);
    Sim.MemoryMap().FailCalls(EFI_SUCCESS, 0);
    Sim.Pool().ClearAllocationFailures();
    Case.Setup();
    const UINTN CallsBefore = Sim.MemoryMap().CallCount();
    const size_t Mark = LogLines().size();

    Publish();

    EXPECT_EQ(Sim.MemoryMap().CallCount() - CallsBefore, Case.Calls);
    Lines Logged = LogLines();
    Logged.erase(Logged.begin(), Logged.begin() + static_cast<std::ptrdiff_t>(Mark));
    if (Case.Found) {
      EXPECT_EQ(StatusText(), "ramdisk: 16 MiB (boot.img buffer, AA55)");
    } else {
      // Only a map that could be walked says how the walk ended.
      EXPECT_EQ(Logged, (Lines{kNoTree[0], kNothingFound}));
      EXPECT_EQ(StatusText(), "ramdisk: not found in FDT or memory");
    }
  }
}

TEST_F(BootRamDiskTest, TheDeviceIsAReadOnlyDiskOfWholeBlocksWithTheVendorPath) {
  SimMemoryRegion &Memory = Sim.MemoryMap().AddRegion(EfiLoaderData, 8192);
  SetChosen({{"linux,initrd-start", Cell(Memory.Address(), 8)}, {"linux,initrd-end", Cell(Memory.Address() + 1000, 8)}});

  Publish();

  ASSERT_NE(State.RamDiskHandle, nullptr);
  EFI_BLOCK_IO_PROTOCOL *Disk = BlockIo();
  EXPECT_EQ(Disk->Revision, 0x00010000u);
  const EFI_BLOCK_IO_MEDIA &Media = *Disk->Media;
  EXPECT_EQ(Media.MediaId, 1u);
  EXPECT_FALSE(Media.RemovableMedia);
  EXPECT_TRUE(Media.MediaPresent);
  EXPECT_FALSE(Media.LogicalPartition);
  EXPECT_TRUE(Media.ReadOnly);
  EXPECT_FALSE(Media.WriteCaching);
  EXPECT_EQ(Media.BlockSize, 512u);
  EXPECT_EQ(Media.IoAlign, 1u);
  EXPECT_EQ(Media.LastBlock, 1u);
  EXPECT_EQ(Media.LowestAlignedLba, 0u);
  EXPECT_EQ(Media.LogicalBlocksPerPhysicalBlock, 0u);
  EXPECT_EQ(Media.OptimalTransferLengthGranularity, 0u);

  VOID *Path = nullptr;
  ASSERT_EQ(gBS->HandleProtocol(State.RamDiskHandle, &gEfiDevicePathProtocolGuid, &Path), EFI_SUCCESS);
  const EFI_GUID Vendor = RAM_DISK_VENDOR_GUID;
  Bytes Expected = {HARDWARE_DEVICE_PATH, HW_VENDOR_DP, 20, 0};
  Expected.insert(Expected.end(), reinterpret_cast<const UINT8 *>(&Vendor), reinterpret_cast<const UINT8 *>(&Vendor) + 16);
  Expected.insert(Expected.end(), {0x7F, 0xFF, 4, 0});
  EXPECT_EQ(Bytes(static_cast<UINT8 *>(Path), static_cast<UINT8 *>(Path) + 24), Expected);
  // Connected once, recursively, so the firmware mounts what it holds.
  ASSERT_FALSE(Sim.ConnectCalls().empty());
  EXPECT_EQ(Sim.ConnectCalls().back().ControllerHandle, State.RamDiskHandle);
  EXPECT_TRUE(Sim.ConnectCalls().back().Recursive);
}

// The ramdisk's 1,000 bytes sit at the very end of a heap buffer, so a read
// of its last block that reached past them is a sanitizer error.
TEST_F(BootRamDiskTest, RequestsAreCheckedAndTheLastBlockEndsWithZeros) {
  std::vector<UINT8> Memory(1000);
  for (size_t Index = 0; Index < Memory.size(); Index++) {
    Memory[Index] = static_cast<UINT8>(Index * 7 + 1);
  }
  // In the machine's memory, where a loader puts an initrd.
  SimMemoryRegion &Region = Sim.MemoryMap().AddRegion(EfiLoaderData, Memory.size());
  Region.Write(0, Memory);
  const UINT64 Start = Region.Address();
  SetChosen({{"linux,initrd-start", Cell(Start, 8)}, {"linux,initrd-end", Cell(Start + Memory.size(), 8)}});
  Publish();
  ASSERT_NE(State.RamDiskHandle, nullptr);
  EFI_BLOCK_IO_PROTOCOL *Disk = BlockIo();
  ASSERT_EQ(Disk->Media->LastBlock, 1u);

  std::vector<UINT8> Buffer(1024, 0xCC);
  const TestBlockRequest Cases[] = {
      {"the last block", 1, 1, 512, false, EFI_SUCCESS},
      {"both blocks", 1, 0, 1024, false, EFI_SUCCESS},
      {"two blocks from the last", 1, 1, 1024, false, EFI_INVALID_PARAMETER},
      {"past the last block", 1, 2, 512, false, EFI_INVALID_PARAMETER},
      {"MediaId 2", 2, 0, 512, false, EFI_MEDIA_CHANGED},
      {"0 bytes", 1, 0, 0, false, EFI_INVALID_PARAMETER},
      {"part of a block", 1, 0, 100, false, EFI_INVALID_PARAMETER},
      {"no buffer", 1, 0, 512, true, EFI_INVALID_PARAMETER},
      {"a bad size goes before a bad MediaId", 2, 0, 100, false, EFI_INVALID_PARAMETER},
      {"an LBA whose offset wraps", 1, 0x0080000000000000ULL, 512, false, EFI_INVALID_PARAMETER},
      {"a length that wraps", 1, 1, 0xFFFFFFFFFFFFFE00ULL, false, EFI_INVALID_PARAMETER},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    // Sizes larger than the buffer only ever fail, before anything is copied.
    EXPECT_EQ(Disk->ReadBlocks(Disk, Case.MediaId, Case.Lba, Case.Size, Case.NullBuffer ? nullptr : Buffer.data()), Case.Status);
  }

  std::fill(Buffer.begin(), Buffer.end(), 0xCC);
  ASSERT_EQ(Disk->ReadBlocks(Disk, 1, 1, 512, Buffer.data()), EFI_SUCCESS);
  std::vector<UINT8> Expected(Memory.begin() + 512, Memory.end());
  Expected.resize(512, 0);
  EXPECT_EQ(std::vector<UINT8>(Buffer.begin(), Buffer.begin() + 512), Expected);
  ASSERT_EQ(Disk->ReadBlocks(Disk, 1, 0, 1024, Buffer.data()), EFI_SUCCESS);
  Expected = Memory;
  Expected.resize(1024, 0);
  EXPECT_EQ(Buffer, Expected);

  for (UINT32 MediaId : {1u, 2u}) {
    EXPECT_EQ(Disk->WriteBlocks(Disk, MediaId, 0, 512, Buffer.data()), EFI_WRITE_PROTECTED);
    EXPECT_EQ(Disk->WriteBlocks(Disk, MediaId, 5, 0, nullptr), EFI_WRITE_PROTECTED);
  }
  EXPECT_EQ(Disk->FlushBlocks(Disk), EFI_SUCCESS);
  EXPECT_EQ(Disk->Reset(Disk, TRUE), EFI_SUCCESS);
  EXPECT_EQ(Memory[0], 1u) << "nothing writes to the ramdisk";
}

TEST_F(BootRamDiskTest, ARefusedInstallationPublishesNothing) {
  // Another handle already carries the RAM disk's device path.
  static const struct {
    VENDOR_DEVICE_PATH Vendor;
    EFI_DEVICE_PATH_PROTOCOL End;
  } kTaken = {{{HARDWARE_DEVICE_PATH, HW_VENDOR_DP, {20, 0}}, RAM_DISK_VENDOR_GUID}, {0x7F, 0xFF, {4, 0}}};
  EFI_HANDLE Other = nullptr;
  ASSERT_EQ(gBS->InstallProtocolInterface(&Other, &gEfiDevicePathProtocolGuid, EFI_NATIVE_INTERFACE, const_cast<VOID *>(static_cast<const VOID *>(&kTaken))),
            EFI_SUCCESS);
  SimMemoryRegion &Memory = Sim.MemoryMap().AddRegion(EfiLoaderData, 4096);
  SetChosen({{"linux,initrd-start", Cell(Memory.Address(), 8)}, {"linux,initrd-end", Cell(Memory.Address() + 4096, 8)}});
  const size_t Connects = Sim.ConnectCalls().size();

  Publish();

  EXPECT_EQ(LogLines().back(), "boot ramdisk: install failed: Already started");
  EXPECT_EQ(StatusText(), "ramdisk: BlockIo install failed");
  EXPECT_EQ(State.RamDiskHandle, nullptr);
  EXPECT_EQ(Sim.ConnectCalls().size(), Connects);
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  EXPECT_EQ(gBS->LocateHandleBuffer(ByProtocol, &gEfiBlockIoProtocolGuid, nullptr, &Count, &Handles), EFI_NOT_FOUND);
}

// The whole way: a loader left a boot image whose ramdisk is a FAT image
// (made by mtools) with a configuration; the firmware mounts it when it is
// connected, and the configuration found is that one, not the boot
// volume's.
TEST_F(BootRamDiskTest, TheFirmwareMountsTheRamdiskAndItsConfigurationIsUsed) {
  const Bytes Fat = TestFatImage(16 * kMiB, {{"EFI/Tolvar/tolvar.toml",
                                               "version = 1\n[[entry]]\nid = \"ram\"\ntitle = \"From the RAM disk\"\n"
                                               "type = \"action\"\naction = \"exit\"\n"}});
  ASSERT_EQ(Fat.size(), 16 * kMiB);
  const Bytes Image = TestBootImage(TestKernel(), Fat, static_cast<UINT32>(Fat.size()));
  ASSERT_NE(Sim.MemoryMap().PlaceInLoaderMemory(Image), 0u);
  SimVolume Own(Sim.Protocols());
  Own.AddFile("\\EFI\\Tolvar\\tolvar.toml", "version = 1\n[[entry]]\nid = \"own\"\ntype = \"action\"\naction = \"reset\"\n");
  Sim.LoadedImage().DeviceHandle = Own.Handle();

  Publish();

  ASSERT_NE(State.RamDiskHandle, nullptr);
  EXPECT_EQ(StatusText(), "ramdisk: 16 MiB (boot.img buffer, 3CEB)");
  ASSERT_NE(Sim.Storage().VolumeOn(State.RamDiskHandle), nullptr) << "the FAT driver mounted the RAM disk";
  BootConfig Config;
  DiscoverConfiguration(&Config, Sim.ImageHandle(), State.RamDiskHandle);
  EXPECT_EQ(Config.ConfigVolume, State.RamDiskHandle);
  ASSERT_EQ(Config.EntryCount, 1u);
  EXPECT_EQ(SimUtf16ToUtf8(Config.Entries[0].Title), "From the RAM disk");
  ConfigFree(&Config);
}

}  // namespace
