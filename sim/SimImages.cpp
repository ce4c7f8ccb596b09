/*
 * Keeps registrations apart from loads: a registration holds an entry function and what identifies
 * the image, while each successful load makes a record with its own handle and loaded-image
 * protocol. LoadImage resolves a path or buffer to a registration, consults the policy and
 * publishes the record through the protocol database. StartImage calls the entry as an ordinary
 * nested function call, and Exit leaves its result in the record for StartImage to collect
 * afterwards. Unloading withdraws the protocols and destroys the record, so a record pointer must
 * not be used past it.
 */
#include "sim/SimImages.h"

#include <cstring>
#include <utility>

#include "efi/Guids.h"
#include "efi/protocols/FirmwareVolume2.h"
#include "efi/protocols/SimpleFileSystem.h"
#include "sim/HostRuntime.h"
#include "sim/SimDevicePath.h"
#include "sim/SimLocateDevicePath.h"
#include "sim/SimPool.h"
#include "sim/SimProtocolDatabase.h"

namespace {

// Images starting images starting images: deeper is a test bug.
const UINTN kMaxStartDepth = 8;
// Files bigger than this are not images a test would make.
const UINTN kMaxImageFileSize = 256 * 1024 * 1024;

// Copies the path into owned bytes, so the records do not depend on the caller's memory. Null
// gives an empty vector, and so does a path whose size is reported as 0.
std::vector<UINT8> PathBytes(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  if (Path == nullptr) {
    return {};
  }
  const UINTN Size = SimDevicePathSize(Path);
  const UINT8 *Bytes = reinterpret_cast<const UINT8 *>(Path);
  return std::vector<UINT8>(Bytes, Bytes + Size);
}

// The length is stored low byte first and includes the 4-byte header: bytes 0x14, 0x00 give 20,
// and 0x04, 0x01 give 260.
UINTN NodeLength(const EFI_DEVICE_PATH_PROTOCOL *Node) { return Node->Length[0] | (static_cast<UINTN>(Node->Length[1]) << 8); }

const EFI_DEVICE_PATH_PROTOCOL *NextNode(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  return reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(reinterpret_cast<const UINT8 *>(Node) + NodeLength(Node));
}

bool IsEnd(const EFI_DEVICE_PATH_PROTOCOL *Node) { return Node->Type == END_DEVICE_PATH_TYPE; }

// The file name of the file-path nodes of Rest, joined; empty when Rest
// holds any other node.
std::u16string FileNameOf(const EFI_DEVICE_PATH_PROTOCOL *Rest) {
  std::u16string Name;
  for (const EFI_DEVICE_PATH_PROTOCOL *Node = Rest; !IsEnd(Node); Node = NextNode(Node)) {
    // The length test must precede the subtraction below, which would wrap around for a node
    // shorter than its header.
    if (Node->Type != MEDIA_DEVICE_PATH || Node->SubType != MEDIA_FILEPATH_DP || NodeLength(Node) < 4) {
      return std::u16string();
    }
    // A 14-byte node holds (14 - 4) / 2 = 5 characters, such as "\EFI" with its terminator. They
    // are copied out because a node can start at an odd address.
    const UINTN Characters = (NodeLength(Node) - 4) / sizeof(CHAR16);
    std::u16string Part(Characters, u'\0');
    std::memcpy(Part.data(), reinterpret_cast<const UINT8 *>(Node) + 4, Characters * sizeof(CHAR16));
    // Without a terminator find returns npos, and the whole part is kept.
    Part = Part.substr(0, Part.find(u'\0'));
    // Parts "\EFI" and "vmlinuz" join as "\EFI\vmlinuz"; a separator goes in only when neither
    // side brings one.
    if (!Name.empty() && Name.back() != u'\\' && !Part.empty() && Part.front() != u'\\') {
      Name += u'\\';
    }
    Name += Part;
  }
  return Name;
}

// Name is taken by value because Open wants a pointer to non-const characters.
EFI_STATUS ReadWholeFile(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *FileSystem, std::u16string Name, std::vector<UINT8> &Bytes) {
  EFI_FILE_PROTOCOL *Root = nullptr;
  EFI_STATUS Status = FileSystem->OpenVolume(FileSystem, &Root);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_FILE_PROTOCOL *File = nullptr;
  Status = Root->Open(Root, &File, reinterpret_cast<CHAR16 *>(Name.data()), EFI_FILE_MODE_READ, 0);
  // The opened file has its own handle, so the root can be closed here, before the status check,
  // which covers the failure path too.
  Root->Close(Root);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Bytes.clear();
  while (Bytes.size() <= kMaxImageFileSize) {
    UINT8 Chunk[64 * 1024];
    UINTN Size = sizeof(Chunk);
    Status = File->Read(File, &Size, Chunk);
    // Read sets Size to the count delivered, and success with 0 means end of file. After an error
    // Bytes may hold part of the file, so callers must look at the status first.
    if (EFI_ERROR(Status) || Size == 0) {
      break;
    }
    Bytes.insert(Bytes.end(), Chunk, Chunk + Size);
  }
  File->Close(File);
  return Status;
}

}  // namespace

// One of DevicePath and Bytes is filled and the other stays empty, which tells the two lookups
// which registrations to skip. Loaded records point at these objects, so they must keep their
// address while the list grows.
struct SimImages::Registered {
  std::string Name;
  std::vector<UINT8> DevicePath;  // for images added with AddImageAt
  std::vector<UINT8> Bytes;       // for images added with AddImageBytes
  SimImageEntry Entry;
  SimImageType Type;
};

// The protocol database and Info hold pointers into this record, so it must stay at one address,
// and its two path vectors unchanged, until Unload. Started stays set once the entry has been
// called, while Running is true only during that call.
struct SimImages::Loaded {
  const Registered *Image;
  EFI_HANDLE Handle = nullptr;
  EFI_LOADED_IMAGE_PROTOCOL Info;
  std::vector<UINT8> FilePath;    // what Info.FilePath points at
  std::vector<UINT8> DevicePath;  // the loaded-image device path
  bool SecurityViolation = false;
  bool Started = false;
  bool Running = false;
  bool Exited = false;
  EFI_STATUS ExitStatus = EFI_SUCCESS;
  UINTN ExitDataSize = 0;
  CHAR16 *ExitData = nullptr;
};

SimImages::SimImages(SimProtocolDatabase &Protocols, SimPool &Pool, EFI_SYSTEM_TABLE &SystemTable)
    : Protocols_(Protocols), Pool_(Pool), SystemTable_(SystemTable) {}

// Defined here because destroying the unique_ptr lists needs the complete Registered and Loaded
// types, which the header only declares.
SimImages::~SimImages() = default;

void SimImages::AddImageAt(const std::string &Name, const EFI_DEVICE_PATH_PROTOCOL *DevicePath, SimImageEntry Entry, SimImageType Type) {
  std::vector<UINT8> Path = PathBytes(DevicePath);
  if (Path.empty()) {
    SimFatal("AddImageAt(%s): no valid device path", Name.c_str());
  }
  Registered_.push_back(std::make_unique<Registered>(Registered{Name, std::move(Path), {}, std::move(Entry), Type}));
}

void SimImages::AddImageBytes(const std::string &Name, const std::vector<UINT8> &Bytes, SimImageEntry Entry, SimImageType Type) {
  if (Bytes.empty()) {
    SimFatal("AddImageBytes(%s): an image needs bytes to be told apart", Name.c_str());
  }
  Registered_.push_back(std::make_unique<Registered>(Registered{Name, {}, Bytes, std::move(Entry), Type}));
}

// The whole path must be equal, and no device is read. With duplicate registrations the one added
// first wins.
const SimImages::Registered *SimImages::FindByPath(const EFI_DEVICE_PATH_PROTOCOL *DevicePath) const {
  for (const auto &Image : Registered_) {
    if (!Image->DevicePath.empty() && SimDevicePathEqual(DevicePath, reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Image->DevicePath.data()))) {
      return Image.get();
    }
  }
  return nullptr;
}

const SimImages::Registered *SimImages::FindByBytes(const std::vector<UINT8> &Bytes) const {
  for (const auto &Image : Registered_) {
    if (!Image->Bytes.empty() && Image->Bytes == Bytes) {
      return Image.get();
    }
  }
  return nullptr;
}

// Looks for a file system first and a firmware volume second. Once a file system handle matches
// the path, its result is final and volumes are not tried. Device and FilePath receive the
// matching handle and the rest of the path behind it.
EFI_STATUS SimImages::ReadImageFile(const EFI_DEVICE_PATH_PROTOCOL *DevicePath, std::vector<UINT8> &Bytes, EFI_HANDLE &Device,
                                    const EFI_DEVICE_PATH_PROTOCOL *&FilePath) {
  EFI_DEVICE_PATH_PROTOCOL *Rest = const_cast<EFI_DEVICE_PATH_PROTOCOL *>(DevicePath);
  if (SimLocateDevicePath(Protocols_, &gEfiSimpleFileSystemProtocolGuid, &Rest, &Device) == EFI_SUCCESS) {
    FilePath = Rest;
    const std::u16string Name = FileNameOf(Rest);
    if (Name.empty()) {
      return EFI_NOT_FOUND;
    }
    auto *FileSystem = static_cast<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *>(Protocols_.FindInterface(Device, gEfiSimpleFileSystemProtocolGuid));
    return ReadWholeFile(FileSystem, Name, Bytes);
  }
  Rest = const_cast<EFI_DEVICE_PATH_PROTOCOL *>(DevicePath);
  if (SimLocateDevicePath(Protocols_, &gEfiFirmwareVolume2ProtocolGuid, &Rest, &Device) == EFI_SUCCESS) {
    FilePath = Rest;
    // Accepts one firmware-file node of 20 bytes, a 4-byte header and a 16-byte GUID, followed
    // directly by the end node. This makes the 16-byte copy below stay inside the node.
    if (Rest->Type != MEDIA_DEVICE_PATH || Rest->SubType != MEDIA_PIWG_FW_FILE_DP || NodeLength(Rest) != 20 || !IsEnd(NextNode(Rest))) {
      return EFI_NOT_FOUND;
    }
    EFI_GUID Name;
    std::memcpy(&Name, reinterpret_cast<const UINT8 *>(Rest) + 4, sizeof(Name));
    auto *Volume = static_cast<EFI_FIRMWARE_VOLUME2_PROTOCOL *>(Protocols_.FindInterface(Device, gEfiFirmwareVolume2ProtocolGuid));
    VOID *Buffer = nullptr;
    UINTN Size = 0;
    UINT32 Authentication = 0;
    // A null Buffer asks ReadSection to allocate the memory itself, which is why it is returned to
    // the pool after copying.
    const EFI_STATUS Status = Volume->ReadSection(Volume, &Name, EFI_SECTION_PE32, 0, &Buffer, &Size, &Authentication);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    const UINT8 *Data = static_cast<const UINT8 *>(Buffer);
    Bytes.assign(Data, Data + Size);
    Pool_.FreePool(Buffer);
    return EFI_SUCCESS;
  }
  Device = nullptr;
  FilePath = DevicePath;
  return EFI_NOT_FOUND;
}

// Checks the arguments, finds the registration, asks the policy, then builds and publishes the
// record. Returns go through Finish, so refused calls are logged as well.
EFI_STATUS SimImages::LoadImage(BOOLEAN BootPolicy, EFI_HANDLE ParentImageHandle, EFI_DEVICE_PATH_PROTOCOL *DevicePath, VOID *SourceBuffer,
                                UINTN SourceSize, EFI_HANDLE *ImageHandle) {
  SimLoadImageCall Call{PathBytes(DevicePath), BootPolicy, ParentImageHandle, SourceBuffer != nullptr, std::string(), nullptr, EFI_SUCCESS};
  auto Finish = [&](EFI_STATUS Status) {
    Call.Status = Status;
    LoadCalls_.push_back(Call);
    return Status;
  };
  if (ImageHandle == nullptr || !Protocols_.IsValidHandle(ParentImageHandle) ||
      !Protocols_.HasProtocol(ParentImageHandle, gEfiLoadedImageProtocolGuid) || (DevicePath == nullptr && SourceBuffer == nullptr)) {
    return Finish(EFI_INVALID_PARAMETER);
  }
  if (DevicePath != nullptr && SimDevicePathSize(DevicePath) == 0) {
    return Finish(EFI_INVALID_PARAMETER);
  }

  const Registered *Image = nullptr;
  EFI_HANDLE Device = nullptr;
  const EFI_DEVICE_PATH_PROTOCOL *FilePath = DevicePath;
  if (DevicePath != nullptr) {
    EFI_DEVICE_PATH_PROTOCOL *Rest = DevicePath;
    // On success Rest has moved past the nodes of the closest matching device, so Info later
    // describes the image as a device plus the remaining path. On failure FilePath remains the
    // full path.
    if (SimLocateDevicePath(Protocols_, &gEfiDevicePathProtocolGuid, &Rest, &Device) == EFI_SUCCESS) {
      FilePath = Rest;
    } else {
      Device = nullptr;
    }
    // A registration for this path wins even when a source buffer is given; the buffer is then not
    // compared.
    Image = FindByPath(DevicePath);
  }
  if (Image == nullptr) {
    std::vector<UINT8> Bytes;
    if (SourceBuffer != nullptr) {
      const UINT8 *Source = static_cast<const UINT8 *>(SourceBuffer);
      Bytes.assign(Source, Source + SourceSize);
    } else {
      // This may replace Device and FilePath with the handle the file was really read through.
      const EFI_STATUS Status = ReadImageFile(DevicePath, Bytes, Device, FilePath);
      if (EFI_ERROR(Status)) {
        return Finish(Status);
      }
    }
    // An empty file or buffer matches nothing, since AddImageBytes refuses empty images.
    Image = FindByBytes(Bytes);
    if (Image == nullptr) {
      return Finish(EFI_LOAD_ERROR);
    }
  }
  Call.ImageName = Image->Name;

  const EFI_STATUS Verdict = Policy_ ? Policy_(DevicePath, Image->Name) : EFI_SUCCESS;
  // Two verdicts go on to create a record. Any other status, EFI_ACCESS_DENIED for example, ends
  // the call before a handle exists.
  if (Verdict != EFI_SUCCESS && Verdict != EFI_SECURITY_VIOLATION) {
    return Finish(Verdict);
  }

  auto Record = std::make_unique<Loaded>();
  Record->Image = Image;
  Record->SecurityViolation = Verdict == EFI_SECURITY_VIOLATION;
  Record->FilePath = PathBytes(FilePath);
  Record->DevicePath = PathBytes(DevicePath);
  std::memset(&Record->Info, 0, sizeof(Record->Info));
  Record->Info.Revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION;
  Record->Info.ParentHandle = ParentImageHandle;
  Record->Info.SystemTable = &SystemTable_;
  Record->Info.DeviceHandle = Device;
  Record->Info.FilePath = Record->FilePath.empty() ? nullptr : reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Record->FilePath.data());
  Record->Info.ImageCodeType = Image->Type == SIM_IMAGE_APPLICATION ? EfiLoaderCode : EfiBootServicesCode;
  Record->Info.ImageDataType = Image->Type == SIM_IMAGE_APPLICATION ? EfiLoaderData : EfiBootServicesData;
  const std::vector<SimProtocolPair> Pairs = {
      {&gEfiLoadedImageProtocolGuid, &Record->Info},
      {&gEfiLoadedImageDevicePathProtocolGuid, Record->DevicePath.empty() ? nullptr : Record->DevicePath.data()}};
  // A null handle asks the database to create a new one, so loading the same image twice gives two
  // independent records.
  EFI_HANDLE Handle = nullptr;
  const EFI_STATUS Status = Protocols_.InstallMultipleProtocolInterfaces(&Handle, Pairs);
  if (EFI_ERROR(Status)) {
    return Finish(Status);
  }
  Record->Handle = Handle;
  Loaded_.push_back(std::move(Record));
  *ImageHandle = Handle;
  Call.ImageHandle = Handle;
  // For EFI_SECURITY_VIOLATION the caller gets an error status together with a valid handle, which
  // it still has to unload.
  return Finish(Verdict);
}

SimImages::Loaded *SimImages::FindLoaded(EFI_HANDLE ImageHandle) {
  for (const auto &Image : Loaded_) {
    if (Image->Handle == ImageHandle) {
      return Image.get();
    }
  }
  return nullptr;
}

EFI_LOADED_IMAGE_PROTOCOL *SimImages::LoadedImageOf(EFI_HANDLE ImageHandle) {
  Loaded *Image = FindLoaded(ImageHandle);
  return Image != nullptr ? &Image->Info : nullptr;
}

// The empty FilePath test also keeps FileNameOf from being handed a null path. Both outputs may be
// written even when the result is false because the name is empty.
bool SimImages::LoadedFileOf(EFI_HANDLE ImageHandle, EFI_HANDLE *Device, std::u16string *Path) {
  Loaded *Image = FindLoaded(ImageHandle);
  if (Image == nullptr || Image->FilePath.empty() || !Protocols_.HasProtocol(Image->Info.DeviceHandle, gEfiSimpleFileSystemProtocolGuid)) {
    return false;
  }
  *Device = Image->Info.DeviceHandle;
  *Path = FileNameOf(Image->Info.FilePath);
  return !Path->empty();
}

UINTN SimImages::LoadedImageCount() const { return Loaded_.size(); }

EFI_STATUS SimImages::StartImage(EFI_HANDLE ImageHandle, UINTN *ExitDataSize, CHAR16 **ExitData) {
  Loaded *Image = FindLoaded(ImageHandle);
  SimStartImageCall Call{ImageHandle, std::string(), {}, 0, EFI_SUCCESS};
  auto Finish = [&](EFI_STATUS Status) {
    Call.Status = Status;
    StartCalls_.push_back(Call);
    return Status;
  };
  // An image starts at most once per load; a driver that stayed loaded cannot be started again.
  if (Image == nullptr || Image->Started) {
    return Finish(EFI_INVALID_PARAMETER);
  }
  Call.ImageName = Image->Image->Name;
  if (Image->SecurityViolation) {
    return Finish(EFI_SECURITY_VIOLATION);
  }
  // Counts the images whose entry is on the call stack now. With 8 running, starting a ninth is
  // fatal.
  UINTN Depth = 0;
  for (const auto &Other : Loaded_) {
    Depth += Other->Running ? 1 : 0;
  }
  if (Depth == kMaxStartDepth) {
    SimFatal("StartImage(%s): images nested more than %llu deep", Call.ImageName.c_str(), static_cast<unsigned long long>(kMaxStartDepth));
  }
  if (Image->Info.LoadOptions != nullptr && Image->Info.LoadOptionsSize != 0) {
    const UINT8 *Options = static_cast<const UINT8 *>(Image->Info.LoadOptions);
    Call.LoadOptions.assign(Options, Options + Image->Info.LoadOptionsSize);
  }
  Call.LoadOptionsSize = Image->Info.LoadOptionsSize;
  // Recorded before the image runs, so the images it starts come after it.
  const size_t Recorded = StartCalls_.size();
  // The record is found again by index, because nested starts append to the list and may move its
  // elements.
  StartCalls_.push_back(Call);

  Image->Started = true;
  Image->Running = true;
  const SimImageEntry Entry = Image->Image->Entry;
  EFI_STATUS Status = Entry ? Entry(ImageHandle, &SystemTable_) : EFI_SUCCESS;
  // The image may have loaded others meanwhile, which moves no record:
  // they are held by pointer.
  Image->Running = false;
  // A status given to Exit replaces whatever the entry returned.
  if (Image->Exited) {
    Status = Image->ExitStatus;
  }
  // Ownership of the exit data passes to the caller only if both pointers were supplied; otherwise
  // it is freed here.
  if (ExitDataSize != nullptr && ExitData != nullptr) {
    *ExitDataSize = Image->ExitDataSize;
    *ExitData = Image->ExitData;
  } else if (Image->ExitData != nullptr) {
    Pool_.FreePool(Image->ExitData);
  }
  Image->ExitData = nullptr;
  Image->ExitDataSize = 0;
  StartCalls_[Recorded].Status = Status;
  // This destroys the record, so everything needed from Image has been read by now and only the
  // local Status is used afterwards.
  if (Image->Image->Type == SIM_IMAGE_APPLICATION || EFI_ERROR(Status)) {
    Unload(*Image);
  }
  return Status;
}

// Does not end the entry: it stores the result and returns to the running image.
EFI_STATUS SimImages::Exit(EFI_HANDLE ImageHandle, EFI_STATUS ExitStatus, UINTN ExitDataSize, CHAR16 *ExitData) {
  Loaded *Image = FindLoaded(ImageHandle);
  if (Image == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (!Image->Started) {
    // Exit before StartImage unloads the image, as UEFI has it.
    Unload(*Image);
    return EFI_SUCCESS;
  }
  if (!Image->Running) {
    return EFI_INVALID_PARAMETER;
  }
  Image->Exited = true;
  Image->ExitStatus = ExitStatus;
  // Keeps the size at 0 when there is no data, whatever the caller passed.
  Image->ExitDataSize = ExitData != nullptr ? ExitDataSize : 0;
  Image->ExitData = ExitData;
  return EFI_SUCCESS;
}

EFI_STATUS SimImages::UnloadImage(EFI_HANDLE ImageHandle) {
  UnloadCalls_.push_back(ImageHandle);
  Loaded *Image = FindLoaded(ImageHandle);
  // A running image cannot be unloaded, since StartImage still uses its record once the entry
  // returns.
  if (Image == nullptr || Image->Running) {
    return EFI_INVALID_PARAMETER;
  }
  if (Image->Started) {
    // A started driver goes only through its own Unload function.
    if (Image->Info.Unload == nullptr) {
      return EFI_UNSUPPORTED;
    }
    const EFI_STATUS Status = Image->Info.Unload(ImageHandle);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  Unload(*Image);
  return EFI_SUCCESS;
}

// The interface pointers must be the same ones LoadImage installed, or the uninstall would not
// match them.
void SimImages::Unload(Loaded &Image) {
  const std::vector<SimProtocolPair> Pairs = {
      {&gEfiLoadedImageProtocolGuid, &Image.Info},
      {&gEfiLoadedImageDevicePathProtocolGuid, Image.DevicePath.empty() ? nullptr : Image.DevicePath.data()}};
  if (EFI_ERROR(Protocols_.UninstallMultipleProtocolInterfaces(Image.Handle, Pairs))) {
    SimFatal("cannot unload image %s: is its loaded-image protocol still open?", Image.Image->Name.c_str());
  }
  for (size_t Index = 0; Index < Loaded_.size(); Index++) {
    if (Loaded_[Index].get() == &Image) {
      // Erasing frees the record that Image refers to, so the loop has to stop at once.
      Loaded_.erase(Loaded_.begin() + static_cast<std::ptrdiff_t>(Index));
      return;
    }
  }
}
