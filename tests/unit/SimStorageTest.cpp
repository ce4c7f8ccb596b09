// The simulated firmware's memory map and storage: descriptors of the
// pool's pages and of the regions tests add, disks whose GPT or MBR
// partitions appear with partition information, FAT file systems (as
// mtools writes them) mounted on any block device, and the two pieces a
// host run uses to start from a boot image or a disk image file.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/VolumeFile.h"
#include "efi/Globals.h"
#include "efi/Guids.h"
#include "efi/Memory.h"
#include "sim/SimFirmware.h"
#include "sim/SimStorage.h"
#include "sim/SimText.h"
#include "tests/unit/StorageTestSupport.h"

namespace {

// Memory map tests allocate pages or add regions and read them back through gBS. Storage tests
// wrap an image's bytes in a block device and connect it, after which partitions and volumes
// appear on handles and files are read through ReadVolumeFile. Tests of host files write a
// temporary file, pass its path to the simulator and remove it afterwards. The GPT cases patch
// single fields and recompute checksums where needed, so that the intended check is the one that
// refuses the table.
const UINT64 kMiB = 1ULL << 20;

// Reads the map in the usual two calls: one with no buffer to learn the size, one to fill it. An
// empty map needs no buffer, so the first call then succeeds.
std::vector<EFI_MEMORY_DESCRIPTOR> GetMap(UINTN *DescriptorSize = nullptr) {
  UINTN Size = 0;
  UINTN Key = 0;
  UINTN Stride = 0;
  UINT32 Version = 0;
  EXPECT_EQ(gBS->GetMemoryMap(&Size, nullptr, &Key, &Stride, &Version), Size == 0 ? EFI_SUCCESS : EFI_BUFFER_TOO_SMALL);
  std::vector<UINT8> Buffer(Size);
  EXPECT_EQ(gBS->GetMemoryMap(&Size, reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(Buffer.data()), &Key, &Stride, &Version), EFI_SUCCESS);
  EXPECT_EQ(Version, 1u);
  std::vector<EFI_MEMORY_DESCRIPTOR> Map;
  // Steps by the size the firmware reports, not sizeof, as the two may differ; a zero stride would
  // never end the loop.
  for (UINTN At = 0; Stride != 0 && At < Size; At += Stride) {
    EFI_MEMORY_DESCRIPTOR Descriptor;
    // Only the known fields are copied; bytes between the end of a descriptor and the next stride
    // are skipped.
    std::memcpy(&Descriptor, &Buffer[At], sizeof(Descriptor));
    Map.push_back(Descriptor);
  }
  if (DescriptorSize != nullptr) {
    *DescriptorSize = Stride;
  }
  return Map;
}

// Failure becomes the text "<unreadable>", so a test can compare a missing file like any content.
// ReadVolumeFile's buffer belongs to the caller and is freed once copied.
std::string ReadText(EFI_HANDLE Volume, const CHAR16 *Path) {
  VOID *Data = nullptr;
  UINTN Size = 0;
  if (ReadVolumeFile(Volume, Path, FILE_CAP_CONFIG, &Data, &Size) != EFI_SUCCESS) {
    return "<unreadable>";
  }
  std::string Text(static_cast<char *>(Data), Size);
  FreePool(Data);
  return Text;
}

// The process id in the name keeps test programs running side by side apart. The caller removes
// the file.
std::filesystem::path WriteTemporary(const std::string &Name, const Bytes &Data) {
  const std::filesystem::path Path = std::filesystem::temp_directory_path() / (Name + "-" + std::to_string(getpid()));
  // The stream is a temporary that closes at the end of this statement, so the data is written out
  // before the path is returned.
  std::ofstream(Path, std::ios::binary).write(reinterpret_cast<const char *>(Data.data()), static_cast<std::streamsize>(Data.size()));
  return Path;
}

TEST(SimMemoryMapTest, ListsPagesAndRegionsInAddressOrderWithTheirTypes) {
  SimFirmware Sim;
  EFI_PHYSICAL_ADDRESS Pages = 0;
  ASSERT_EQ(gBS->AllocatePages(AllocateAnyPages, EfiLoaderData, 3, &Pages), EFI_SUCCESS);
  SimMemoryRegion &Region = Sim.MemoryMap().AddRegion(EfiBootServicesData, 5000, 0x8);
  Sim.MemoryMap().AddDescriptor({EfiMemoryMappedIO, 0x10000000, 0, 16, 0x1});

  UINTN Stride = 0;
  const std::vector<EFI_MEMORY_DESCRIPTOR> Map = GetMap(&Stride);

  // A descriptor itself takes 40 bytes, so code that steps by sizeof goes astray on the second
  // entry.
  EXPECT_EQ(Stride, 48u);
  ASSERT_EQ(Map.size(), 3u);
  for (size_t Index = 1; Index < Map.size(); Index++) {
    EXPECT_LT(Map[Index - 1].PhysicalStart, Map[Index].PhysicalStart);
  }
  auto Find = [&](EFI_PHYSICAL_ADDRESS Start) {
    for (const EFI_MEMORY_DESCRIPTOR &Descriptor : Map) {
      if (Descriptor.PhysicalStart == Start) {
        return Descriptor;
      }
    }
    // Records the failure but still returns a zeroed descriptor, so the remaining checks run and
    // report too.
    ADD_FAILURE() << "no descriptor at " << Start;
    return EFI_MEMORY_DESCRIPTOR{};
  };
  EXPECT_EQ(Find(Pages).Type, static_cast<UINT32>(EfiLoaderData));
  EXPECT_EQ(Find(Pages).NumberOfPages, 3u);
  EXPECT_EQ(Find(Pages).Attribute, kSimRamAttributes);
  EXPECT_EQ(Find(Region.Address()).Type, static_cast<UINT32>(EfiBootServicesData));
  EXPECT_EQ(Find(Region.Address()).NumberOfPages, 2u) << "5,000 bytes round up to two pages";
  EXPECT_EQ(Find(Region.Address()).Attribute, 0x8u);
  EXPECT_EQ(Find(0x10000000).Type, static_cast<UINT32>(EfiMemoryMappedIO));
  // 4999 is the last of the 5,000 bytes asked for.
  EXPECT_EQ(Region.Bytes()[4999], 0u) << "fresh regions are zero-filled";
  gBS->FreePages(Pages, 3);
  // The added region and the memory-mapped range remain.
  EXPECT_EQ(GetMap().size(), 2u) << "freed pages leave the map";
}

TEST(SimMemoryMapTest, ATooSmallBufferLearnsTheSizeAndTheKeyFollowsChanges) {
  SimFirmware Sim;
  Sim.MemoryMap().AddRegion(EfiLoaderData, 4096);
  Sim.MemoryMap().SetDescriptorSize(56);
  // One byte short of the single 56-byte descriptor.
  UINTN Size = 55;
  UINTN Key = 0;
  UINTN Stride = 0;
  UINT32 Version = 0;
  // The fill value shows whether a refused call wrote anything.
  std::vector<UINT8> Buffer(256, 0xEE);
  EXPECT_EQ(gBS->GetMemoryMap(&Size, reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(Buffer.data()), &Key, &Stride, &Version), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 56u);
  EXPECT_EQ(Stride, 56u);
  EXPECT_EQ(Buffer[0], 0xEE) << "nothing written into a buffer that is too small";
  // Size was raised to 56 by the refused call, so the same variable now fits exactly.
  ASSERT_EQ(gBS->GetMemoryMap(&Size, reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(Buffer.data()), &Key, &Stride, &Version), EFI_SUCCESS);
  // Offset 40 is the first byte after the descriptor's fields and still inside its 56-byte stride.
  EXPECT_EQ(Buffer[40], 0) << "the bytes past a descriptor are zero";
  const UINTN FirstKey = Key;
  Size = Buffer.size();
  ASSERT_EQ(gBS->GetMemoryMap(&Size, reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(Buffer.data()), &Key, &Stride, &Version), EFI_SUCCESS);
  EXPECT_EQ(Key, FirstKey);
  Sim.MemoryMap().AddRegion(EfiLoaderData, 4096);
  // Size is both input and output and came back as 56; two descriptors now need 112 bytes, so it
  // must be reset to the whole buffer.
  Size = Buffer.size();
  ASSERT_EQ(gBS->GetMemoryMap(&Size, reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(Buffer.data()), &Key, &Stride, &Version), EFI_SUCCESS);
  EXPECT_NE(Key, FirstKey);
  EXPECT_EQ(gBS->GetMemoryMap(nullptr, nullptr, &Key, &Stride, &Version), EFI_INVALID_PARAMETER);
}

TEST(SimMemoryMapTest, ABootImageFileLandsAtTheStartOfLoaderData) {
  SimFirmware Sim;
  const Bytes Image = TestBootImage(TestKernel(), {1, 2, 3}, 16 * kMiB);
  const std::filesystem::path Path = WriteTemporary("boot.img", Image);
  std::string Error;

  const EFI_PHYSICAL_ADDRESS Address = SimPlaceBootImageFile(Sim, Path, &Error);

  ASSERT_NE(Address, 0u) << Error;
  // The returned address can be used directly as a host pointer.
  EXPECT_EQ(std::memcmp(reinterpret_cast<VOID *>(Address), Image.data(), Image.size()), 0);
  bool Listed = false;
  for (const EFI_MEMORY_DESCRIPTOR &Descriptor : GetMap()) {
    if (Descriptor.PhysicalStart == Address) {
      // 64 MiB in 4 KiB pages is 16,384 pages.
      Listed = Descriptor.Type == EfiLoaderData && Descriptor.NumberOfPages == 64 * kMiB / 4096;
    }
  }
  EXPECT_TRUE(Listed) << "64 MiB of loader data starting with the image";
  std::filesystem::remove(Path);
  // With the file gone, the same call returns address 0 and puts the reason in Error.
  EXPECT_EQ(SimPlaceBootImageFile(Sim, Path, &Error), 0u);
  EXPECT_EQ(Error, Path.string() + ": cannot be read");
}

// A file larger than the simulated memory can give is refused by its size,
// before any of it is read or any page is taken (a sparse file of 3 GiB
// costs nothing to make).
TEST(SimMemoryMapTest, ABootImageFileTooLargeForTheMemoryIsRefusedByItsSize) {
  SimFirmware Sim;
  const std::filesystem::path Path = WriteTemporary("huge-boot.img", {});
  std::filesystem::resize_file(Path, 3ULL << 30);
  std::string Error;
  const UINTN RangesBefore = Sim.Pool().LivePageRangeCount();

  EXPECT_EQ(SimPlaceBootImageFile(Sim, Path, &Error), 0u);

  // 3 << 30 is 3221225472 bytes, against a limit of 1 GiB.
  EXPECT_EQ(Error, Path.string() + ": 3221225472 bytes do not fit in the simulated memory (at most 1073741824)");
  EXPECT_EQ(Sim.Pool().LivePageRangeCount(), RangesBefore);
  // The same file cut to nothing is refused for another reason, with its own message.
  std::filesystem::resize_file(Path, 0);
  EXPECT_EQ(SimPlaceBootImageFile(Sim, Path, &Error), 0u);
  EXPECT_EQ(Error, Path.string() + ": empty");
  std::filesystem::remove(Path);
}

TEST(SimStorageTest, ADiskImageFileShowsItsGptPartitionsAndTheirFileSystems) {
  SimFirmware Sim;
  const Bytes Fat = TestFatImage(2 * kMiB, {{"EFI/Tolvar/tolvar.toml", "version = 1\n"}});
  ASSERT_FALSE(Fat.empty());
  // In 512-byte blocks, the first partition's 4,096 blocks hold the 2 MiB FAT image exactly and
  // end at block 6144, where the second begins.
  const Bytes Disk = TestGptDisk(512, 8192, {{"esp", 2048, 4096, Fat}, {"userdata", 6144, 1024, {}}});
  const std::filesystem::path Path = WriteTemporary("disk.img", Disk);
  std::string Error;

  SimBlockDevice *Attached = SimAttachDiskImage(Sim, Path, false, &Error);

  ASSERT_NE(Attached, nullptr) << Error;
  EXPECT_TRUE(Attached->Media().ReadOnly);
  EXPECT_EQ(Attached->Media().LastBlock, 8191u);
  // The partitions are there without a ConnectController call in the test: attaching the image is
  // enough.
  const std::vector<SimBlockDevice *> Partitions = Sim.Storage().PartitionsOf(Attached->Handle());
  ASSERT_EQ(Partitions.size(), 2u);
  const char *Names[] = {"esp", "userdata"};
  const UINT64 Starts[] = {2048, 6144};
  for (size_t Index = 0; Index < 2; Index++) {
    SCOPED_TRACE(Names[Index]);
    SimBlockDevice &Partition = *Partitions[Index];
    EXPECT_TRUE(Partition.Media().LogicalPartition);
    ASSERT_TRUE(Partition.HasPartitionInfo());
    const EFI_PARTITION_INFO_PROTOCOL &Info = Partition.PartitionInfo();
    EXPECT_EQ(Info.Type, static_cast<UINT32>(PARTITION_TYPE_GPT));
    // A name may fill its whole field with no terminator, so the copy has one extra element that
    // stays zero.
    CHAR16 Name[GPT_PARTITION_NAME_LENGTH + 1] = {};
    std::memcpy(Name, Info.Info.Gpt.PartitionName, sizeof(Info.Info.Gpt.PartitionName));
    EXPECT_EQ(SimUtf16ToUtf8(Name), Names[Index]);
    const EFI_LBA Start = Info.Info.Gpt.StartingLBA;
    EXPECT_EQ(Start, Starts[Index]);
    // The device path: the disk's, then HD(n, GPT, ...).
    const UINTN DiskSize = SimDevicePathSize(Attached->DevicePath()) - 4;
    const UINT8 *Node = reinterpret_cast<const UINT8 *>(Partition.DevicePath()) + DiskSize;
    EXPECT_EQ(std::memcmp(Partition.DevicePath(), Attached->DevicePath(), DiskSize), 0);
    EXPECT_EQ(Node[0], MEDIA_DEVICE_PATH);
    EXPECT_EQ(Node[1], MEDIA_HARDDRIVE_DP);
    // Byte 4 follows the node's type, subtype and two-byte length, and starts the partition
    // number, which counts from 1.
    EXPECT_EQ(Node[4], Index + 1);
  }
  ASSERT_NE(Sim.Storage().VolumeOn(Partitions[0]->Handle()), nullptr);
  EXPECT_EQ(ReadText(Partitions[0]->Handle(), u"\\EFI\\Tolvar\\tolvar.toml"), "version = 1\n");
  // This partition has no contents, so no volume is mounted on it.
  EXPECT_EQ(Sim.Storage().VolumeOn(Partitions[1]->Handle()), nullptr);
  EXPECT_EQ(Sim.Storage().VolumeOn(Attached->Handle()), nullptr) << "a partitioned disk carries no file system itself";

  // Writes reach the file only when attached writable.
  std::vector<UINT8> Block(512, 0x77);
  EFI_BLOCK_IO_PROTOCOL *Userdata = Partitions[1]->Protocol();
  EXPECT_EQ(Userdata->WriteBlocks(Userdata, 0, 0, 512, Block.data()), EFI_WRITE_PROTECTED);
  std::filesystem::remove(Path);
  EXPECT_EQ(SimAttachDiskImage(Sim, Path, false, &Error), nullptr);
  EXPECT_NE(Error.find(Path.string()), std::string::npos);
}

TEST(SimStorageTest, AWritableDiskImageFileTakesWrites) {
  SimFirmware Sim;
  const std::filesystem::path Path = WriteTemporary("writable.img", TestGptDisk(512, 4096, {{"userdata", 2048, 1024, {}}}));
  std::string Error;
  SimBlockDevice *Attached = SimAttachDiskImage(Sim, Path, true, &Error);
  ASSERT_NE(Attached, nullptr) << Error;
  // at() throws if no partition appeared, where indexing an empty vector would be undefined.
  EFI_BLOCK_IO_PROTOCOL *Userdata = Sim.Storage().PartitionsOf(Attached->Handle()).at(0)->Protocol();
  std::vector<UINT8> Block(512, 0x77);
  // Block 5 counts from the partition's start, so it is block 2048 + 5 = 2053 of the disk and of
  // the file.
  ASSERT_EQ(Userdata->WriteBlocks(Userdata, 0, 5, 512, Block.data()), EFI_SUCCESS);
  // Read while the disk is still attached: the write has to reach the file without any detach or
  // flush.
  const Bytes After = ReadHostFile(Path);
  EXPECT_EQ(Bytes(After.begin() + (2048 + 5) * 512, After.begin() + (2048 + 6) * 512), Block);
  std::filesystem::remove(Path);
}

// Seals the GPT header at block Lba of a 512-byte-block disk again: its
// CRC over the 92 bytes, after a test changed a field under it.
void ResealGptHeader(Bytes &Disk, UINT64 Lba) {
  const size_t At = Lba * 512;
  // The checksum covers its own field, which counts as zero during the calculation, so it is
  // cleared before the CRC is taken.
  PutLe(Disk, At + 16, 0, 4);
  PutLe(Disk, At + 16, SimCrc32(&Disk[At], 92), 4);
}

// The partition names a disk shows once connected.
std::vector<std::string> PartitionNames(SimFirmware &Sim, const Bytes &Image) {
  SimBlockDevice &Disk = Sim.Storage().AddDisk(std::make_shared<SimBlockStorage>(Image));
  // The status is left unchecked, since a disk on which nothing can start answers EFI_NOT_FOUND;
  // for the damaged cases an empty list of names is the expected result.
  gBS->ConnectController(Disk.Handle(), nullptr, nullptr, TRUE);
  std::vector<std::string> Names;
  for (SimBlockDevice *Partition : Sim.Storage().PartitionsOf(Disk.Handle())) {
    CHAR16 Name[GPT_PARTITION_NAME_LENGTH + 1] = {};
    std::memcpy(Name, Partition->PartitionInfo().Info.Gpt.PartitionName, sizeof(Partition->PartitionInfo().Info.Gpt.PartitionName));
    Names.push_back(SimUtf16ToUtf8(Name));
  }
  return Names;
}

// A damaged primary table gives way to the backup at the disk's last
// block, as the firmware's partition driver reads it; with both damaged,
// or with an entry size UEFI does not allow, there are no partitions, and
// a hostile header costs no allocation of its sizes.
TEST(SimStorageTest, ADamagedPrimaryGptGivesWayToTheBackup) {
  const UINT64 Blocks = 4096;
  // The backup header lies in the last block, with its entry array in the 32 blocks before it.
  const UINT64 Last = Blocks - 1;
  const Bytes Good = TestGptDisk(512, Blocks, {{"userdata", 2048, 1024, {}}});
  const std::vector<std::string> Userdata = {"userdata"};
  struct Case {
    const char *Name;
    std::function<void(Bytes &)> Damage;
    std::vector<std::string> Partitions;
  };
  // Builds a damage step that writes one field and then reseals the header, so the checksum still
  // matches and the bad value itself has to be caught. The returned closure captures by value, as
  // it runs after these parameters are gone.
  auto SetSealed = [](UINT64 Lba, size_t Field, UINT64 Value, size_t Size) {
    return [=](Bytes &Disk) {
      PutLe(Disk, Lba * 512 + Field, Value, Size);
      ResealGptHeader(Disk, Lba);
    };
  };
  // The primary header is at byte 512 and its entries at 1024. The flip at 1024 + 56 turns the
  // first letter of "userdata" into a "t", so a reader that skipped the entries' checksum would
  // report "tserdata". A size of 192 fails because entries must be 128 bytes times a power of two.
  const std::vector<Case> Cases = {
      {"sound", [](Bytes &) {}, Userdata},
      {"primary header CRC", [](Bytes &Disk) { Disk[512 + 24] ^= 1; }, Userdata},
      {"primary entries CRC", [](Bytes &Disk) { Disk[1024 + 56] ^= 1; }, Userdata},
      {"primary names another LBA as its own", SetSealed(1, 24, 2, 8), Userdata},
      {"primary entry size 0xFFFFFFF8", SetSealed(1, 84, 0xFFFFFFF8, 4), Userdata},
      {"primary 1024 entries of 1 MiB",
       [&](Bytes &Disk) {
         // 1 MiB is a permitted entry size, but 1,024 such entries make 1 GiB on a 2 MiB disk. The
         // second step reseals the header over both changes.
         SetSealed(1, 80, 1024, 4)(Disk);
         SetSealed(1, 84, 1 << 20, 4)(Disk);
       },
       Userdata},
      {"primary entry size 192", SetSealed(1, 84, 192, 4), Userdata},
      {"primary array past the disk", SetSealed(1, 72, Last - 1, 8), Userdata},
      {"both header CRCs",
       [&](Bytes &Disk) {
         // Neither header is resealed, so both fail on their checksum.
         Disk[512 + 24] ^= 1;
         Disk[Last * 512 + 24] ^= 1;
       },
       {}},
      {"entry size 0xFFFFFFF8 in both",
       [&](Bytes &Disk) {
         // Both headers carry valid checksums here, so only the check of the entry size can refuse
         // them.
         SetSealed(1, 84, 0xFFFFFFF8, 4)(Disk);
         SetSealed(Last, 84, 0xFFFFFFF8, 4)(Disk);
       },
       {}},
      {"primary gone, backup entries CRC",
       [&](Bytes &Disk) {
         // Clearing the first signature byte removes the primary. The backup's header stays intact
         // while one byte of its entries changes, so the entries' own checksum has to reject it.
         Disk[512] = 0;
         Disk[(Last - 32) * 512 + 56] ^= 1;
       },
       {}},
  };
  for (const Case &Each : Cases) {
    SCOPED_TRACE(Each.Name);
    SimFirmware Sim;
    // Damage is done to a fresh copy, so no case sees the changes of another.
    Bytes Disk = Good;
    Each.Damage(Disk);
    EXPECT_EQ(PartitionNames(Sim, Disk), Each.Partitions);
  }
  SimFirmware Sim;
  // Start 2048 plus 4,096 blocks ends at 6144, on a disk of 4,096 blocks.
  EXPECT_TRUE(PartitionNames(Sim, TestMbrDisk(4096, {{2048, 4096}})).empty()) << "an MBR partition past the end";
}

// Entries of 256 bytes (128 x 2) are read 256 bytes apart.
TEST(SimStorageTest, GptEntriesOfTwiceTheSizeAreRead) {
  Bytes Disk = TestGptDisk(512, 4096, {{"first", 2048, 512, {}}, {"second", 2560, 512, {}}});
  // 64 entries of 256 bytes take 16,384 bytes, the same room as the usual 128 entries of 128, so
  // the wider array overwrites nothing behind it.
  Bytes Wide(64 * 256, 0);
  for (size_t Index = 0; Index < 64; Index++) {
    // Each entry keeps its 128 bytes at the front of a wider slot; the second one moves from byte
    // 1152 to byte 1280 of the disk.
    std::memcpy(&Wide[Index * 256], &Disk[1024 + Index * 128], 128);
  }
  std::memcpy(&Disk[1024], Wide.data(), Wide.size());
  // Entry count, entry size and the entries' checksum are header fields, so the header must be
  // resealed after all three are written.
  PutLe(Disk, 512 + 80, 64, 4);
  PutLe(Disk, 512 + 84, 256, 4);
  PutLe(Disk, 512 + 88, SimCrc32(Wide.data(), Wide.size()), 4);
  ResealGptHeader(Disk, 1);
  Disk[4095 * 512] = 0;  // no backup to fall back on
  SimFirmware Sim;
  EXPECT_EQ(PartitionNames(Sim, Disk), (std::vector<std::string>{"first", "second"}));
}

TEST(SimStorageTest, MbrPartitionsCarryTheirRecord) {
  SimFirmware Sim;
  SimBlockDevice &Disk = Sim.Storage().AddDisk(std::make_shared<SimBlockStorage>(TestMbrDisk(8192, {{2048, 1024}, {4096, 2048}})));
  ASSERT_EQ(gBS->ConnectController(Disk.Handle(), nullptr, nullptr, TRUE), EFI_SUCCESS);
  const std::vector<SimBlockDevice *> Partitions = Sim.Storage().PartitionsOf(Disk.Handle());
  ASSERT_EQ(Partitions.size(), 2u);
  EXPECT_EQ(Partitions[1]->PartitionInfo().Type, static_cast<UINT32>(PARTITION_TYPE_MBR));
  EXPECT_EQ(Partitions[1]->PartitionInfo().Info.Mbr.OSIndicator, 0x0C);
  // Blocks are numbered within the partition: 2,048 blocks end at 2047, wherever the partition
  // starts on the disk.
  EXPECT_EQ(Partitions[1]->Media().LastBlock, 2047u);
  // Connecting again starts nothing new.
  EXPECT_EQ(gBS->ConnectController(Disk.Handle(), nullptr, nullptr, TRUE), EFI_NOT_FOUND);
  EXPECT_EQ(Sim.Storage().PartitionsOf(Disk.Handle()).size(), 2u);
}

// The FAT driver reads what mtools wrote: every FAT size, long names,
// directories, files over several clusters.
TEST(SimStorageTest, FatVolumesReadAsMtoolsWroteThem) {
  std::string Large(70000, 'x');
  for (size_t Index = 0; Index < Large.size(); Index++) {
    // The pattern repeats after 26 bytes, which does not divide a power-of-two cluster size, so
    // clusters read twice or in the wrong order would change the text.
    Large[Index] = static_cast<char>('a' + Index % 26);
  }
  struct {
    const char *Name;
    UINT64 Size;
    // Passed on to TestFatImage; only the FAT32 case asks for a width, the others pass 0.
    int FatBits;
  } Cases[] = {{"FAT12", 2 * kMiB, 0}, {"FAT16", 16 * kMiB, 0}, {"FAT32", 40 * kMiB, 32}};
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    SimFirmware Sim;
    const Bytes Fat = TestFatImage(Case.Size, {{"EFI/Tolvar/tolvar.toml", "version = 1\n"},
                                               {"EFI/Tolvar/Kits/A Long Directory Name.kit/Kit.toml", "name = \"a\"\n"},
                                               {"big.bin", Large},
                                               {"README", "short\n"}},
                                   Case.FatBits);
    ASSERT_FALSE(Fat.empty());
    // The file system covers the whole device with no partition table, so the volume appears on
    // the disk's own handle.
    SimBlockDevice &Disk = Sim.Storage().AddDisk(std::make_shared<SimBlockStorage>(Fat));
    ASSERT_EQ(gBS->ConnectController(Disk.Handle(), nullptr, nullptr, TRUE), EFI_SUCCESS);
    ASSERT_NE(Sim.Storage().VolumeOn(Disk.Handle()), nullptr);
    // The case differs from the names written, as FAT lookups ignore it.
    EXPECT_EQ(ReadText(Disk.Handle(), u"\\efi\\tolvar\\TOLVAR.TOML"), "version = 1\n");
    EXPECT_EQ(ReadText(Disk.Handle(), u"\\EFI\\Tolvar\\Kits\\A Long Directory Name.kit\\Kit.toml"), "name = \"a\"\n");
    EXPECT_EQ(ReadText(Disk.Handle(), u"\\big.bin"), Large);
    EXPECT_EQ(ReadText(Disk.Handle(), u"\\README"), "short\n");
    EXPECT_EQ(ReadText(Disk.Handle(), u"\\missing"), "<unreadable>");
    // Every byte came through the device's block I/O.
    EXPECT_GT(Disk.CountOf(SIM_BLOCK_READ), 0u);
  }
}

TEST(SimStorageTest, ABlockDeviceWithoutAFileSystemIsNotMounted) {
  SimFirmware Sim;
  // All zeros hold neither a partition table nor a file system, so nothing starts on the device
  // and connecting reports EFI_NOT_FOUND.
  SimBlockDevice &Disk = Sim.Storage().AddDisk(std::make_shared<SimBlockStorage>(Bytes(64 * 1024, 0)));
  EXPECT_EQ(gBS->ConnectController(Disk.Handle(), nullptr, nullptr, TRUE), EFI_NOT_FOUND);
  EXPECT_EQ(Sim.Storage().VolumeOn(Disk.Handle()), nullptr);
}

}  // namespace
