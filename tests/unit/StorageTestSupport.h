// Shared pieces of the storage tests: Android boot images with a small ARM64
// PE kernel, GPT and MBR disk images with named partitions, and FAT images
// made by mtools (the peer that makes the images devices carry), so the
// simulated FAT driver reads what real tools write.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "efi/Types.h"
#include "efi/protocols/PartitionInfo.h"
#include "sim/HostRuntime.h"

using Bytes = std::vector<UINT8>;

inline void PutLe(Bytes &Data, size_t Offset, UINT64 Value, size_t Size) {
  for (size_t Index = 0; Index < Size; Index++) {
    Data[Offset + Index] = static_cast<UINT8>(Value >> (8 * Index));
  }
}

// A kernel image as the boot-image test wants it: "MZ", the PE header
// offset at 0x3C, "PE\0\0" and the machine type there. Size bytes in all.
inline Bytes TestKernel(size_t Size = 8192, UINT16 Machine = 0xAA64, UINT32 PeOffset = 0x40) {
  Bytes Kernel(Size, 0);
  Kernel[0] = 'M';
  Kernel[1] = 'Z';
  if (Size >= 0x40) {
    PutLe(Kernel, 0x3C, PeOffset, 4);
  }
  if (static_cast<UINT64>(PeOffset) + 6 <= Size) {
    std::memcpy(&Kernel[PeOffset], "PE\0\0", 4);
    PutLe(Kernel, PeOffset + 4, Machine, 2);
  }
  return Kernel;
}

// An Android boot image (header version 0): the header page, the kernel
// from the next page on, the ramdisk on the page after the kernel.
// RamdiskSize may exceed Ramdisk (the rest is zeros), so a test can claim a
// 16 MiB ramdisk and write only its first bytes.
inline Bytes TestBootImage(const Bytes &Kernel, const Bytes &Ramdisk, UINT32 RamdiskSize, UINT32 PageSize = 4096) {
  const size_t KernelPages = (Kernel.size() + PageSize - 1) / PageSize;
  const size_t RamdiskAt = PageSize * (1 + KernelPages);
  Bytes Image(RamdiskAt + Ramdisk.size(), 0);
  std::memcpy(Image.data(), "ANDROID!", 8);
  PutLe(Image, 8, Kernel.size(), 4);
  PutLe(Image, 16, RamdiskSize, 4);
  PutLe(Image, 36, PageSize, 4);
  std::memcpy(&Image[PageSize], Kernel.data(), Kernel.size());
  if (!Ramdisk.empty()) {
    std::memcpy(&Image[RamdiskAt], Ramdisk.data(), Ramdisk.size());
  }
  return Image;
}

inline size_t TestBootImageRamdiskOffset(size_t KernelSize, size_t PageSize = 4096) {
  return PageSize * (1 + (KernelSize + PageSize - 1) / PageSize);
}

// One block I/O request of a table of cases, and what it must return.
struct TestBlockRequest {
  const char *Name;
  UINT32 MediaId;
  EFI_LBA Lba;
  UINTN Size;
  bool NullBuffer;
  EFI_STATUS Status;
};

struct TestPartition {
  std::string Name;  // stored as UCS-2, cut to 36 characters
  UINT64 FirstBlock;
  UINT64 Blocks;
  Bytes Content;  // written at the partition's start
};

inline void PutGuid(Bytes &Data, size_t Offset, UINT32 Seed) {
  PutLe(Data, Offset, 0x5EED0000U + Seed, 4);
  Data[Offset + 6] = 0x4A;
  Data[Offset + 15] = static_cast<UINT8>(Seed);
}

// A GPT disk of TotalBlocks blocks of BlockSize bytes: protective MBR,
// header at block 1, 128 entries from block 2, the partitions' content, and
// the backup table at the end, with correct CRCs.
inline Bytes TestGptDisk(UINT32 BlockSize, UINT64 TotalBlocks, const std::vector<TestPartition> &Partitions) {
  Bytes Disk(BlockSize * TotalBlocks, 0);
  const UINT32 EntryCount = 128;
  const UINT64 EntryBlocks = (EntryCount * 128 + BlockSize - 1) / BlockSize;
  Bytes Entries(EntryCount * 128, 0);
  for (size_t Index = 0; Index < Partitions.size(); Index++) {
    const TestPartition &Partition = Partitions[Index];
    const size_t At = Index * 128;
    PutGuid(Entries, At, 0xDA7A);  // type: any nonzero GUID
    PutGuid(Entries, At + 16, static_cast<UINT32>(Index + 1));
    PutLe(Entries, At + 32, Partition.FirstBlock, 8);
    PutLe(Entries, At + 40, Partition.FirstBlock + Partition.Blocks - 1, 8);
    for (size_t Char = 0; Char < Partition.Name.size() && Char < GPT_PARTITION_NAME_LENGTH; Char++) {
      PutLe(Entries, At + 56 + 2 * Char, static_cast<UINT8>(Partition.Name[Char]), 2);
    }
    if (!Partition.Content.empty()) {
      std::memcpy(&Disk[Partition.FirstBlock * BlockSize], Partition.Content.data(), Partition.Content.size());
    }
  }
  auto Header = [&](UINT64 MyLba, UINT64 Alternate, UINT64 EntriesLba) {
    Bytes Block(92, 0);
    std::memcpy(Block.data(), "EFI PART", 8);
    PutLe(Block, 8, 0x00010000, 4);
    PutLe(Block, 12, 92, 4);
    PutLe(Block, 24, MyLba, 8);
    PutLe(Block, 32, Alternate, 8);
    PutLe(Block, 40, 2 + EntryBlocks, 8);
    PutLe(Block, 48, TotalBlocks - 2 - EntryBlocks, 8);
    PutGuid(Block, 56, 0xD15C);
    PutLe(Block, 72, EntriesLba, 8);
    PutLe(Block, 80, EntryCount, 4);
    PutLe(Block, 84, 128, 4);
    PutLe(Block, 88, SimCrc32(Entries.data(), Entries.size()), 4);
    PutLe(Block, 16, SimCrc32(Block.data(), Block.size()), 4);
    return Block;
  };
  Disk[446 + 4] = 0xEE;
  PutLe(Disk, 446 + 8, 1, 4);
  PutLe(Disk, 446 + 12, TotalBlocks - 1 > 0xFFFFFFFF ? 0xFFFFFFFF : TotalBlocks - 1, 4);
  Disk[510] = 0x55;
  Disk[511] = 0xAA;
  const Bytes Primary = Header(1, TotalBlocks - 1, 2);
  std::memcpy(&Disk[BlockSize], Primary.data(), Primary.size());
  std::memcpy(&Disk[2 * BlockSize], Entries.data(), Entries.size());
  const Bytes Backup = Header(TotalBlocks - 1, 1, TotalBlocks - 1 - EntryBlocks);
  std::memcpy(&Disk[(TotalBlocks - 1) * BlockSize], Backup.data(), Backup.size());
  std::memcpy(&Disk[(TotalBlocks - 1 - EntryBlocks) * BlockSize], Entries.data(), Entries.size());
  return Disk;
}

// A disk of 512-byte blocks with an MBR partition table.
inline Bytes TestMbrDisk(UINT64 TotalBlocks, const std::vector<std::pair<UINT64, UINT64>> &Partitions) {
  Bytes Disk(512 * TotalBlocks, 0);
  for (size_t Index = 0; Index < Partitions.size(); Index++) {
    const size_t At = 446 + 16 * Index;
    Disk[At + 4] = 0x0C;  // FAT32 (LBA)
    PutLe(Disk, At + 8, Partitions[Index].first, 4);
    PutLe(Disk, At + 12, Partitions[Index].second, 4);
  }
  Disk[510] = 0x55;
  Disk[511] = 0xAA;
  return Disk;
}

inline Bytes ReadHostFile(const std::filesystem::path &Path) {
  std::ifstream Stream(Path, std::ios::binary | std::ios::ate);
  Bytes Data(Stream ? static_cast<size_t>(Stream.tellg()) : 0);
  Stream.seekg(0);
  Stream.read(reinterpret_cast<char *>(Data.data()), static_cast<std::streamsize>(Data.size()));
  return Data;
}

// A FAT file system of Size bytes made by mformat, with Files (volume path
// with '/' separators, contents) copied in by mcopy. FatBits 32 asks for
// FAT32, 0 lets mformat choose. Paths may hold spaces but no quote. An
// empty result (and a test failure) when mtools fails.
inline Bytes TestFatImage(UINT64 Size, const std::vector<std::pair<std::string, std::string>> &Files, int FatBits = 0) {
  char Folder[] = "/tmp/tolvar-fat-XXXXXX";
  if (mkdtemp(Folder) == nullptr) {
    ADD_FAILURE() << "mkdtemp failed";
    return {};
  }
  const std::filesystem::path Dir(Folder);
  const std::string Image = (Dir / "fat.img").string();
  auto Run = [&](const std::string &Command) {
    const std::string Line = "MTOOLS_SKIP_CHECK=1 MTOOLSRC=/dev/null " + Command + " >/dev/null 2>&1";
    if (std::system(Line.c_str()) != 0) {
      ADD_FAILURE() << "failed: " << Command << " (are mtools installed? scripts/setup.sh)";
      return false;
    }
    return true;
  };
  { std::ofstream(Image, std::ios::binary).close(); }
  std::filesystem::resize_file(Image, Size);
  bool Ok = Run("mformat -i " + Image + " -T " + std::to_string(Size / 512) + " -h 64 -s 32" + (FatBits == 32 ? " -F" : "") + " ::");
  for (size_t Index = 0; Ok && Index < Files.size(); Index++) {
    const std::string &Path = Files[Index].first;
    for (size_t Slash = Path.find('/'); Ok && Slash != std::string::npos; Slash = Path.find('/', Slash + 1)) {
      // Directories on the way; one that exists already is fine.
      std::system(("MTOOLS_SKIP_CHECK=1 MTOOLSRC=/dev/null mmd -i " + Image + " '::/" + Path.substr(0, Slash) + "' >/dev/null 2>&1").c_str());
    }
    const std::filesystem::path Source = Dir / ("file" + std::to_string(Index));
    std::ofstream(Source, std::ios::binary) << Files[Index].second;
    Ok = Run("mcopy -o -i " + Image + " " + Source.string() + " '::/" + Path + "'");
  }
  Bytes Result = Ok ? ReadHostFile(Image) : Bytes();
  std::filesystem::remove_all(Dir);
  return Result;
}
