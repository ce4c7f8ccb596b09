#include "boot/ImageBoot.h"

#include "core/Log.h"
#include "core/Paths.h"
#include "efi/Globals.h"
#include "efi/Image.h"
#include "efi/Memory.h"
#include "efi/Owners.h"
#include "efi/String.h"
#include "platform/LoaderInterface.h"

EFI_STATUS BootImageEntry(const BootEntry *Entry, CHAR16 *Args) {
  const CHAR16 *Path = Entry->Path.Text;
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> DevicePath(BootPathToDevicePath(&Entry->Path));
  if (!DevicePath) {
    LogPrint("boot: cannot resolve %s", Path);
    return EFI_NOT_FOUND;
  }

  // The image gets a copy of the text: whatever it writes into its options
  // goes with the copy, and the next attempt starts from the entry's own.
  PoolPtr<CHAR16> Options(Args != nullptr ? static_cast<CHAR16 *>(AllocateCopyPool(StrSize(Args), Args)) : nullptr);
  if (Args != nullptr && !Options) {
    LogPrint("boot: no memory for the options of %s", Path);
    return EFI_OUT_OF_RESOURCES;
  }

  LoadedImage Image;
  EFI_STATUS Status = Image.Load(gImageHandle, DevicePath.Get(), nullptr, 0);
  DevicePath.Reset();
  if (EFI_ERROR(Status)) {
    LogPrint("boot: LoadImage %s: %r", Path, Status);
    return Status;
  }

  SetImageLoadOptions(Image.Handle(), Options.Get());

  LogPrint("boot: starting %s", Path);
  LoaderInterfaceBooting(Entry);
  UINTN ExitDataSize = 0;
  CHAR16 *ExitData = nullptr;
  Status = Image.Start(&ExitDataSize, &ExitData);
  PoolPtr<CHAR16> ExitDataOwner(ExitData);
  LogPrint("boot: %s returned %r", Path, Status);
  return Status;
}
