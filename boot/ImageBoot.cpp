#include "boot/ImageBoot.h"

#include "core/Log.h"
#include "core/Paths.h"
#include "efi/Globals.h"
#include "efi/Image.h"
#include "efi/Memory.h"
#include "efi/Owners.h"

EFI_STATUS BootImageEntry(const BootEntry *Entry, CHAR16 *Args) {
  const CHAR16 *Path = Entry->Path.Text;
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> DevicePath(BootPathToDevicePath(&Entry->Path));
  if (!DevicePath) {
    LogPrint("boot: cannot resolve %s", Path);
    return EFI_NOT_FOUND;
  }

  LoadedImage Image;
  EFI_STATUS Status = Image.Load(gImageHandle, DevicePath.Get(), nullptr, 0);
  DevicePath.Reset();
  if (EFI_ERROR(Status)) {
    LogPrint("boot: LoadImage %s: %r", Path, Status);
    return Status;
  }

  // The text itself: it lives at least as long as the image runs.
  SetImageLoadOptions(Image.Handle(), Args);

  LogPrint("boot: starting %s", Path);
  UINTN ExitDataSize = 0;
  CHAR16 *ExitData = nullptr;
  Status = Image.Start(&ExitDataSize, &ExitData);
  PoolPtr<CHAR16> ExitDataOwner(ExitData);
  LogPrint("boot: %s returned %r", Path, Status);
  return Status;
}
