/*
 * Answers simple file system and file protocol calls from a store: a tree in memory, a host
 * folder, or one handed in for an existing device. Calls arrive through thunks in the protocol
 * records. OpenVolume hands out a root SimFile, and its Open resolves a path against the store and
 * has the volume make another SimFile, which the volume owns. Injected faults and claimed sizes
 * sit in the volume, where its handles consult them. Firmware-side writes are refused; only the
 * test-side calls change the memory tree.
 */
#include "sim/SimVolume.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

#include "efi/Guids.h"
#include "sim/HostRuntime.h"
#include "sim/SimProtocolDatabase.h"
#include "sim/SimText.h"

const EFI_GUID gSimStorageControllerGuid = {0x7D3A5E0C, 0x2B41, 0x4C8E, {0x9A, 0x61, 0x3F, 0x0D, 0x52, 0xB7, 0xE4, 0x19}};

namespace {

typedef SimPathComponents PathComponents;
typedef SimStoreEntry StoreEntry;

const UINT64 kClusterSize = 4096;
const UINT64 kFirstPartitionLba = 0x800;
const UINT64 kPartitionBlocks = 0x1000;

bool SameName(const std::string &Left, const std::string &Right) { return SimFoldName(Left) == SimFoldName(Right); }

// Compares component by component with case folded, so \EFI\Boot equals \efi\BOOT. An empty list
// is the root and equals only another empty list.
bool SameComponents(const PathComponents &Left, const PathComponents &Right) {
  if (Left.size() != Right.size()) {
    return false;
  }
  for (size_t Index = 0; Index < Left.size(); Index++) {
    if (!SameName(Left[Index], Right[Index])) {
      return false;
    }
  }
  return true;
}

// A test's path, with either separator, as components.
PathComponents SplitHostPath(const std::string &Path) {
  PathComponents Components;
  std::string Current;
  for (char Char : Path) {
    if (Char == '\\' || Char == '/') {
      // Empty parts are dropped, so leading, doubled and trailing separators do not matter:
      // "\EFI\\BOOT/" gives EFI and BOOT, and both "" and "\" give the root.
      if (!Current.empty()) {
        Components.push_back(Current);
      }
      Current.clear();
    } else {
      Current += Char;
    }
  }
  if (!Current.empty()) {
    Components.push_back(Current);
  }
  return Components;
}

std::string JoinComponents(const PathComponents &Components) {
  if (Components.empty()) {
    return "\\";
  }
  std::string Text;
  for (const std::string &Component : Components) {
    Text += "\\" + Component;
  }
  return Text;
}

// UTF-8 file names to the UCS-2 of EFI_FILE_INFO; what UCS-2 cannot hold,
// and malformed bytes, become U+FFFD.
std::u16string Utf8ToUcs2(const std::string &Text) {
  std::u16string Result;
  size_t Index = 0;
  while (Index < Text.size()) {
    const unsigned Lead = static_cast<unsigned char>(Text[Index]);
    size_t Extra = 0;
    unsigned Code = Lead;
    // The lead byte gives the number of continuation bytes and the top bits of the code. For C3
    // A9, Extra is 1 and Code starts as 3, then (3 << 6) | 0x29 makes 0xE9.
    if (Lead >= 0xC0 && Lead < 0xE0) {
      Extra = 1;
      Code = Lead & 0x1F;
    } else if (Lead >= 0xE0 && Lead < 0xF0) {
      Extra = 2;
      Code = Lead & 0x0F;
    } else if (Lead >= 0x80) {
      // Stray continuation bytes and leads from 0xF0 up land here one byte at a time, so a
      // four-byte sequence becomes four U+FFFD.
      Result += u'\uFFFD';
      Index++;
      continue;
    }
    // A sequence cut off by the end of the text is invalid before any byte past it is read.
    bool Valid = Index + Extra < Text.size();
    for (size_t Next = 1; Valid && Next <= Extra; Next++) {
      const unsigned Byte = static_cast<unsigned char>(Text[Index + Next]);
      Valid = (Byte & 0xC0) == 0x80;
      Code = (Code << 6) | (Byte & 0x3F);
    }
    Result += Valid ? static_cast<char16_t>(Code) : u'\uFFFD';
    // After a bad sequence only the lead is consumed, so the bytes behind it get their own turn:
    // C3 41 gives U+FFFD and then "A".
    Index += Valid ? Extra + 1 : 1;
  }
  return Result;
}


// A tree of named nodes that tests fill through the volume. Names match with case folded but keep
// the spelling they were first added with.
class MemoryStore : public SimFileStore {
 public:
  MemoryStore() : Root_{"", true, {}, {}} {}

  // Resolved collects the stored spelling of each step. On failure it holds the part that matched
  // and *Directory is left as it was, so callers use both only after true.
  bool Find(const PathComponents &Components, PathComponents *Resolved, bool *Directory) const override {
    const Node *Current = &Root_;
    Resolved->clear();
    for (const std::string &Component : Components) {
      Current = Child(Current, Component);
      if (Current == nullptr) {
        return false;
      }
      Resolved->push_back(Current->Name);
    }
    *Directory = Current->Directory;
    return true;
  }

  // Entries come in the order added. A missing path and a file both give an empty list.
  std::vector<StoreEntry> List(const PathComponents &Directory) const override {
    std::vector<StoreEntry> Entries;
    const Node *Current = Walk(Directory);
    if (Current != nullptr) {
      for (const auto &Child : Current->Children) {
        Entries.push_back({Child->Name, Child->Directory});
      }
    }
    return Entries;
  }

  std::vector<UINT8> Read(const PathComponents &File) const override {
    const Node *Current = Walk(File);
    return Current != nullptr ? Current->Data : std::vector<UINT8>();
  }

  // Walks down from the root, making what is missing on the way. Adding \EFI\BOOT\A.EFI to an
  // empty tree makes EFI and BOOT as directories and A.EFI as a file. Adding an existing file
  // again replaces its bytes; adding an existing directory again changes nothing.
  void Add(const PathComponents &Components, bool Directory, const std::vector<UINT8> &Data) {
    if (Components.empty()) {
      if (!Directory) {
        SimFatal("a file cannot replace a volume's root");
      }
      return;
    }
    Node *Current = &Root_;
    for (size_t Index = 0; Index < Components.size(); Index++) {
      const bool Last = Index + 1 == Components.size();
      Node *Next = Child(Current, Components[Index]);
      if (Next == nullptr) {
        Current->Children.push_back(std::make_unique<Node>(Node{Components[Index], !Last || Directory, {}, {}}));
        Next = Current->Children.back().get();
      } else if (Next->Directory != (!Last || Directory)) {
        SimFatal("%s exists as a %s", JoinComponents(Components).c_str(), Next->Directory ? "directory" : "file");
      }
      Current = Next;
    }
    if (!Directory) {
      Current->Data = Data;
    }
  }

  // Removing a directory takes its whole subtree along, since each node owns its children. The
  // root itself stays and is only emptied, and a path that does not exist is ignored.
  void Remove(const PathComponents &Components) {
    if (Components.empty()) {
      Root_.Children.clear();
      return;
    }
    PathComponents Parent(Components.begin(), Components.end() - 1);
    Node *Directory = Walk(Parent);
    if (Directory == nullptr) {
      return;
    }
    for (auto It = Directory->Children.begin(); It != Directory->Children.end(); ++It) {
      if (SameName((*It)->Name, Components.back())) {
        Directory->Children.erase(It);
        return;
      }
    }
  }

 private:
  struct Node {
    std::string Name;
    bool Directory;
    std::vector<UINT8> Data;
    // Held by pointer, so a node's address stays the same when siblings are added.
    std::vector<std::unique_ptr<Node>> Children;  // in the order added
  };

  static Node *Child(const Node *Directory, const std::string &Name) {
    // Nothing lies below a file, so a path that runs through one fails in Find and Walk.
    if (!Directory->Directory) {
      return nullptr;
    }
    for (const auto &Entry : Directory->Children) {
      if (SameName(Entry->Name, Name)) {
        return Entry.get();
      }
    }
    return nullptr;
  }

  Node *Walk(const PathComponents &Components) const {
    const Node *Current = &Root_;
    for (const std::string &Component : Components) {
      Current = Child(Current, Component);
      if (Current == nullptr) {
        return nullptr;
      }
    }
    // The cast lets the const readers and Remove share one walk. Only Remove changes the tree
    // through the result.
    return const_cast<Node *>(Current);
  }

  Node Root_;
};

// Reads through to a folder on the host and caches nothing itself, so a change there shows at the
// next Find, List, Read or Size.
class HostFolderStore : public SimFileStore {
 public:
  explicit HostFolderStore(const std::filesystem::path &Root) : Root_(Root) {
    std::error_code Error;
    if (!std::filesystem::is_directory(Root_, Error)) {
      SimFatal("host folder %s is not a directory", Root_.string().c_str());
    }
  }

  bool Find(const PathComponents &Components, PathComponents *Resolved, bool *Directory) const override {
    std::filesystem::path Current = Root_;
    Resolved->clear();
    for (const std::string &Component : Components) {
      std::string Name;
      // Resolved one component at a time because the host may tell case apart: a request for efi
      // has to become the EFI that is really on disk before the next step can use it.
      if (!FindChild(Current, Component, &Name)) {
        return false;
      }
      Resolved->push_back(Name);
      Current /= Name;
    }
    std::error_code Error;
    *Directory = std::filesystem::is_directory(Current, Error);
    return true;
  }

  std::vector<StoreEntry> List(const PathComponents &Directory) const override {
    std::vector<StoreEntry> Entries;
    std::error_code Error;
    // With an error code the iterator starts at its end when the folder cannot be opened, so such
    // a folder lists as empty.
    for (const auto &Entry : std::filesystem::directory_iterator(HostPath(Directory), Error)) {
      std::error_code TypeError;
      Entries.push_back({Entry.path().filename().string(), Entry.is_directory(TypeError)});
    }
    // The host lists in no particular order; sorted names keep tests stable.
    std::sort(Entries.begin(), Entries.end(), [](const StoreEntry &A, const StoreEntry &B) { return A.Name < B.Name; });
    return Entries;
  }

  std::vector<UINT8> Read(const PathComponents &File) const override {
    // A file that cannot be opened reads as empty, without an error.
    std::ifstream Stream(HostPath(File), std::ios::binary);
    return std::vector<UINT8>(std::istreambuf_iterator<char>(Stream), std::istreambuf_iterator<char>());
  }

  // The folder's files can be far larger than anything the boot manager
  // reads of them: their size is the host's word, not a copy of them.
  UINT64 Size(const PathComponents &File) const override {
    std::error_code Error;
    const std::uintmax_t Bytes = std::filesystem::file_size(HostPath(File), Error);
    return Error ? 0 : static_cast<UINT64>(Bytes);
  }

 private:
  // Joins the names exactly as given, with no matching of case, so callers pass components that
  // Find has resolved.
  std::filesystem::path HostPath(const PathComponents &Components) const {
    std::filesystem::path Path = Root_;
    for (const std::string &Component : Components) {
      Path /= Component;
    }
    return Path;
  }

  // The entry of Directory named Name in any case; the exact spelling wins
  // when the host has several.
  static bool FindChild(const std::filesystem::path &Directory, const std::string &Name, std::string *Found) {
    std::error_code Error;
    // Hosts accept the dot names in any folder, but here they are no entries, and ".." would step
    // above Root_. SimFile::Open works them out itself before it asks the store.
    if (Name == "." || Name == ".." || !std::filesystem::is_directory(Directory, Error)) {
      return false;
    }
    if (std::filesystem::exists(Directory / Name, Error)) {
      *Found = Name;
      return true;
    }
    for (const auto &Entry : std::filesystem::directory_iterator(Directory, Error)) {
      const std::string Candidate = Entry.path().filename().string();
      if (SameName(Candidate, Name)) {
        *Found = Candidate;
        return true;
      }
    }
    return false;
  }

  std::filesystem::path Root_;
};

// Partition numbers restart at 1 whenever no volume exists, so each test
// sees the same device paths however many ran before it.
UINT32 gNextPartition = 1;
// Counts the volumes that went through Install. One mounted on an existing device is left out, as
// it takes no partition number here.
UINTN gLiveVolumes = 0;

template <auto Method>
using FileSystemThunk = SimMethodThunk<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL, Method>;

}  // namespace

// One handle the volume handed out: a file or a directory, with a
// directory's entries as they were when it was opened.
class SimFile {
 public:
  SimFile(SimVolume *Volume, const PathComponents &Components, bool Directory);
  SimFile(const SimFile &) = delete;
  SimFile &operator=(const SimFile &) = delete;

  EFI_FILE_PROTOCOL *Protocol() { return &Bound_.Interface; }
  bool IsOpen() const { return Open_; }
  std::string PathText() const { return JoinComponents(Components_); }

 private:
  EFI_STATUS Open(EFI_FILE_PROTOCOL **NewHandle, CHAR16 *FileName, UINT64 OpenMode, UINT64 Attributes);
  EFI_STATUS Close();
  EFI_STATUS Delete();
  EFI_STATUS Read(UINTN *BufferSize, VOID *Buffer);
  EFI_STATUS Write(UINTN *BufferSize, VOID *Buffer);
  EFI_STATUS GetPosition(UINT64 *Position);
  EFI_STATUS SetPosition(UINT64 Position);
  EFI_STATUS GetInfo(const EFI_GUID *InformationType, UINTN *BufferSize, VOID *Buffer);
  EFI_STATUS SetInfo(const EFI_GUID *InformationType, UINTN BufferSize, VOID *Buffer);
  EFI_STATUS Flush();

  void CheckOpen(const char *Operation) const;
  std::vector<UINT8> InfoRecord(const std::string &Name, bool Directory, UINT64 Size) const;
  EFI_STATUS ReadDirectory(UINTN *BufferSize, VOID *Buffer);

  // The protocol pointer given to callers points into this member, so a SimFile must stay at one
  // address for as long as the pointer is used.
  SimBound<EFI_FILE_PROTOCOL, SimFile> Bound_;
  SimVolume *Volume_;
  PathComponents Components_;  // as stored
  bool Directory_;
  bool Open_ = true;
  // A file's bytes, read from the store at the first read, as a volume
  // reads a file only when asked: opening, listing and sizing cost none.
  const std::vector<UINT8> &Data();
  std::vector<UINT8> Data_;
  bool DataRead_ = false;
  std::vector<StoreEntry> Entries_;  // a directory's entries
  UINT64 Position_ = 0;              // byte offset, or entry index for a directory
};

template <auto Method>
using FileThunk = SimMethodThunk<EFI_FILE_PROTOCOL, Method>;

SimFile::SimFile(SimVolume *Volume, const PathComponents &Components, bool Directory)
    : Volume_(Volume), Components_(Components), Directory_(Directory) {
  Bound_.Self = this;
  EFI_FILE_PROTOCOL &File = Bound_.Interface;
  File.Revision = EFI_FILE_PROTOCOL_REVISION;
  File.Open = FileThunk<&SimFile::Open>::Call;
  File.Close = FileThunk<&SimFile::Close>::Call;
  File.Delete = FileThunk<&SimFile::Delete>::Call;
  File.Read = FileThunk<&SimFile::Read>::Call;
  File.Write = FileThunk<&SimFile::Write>::Call;
  File.GetPosition = FileThunk<&SimFile::GetPosition>::Call;
  File.SetPosition = FileThunk<&SimFile::SetPosition>::Call;
  File.GetInfo = FileThunk<&SimFile::GetInfo>::Call;
  File.SetInfo = FileThunk<&SimFile::SetInfo>::Call;
  File.Flush = FileThunk<&SimFile::Flush>::Call;
  if (Directory_) {
    Entries_ = Volume_->Store_->List(Components_);
  }
}

const std::vector<UINT8> &SimFile::Data() {
  // A flag, not an empty Data_, marks the load, so an empty file is also read from the store only
  // once.
  if (!DataRead_) {
    Data_ = Volume_->Store_->Read(Components_);
    DataRead_ = true;
  }
  return Data_;
}

// Using a handle after Close is a bug in the caller, so it goes to SimFatal and not into a status
// the caller might ignore.
void SimFile::CheckOpen(const char *Operation) const {
  if (!Open_) {
    SimFatal("%s on %s after Close", Operation, PathText().c_str());
  }
}

// Builds the wanted path from this handle's own, applies the dot names, then looks it up. From
// \EFI\BOOT the name "..\tools\.\a.efi" drops BOOT, adds tools, skips the dot and ends as
// \EFI\tools\a.efi. Each failure after the null checks leaves *NewHandle null.
EFI_STATUS SimFile::Open(EFI_FILE_PROTOCOL **NewHandle, CHAR16 *FileName, UINT64 OpenMode, UINT64 Attributes) {
  (void)Attributes;  // only matter when creating, which a read-only volume refuses
  CheckOpen("Open");
  if (NewHandle == nullptr || FileName == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *NewHandle = nullptr;
  const UINT64 ReadWrite = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE;
  // These are the two valid modes that write. They are refused before any lookup, so creating a
  // missing file gives EFI_WRITE_PROTECTED and not EFI_NOT_FOUND. Any other mix, such as write
  // without read, is an invalid parameter.
  if (OpenMode == ReadWrite || OpenMode == (ReadWrite | EFI_FILE_MODE_CREATE)) {
    return EFI_WRITE_PROTECTED;
  }
  if (OpenMode != EFI_FILE_MODE_READ) {
    return EFI_INVALID_PARAMETER;
  }

  // The limit bounds the scan when the name has no terminator.
  const std::u16string Name(FileName, SimStrLen16(FileName, 0x10000));
  PathComponents Wanted;
  bool StartsAtFile = !Directory_;
  // A leading backslash starts at the root, which even a file handle may do. Otherwise the path
  // starts at this handle, so an empty name opens the same file or directory again.
  if (!Name.empty() && Name[0] == u'\\') {
    StartsAtFile = false;
  } else {
    Wanted = Components_;
  }
  std::u16string Component;
  PathComponents Requested;
  auto Take = [&](const std::u16string &Part) { Requested.push_back(SimUtf16ToUtf8(Part)); };
  for (char16_t Char : Name) {
    if (Char == u'\\') {
      if (!Component.empty()) {
        Take(Component);
      }
      Component.clear();
    } else {
      Component += Char;
    }
  }
  if (!Component.empty()) {
    Take(Component);
  }
  // A name below a file names nothing.
  if (StartsAtFile && !Requested.empty()) {
    // This also covers "." and "..": from a file handle, a relative name with any component is
    // refused.
    return EFI_NOT_FOUND;
  }
  for (const std::string &Part : Requested) {
    if (Part == ".") {
      continue;
    }
    if (Part == "..") {
      // Going above the root is an error, not a stay at the root.
      if (Wanted.empty()) {
        return EFI_NOT_FOUND;
      }
      Wanted.pop_back();
      continue;
    }
    Wanted.push_back(Part);
  }

  // The fault is matched against the path asked for, before the lookup, so a test can make the
  // open of a path fail whether or not it exists.
  EFI_STATUS Fault = Volume_->FaultFor(SIM_FILE_OPEN, Wanted);
  if (EFI_ERROR(Fault)) {
    return Fault;
  }
  PathComponents Resolved;
  bool Directory = false;
  // The new handle gets Resolved and not Wanted, so its path and file information show the stored
  // spelling whatever case the caller used.
  if (!Volume_->Store_->Find(Wanted, &Resolved, &Directory)) {
    return EFI_NOT_FOUND;
  }
  *NewHandle = Volume_->NewHandle(Resolved, Directory)->Protocol();
  return EFI_SUCCESS;
}

EFI_STATUS SimFile::Close() {
  if (!Open_) {
    SimFatal("%s closed twice", PathText().c_str());
  }
  // Only the flag changes here; CheckOpen and the test above rely on it to notice later use.
  Open_ = false;
  Volume_->HandleClosed();
  return EFI_SUCCESS;
}

EFI_STATUS SimFile::Delete() {
  // Delete always closes the handle; on read-only media nothing is deleted.
  Close();
  // This is a warning, not an error: EFI_ERROR is false for it, so a caller has to compare the
  // status itself to see that the file is still there.
  return EFI_WARN_DELETE_FAILURE;
}

std::vector<UINT8> SimFile::InfoRecord(const std::string &Name, bool Directory, UINT64 Size) const {
  const std::u16string Name16 = Utf8ToUcs2(Name);
  // The name follows the fixed fields with its terminator. "a.efi" adds (5 + 1) * 2 = 12 bytes,
  // and the root's empty name adds 2.
  const UINTN RecordSize = SIZE_OF_EFI_FILE_INFO + (Name16.size() + 1) * sizeof(CHAR16);
  std::vector<UINT8> Record(RecordSize, 0);
  EFI_FILE_INFO Info;
  std::memset(&Info, 0, sizeof(Info));
  Info.Size = RecordSize;
  Info.FileSize = Directory ? 0 : Size;
  // Rounds up to whole clusters: 0 stays 0, 1 and 4096 give 4096, and 4097 gives 8192.
  Info.PhysicalSize = Directory ? kClusterSize : (Size + kClusterSize - 1) / kClusterSize * kClusterSize;
  // FAT keeps local time without a zone.
  const EFI_TIME Stamp = {2024, 1, 1, 0, 0, 0, 0, 0, 0x07FF, 0, 0};
  // One fixed date for all three times keeps records the same from run to run.
  Info.CreateTime = Stamp;
  Info.LastAccessTime = Stamp;
  Info.ModificationTime = Stamp;
  Info.Attribute = Directory ? EFI_FILE_DIRECTORY : EFI_FILE_ARCHIVE;
  // Copies the fixed fields only, as the name has to begin right behind them.
  std::memcpy(Record.data(), &Info, SIZE_OF_EFI_FILE_INFO);
  std::memcpy(Record.data() + SIZE_OF_EFI_FILE_INFO, Name16.c_str(), (Name16.size() + 1) * sizeof(CHAR16));
  return Record;
}

// Returns one entry per call, with Position_ as the index of the next. The end of the directory is
// a success with a size of 0.
EFI_STATUS SimFile::ReadDirectory(UINTN *BufferSize, VOID *Buffer) {
  if (Position_ >= Entries_.size()) {
    *BufferSize = 0;
    return EFI_SUCCESS;
  }
  const StoreEntry &Entry = Entries_[Position_];
  UINT64 Size = 0;
  if (!Entry.Directory) {
    PathComponents Child = Components_;
    Child.push_back(Entry.Name);
    // The listing takes the size from the store; a claimed size shows only in GetInfo.
    Size = Volume_->Store_->Size(Child);
  }
  const std::vector<UINT8> Record = InfoRecord(Entry.Name, Entry.Directory, Size);
  // Position_ stays put here, so the caller can come back with a buffer of the reported size and
  // get the same entry.
  if (*BufferSize < Record.size()) {
    *BufferSize = Record.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  if (Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  std::memcpy(Buffer, Record.data(), Record.size());
  *BufferSize = Record.size();
  Position_++;
  return EFI_SUCCESS;
}

EFI_STATUS SimFile::Read(UINTN *BufferSize, VOID *Buffer) {
  CheckOpen("Read");
  if (!Directory_) {
    // Counted before the checks, so a read that fails counts too. Directory reads do not.
    Volume_->FileReadCount_++;
  }
  if (BufferSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Fault = Volume_->FaultFor(SIM_FILE_READ, Components_);
  if (EFI_ERROR(Fault)) {
    *BufferSize = 0;
    return Fault;
  }
  if (Directory_) {
    return ReadDirectory(BufferSize, Buffer);
  }
  const std::vector<UINT8> &Bytes = Data();
  // A position exactly at the end is fine and reads 0 bytes, which is how a caller sees the end of
  // the file. Only a position past it, which SetPosition allows, is an error.
  if (Position_ > Bytes.size()) {
    return EFI_DEVICE_ERROR;  // reading from beyond the end
  }
  const UINT64 Left = Bytes.size() - Position_;
  // Reads stop at the end of the file: with 10 bytes, position 8 and room for 4, Count is 2.
  const UINTN Count = *BufferSize < Left ? *BufferSize : static_cast<UINTN>(Left);
  // A null buffer passes when there is nothing to copy, as with a size of 0 or at the end of the
  // file.
  if (Count > 0 && Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (Count > 0) {
    std::memcpy(Buffer, Bytes.data() + Position_, Count);
  }
  Position_ += Count;
  *BufferSize = Count;
  return EFI_SUCCESS;
}

EFI_STATUS SimFile::Write(UINTN *BufferSize, VOID *Buffer) {
  (void)BufferSize;
  (void)Buffer;
  CheckOpen("Write");
  return EFI_WRITE_PROTECTED;
}

EFI_STATUS SimFile::GetPosition(UINT64 *Position) {
  CheckOpen("GetPosition");
  if (Directory_) {
    return EFI_UNSUPPORTED;
  }
  if (Position == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Position = Position_;
  return EFI_SUCCESS;
}

EFI_STATUS SimFile::SetPosition(UINT64 Position) {
  CheckOpen("SetPosition");
  if (Directory_) {
    // Directories can only be rewound.
    if (Position != 0) {
      return EFI_UNSUPPORTED;
    }
    // The rewind goes back over the entries taken at open; it does not list the directory again.
    Position_ = 0;
    return EFI_SUCCESS;
  }
  // MAX_UINTN means the end of the file, so seeking there and calling GetPosition yields the size.
  // The bytes are not loaded for this. Other positions are taken unchecked, and Read judges them.
  Position_ = Position == MAX_UINTN ? (DataRead_ ? Data_.size() : Volume_->Store_->Size(Components_)) : Position;
  return EFI_SUCCESS;
}

EFI_STATUS SimFile::GetInfo(const EFI_GUID *InformationType, UINTN *BufferSize, VOID *Buffer) {
  CheckOpen("GetInfo");
  if (InformationType == nullptr || BufferSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Fault = Volume_->FaultFor(SIM_FILE_GET_INFO, Components_);
  if (EFI_ERROR(Fault)) {
    return Fault;
  }
  if (std::memcmp(InformationType, &gEfiFileInfoGuid, sizeof(EFI_GUID)) != 0) {
    return EFI_UNSUPPORTED;
  }
  const std::string Name = Components_.empty() ? std::string() : Components_.back();
  // Once the bytes are loaded their count is used, so the size agrees with what Read returns even
  // if the store has changed since.
  UINT64 Size = Directory_ ? 0 : DataRead_ ? Data_.size() : Volume_->Store_->Size(Components_);
  // The loop runs on after a match, so the latest claim for a path wins. A claim changes only the
  // size told here; Read still ends at the real bytes.
  for (const auto &Claim : Volume_->ClaimedSizes_) {
    if (SameComponents(Claim.first, Components_)) {
      Size = Claim.second;
    }
  }
  const std::vector<UINT8> Record = InfoRecord(Name, Directory_, Size);
  // Checked before Buffer, so a call with a size of 0 and a null buffer learns the size needed.
  if (*BufferSize < Record.size()) {
    *BufferSize = Record.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  if (Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  std::memcpy(Buffer, Record.data(), Record.size());
  *BufferSize = Record.size();
  return EFI_SUCCESS;
}

EFI_STATUS SimFile::SetInfo(const EFI_GUID *InformationType, UINTN BufferSize, VOID *Buffer) {
  (void)InformationType;
  (void)BufferSize;
  (void)Buffer;
  CheckOpen("SetInfo");
  return EFI_WRITE_PROTECTED;
}

EFI_STATUS SimFile::Flush() {
  CheckOpen("Flush");
  return EFI_WRITE_PROTECTED;
}

// ---------------------------------------------------------------------------

SimVolume::SimVolume(SimProtocolDatabase &Protocols, const SimVolumeOptions &Options)
    : Protocols_(Protocols), Options_(Options), Store_(std::make_unique<MemoryStore>()), InMemory_(true) {
  Install(Protocols);
}

SimVolume::SimVolume(SimProtocolDatabase &Protocols, const std::filesystem::path &HostFolder, const SimVolumeOptions &Options)
    : Protocols_(Protocols), Options_(Options), Store_(std::make_unique<HostFolderStore>(HostFolder)) {
  Install(Protocols);
}

SimVolume::SimVolume(SimProtocolDatabase &Protocols, std::unique_ptr<SimFileStore> Store, EFI_HANDLE Device)
    : Protocols_(Protocols), Store_(std::move(Store)), Handle_(Device) {
  // The file system joins a handle that already exists, so this volume publishes no device path,
  // and the destructor, which reads the same option, withdraws none.
  Options_.WithDevicePath = false;
  Bound_.Self = this;
  Bound_.Interface.Revision = EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_REVISION;
  Bound_.Interface.OpenVolume = FileSystemThunk<&SimVolume::OpenVolume>::Call;
  if (EFI_ERROR(Protocols.InstallProtocolInterface(&Handle_, &gEfiSimpleFileSystemProtocolGuid, EFI_NATIVE_INTERFACE, &Bound_.Interface))) {
    SimFatal("cannot mount a file system on device %p", Device);
  }
  // Tells the destructor that this volume never went through Install and so must not lower
  // gLiveVolumes.
  OnDevice_ = true;
}

void SimVolume::Install(SimProtocolDatabase &Protocols) {
  if (gLiveVolumes == 0) {
    gNextPartition = 1;
  }
  gLiveVolumes++;
  if (Options_.Partition == 0) {
    Options_.Partition = gNextPartition;
  }
  // A number chosen by the test moves the counter past itself, so later automatic numbers do not
  // collide: after an explicit 5 the next is 6. An explicit number below the counter leaves it
  // alone.
  if (Options_.Partition >= gNextPartition) {
    gNextPartition = Options_.Partition + 1;
  }

  Bound_.Self = this;
  Bound_.Interface.Revision = EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_REVISION;
  Bound_.Interface.OpenVolume = FileSystemThunk<&SimVolume::OpenVolume>::Call;

  // VenHw(controller)/HD(n,GPT,guid,start,size), as a disk behind the
  // simulated storage controller would appear.
  UINT8 Body[38] = {};
  const UINT32 Number = Options_.Partition;
  // Partitions lie end to end: number 1 starts at block 0x800, number 2 at 0x1800 and number 3 at
  // 0x2800.
  const UINT64 Start = kFirstPartitionLba + static_cast<UINT64>(Number - 1) * kPartitionBlocks;
  const UINT64 Size = kPartitionBlocks;
  const EFI_GUID Guid = PartitionGuid();
  // The fields are packed, with 64-bit values at offsets 4 and 12, so they are copied byte by byte
  // to their places; a plain struct could gain padding.
  std::memcpy(Body, &Number, 4);
  std::memcpy(Body + 4, &Start, 8);
  std::memcpy(Body + 12, &Size, 8);
  std::memcpy(Body + 20, &Guid, 16);
  Body[36] = 2;  // partition format: GPT
  Body[37] = 2;  // signature type: GUID
  Path_.Vendor(HARDWARE_DEVICE_PATH, HW_VENDOR_DP, gSimStorageControllerGuid).Node(MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP, Body, sizeof(Body));

  std::vector<SimProtocolPair> Pairs = {{&gEfiSimpleFileSystemProtocolGuid, &Bound_.Interface}};
  if (Options_.WithDevicePath) {
    Pairs.push_back({&gEfiDevicePathProtocolGuid, Path_.Get()});
  }
  if (EFI_ERROR(Protocols.InstallMultipleProtocolInterfaces(&Handle_, Pairs))) {
    SimFatal("cannot install volume %u", Number);
  }
}

SimVolume::~SimVolume() {
  // Must name the same interfaces that were installed, so Options_.WithDevicePath has to keep its
  // value for the volume's whole life.
  std::vector<SimProtocolPair> Pairs = {{&gEfiSimpleFileSystemProtocolGuid, &Bound_.Interface}};
  if (Options_.WithDevicePath) {
    Pairs.push_back({&gEfiDevicePathProtocolGuid, Path_.Get()});
  }
  // A handle someone still holds BY_DRIVER stays; nothing calls it after
  // the test ends.
  Protocols_.UninstallMultipleProtocolInterfaces(Handle_, Pairs);
  if (!OnDevice_) {
    gLiveVolumes--;
  }
}

EFI_GUID SimVolume::PartitionGuid() const {
  // Derived from the partition number alone, so the same number gives the same GUID in every run.
  // The first field carries the number, while the last byte keeps only its low 8 bits: 256 gives
  // 0x9C2F0100 and 0x00.
  return EFI_GUID{0x9C2F0000U + Options_.Partition, 0x51A3, 0x4E27, {0xB1, 0x08, 0x6D, 0x2E, 0x7A, 0x30, 0x00, static_cast<UINT8>(Options_.Partition)}};
}

// The store of a memory volume; the host folder is the host's to change.
static MemoryStore *MemoryOf(SimFileStore *Store, bool InMemory, const char *Operation) {
  if (!InMemory) {
    SimFatal("%s on a host-folder volume", Operation);
  }
  // The cast holds because only the constructor that makes a MemoryStore sets InMemory_ to true. A
  // store handed in with a device is refused above like a host folder.
  return static_cast<MemoryStore *>(Store);
}

void SimVolume::AddFile(const std::string &Path, const std::string &Contents) {
  // Takes the characters as they are, with no terminator added.
  AddFile(Path, std::vector<UINT8>(Contents.begin(), Contents.end()));
}

void SimVolume::AddFile(const std::string &Path, const std::vector<UINT8> &Contents) {
  // A file handle that has not read yet will see the new bytes; one that has keeps the old ones. A
  // directory handle already open keeps its old listing.
  MemoryOf(Store_.get(), InMemory_, "AddFile")->Add(SplitHostPath(Path), false, Contents);
}

void SimVolume::AddDirectory(const std::string &Path) {
  MemoryOf(Store_.get(), InMemory_, "AddDirectory")->Add(SplitHostPath(Path), true, {});
}

void SimVolume::Remove(const std::string &Path) {
  MemoryOf(Store_.get(), InMemory_, "Remove")->Remove(SplitHostPath(Path));
}

void SimVolume::InjectFault(SimFileOperation Operation, EFI_STATUS Status, const std::string &Path, UINTN Skip) {
  // An empty path matches every path, while "\" matches only the root. Opening the volume involves
  // no path, so any path given for it is ignored.
  Faults_.push_back({Operation, Status, Path.empty() || Operation == SIM_FILE_OPEN_VOLUME, SplitHostPath(Path), Skip});
}

void SimVolume::ClearFaults() { Faults_.clear(); }

void SimVolume::ClaimFileSize(const std::string &Path, UINT64 Size) { ClaimedSizes_.push_back({SplitHostPath(Path), Size}); }

// Gives the status of the first matching fault that is due. With Skip at 2, two matching calls
// pass and the third and all later ones fail until ClearFaults.
EFI_STATUS SimVolume::FaultFor(SimFileOperation Operation, const PathComponents &Components) {
  for (Fault &Entry : Faults_) {
    if (Entry.Operation != Operation || !(Entry.AnyPath || SameComponents(Entry.Components, Components))) {
      continue;
    }
    if (Entry.Skip > 0) {
      // Passing over this entry does not end the search, so a later entry can still fail the same
      // call or count it against its own Skip.
      Entry.Skip--;
      continue;
    }
    return Entry.Status;
  }
  return EFI_SUCCESS;
}

// Lists one path per open handle, in the order opened, so a path opened twice and not closed
// appears twice.
std::vector<std::string> SimVolume::OpenHandlePaths() const {
  std::vector<std::string> Paths;
  for (const auto &File : Files_) {
    if (File->IsOpen()) {
      Paths.push_back(File->PathText());
    }
  }
  return Paths;
}

SimFile *SimVolume::NewHandle(const PathComponents &Components, bool Directory) {
  // Held by pointer, so a SimFile does not move when Files_ grows; callers hold protocol pointers
  // into it.
  Files_.push_back(std::make_unique<SimFile>(this, Components, Directory));
  OpenCount_++;
  return Files_.back().get();
}

// Each call makes a new root handle with its own listing and position, and each has to be closed
// on its own.
EFI_STATUS SimVolume::OpenVolume(EFI_FILE_PROTOCOL **Root) {
  if (Root == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Root = nullptr;
  const EFI_STATUS Status = FaultFor(SIM_FILE_OPEN_VOLUME, PathComponents());
  if (EFI_ERROR(Status)) {
    return Status;
  }
  *Root = NewHandle(PathComponents(), true)->Protocol();
  return EFI_SUCCESS;
}
