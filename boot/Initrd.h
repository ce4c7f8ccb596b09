// The Linux initrd offered the way the kernel's EFI stub looks for it: a
// LoadFile2 protocol on a handle whose device path is the single vendor
// media node of the Linux initrd media GUID. Other images ignore it.
//
// One initrd at a time: each boot attempt publishes its own and withdraws
// it when control comes back.
#pragma once

#include "core/Paths.h"
#include "efi/Owners.h"
#include "efi/Types.h"
#include "efi/protocols/DevicePath.h"
#include "efi/protocols/LoadFile.h"

#pragma pack(push, 1)
struct INITRD_MEDIA_DEVICE_PATH {
  VENDOR_DEVICE_PATH VendorMedia;  // MEDIA_DEVICE_PATH / MEDIA_VENDOR_DP, Linux initrd media GUID
  EFI_DEVICE_PATH_PROTOCOL End;
};
#pragma pack(pop)

// The 24-byte device path of the initrd handle.
extern const INITRD_MEDIA_DEVICE_PATH InitrdMediaDevicePath;

// The protocol interface handed to the firmware: it begins like
// EFI_LOAD_FILE2_PROTOCOL, and InitrdLoadFile finds the data through the
// This pointer, which is this record.
struct INITRD_LOAD_FILE2 {
  EFI_STATUS(EFIAPI *LoadFile)(EFI_LOAD_FILE2_PROTOCOL *This, EFI_DEVICE_PATH_PROTOCOL *FilePath, BOOLEAN BootPolicy, UINTN *BufferSize,
                               VOID *Buffer);
  const VOID *InitrdData;
  UINT64 InitrdSize;
};

// Publishes Data (Size bytes, which stay the caller's and must outlive the
// publication) through Record (which must stay where it is until it is
// withdrawn) on a new handle, handed out in *Handle.
//   EFI_ALREADY_STARTED  another handle already serves exactly the initrd
//                        media path
//   other errors         InstallMultipleProtocolInterfaces's status
EFI_STATUS PublishInitrd(INITRD_LOAD_FILE2 *Record, const VOID *Data, UINTN Size, EFI_HANDLE *Handle);

// Removes what PublishInitrd installed through Record on Handle; the result
// is ignored.
VOID WithdrawInitrd(INITRD_LOAD_FILE2 *Record, EFI_HANDLE Handle);

// The LoadFile member, called by the booted image. The two-call protocol:
// a null Buffer or a too-small *BufferSize gives EFI_BUFFER_TOO_SMALL with
// *BufferSize set to the initrd size; a large enough Buffer gets the whole
// initrd.
//   EFI_UNSUPPORTED        BootPolicy is TRUE
//   EFI_INVALID_PARAMETER  BufferSize is null, FilePath is not well formed
//   EFI_NOT_FOUND          FilePath (the part behind the handle's own path)
//                          is not just the end node
EFI_STATUS EFIAPI InitrdLoadFile(EFI_LOAD_FILE2_PROTOCOL *This, EFI_DEVICE_PATH_PROTOCOL *FilePath, BOOLEAN BootPolicy, UINTN *BufferSize,
                                 VOID *Buffer);

// The initrd of one boot attempt: its bytes, read from the entry's volume,
// and their publication, withdrawn and freed when the owner goes. It stays
// where it is made: the firmware holds a pointer to its protocol record.
class EntryInitrd {
 public:
  EntryInitrd() = default;
  ~EntryInitrd() { Withdraw(); }
  EntryInitrd(const EntryInitrd &) = delete;
  EntryInitrd &operator=(const EntryInitrd &) = delete;

  // Reads the whole file at Path; ReadVolumeFile's status.
  EFI_STATUS Read(const BootPath *Path);
  // Reads the whole file at Path (its size in *PartSize) and puts it behind
  // the bytes read so far, both parts then starting and ending on a 4-byte
  // boundary, the gaps zero, so the kernel unpacks each archive in turn.
  // ReadVolumeFile's status, or EFI_OUT_OF_RESOURCES for the joined buffer;
  // the bytes read before stay as they were on failure.
  EFI_STATUS Append(const BootPath *Path, UINTN *PartSize);
  // Publishes the bytes read; PublishInitrd's status.
  EFI_STATUS Publish() { return PublishInitrd(&Record_, Data_.Get(), Size_, &Handle_); }

  // The bytes read, or null and 0.
  VOID *Data() const { return Data_.Get(); }
  UINTN Size() const { return Size_; }

  VOID Withdraw() {
    if (Handle_ != nullptr) {
      WithdrawInitrd(&Record_, Handle_);
      Handle_ = nullptr;
    }
  }

 private:
  INITRD_LOAD_FILE2 Record_ = {InitrdLoadFile, nullptr, 0};
  PoolPtr<VOID> Data_;
  UINTN Size_ = 0;
  EFI_HANDLE Handle_ = nullptr;
};
