/*
 * Publishes an in-memory set of files as a firmware volume protocol on a handle of its own. The
 * constructor fills the protocol's function table with thunks and installs it with a device path;
 * a call through the table goes from the thunk to the owning object's method of the same name.
 * Both read paths look the file up by GUID and share one copy routine for the buffer rules, while
 * enumeration walks the file list by index. The volume keeps a log of ReadFile calls and a
 * settable fault for them; ReadSection and GetNextFile touch neither.
 */
#include "sim/SimFirmwareVolume.h"

#include <cstring>

#include "efi/Guids.h"
#include "sim/HostRuntime.h"
#include "sim/SimPool.h"
#include "sim/SimProtocolDatabase.h"

namespace {

// Compares raw bytes, which is exact because EFI_GUID is 16 bytes with no padding.
bool SameGuid(const EFI_GUID &Left, const EFI_GUID &Right) { return std::memcmp(&Left, &Right, sizeof(EFI_GUID)) == 0; }

}  // namespace

// The protocol's functions take a const This, which SimMethodThunk does not
// model; the owner is found the same way.
template <auto Method>
struct SimFirmwareVolumeThunk;

// The specialisation takes the member pointer's type apart into Result and Args, so Call gets the
// method's own parameter list with This put in front. A method whose signature strays from the
// protocol's then fails to compile where the table is filled.
template <typename Result, typename... Args, Result (SimFirmwareVolume::*Method)(Args...)>
struct SimFirmwareVolumeThunk<Method> {
  static Result EFIAPI Call(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, Args... Arguments) {
    // The cast holds only while the interface sits at the very start of SimBound, so that its
    // address is also the address of the whole pair. Self is a plain pointer, so the const on This
    // does not carry over to the volume and ReadFile can still add to its log.
    SimFirmwareVolume *Self = reinterpret_cast<const SimBound<EFI_FIRMWARE_VOLUME2_PROTOCOL, SimFirmwareVolume> *>(This)->Self;
    return (Self->*Method)(Arguments...);
  }
};

// The database is handed pointers into this object (the interface and the path), so the object
// must stay at one address until the destructor has uninstalled them.
SimFirmwareVolume::SimFirmwareVolume(SimProtocolDatabase &Protocols, SimPool &Pool, const EFI_GUID &VolumeName)
    : Protocols_(Protocols), Pool_(Pool), VolumeName_(VolumeName) {
  Bound_.Self = this;
  EFI_FIRMWARE_VOLUME2_PROTOCOL &Volume = Bound_.Interface;
  Volume.GetVolumeAttributes = SimFirmwareVolumeThunk<&SimFirmwareVolume::GetVolumeAttributes>::Call;
  Volume.SetVolumeAttributes = SimFirmwareVolumeThunk<&SimFirmwareVolume::SetVolumeAttributes>::Call;
  Volume.ReadFile = SimFirmwareVolumeThunk<&SimFirmwareVolume::ReadFile>::Call;
  Volume.ReadSection = SimFirmwareVolumeThunk<&SimFirmwareVolume::ReadSection>::Call;
  Volume.WriteFile = SimFirmwareVolumeThunk<&SimFirmwareVolume::WriteFile>::Call;
  Volume.GetNextFile = SimFirmwareVolumeThunk<&SimFirmwareVolume::GetNextFile>::Call;
  // Must match the UINTN that GetNextFile reads from and writes to the caller's key, since callers
  // size their key buffer by this field.
  Volume.KeySize = sizeof(UINTN);
  Volume.ParentHandle = nullptr;
  Volume.GetInfo = SimFirmwareVolumeThunk<&SimFirmwareVolume::GetInfo>::Call;
  Volume.SetInfo = SimFirmwareVolumeThunk<&SimFirmwareVolume::SetInfo>::Call;

  Path_.Vendor(MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_VOL_DP, VolumeName_);
  const std::vector<SimProtocolPair> Pairs = {{&gEfiFirmwareVolume2ProtocolGuid, &Volume}, {&gEfiDevicePathProtocolGuid, Path_.Get()}};
  // Handle_ is still null here, which asks for a new handle; both protocols land on that one
  // handle.
  if (EFI_ERROR(Protocols_.InstallMultipleProtocolInterfaces(&Handle_, Pairs))) {
    SimFatal("cannot install firmware volume %08X", VolumeName_.Data1);
  }
}

SimFirmwareVolume::~SimFirmwareVolume() {
  // Names the same GUID and interface pointers as the constructor did, because uninstalling
  // matches on the pair.
  const std::vector<SimProtocolPair> Pairs = {{&gEfiFirmwareVolume2ProtocolGuid, &Bound_.Interface},
                                              {&gEfiDevicePathProtocolGuid, Path_.Get()}};
  Protocols_.UninstallMultipleProtocolInterfaces(Handle_, Pairs);
}

void SimFirmwareVolume::AddFile(const EFI_GUID &Name, const std::vector<UINT8> &Bytes, EFI_FV_FILETYPE Type,
                                EFI_SECTION_TYPE SectionType, EFI_FV_FILE_ATTRIBUTES Attributes) {
  // A replaced file keeps its slot, so an enumeration in progress neither skips nor repeats its
  // neighbours. A new one goes to the end and is still reached by a key that has not passed it.
  for (SimFirmwareFile &File : Files_) {
    if (SameGuid(File.Name, Name)) {
      File = SimFirmwareFile{Name, Type, Attributes, SectionType, Bytes};
      return;
    }
  }
  Files_.push_back(SimFirmwareFile{Name, Type, Attributes, SectionType, Bytes});
}

// Name must not be null; the callers check it first. The pointer returned leads into Files_ and is
// good only until the next AddFile, which may move the elements.
const SimFirmwareFile *SimFirmwareVolume::Find(const EFI_GUID *Name) const {
  for (const SimFirmwareFile &File : Files_) {
    if (SameGuid(File.Name, *Name)) {
      return &File;
    }
  }
  return nullptr;
}

// The two ways a caller takes file data: *Buffer null asks the volume for a
// pool buffer of the right size; otherwise the caller's buffer is filled
// and the data cut to *BufferSize, with a warning.
EFI_STATUS SimFirmwareVolume::CopyOut(const std::vector<UINT8> &Bytes, VOID **Buffer, UINTN *BufferSize) {
  if (*Buffer == nullptr) {
    VOID *Allocated = nullptr;
    // Allocating into a local leaves the caller's *Buffer null when the pool fails. On success the
    // buffer belongs to the caller, who frees it with FreePool.
    EFI_STATUS Status = Pool_.AllocatePool(EfiBootServicesData, Bytes.size(), &Allocated);
    if (EFI_ERROR(Status)) {
      return EFI_OUT_OF_RESOURCES;
    }
    std::memcpy(Allocated, Bytes.data(), Bytes.size());
    *Buffer = Allocated;
    *BufferSize = Bytes.size();
    return EFI_SUCCESS;
  }
  // With a 100-byte file and *BufferSize 64, the first 64 bytes are copied and *BufferSize stays
  // 64. The result is a warning code, so EFI_ERROR does not catch it.
  if (*BufferSize < Bytes.size()) {
    std::memcpy(*Buffer, Bytes.data(), *BufferSize);
    return EFI_WARN_BUFFER_TOO_SMALL;
  }
  std::memcpy(*Buffer, Bytes.data(), Bytes.size());
  *BufferSize = Bytes.size();
  return EFI_SUCCESS;
}

EFI_STATUS SimFirmwareVolume::GetVolumeAttributes(EFI_FV_ATTRIBUTES *FvAttributes) {
  if (FvAttributes == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *FvAttributes = EFI_FV2_READ_ENABLE_CAP | EFI_FV2_READ_STATUS | EFI_FV2_LOCK_STATUS;
  return EFI_SUCCESS;
}

EFI_STATUS SimFirmwareVolume::SetVolumeAttributes(EFI_FV_ATTRIBUTES *FvAttributes) {
  (void)FvAttributes;
  return EFI_ACCESS_DENIED;  // the volume is locked
}

EFI_STATUS SimFirmwareVolume::ReadFile(const EFI_GUID *NameGuid, VOID **Buffer, UINTN *BufferSize, EFI_FV_FILETYPE *FoundType,
                                       EFI_FV_FILE_ATTRIBUTES *FileAttributes, UINT32 *AuthenticationStatus) {
  if (NameGuid == nullptr || BufferSize == nullptr || FoundType == nullptr || FileAttributes == nullptr ||
      AuthenticationStatus == nullptr) {
    // Refused calls are logged too, with an all-zero name because NameGuid may be the null
    // argument.
    SimFirmwareReadFile Call = {};
    Call.BufferPointerNull = Buffer == nullptr;
    Call.Status = EFI_INVALID_PARAMETER;
    ReadFileCalls_.push_back(Call);
    return EFI_INVALID_PARAMETER;
  }
  // The injected fault replaces the lookup's result, but only after the argument check, so a null
  // argument still gives EFI_INVALID_PARAMETER. Only error codes count: a warning set as the fault
  // is overwritten below.
  EFI_STATUS Status = ReadFileFault_;
  const SimFirmwareFile *File = Find(NameGuid);
  if (!EFI_ERROR(Status)) {
    if (File == nullptr) {
      Status = EFI_NOT_FOUND;
    } else {
      *FoundType = File->Type;
      *FileAttributes = File->Attributes;
      *AuthenticationStatus = 0;
      // A null Buffer asks for type, attributes and size only. That differs from a null *Buffer,
      // for which CopyOut allocates.
      if (Buffer == nullptr) {
        *BufferSize = File->Bytes.size();
        Status = EFI_SUCCESS;
      } else {
        Status = CopyOut(File->Bytes, Buffer, BufferSize);
      }
    }
  }
  ReadFileCalls_.push_back(SimFirmwareReadFile{*NameGuid, Buffer == nullptr, Status});
  return Status;
}

EFI_STATUS SimFirmwareVolume::ReadSection(const EFI_GUID *NameGuid, EFI_SECTION_TYPE SectionType, UINTN SectionInstance,
                                          VOID **Buffer, UINTN *BufferSize, UINT32 *AuthenticationStatus) {
  if (NameGuid == nullptr || Buffer == nullptr || BufferSize == nullptr || AuthenticationStatus == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const SimFirmwareFile *File = Find(NameGuid);
  // Each file has a single section, so just instance 0 of the matching type exists.
  if (File == nullptr || File->SectionType != SectionType || SectionInstance != 0) {
    return EFI_NOT_FOUND;
  }
  *AuthenticationStatus = 0;
  return CopyOut(File->Bytes, Buffer, BufferSize);
}

EFI_STATUS SimFirmwareVolume::WriteFile(UINT32 NumberOfFiles, EFI_FV_WRITE_POLICY WritePolicy, EFI_FV_WRITE_FILE_DATA *FileData) {
  (void)NumberOfFiles;
  (void)WritePolicy;
  (void)FileData;
  return EFI_WRITE_PROTECTED;
}

EFI_STATUS SimFirmwareVolume::GetNextFile(VOID *Key, EFI_FV_FILETYPE *FileType, EFI_GUID *NameGuid,
                                          EFI_FV_FILE_ATTRIBUTES *Attributes, UINTN *Size) {
  if (Key == nullptr || FileType == nullptr || NameGuid == nullptr || Attributes == nullptr || Size == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The key is the index of the next file to look at; callers start with
  // a zero-filled key.
  UINTN Next;
  std::memcpy(&Next, Key, sizeof(Next));
  // FileType is both filter and result, so the filter is saved before a match overwrites it.
  const EFI_FV_FILETYPE Wanted = *FileType;
  for (; Next < Files_.size(); Next++) {
    const SimFirmwareFile &File = Files_[Next];
    if (Wanted == EFI_FV_FILETYPE_ALL || File.Type == Wanted) {
      *FileType = File.Type;
      *NameGuid = File.Name;
      *Attributes = File.Attributes;
      *Size = File.Bytes.size();
      // Steps past the match so that the next call resumes after it. With files A, B, C and a
      // filter matching A and C, the key goes 0, 1, 3, and the third call finds nothing.
      Next++;
      std::memcpy(Key, &Next, sizeof(Next));
      return EFI_SUCCESS;
    }
  }
  // The key now equals the file count, so repeating the call gives EFI_NOT_FOUND again unless a
  // file is added.
  std::memcpy(Key, &Next, sizeof(Next));
  return EFI_NOT_FOUND;
}

EFI_STATUS SimFirmwareVolume::GetInfo(const EFI_GUID *InformationType, UINTN *BufferSize, VOID *Buffer) {
  (void)InformationType;
  (void)BufferSize;
  (void)Buffer;
  return EFI_UNSUPPORTED;
}

EFI_STATUS SimFirmwareVolume::SetInfo(const EFI_GUID *InformationType, UINTN BufferSize, const VOID *Buffer) {
  (void)InformationType;
  (void)BufferSize;
  (void)Buffer;
  return EFI_WRITE_PROTECTED;
}
