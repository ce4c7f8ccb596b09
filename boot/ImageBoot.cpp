#include "boot/ImageBoot.h"

#include "boot/Initrd.h"
#include "core/Log.h"
#include "core/Paths.h"
#include "efi/Globals.h"
#include "efi/Image.h"
#include "efi/Memory.h"

EFI_STATUS BootImageEntry(BootEntry *Entry, CHAR16 *Args, VOID *InitrdData, UINTN InitrdSize, EFI_HANDLE *InitrdHandle) {
  EFI_STATUS Status;
  if (InitrdData != nullptr) {
    Status = PublishInitrd(InitrdData, InitrdSize, InitrdHandle);
    if (EFI_ERROR(Status)) {
      LogPrint("boot: cannot publish initrd: %r", Status);
      return Status;
    }
    LogPrint("boot: initrd %s, %u bytes on LoadFile2 initrd media", Entry->Initrd, (UINT32)InitrdSize);
  }

  EFI_DEVICE_PATH_PROTOCOL *DevicePath = BootPathToDevicePath(Entry->Volume, Entry->Path);
  if (DevicePath == nullptr) {
    LogPrint("boot: cannot resolve %s", Entry->Path);
    return EFI_NOT_FOUND;
  }

  EFI_HANDLE ImageHandle = nullptr;
  Status = gBS->LoadImage(FALSE, gImageHandle, DevicePath, nullptr, 0, &ImageHandle);
  FreePool(DevicePath);
  if (EFI_ERROR(Status)) {
    // Secure boot may load an image and still refuse to start it: the
    // handle is ours to unload then.
    if (ImageHandle != nullptr && Status == EFI_SECURITY_VIOLATION) {
      gBS->UnloadImage(ImageHandle);
    }
    LogPrint("boot: LoadImage %s: %r", Entry->Path, Status);
    return Status;
  }

  // The text itself: it lives at least as long as the image runs.
  SetImageLoadOptions(ImageHandle, Args);

  LogPrint("boot: starting %s", Entry->Path);
  UINTN ExitDataSize = 0;
  CHAR16 *ExitData = nullptr;
  Status = gBS->StartImage(ImageHandle, &ExitDataSize, &ExitData);
  LogPrint("boot: %s returned %r", Entry->Path, Status);
  if (ExitData != nullptr) {
    FreePool(ExitData);
  }
  return Status;
}
