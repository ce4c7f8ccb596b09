#include "boot/ImageBoot.h"

#include "boot/CompressedKernel.h"
#include "core/Log.h"
#include "core/Paths.h"
#include "core/VolumeFile.h"
#include "efi/Clock.h"
#include "efi/Globals.h"
#include "efi/Image.h"
#include "efi/Memory.h"
#include "efi/Owners.h"
#include "efi/String.h"
#include "platform/LoaderInterface.h"

// A Linux entry's kernel file may be compressed: its first bytes tell. A
// gzip kernel is read and unpacked into *Image (*Size bytes), which
// LoadImage then takes instead of the file; for a plain file *Image stays
// null and LoadImage reads the file itself, so it is read once, as always.
// Other compressions are refused: EFI_UNSUPPORTED. A file whose first
// bytes cannot be read goes to LoadImage as it is, which names the fault.
static EFI_STATUS UnpackLinuxKernel(const BootEntry *Entry, PoolPtr<VOID> *Image, UINTN *Size) {
  *Size = 0;
  if (Entry->Type != ENTRY_LINUX || Entry->Path.Kind != BOOT_PATH_FILE) {
    return EFI_SUCCESS;
  }
  const CHAR16 *Path = Entry->Path.Text;
  UINT8 Head[KERNEL_SNIFF_SIZE];
  UINTN HeadSize = sizeof(Head);
  if (EFI_ERROR(ReadVolumeFileAt(Entry->Path.Volume, Path, 0, Head, &HeadSize))) {
    return EFI_SUCCESS;
  }
  const UINT32 Compression = SniffKernelCompression(Head, HeadSize);
  if (Compression == KERNEL_PLAIN) {
    return EFI_SUCCESS;
  }
  if (Compression != KERNEL_GZIP) {
    LogPrint("boot: %s is %a-compressed; only gzip kernels are unpacked", Path, KernelCompressionName(Compression));
    return EFI_UNSUPPORTED;
  }

  const UINT64 Started = ReadClockMicroseconds();
  VOID *Packed = nullptr;
  UINTN PackedSize = 0;
  EFI_STATUS Status = ReadVolumeFile(Entry->Path.Volume, Path, FILE_CAP_EXECUTABLE, &Packed, &PackedSize);
  PoolPtr<VOID> PackedOwner(Packed);
  if (EFI_ERROR(Status)) {
    LogPrint("boot: cannot read %s: %r", Path, Status);
    return Status;
  }
  VOID *Unpacked = nullptr;
  Status = GunzipKernel(static_cast<const UINT8 *>(Packed), PackedSize, FILE_CAP_EXECUTABLE, Path, &Unpacked, Size);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Image->Reset(Unpacked);
  const UINT64 Elapsed = ReadClockMicroseconds() - Started;
  LogPrint("boot: %s: gzip, %lu bytes unpacked to %lu in %lu.%03lu ms", Path, (UINT64)PackedSize, (UINT64)*Size,
           Elapsed / 1000, Elapsed % 1000);
  return EFI_SUCCESS;
}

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

  PoolPtr<VOID> Unpacked;
  UINTN UnpackedSize = 0;
  EFI_STATUS Status = UnpackLinuxKernel(Entry, &Unpacked, &UnpackedSize);
  if (EFI_ERROR(Status)) {
    return Status;
  }

  // An unpacked kernel is loaded from memory with its file's device path,
  // so the firmware's security policy judges it as it judges any file.
  LoadedImage Image;
  Status = Image.Load(gImageHandle, DevicePath.Get(), Unpacked.Get(), UnpackedSize);
  DevicePath.Reset();
  Unpacked.Reset();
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
