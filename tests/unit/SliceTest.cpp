// Block slices: finding the GPT partition by its exact name, the range
// arithmetic in the partition's blocks, the published device with its
// vendor node, and its block I/O forwarded to the partition.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "efi/Globals.h"
#include "efi/Guids.h"
#include "platform/Slice.h"
#include "sim/SimStorage.h"
#include "sim/SimText.h"
#include "tests/unit/ConfigTestSupport.h"
#include "tests/unit/StorageTestSupport.h"

namespace {

using Lines = std::vector<std::string>;

class SliceTest : public ConfigTest {
 protected:
  // A disk with 4,096-byte blocks: "userdata" of 1,024 blocks (4 MiB) from
  // block 16, and "UserData" of 64 blocks after it.
  SimBlockDevice &AddDisk(UINT32 BlockSize = 4096, bool ReadOnly = false, std::vector<TestPartition> Partitions = {}) {
    if (Partitions.empty()) {
      Partitions = {{"userdata", 16, 1024, {}}, {"UserData", 1040, 64, {}}};
    }
    SimBlockDeviceOptions Options;
    Options.BlockSize = BlockSize;
    Options.ReadOnly = ReadOnly;
    UINT64 Blocks = 0;
    for (const TestPartition &Entry : Partitions) {
      Blocks = std::max(Blocks, Entry.FirstBlock + Entry.Blocks);
    }
    // Room for the backup table behind the last partition.
    SimBlockDevice &Disk = Sim.Storage().AddDisk(std::make_shared<SimBlockStorage>(TestGptDisk(BlockSize, Blocks + 64, Partitions)), Options);
    gBS->ConnectController(Disk.Handle(), nullptr, nullptr, TRUE);
    return Disk;
  }

  SimBlockDevice &Partition(SimBlockDevice &Disk, size_t Index) { return *Sim.Storage().PartitionsOf(Disk.Handle()).at(Index); }

  // Loads the [[block_slice]] tables and publishes them; the slice lines
  // logged.
  Lines Publish(const std::string &Tables) {
    BootConfig &Config = Load("version = 1\n" + Tables);
    const size_t Mark = LogLines().size();
    PublishBlockSlices(&Config);
    Lines Logged = LogLines();
    return Lines(Logged.begin() + static_cast<std::ptrdiff_t>(Mark), Logged.end());
  }

  // The published slices, in order.
  std::vector<SliceDevice *> Slices() {
    std::vector<SliceDevice *> Found;
    for (EFI_HANDLE Handle : Sim.Protocols().Handles()) {
      auto *BlockIo = static_cast<EFI_BLOCK_IO_PROTOCOL *>(Sim.Protocols().FindInterface(Handle, gEfiBlockIoProtocolGuid));
      if (BlockIo != nullptr && BlockIo->ReadBlocks == SliceReadBlocks) {
        Found.push_back(reinterpret_cast<SliceDevice *>(reinterpret_cast<UINT8 *>(BlockIo) - offsetof(SliceDevice, BlockIo)));
      }
    }
    return Found;
  }

  // Takes the published slices away again. On a machine they stay for the
  // rest of the run; here that would count as a leak.
  void WithdrawSlices() {
    for (SliceDevice *Slice : Slices()) {
      EXPECT_EQ(gBS->UninstallMultipleProtocolInterfaces(Slice->Handle, &gEfiDevicePathProtocolGuid, Slice->DevicePath,
                                                         &gEfiBlockIoProtocolGuid, &Slice->BlockIo, nullptr),
                EFI_SUCCESS);
      FreePool(Slice->DevicePath);
      FreePool(Slice);
    }
  }

  void TearDown() override {
    WithdrawSlices();
    ConfigTest::TearDown();
  }
};

std::string Slice(const std::string &Keys) { return "[[block_slice]]\npartition = \"userdata\"\n" + Keys; }

TEST_F(SliceTest, RangesAreCountedInThePartitionsBlocks) {
  AddDisk();
  struct {
    const char *Keys;
    Lines Expected;
  } Cases[] = {
      {"offset = 1048576\n", {"slice userdata: partition 'userdata' blocks 256+768 (4096-byte), read-only"}},
      {"offset = 1000\n", {"slice userdata: partition 'userdata': Invalid Parameter"}},
      {"length = 1000\n", {"slice userdata: partition 'userdata': Invalid Parameter"}},
      {"offset = 4194304\n", {"slice userdata: partition 'userdata': Invalid Parameter"}},
      {"offset = 4190208\n", {"slice userdata: partition 'userdata' blocks 1023+1 (4096-byte), read-only"}},
      {"offset = 1048576\nlength = 3145728\n", {"slice userdata: partition 'userdata' blocks 256+768 (4096-byte), read-only"}},
      {"offset = 1048576\nlength = 3149824\n", {"slice userdata: partition 'userdata': Invalid Parameter"}},
      {"name = \"part\"\nlength = 8192\n", {"slice part: partition 'userdata' blocks 0+2 (4096-byte), read-only"}},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Keys);
    EXPECT_EQ(Publish(Slice(Case.Keys)), Case.Expected);
    WithdrawSlices();
  }
}

TEST_F(SliceTest, OnlyAGptPartitionOfExactlyThatNameMatches) {
  AddDisk();
  SimBlockDevice &Mbr = Sim.Storage().AddDisk(std::make_shared<SimBlockStorage>(TestMbrDisk(4096, {{8, 1024}})));
  gBS->ConnectController(Mbr.Handle(), nullptr, nullptr, TRUE);
  ASSERT_EQ(Sim.Storage().PartitionsOf(Mbr.Handle()).size(), 1u);
  EXPECT_EQ(Publish("[[block_slice]]\npartition = \"USERDATA\"\n"
                    "[[block_slice]]\npartition = \"UserData\"\n"
                    "[[block_slice]]\npartition = \"user\"\n"
                    "[[block_slice]]\npartition = \"\"\n"),
            (Lines{"slice USERDATA: partition 'USERDATA': Not Found",
                   "slice UserData: partition 'UserData' blocks 0+64 (4096-byte), read-only",
                   "slice user: partition 'user': Not Found",
                   // The MBR partition has no name to match, not even the empty one.
                   "slice : partition '': Not Found"}));
}

TEST_F(SliceTest, WithoutPartitionsOrBlockIoNothingIsPublished) {
  EXPECT_EQ(Publish(Slice("")), (Lines{"slice userdata: partition 'userdata': Not Found"}));
  // A handle with the partition's information but no block I/O.
  EFI_PARTITION_INFO_PROTOCOL Info = {};
  Info.Type = PARTITION_TYPE_GPT;
  std::memcpy(Info.Info.Gpt.PartitionName, u"userdata", 16);
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ(gBS->InstallProtocolInterface(&Handle, &gEfiPartitionInfoProtocolGuid, EFI_NATIVE_INTERFACE, &Info), EFI_SUCCESS);
  EXPECT_EQ(Publish(Slice("")), (Lines{"slice userdata: partition 'userdata': Unsupported"}));
  EXPECT_TRUE(Slices().empty());
}

TEST_F(SliceTest, APartitionWithBlocksOfNoSizeIsRefused) {
  SimBlockDeviceOptions Options;
  Options.BlockSize = 0;
  EFI_PARTITION_INFO_PROTOCOL Info = {};
  Info.Type = PARTITION_TYPE_GPT;
  std::memcpy(Info.Info.Gpt.PartitionName, u"userdata", 16);
  SimDevicePath Path;
  Path.Vendor(HARDWARE_DEVICE_PATH, HW_VENDOR_DP, gSimStorageControllerGuid);
  SimBlockDevice Odd(Sim.Protocols(), std::make_shared<SimBlockStorage>(Bytes(8192)), Path, Options, &Info);
  EXPECT_EQ(Publish(Slice("offset = 4096\n")), (Lines{"slice userdata: partition 'userdata': Invalid Parameter"}));
}

TEST_F(SliceTest, ASliceIsWritableOnlyWhenAskedOnAWritablePartition) {
  struct {
    bool ReadOnlyDisk;
    const char *Keys;
    std::string Expected;
  } Cases[] = {
      {false, "", "read-only"},
      {false, "writable = true\n", "writable"},
      {true, "writable = true\n", "read-only"},
  };
  int Number = 0;
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Keys);
    // A disk of its own each time, with a partition name of its own.
    const std::string Name = "part" + std::to_string(Number++);
    AddDisk(4096, Case.ReadOnlyDisk, {{Name, 16, 256, {}}});
    const Lines Logged = Publish("[[block_slice]]\npartition = \"" + Name + "\"\n" + Case.Keys);
    ASSERT_EQ(Logged, (Lines{"slice " + Name + ": partition '" + Name + "' blocks 0+256 (4096-byte), " + Case.Expected}));
    EXPECT_EQ(Slices().back()->Media.ReadOnly, Case.Expected == "read-only");
  }
}

TEST_F(SliceTest, TheDevicePathEndsInTheSliceNodeWithTheNameCut) {
  SimBlockDevice &Disk = AddDisk();
  const std::string Long = "abcdefghijklmnopqrstuvwxyz0123456789ABCD";  // 40 characters
  EXPECT_EQ(Publish(Slice("name = \"" + Long + "\"\noffset = 8192\nlength = 16384\n")),
            (Lines{"slice " + Long + ": partition 'userdata' blocks 2+4 (4096-byte), read-only"}));
  SliceDevice *Published = Slices().at(0);
  SimBlockDevice &Userdata = Partition(Disk, 0);
  const UINTN ParentSize = SimDevicePathSize(Userdata.DevicePath()) - 4;
  const UINT8 *Path = reinterpret_cast<const UINT8 *>(Published->DevicePath);
  ASSERT_EQ(SimDevicePathSize(Published->DevicePath), ParentSize + 108 + 4);
  EXPECT_EQ(std::memcmp(Path, Userdata.DevicePath(), ParentSize), 0);
  SLICE_DEVICE_PATH_NODE Node;
  std::memcpy(&Node, Path + ParentSize, sizeof(Node));
  const EFI_GUID Vendor = SLICE_VENDOR_GUID;
  EXPECT_EQ(Node.Header.Type, MEDIA_DEVICE_PATH);
  EXPECT_EQ(Node.Header.SubType, MEDIA_VENDOR_DP);
  EXPECT_EQ(Node.Header.Length[0] | (Node.Header.Length[1] << 8), 108);
  EXPECT_EQ(std::memcmp(&Node.Guid, &Vendor, sizeof(Vendor)), 0);
  const UINT64 StartLba = Node.StartLba;
  const UINT64 BlockCount = Node.BlockCount;
  CHAR16 Name[36];
  std::memcpy(Name, Node.Name, sizeof(Name));
  EXPECT_EQ(StartLba, 2u);
  EXPECT_EQ(BlockCount, 4u);
  EXPECT_EQ(SimUtf16ToUtf8(std::u16string(Name)), Long.substr(0, 35));
  EXPECT_EQ(Name[35], 0);
  EXPECT_EQ(Path[ParentSize + 108], 0x7F);
  // The media: the partition's, as a device of its own.
  EXPECT_EQ(Published->Media.BlockSize, 4096u);
  EXPECT_EQ(Published->Media.LastBlock, 3u);
  EXPECT_FALSE(Published->Media.LogicalPartition);
  EXPECT_TRUE(Published->Media.MediaPresent);
  EXPECT_EQ(Published->Media.MediaId, Userdata.Media().MediaId);
  EXPECT_EQ(Published->BlockIo.Revision, 0x00010000u);
  EXPECT_EQ(Sim.ConnectCalls().back().ControllerHandle, Published->Handle);
}

TEST_F(SliceTest, RequestsAreCheckedThenMovedToThePartition) {
  SimBlockDevice &Disk = AddDisk(512);
  Publish(Slice("offset = 4096\nlength = 4096\nwritable = true\n"));  // blocks 8 to 15
  SliceDevice *Published = Slices().at(0);
  EFI_BLOCK_IO_PROTOCOL *Io = &Published->BlockIo;
  SimBlockDevice &Userdata = Partition(Disk, 0);
  // What the firmware's drivers read while connecting comes before.
  const size_t Mark = Userdata.Requests().size();
  std::vector<UINT8> Buffer(8192, 0x5A);
  const TestBlockRequest Cases[] = {
      {"the last block", 0, 7, 512, false, EFI_SUCCESS},
      {"two blocks from the last", 0, 7, 1024, false, EFI_INVALID_PARAMETER},
      {"past the end", 0, 8, 512, false, EFI_INVALID_PARAMETER},
      {"another MediaId", 2, 0, 512, false, EFI_MEDIA_CHANGED},
      {"no buffer", 0, 0, 512, true, EFI_INVALID_PARAMETER},
      {"part of a block", 0, 0, 100, false, EFI_BAD_BUFFER_SIZE},
      {"MediaId before the buffer", 2, 0, 100, true, EFI_MEDIA_CHANGED},
      {"a length that wraps", 0, 1, 0xFFFFFFFFFFFFFE00ULL, false, EFI_INVALID_PARAMETER},
      {"an LBA far out", 0, 0xFFFFFFFFFFFFFFFFULL, 512, false, EFI_INVALID_PARAMETER},
      {"nothing at all, whatever else is wrong", 9, 99, 0, true, EFI_SUCCESS},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    VOID *Data = Case.NullBuffer ? nullptr : Buffer.data();
    EXPECT_EQ(Io->ReadBlocks(Io, Case.MediaId, Case.Lba, Case.Size, Data), Case.Status);
    EXPECT_EQ(Io->WriteBlocks(Io, Case.MediaId, Case.Lba, Case.Size, Data), Case.Status);
    EXPECT_EQ(SliceCheckRequest(Published, Case.MediaId, Case.Lba, Case.Size, Data), Case.Size == 0 ? EFI_MEDIA_CHANGED : Case.Status);
  }
  // Only the two good requests reached the partition, at the slice's blocks.
  std::vector<SimBlockRequest> Reached(Userdata.Requests().begin() + static_cast<std::ptrdiff_t>(Mark), Userdata.Requests().end());
  ASSERT_EQ(Reached.size(), 2u);
  EXPECT_EQ(Reached[0].Operation, SIM_BLOCK_READ);
  EXPECT_EQ(Reached[0].Lba, 15u);
  EXPECT_EQ(Reached[1].Operation, SIM_BLOCK_WRITE);
  EXPECT_EQ(Reached[1].Lba, 15u);
}

TEST_F(SliceTest, WritesGoThroughAWritableSliceAndNowhereElse) {
  SimBlockDevice &Disk = AddDisk(512, false, {{"userdata", 64, 256, {}}});
  const std::vector<UINT8> Before = Disk.Storage().Bytes();
  Publish(Slice("offset = 65536\nlength = 8192\nwritable = true\n") +  // partition blocks 128 to 143
          "[[block_slice]]\npartition = \"userdata\"\nname = \"ro\"\n");
  std::vector<SliceDevice *> Published = Slices();
  ASSERT_EQ(Published.size(), 2u);
  EFI_BLOCK_IO_PROTOCOL *Writable = &Published[0]->BlockIo;
  EFI_BLOCK_IO_PROTOCOL *ReadOnly = &Published[1]->BlockIo;
  std::vector<UINT8> Pattern(1024);
  for (size_t Index = 0; Index < Pattern.size(); Index++) {
    Pattern[Index] = static_cast<UINT8>(Index ^ 0xA5);
  }
  ASSERT_EQ(Writable->WriteBlocks(Writable, 0, 14, Pattern.size(), Pattern.data()), EFI_SUCCESS);
  EXPECT_EQ(Writable->FlushBlocks(Writable), EFI_SUCCESS);
  EXPECT_EQ(ReadOnly->WriteBlocks(ReadOnly, 0, 0, 512, Pattern.data()), EFI_WRITE_PROTECTED);
  EXPECT_EQ(ReadOnly->WriteBlocks(ReadOnly, 7, 0, 0, nullptr), EFI_WRITE_PROTECTED);
  const UINTN FlushesBefore = Partition(Disk, 0).CountOf(SIM_BLOCK_FLUSH);
  EXPECT_EQ(ReadOnly->FlushBlocks(ReadOnly), EFI_SUCCESS);
  EXPECT_EQ(Partition(Disk, 0).CountOf(SIM_BLOCK_FLUSH), FlushesBefore) << "a read-only slice's flush leaves the partition alone";

  // Disk block 64 + 128 + 14 = 206, and nothing else, changed.
  std::vector<UINT8> Expected = Before;
  std::memcpy(&Expected[206 * 512], Pattern.data(), Pattern.size());
  EXPECT_TRUE(Disk.Storage().Bytes() == Expected);
  std::vector<UINT8> Back(1024);
  ASSERT_EQ(ReadOnly->ReadBlocks(ReadOnly, 0, 142, Back.size(), Back.data()), EFI_SUCCESS);
  EXPECT_EQ(Back, Pattern);
}

TEST_F(SliceTest, RequestsGoWithThePartitionsCurrentMediaId) {
  SimBlockDevice &Disk = AddDisk(512);
  Publish(Slice("length = 4096\n"));
  SliceDevice *Published = Slices().at(0);
  SimBlockDevice &Userdata = Partition(Disk, 0);
  Userdata.ChangeMedia();
  std::vector<UINT8> Buffer(512);
  // The slice keeps the MediaId it was published with; the partition's new
  // one goes with the forwarded request.
  EXPECT_EQ(Published->BlockIo.ReadBlocks(&Published->BlockIo, 0, 0, 512, Buffer.data()), EFI_SUCCESS);
  EXPECT_EQ(Userdata.Requests().back().MediaId, 1u);
}

// A FAT image 1 MiB into the partition: the firmware mounts the slice, and
// its files read as mtools wrote them.
TEST_F(SliceTest, TheFirmwareMountsAFileSystemInsideTheSlice) {
  const Bytes Fat = TestFatImage(2 << 20, {{"hello.txt", "inside the slice\n"}});
  ASSERT_FALSE(Fat.empty());
  std::vector<UINT8> Content(1 << 20, 0);
  Content.insert(Content.end(), Fat.begin(), Fat.end());
  AddDisk(512, false, {{"userdata", 2048, 8192, Content}});
  Publish(Slice("offset = 1048576\nlength = 2097152\n"));
  SliceDevice *Published = Slices().at(0);
  SimVolume *Volume = Sim.Storage().VolumeOn(Published->Handle);
  ASSERT_NE(Volume, nullptr);
  EFI_FILE_PROTOCOL *Root = nullptr;
  ASSERT_EQ(Volume->Protocol()->OpenVolume(Volume->Protocol(), &Root), EFI_SUCCESS);
  EFI_FILE_PROTOCOL *File = nullptr;
  ASSERT_EQ(Root->Open(Root, &File, const_cast<CHAR16 *>(u"\\HELLO.TXT"), EFI_FILE_MODE_READ, 0), EFI_SUCCESS);
  char Text[64] = {};
  UINTN Size = sizeof(Text);
  ASSERT_EQ(File->Read(File, &Size, Text), EFI_SUCCESS);
  EXPECT_EQ(std::string(Text, Size), "inside the slice\n");
  File->Close(File);
  Root->Close(Root);
}

TEST_F(SliceTest, NoMemoryLeavesNothingBehind) {
  AddDisk();
  BootConfig &Config = Load("version = 1\n" + Slice(""));
  const UINTN Live = Sim.Pool().LivePoolCount();
  // The allocations in turn: the partition handles, the record, the path.
  const char *Expected[] = {"slice userdata: partition 'userdata': Not Found", "slice userdata: partition 'userdata': Out of Resources",
                            "slice userdata: partition 'userdata': Out of Resources"};
  for (UINTN Fail = 1; Fail <= 3; Fail++) {
    SCOPED_TRACE(Fail);
    Sim.Pool().FailAllocation(Fail);
    PublishBlockSlices(&Config);
    Sim.Pool().ClearAllocationFailures();
    EXPECT_EQ(LogLines().back(), Expected[Fail - 1]);
    EXPECT_TRUE(Slices().empty());
    EXPECT_EQ(Sim.Pool().LivePoolCount(), Live);
  }
  PublishBlockSlices(&Config);
  EXPECT_EQ(Slices().size(), 1u);
}

}  // namespace
