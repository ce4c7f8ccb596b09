#include "sim/SimFat.h"

#include <cstring>
#include <string>
#include <vector>

#include "sim/SimText.h"

namespace {

const UINT8 kAttributeVolumeLabel = 0x08;
const UINT8 kAttributeDirectory = 0x10;
const UINT8 kAttributeLongName = 0x0F;
const UINT8 kDeletedEntry = 0xE5;
const UINTN kEntrySize = 32;
// A damaged FAT may chain clusters in a loop, or a file system claim a FAT
// larger than any image a test makes.
const UINT64 kMaxFatBytes = 64ULL << 20;

UINT32 Le16(const UINT8 *Bytes) { return Bytes[0] | (Bytes[1] << 8); }
UINT32 Le32(const UINT8 *Bytes) { return Le16(Bytes) | (Le16(Bytes + 2) << 16); }

struct FatEntry {
  std::string Name;
  bool Directory;
  UINT32 Cluster;
  UINT32 Size;
};

class FatStore : public SimFileStore {
 public:
  explicit FatStore(EFI_BLOCK_IO_PROTOCOL *BlockIo) : BlockIo_(BlockIo) {}

  // Reads the boot sector and the first FAT; false when they are not a
  // FAT file system.
  bool Mount() {
    std::vector<UINT8> Boot(512);
    if (!ReadBytes(0, Boot.size(), Boot.data()) || (Boot[0] != 0xEB && Boot[0] != 0xE9) || Boot[510] != 0x55 || Boot[511] != 0xAA) {
      return false;
    }
    SectorSize_ = Le16(&Boot[11]);
    SectorsPerCluster_ = Boot[13];
    const UINT32 Reserved = Le16(&Boot[14]);
    const UINT32 Fats = Boot[16];
    RootEntries_ = Le16(&Boot[17]);
    const UINT32 TotalSectors = Le16(&Boot[19]) != 0 ? Le16(&Boot[19]) : Le32(&Boot[32]);
    const UINT32 FatSectors = Le16(&Boot[22]) != 0 ? Le16(&Boot[22]) : Le32(&Boot[36]);
    if ((SectorSize_ != 512 && SectorSize_ != 1024 && SectorSize_ != 2048 && SectorSize_ != 4096) || SectorsPerCluster_ == 0 ||
        (SectorsPerCluster_ & (SectorsPerCluster_ - 1)) != 0 || Reserved == 0 || Fats == 0 || FatSectors == 0 ||
        static_cast<UINT64>(FatSectors) * SectorSize_ > kMaxFatBytes) {
      return false;
    }
    const UINT64 RootSectors = (RootEntries_ * kEntrySize + SectorSize_ - 1) / SectorSize_;
    RootStart_ = Reserved + static_cast<UINT64>(Fats) * FatSectors;
    DataStart_ = RootStart_ + RootSectors;
    if (TotalSectors <= DataStart_) {
      return false;
    }
    Clusters_ = (TotalSectors - DataStart_) / SectorsPerCluster_;
    Bits_ = Clusters_ < 4085 ? 12 : Clusters_ < 65525 ? 16 : 32;
    RootCluster_ = Bits_ == 32 ? Le32(&Boot[44]) : 0;
    Fat_.resize(static_cast<UINTN>(FatSectors) * SectorSize_);
    return ReadBytes(static_cast<UINT64>(Reserved) * SectorSize_, Fat_.size(), Fat_.data());
  }

  bool Find(const SimPathComponents &Components, SimPathComponents *Resolved, bool *Directory) const override {
    Resolved->clear();
    FatEntry Current = {"", true, RootCluster_, 0};
    for (const std::string &Component : Components) {
      if (!Current.Directory || !Child(Current, Component, &Current)) {
        return false;
      }
      Resolved->push_back(Current.Name);
    }
    *Directory = Current.Directory;
    return true;
  }

  std::vector<SimStoreEntry> List(const SimPathComponents &Directory) const override {
    std::vector<SimStoreEntry> Entries;
    FatEntry Found;
    if (Walk(Directory, &Found) && Found.Directory) {
      for (const FatEntry &Entry : Entries_(Found)) {
        Entries.push_back({Entry.Name, Entry.Directory});
      }
    }
    return Entries;
  }

  std::vector<UINT8> Read(const SimPathComponents &File) const override {
    FatEntry Found;
    if (!Walk(File, &Found) || Found.Directory) {
      return {};
    }
    std::vector<UINT8> Data = ReadChain(Found.Cluster, Found.Size);
    return Data.size() >= Found.Size ? std::vector<UINT8>(Data.begin(), Data.begin() + Found.Size) : std::vector<UINT8>();
  }

  // What the file's directory entry says, as a FAT driver reports it before
  // it reads a cluster: a damaged entry may claim gigabytes.
  UINT64 Size(const SimPathComponents &File) const override {
    FatEntry Found;
    return Walk(File, &Found) && !Found.Directory ? Found.Size : 0;
  }

 private:
  // Bytes of the device through its block I/O, whole blocks at a time.
  bool ReadBytes(UINT64 Offset, UINTN Size, UINT8 *Out) const {
    const UINT32 BlockSize = BlockIo_->Media->BlockSize;
    if (BlockSize == 0 || Size == 0) {
      return Size == 0;
    }
    const UINT64 First = Offset / BlockSize;
    const UINT64 Last = (Offset + Size - 1) / BlockSize;
    std::vector<UINT8> Blocks(static_cast<UINTN>(Last - First + 1) * BlockSize);
    if (BlockIo_->ReadBlocks(BlockIo_, BlockIo_->Media->MediaId, First, Blocks.size(), Blocks.data()) != EFI_SUCCESS) {
      return false;
    }
    std::memcpy(Out, Blocks.data() + (Offset - First * BlockSize), Size);
    return true;
  }

  UINT32 Next(UINT32 Cluster) const {
    const UINT64 At = Bits_ == 12 ? Cluster + Cluster / 2 : static_cast<UINT64>(Cluster) * (Bits_ / 8);
    if (At + (Bits_ == 32 ? 4 : 2) > Fat_.size()) {
      return 0;
    }
    if (Bits_ == 12) {
      const UINT32 Pair = Le16(&Fat_[At]);
      return (Cluster & 1) != 0 ? Pair >> 4 : Pair & 0xFFF;
    }
    return Bits_ == 16 ? Le16(&Fat_[At]) : Le32(&Fat_[At]) & 0x0FFFFFFF;
  }

  bool IsData(UINT32 Cluster) const { return Cluster >= 2 && Cluster < Clusters_ + 2; }

  // The clusters from Cluster on, at least Size bytes of them when Size is
  // not 0 (a directory's chain is read whole).
  std::vector<UINT8> ReadChain(UINT32 Cluster, UINT64 Size) const {
    const UINTN ClusterBytes = static_cast<UINTN>(SectorsPerCluster_) * SectorSize_;
    std::vector<UINT8> Data;
    for (UINT64 Steps = 0; IsData(Cluster) && Steps <= Clusters_ && (Size == 0 || Data.size() < Size); Steps++) {
      const UINT64 Sector = DataStart_ + static_cast<UINT64>(Cluster - 2) * SectorsPerCluster_;
      Data.resize(Data.size() + ClusterBytes);
      if (!ReadBytes(Sector * SectorSize_, ClusterBytes, Data.data() + Data.size() - ClusterBytes)) {
        return {};
      }
      Cluster = Next(Cluster);
    }
    return Data;
  }

  std::vector<FatEntry> Entries_(const FatEntry &Directory) const {
    std::vector<UINT8> Raw;
    if (Directory.Cluster == 0) {
      Raw.resize(RootEntries_ * kEntrySize);
      if (!ReadBytes(RootStart_ * SectorSize_, Raw.size(), Raw.data())) {
        return {};
      }
    } else {
      Raw = ReadChain(Directory.Cluster, 0);
    }
    std::vector<FatEntry> Entries;
    std::u16string LongName;
    for (UINTN At = 0; At + kEntrySize <= Raw.size() && Raw[At] != 0; At += kEntrySize) {
      const UINT8 *Entry = &Raw[At];
      if (Entry[0] == kDeletedEntry) {
        LongName.clear();
        continue;
      }
      if (Entry[11] == kAttributeLongName) {
        // Pieces come last first; each carries 13 characters.
        static const int kOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
        std::u16string Piece;
        for (int Offset : kOffsets) {
          const char16_t Char = static_cast<char16_t>(Le16(Entry + Offset));
          if (Char == 0 || Char == 0xFFFF) {
            break;
          }
          Piece += Char;
        }
        LongName = (Entry[0] & 0x40) != 0 ? Piece : Piece + LongName;
        continue;
      }
      std::string Name = LongName.empty() ? ShortName(Entry) : SimUtf16ToUtf8(LongName);
      LongName.clear();
      if ((Entry[11] & kAttributeVolumeLabel) != 0 || Name == "." || Name == "..") {
        continue;
      }
      const UINT32 Cluster = Le16(Entry + 26) | (Bits_ == 32 ? Le16(Entry + 20) << 16 : 0);
      Entries.push_back({Name, (Entry[11] & kAttributeDirectory) != 0, Cluster, Le32(Entry + 28)});
    }
    return Entries;
  }

  // "NAME    EXT" as "NAME.EXT", with the case flags of byte 12.
  static std::string ShortName(const UINT8 *Entry) {
    auto Part = [](const UINT8 *Bytes, UINTN Length, bool Lower) {
      std::string Text(reinterpret_cast<const char *>(Bytes), Length);
      Text.erase(Text.find_last_not_of(' ') + 1);
      for (char &Char : Text) {
        if (Lower && Char >= 'A' && Char <= 'Z') {
          Char = static_cast<char>(Char - 'A' + 'a');
        }
      }
      return Text;
    };
    std::string Base = Part(Entry, 8, (Entry[12] & 0x08) != 0);
    if (!Base.empty() && Base[0] == 0x05) {
      Base[0] = static_cast<char>(0xE5);
    }
    const std::string Extension = Part(Entry + 8, 3, (Entry[12] & 0x10) != 0);
    return Extension.empty() ? Base : Base + "." + Extension;
  }

  bool Child(const FatEntry &Directory, const std::string &Name, FatEntry *Found) const {
    for (const FatEntry &Entry : Entries_(Directory)) {
      if (SimFoldName(Entry.Name) == SimFoldName(Name)) {
        *Found = Entry;
        // A subdirectory whose cluster is 0 is the root, as ".." says it.
        if (Found->Directory && Found->Cluster == 0) {
          Found->Cluster = RootCluster_;
        }
        return true;
      }
    }
    return false;
  }

  bool Walk(const SimPathComponents &Components, FatEntry *Found) const {
    *Found = FatEntry{"", true, RootCluster_, 0};
    for (const std::string &Component : Components) {
      if (!Found->Directory || !Child(*Found, Component, Found)) {
        return false;
      }
    }
    return true;
  }

  EFI_BLOCK_IO_PROTOCOL *BlockIo_;
  UINT32 SectorSize_ = 0;
  UINT32 SectorsPerCluster_ = 0;
  UINT32 RootEntries_ = 0;
  UINT64 RootStart_ = 0;
  UINT64 DataStart_ = 0;
  UINT64 Clusters_ = 0;
  UINT32 Bits_ = 0;
  UINT32 RootCluster_ = 0;  // 0: the fixed root directory of FAT12 and FAT16
  std::vector<UINT8> Fat_;
};

}  // namespace

std::unique_ptr<SimFileStore> SimOpenFat(EFI_BLOCK_IO_PROTOCOL *BlockIo) {
  if (BlockIo == nullptr || BlockIo->Media == nullptr || !BlockIo->Media->MediaPresent) {
    return nullptr;
  }
  auto Store = std::make_unique<FatStore>(BlockIo);
  if (!Store->Mount()) {
    return nullptr;
  }
  return Store;
}
