// Simulated UEFI images: the LoadImage, StartImage, Exit and UnloadImage
// boot services.
//
// An image is host code registered with the simulation. StartImage runs it
// the way the firmware jumps to an entry point:
//
//   EFI_STATUS Entry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
//
// and inside it may do what a real image does through gBS: read its own
// EFI_LOADED_IMAGE_PROTOCOL (load options), find the Linux initrd with
// LocateDevicePath and call its LoadFile2 like a kernel's EFI stub, install
// protocols (a driver), load and start further images.
//
// How LoadImage finds an image, first match wins:
//   1. an image added with AddImageAt for exactly this device path;
//   2. an image added with AddImageBytes whose bytes equal the source
//      buffer, or the file the device path names: a file-path node behind a
//      handle with EFI_SIMPLE_FILE_SYSTEM_PROTOCOL, or a firmware-file node
//      behind a handle with EFI_FIRMWARE_VOLUME2_PROTOCOL (its PE32 section).
// A file that exists but matches no image gives EFI_LOAD_ERROR; no file
// gives EFI_NOT_FOUND.
//
// Before an image is loaded, the security policy (if set) decides, the way
// the firmware's security handlers do:
//   EFI_SUCCESS             the image is loaded;
//   EFI_ACCESS_DENIED       LoadImage fails and hands out no handle;
//   EFI_SECURITY_VIOLATION  LoadImage fails but hands out the handle of a
//                           loaded image that StartImage refuses (with
//                           EFI_SECURITY_VIOLATION); only UnloadImage frees it.
//
// Applications are unloaded by StartImage when they return, as the firmware
// does. Drivers stay loaded (with what they installed) when they return
// EFI_SUCCESS and are unloaded when they return an error.
//
// Example, a kernel stub that wants its initrd:
//
//   Sim.Images().AddImageBytes("vmlinuz", KernelBytes, [](EFI_HANDLE Self, EFI_SYSTEM_TABLE *) {
//     ... HandleProtocol(Self, &gEfiLoadedImageProtocolGuid, ...) ...
//     return EFI_SUCCESS;
//   });
//   Volume.AddFile("\\EFI\\Tolvar\\vmlinuz", KernelBytes);
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "efi/SystemTable.h"
#include "efi/protocols/LoadedImage.h"

class SimPool;
class SimProtocolDatabase;

using SimImageEntry = std::function<EFI_STATUS(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)>;

enum SimImageType {
  SIM_IMAGE_APPLICATION,
  SIM_IMAGE_BOOT_DRIVER,
};

// Decides whether an image may be loaded; DevicePath is null for a load
// from a buffer alone. See the header comment for the statuses.
using SimSecurityPolicy = std::function<EFI_STATUS(const EFI_DEVICE_PATH_PROTOCOL *DevicePath, const std::string &ImageName)>;

// One LoadImage call.
struct SimLoadImageCall {
  std::vector<UINT8> DevicePath;  // a copy, end node included; empty for null
  BOOLEAN BootPolicy;
  EFI_HANDLE ParentImageHandle;
  bool FromBuffer;
  std::string ImageName;  // the image found, or empty
  EFI_HANDLE ImageHandle;  // handed out, or null
  EFI_STATUS Status;
};

// One StartImage call, with what the image saw when it started.
struct SimStartImageCall {
  EFI_HANDLE ImageHandle;
  std::string ImageName;  // empty for a handle that is no loaded image
  std::vector<UINT8> LoadOptions;  // copied from the loaded image before the entry ran
  UINT32 LoadOptionsSize;
  EFI_STATUS Status;  // what StartImage returned
};

class SimImages {
 public:
  SimImages(SimProtocolDatabase &Protocols, SimPool &Pool, EFI_SYSTEM_TABLE &SystemTable);
  ~SimImages();
  SimImages(const SimImages &) = delete;
  SimImages &operator=(const SimImages &) = delete;

  // Registers an image. Name shows in the call records.
  void AddImageAt(const std::string &Name, const EFI_DEVICE_PATH_PROTOCOL *DevicePath, SimImageEntry Entry,
                  SimImageType Type = SIM_IMAGE_APPLICATION);
  void AddImageBytes(const std::string &Name, const std::vector<UINT8> &Bytes, SimImageEntry Entry, SimImageType Type = SIM_IMAGE_APPLICATION);
  // Null clears it: every image may load.
  void SetSecurityPolicy(SimSecurityPolicy Policy) { Policy_ = std::move(Policy); }

  // The boot services. Exit, called by a running image on its own handle,
  // records the status and exit data and returns EFI_SUCCESS; the image
  // must then return from its entry (any value), and StartImage answers the
  // status given to Exit. Exit data must be pool memory: StartImage hands it
  // to its caller, who frees it.
  EFI_STATUS LoadImage(BOOLEAN BootPolicy, EFI_HANDLE ParentImageHandle, EFI_DEVICE_PATH_PROTOCOL *DevicePath, VOID *SourceBuffer,
                       UINTN SourceSize, EFI_HANDLE *ImageHandle);
  EFI_STATUS StartImage(EFI_HANDLE ImageHandle, UINTN *ExitDataSize, CHAR16 **ExitData);
  EFI_STATUS Exit(EFI_HANDLE ImageHandle, EFI_STATUS ExitStatus, UINTN ExitDataSize, CHAR16 *ExitData);
  EFI_STATUS UnloadImage(EFI_HANDLE ImageHandle);

  const std::vector<SimLoadImageCall> &LoadCalls() const { return LoadCalls_; }
  const std::vector<SimStartImageCall> &StartCalls() const { return StartCalls_; }
  const std::vector<EFI_HANDLE> &UnloadCalls() const { return UnloadCalls_; }
  // Images loaded and not unloaded yet (started drivers included).
  UINTN LoadedImageCount() const;
  // The loaded-image record of a loaded image, or null.
  EFI_LOADED_IMAGE_PROTOCOL *LoadedImageOf(EFI_HANDLE ImageHandle);
  // The file system a loaded image was read from and the file's path on
  // it, which tells apart images of the same bytes; false for an image
  // from a buffer alone or from a firmware volume.
  bool LoadedFileOf(EFI_HANDLE ImageHandle, EFI_HANDLE *Device, std::u16string *Path);

 private:
  struct Registered;
  struct Loaded;

  const Registered *FindByPath(const EFI_DEVICE_PATH_PROTOCOL *DevicePath) const;
  const Registered *FindByBytes(const std::vector<UINT8> &Bytes) const;
  EFI_STATUS ReadImageFile(const EFI_DEVICE_PATH_PROTOCOL *DevicePath, std::vector<UINT8> &Bytes, EFI_HANDLE &Device,
                           const EFI_DEVICE_PATH_PROTOCOL *&FilePath);
  Loaded *FindLoaded(EFI_HANDLE ImageHandle);
  void Unload(Loaded &Image);

  SimProtocolDatabase &Protocols_;
  SimPool &Pool_;
  EFI_SYSTEM_TABLE &SystemTable_;
  std::vector<std::unique_ptr<Registered>> Registered_;
  std::vector<std::unique_ptr<Loaded>> Loaded_;
  SimSecurityPolicy Policy_;
  std::vector<SimLoadImageCall> LoadCalls_;
  std::vector<SimStartImageCall> StartCalls_;
  std::vector<EFI_HANDLE> UnloadCalls_;
};
