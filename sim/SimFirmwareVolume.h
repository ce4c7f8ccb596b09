// A firmware volume as the firmware's FV driver publishes it: a handle with
// EFI_FIRMWARE_VOLUME2_PROTOCOL and the device path Fv(volume GUID), holding
// files named by GUID. Read-only; every write gives EFI_WRITE_PROTECTED.
#pragma once

#include <vector>

#include "efi/protocols/FirmwareVolume2.h"
#include "sim/SimDevicePath.h"
#include "sim/SimThunk.h"

class SimPool;
class SimProtocolDatabase;

struct SimFirmwareFile {
  EFI_GUID Name;
  EFI_FV_FILETYPE Type;
  EFI_FV_FILE_ATTRIBUTES Attributes;
  // The file's one section, which ReadSection hands out for SectionType.
  EFI_SECTION_TYPE SectionType;
  std::vector<UINT8> Bytes;
};

// One ReadFile call as the volume saw it.
struct SimFirmwareReadFile {
  EFI_GUID Name;
  bool BufferPointerNull;  // only asked whether the file is there
  EFI_STATUS Status;
};

class SimFirmwareVolume {
 public:
  // Buffers ReadFile and ReadSection allocate come from Pool. The volume
  // GUID must differ between volumes: it makes their device paths unique.
  SimFirmwareVolume(SimProtocolDatabase &Protocols, SimPool &Pool, const EFI_GUID &VolumeName);
  // Uninstalls the protocols; the database must still be there.
  ~SimFirmwareVolume();
  SimFirmwareVolume(const SimFirmwareVolume &) = delete;
  SimFirmwareVolume &operator=(const SimFirmwareVolume &) = delete;

  EFI_HANDLE Handle() const { return Handle_; }
  EFI_FIRMWARE_VOLUME2_PROTOCOL *Protocol() { return &Bound_.Interface; }
  EFI_DEVICE_PATH_PROTOCOL *DevicePath() { return Path_.Get(); }
  const EFI_GUID &VolumeName() const { return VolumeName_; }

  // Adds a file, or replaces the one with the same name.
  void AddFile(const EFI_GUID &Name, const std::vector<UINT8> &Bytes, EFI_FV_FILETYPE Type = EFI_FV_FILETYPE_APPLICATION,
               EFI_SECTION_TYPE SectionType = EFI_SECTION_PE32, EFI_FV_FILE_ATTRIBUTES Attributes = 0);

  // Every later ReadFile fails with Status (EFI_SUCCESS to stop).
  void FailReadFile(EFI_STATUS Status) { ReadFileFault_ = Status; }
  const std::vector<SimFirmwareReadFile> &ReadFileCalls() const { return ReadFileCalls_; }

 private:
  const SimFirmwareFile *Find(const EFI_GUID *Name) const;
  EFI_STATUS CopyOut(const std::vector<UINT8> &Bytes, VOID **Buffer, UINTN *BufferSize);

  EFI_STATUS GetVolumeAttributes(EFI_FV_ATTRIBUTES *FvAttributes);
  EFI_STATUS SetVolumeAttributes(EFI_FV_ATTRIBUTES *FvAttributes);
  EFI_STATUS ReadFile(const EFI_GUID *NameGuid, VOID **Buffer, UINTN *BufferSize, EFI_FV_FILETYPE *FoundType,
                      EFI_FV_FILE_ATTRIBUTES *FileAttributes, UINT32 *AuthenticationStatus);
  EFI_STATUS ReadSection(const EFI_GUID *NameGuid, EFI_SECTION_TYPE SectionType, UINTN SectionInstance, VOID **Buffer,
                         UINTN *BufferSize, UINT32 *AuthenticationStatus);
  EFI_STATUS WriteFile(UINT32 NumberOfFiles, EFI_FV_WRITE_POLICY WritePolicy, EFI_FV_WRITE_FILE_DATA *FileData);
  EFI_STATUS GetNextFile(VOID *Key, EFI_FV_FILETYPE *FileType, EFI_GUID *NameGuid, EFI_FV_FILE_ATTRIBUTES *Attributes, UINTN *Size);
  EFI_STATUS GetInfo(const EFI_GUID *InformationType, UINTN *BufferSize, VOID *Buffer);
  EFI_STATUS SetInfo(const EFI_GUID *InformationType, UINTN BufferSize, const VOID *Buffer);

  template <auto Method>
  friend struct SimFirmwareVolumeThunk;

  SimProtocolDatabase &Protocols_;
  SimPool &Pool_;
  EFI_GUID VolumeName_;
  SimBound<EFI_FIRMWARE_VOLUME2_PROTOCOL, SimFirmwareVolume> Bound_;
  SimDevicePath Path_;
  EFI_HANDLE Handle_ = nullptr;
  std::vector<SimFirmwareFile> Files_;
  EFI_STATUS ReadFileFault_ = EFI_SUCCESS;
  std::vector<SimFirmwareReadFile> ReadFileCalls_;
};
