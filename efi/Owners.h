// Move-only owners of firmware resources: each gives its resource back when
// it goes out of scope, so an operation's preparations are undone in reverse
// order on every path out of it. Release() hands a resource over for good.
// None allocates; all fit the freestanding build.
//
// Also the protocol lookups typed by protocol: HandleProtocolOf and
// LocateProtocolOf find the GUID from the interface type, and a type with no
// GUID tied to it does not compile.
#pragma once

#include "efi/Globals.h"
#include "efi/Guids.h"
#include "efi/Memory.h"
#include "efi/Types.h"

struct EFI_FILE_PROTOCOL;

// ---- Pool memory ----

template <typename T>
class PoolPtr {
 public:
  PoolPtr() = default;
  explicit PoolPtr(T *Pointer) : Pointer_(Pointer) {}
  ~PoolPtr() { FreePool(Pointer_); }
  PoolPtr(const PoolPtr &) = delete;
  PoolPtr &operator=(const PoolPtr &) = delete;
  PoolPtr(PoolPtr &&Other) : Pointer_(Other.Release()) {}
  PoolPtr &operator=(PoolPtr &&Other) {
    if (this != &Other) {
      FreePool(Pointer_);
      Pointer_ = Other.Release();
    }
    return *this;
  }
  T *Get() const { return Pointer_; }
  T *operator->() const { return Pointer_; }
  explicit operator bool() const { return Pointer_ != nullptr; }
  // Hands the buffer over; the owner no longer frees it.
  T *Release() {
    T *Pointer = Pointer_;
    Pointer_ = nullptr;
    return Pointer;
  }
  VOID Reset(T *Pointer = nullptr) {
    FreePool(Pointer_);
    Pointer_ = Pointer;
  }

 private:
  T *Pointer_ = nullptr;
};

// ---- Handle buffers of LocateHandleBuffer ----

class HandleBuffer {
 public:
  HandleBuffer() = default;
  ~HandleBuffer() { FreePool(Handles_); }
  HandleBuffer(const HandleBuffer &) = delete;
  HandleBuffer &operator=(const HandleBuffer &) = delete;
  HandleBuffer(HandleBuffer &&Other) : Handles_(Other.Handles_), Count_(Other.Count_) {
    Other.Handles_ = nullptr;
    Other.Count_ = 0;
  }

  // The handles that carry Protocol (ByProtocol) or all handles (AllHandles,
  // Protocol null). On failure the buffer is empty and the firmware's status
  // is returned.
  EFI_STATUS Locate(EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID *Protocol) {
    FreePool(Handles_);
    Handles_ = nullptr;
    Count_ = 0;
    EFI_STATUS Status = gBS->LocateHandleBuffer(SearchType, Protocol, nullptr, &Count_, &Handles_);
    if (EFI_ERROR(Status)) {
      Handles_ = nullptr;
      Count_ = 0;
    }
    return Status;
  }

  UINTN Count() const { return Count_; }
  EFI_HANDLE operator[](UINTN Index) const { return Handles_[Index]; }

 private:
  EFI_HANDLE *Handles_ = nullptr;
  UINTN Count_ = 0;
};

// ---- Timers ----

// A timer event, cancelled and closed when its owner goes.
class TimerEvent {
 public:
  TimerEvent() = default;
  ~TimerEvent() { Close(); }
  TimerEvent(const TimerEvent &) = delete;
  TimerEvent &operator=(const TimerEvent &) = delete;
  TimerEvent(TimerEvent &&Other) : Event_(Other.Event_) { Other.Event_ = nullptr; }

  // A new timer, without a notification function, that is signalled every
  // Period (in 100 ns units); the firmware's status when it cannot be made.
  EFI_STATUS StartPeriodic(UINT64 Period);
  EFI_EVENT Get() const { return Event_; }

 private:
  VOID Close();
  EFI_EVENT Event_ = nullptr;
};

// ---- Open files ----

class FileHandle {
 public:
  FileHandle() = default;
  explicit FileHandle(EFI_FILE_PROTOCOL *File) : File_(File) {}
  ~FileHandle() { Close(); }
  FileHandle(const FileHandle &) = delete;
  FileHandle &operator=(const FileHandle &) = delete;
  FileHandle(FileHandle &&Other) : File_(Other.Release()) {}
  FileHandle &operator=(FileHandle &&Other) {
    if (this != &Other) {
      Close();
      File_ = Other.Release();
    }
    return *this;
  }
  EFI_FILE_PROTOCOL *Get() const { return File_; }
  explicit operator bool() const { return File_ != nullptr; }
  EFI_FILE_PROTOCOL *Release() {
    EFI_FILE_PROTOCOL *File = File_;
    File_ = nullptr;
    return File;
  }
  VOID Close();  // closes now; the owner is empty afterwards

 private:
  EFI_FILE_PROTOCOL *File_ = nullptr;
};

// ---- Page ranges of AllocatePages ----

class PageRange {
 public:
  PageRange() = default;
  ~PageRange() { Free(); }
  PageRange(const PageRange &) = delete;
  PageRange &operator=(const PageRange &) = delete;
  PageRange(PageRange &&Other) : Address_(Other.Address_), Pages_(Other.Pages_) { Other.Release(); }
  PageRange &operator=(PageRange &&Other) {
    if (this != &Other) {
      Free();
      Address_ = Other.Address_;
      Pages_ = Other.Pages_;
      Other.Release();
    }
    return *this;
  }

  // Pages pages of MemoryType anywhere in memory; the firmware's status.
  EFI_STATUS Allocate(EFI_MEMORY_TYPE MemoryType, UINTN Pages) {
    Free();
    EFI_PHYSICAL_ADDRESS Address = 0;
    EFI_STATUS Status = gBS->AllocatePages(AllocateAnyPages, MemoryType, Pages, &Address);
    if (!EFI_ERROR(Status)) {
      Address_ = Address;
      Pages_ = Pages;
    }
    return Status;
  }

  VOID *Base() const { return reinterpret_cast<VOID *>(static_cast<UINTN>(Address_)); }
  UINTN Pages() const { return Pages_; }
  explicit operator bool() const { return Pages_ != 0; }
  // Hands the pages over, for instance to a booted system that still uses
  // them; they are never freed.
  VOID Release() {
    Address_ = 0;
    Pages_ = 0;
  }
  VOID Free() {
    if (Pages_ != 0) {
      gBS->FreePages(Address_, Pages_);
    }
    Release();
  }

 private:
  EFI_PHYSICAL_ADDRESS Address_ = 0;
  UINTN Pages_ = 0;
};

// ---- Loaded images ----

// An image loaded and not (yet) started: unloaded unless Start() ran it or
// Release() kept it.
class LoadedImage {
 public:
  LoadedImage() = default;
  ~LoadedImage() { Unload(); }
  LoadedImage(const LoadedImage &) = delete;
  LoadedImage &operator=(const LoadedImage &) = delete;
  LoadedImage(LoadedImage &&Other) : Handle_(Other.Release()) {}

  // LoadImage from DevicePath, or from the Size bytes of Buffer when
  // DevicePath is null, with Parent as the parent image. An image the
  // firmware's security policy refuses may still have been given a handle:
  // it is unloaded here, so a refusal leaves nothing loaded.
  EFI_STATUS Load(EFI_HANDLE Parent, EFI_DEVICE_PATH_PROTOCOL *DevicePath, VOID *Buffer, UINTN Size);

  // StartImage; the image is the firmware's from then on (an application
  // that returns is unloaded by the firmware, a driver stays). Returns the
  // image's status.
  EFI_STATUS Start(UINTN *ExitDataSize, CHAR16 **ExitData);

  EFI_HANDLE Handle() const { return Handle_; }
  EFI_HANDLE Release() {
    EFI_HANDLE Handle = Handle_;
    Handle_ = nullptr;
    return Handle;
  }
  VOID Unload() {
    if (Handle_ != nullptr) {
      gBS->UnloadImage(Handle_);
      Handle_ = nullptr;
    }
  }

 private:
  EFI_HANDLE Handle_ = nullptr;
};

// ---- Protocol lookups typed by protocol ----

template <typename Protocol>
struct ProtocolGuidOf {
  static_assert(sizeof(Protocol) == 0, "no GUID is tied to this protocol type: add a TOLVAR_PROTOCOL_GUID line");
};

#define TOLVAR_PROTOCOL_GUID(Type, Guid) \
  struct Type;                           \
  template <>                            \
  struct ProtocolGuidOf<Type> {          \
    static const EFI_GUID *Get() { return &Guid; } \
  };

TOLVAR_PROTOCOL_GUID(EFI_LOADED_IMAGE_PROTOCOL, gEfiLoadedImageProtocolGuid)
TOLVAR_PROTOCOL_GUID(EFI_DEVICE_PATH_PROTOCOL, gEfiDevicePathProtocolGuid)
TOLVAR_PROTOCOL_GUID(EFI_SERIAL_IO_PROTOCOL, gEfiSerialIoProtocolGuid)
TOLVAR_PROTOCOL_GUID(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL, gEfiSimpleFileSystemProtocolGuid)
TOLVAR_PROTOCOL_GUID(EFI_BLOCK_IO_PROTOCOL, gEfiBlockIoProtocolGuid)
TOLVAR_PROTOCOL_GUID(EFI_PARTITION_INFO_PROTOCOL, gEfiPartitionInfoProtocolGuid)
TOLVAR_PROTOCOL_GUID(EFI_GRAPHICS_OUTPUT_PROTOCOL, gEfiGraphicsOutputProtocolGuid)
TOLVAR_PROTOCOL_GUID(EFI_SIMPLE_TEXT_INPUT_PROTOCOL, gEfiSimpleTextInProtocolGuid)
TOLVAR_PROTOCOL_GUID(EFI_ACPI_TABLE_PROTOCOL, gEfiAcpiTableProtocolGuid)
TOLVAR_PROTOCOL_GUID(EFI_DT_FIXUP_PROTOCOL, gEfiDtFixupProtocolGuid)
TOLVAR_PROTOCOL_GUID(EFI_FIRMWARE_VOLUME2_PROTOCOL, gEfiFirmwareVolume2ProtocolGuid)
TOLVAR_PROTOCOL_GUID(XNU_LOADER_PROTOCOL, gXnuLoaderProtocolGuid)
TOLVAR_PROTOCOL_GUID(MenuPluginProtocol, gMenuPluginProtocolGuid)
TOLVAR_PROTOCOL_GUID(EFI_ABSOLUTE_POINTER_PROTOCOL, gEfiAbsolutePointerProtocolGuid)
TOLVAR_PROTOCOL_GUID(EFI_EDID_ACTIVE_PROTOCOL, gEfiEdidActiveProtocolGuid)
TOLVAR_PROTOCOL_GUID(EFI_EDID_DISCOVERED_PROTOCOL, gEfiEdidDiscoveredProtocolGuid)
TOLVAR_PROTOCOL_GUID(EFI_MEMORY_ATTRIBUTE_PROTOCOL, gEfiMemoryAttributeProtocolGuid)

#undef TOLVAR_PROTOCOL_GUID

// The interface of Protocol on Handle; *Interface is null on failure.
template <typename Protocol>
EFI_STATUS HandleProtocolOf(EFI_HANDLE Handle, Protocol **Interface) {
  VOID *Found = nullptr;
  EFI_STATUS Status = gBS->HandleProtocol(Handle, ProtocolGuidOf<Protocol>::Get(), &Found);
  *Interface = EFI_ERROR(Status) ? nullptr : static_cast<Protocol *>(Found);
  return Status;
}

// The first interface of Protocol anywhere; *Interface is null on failure.
template <typename Protocol>
EFI_STATUS LocateProtocolOf(Protocol **Interface) {
  VOID *Found = nullptr;
  EFI_STATUS Status = gBS->LocateProtocol(ProtocolGuidOf<Protocol>::Get(), nullptr, &Found);
  *Interface = EFI_ERROR(Status) ? nullptr : static_cast<Protocol *>(Found);
  return Status;
}
