#include "efi/Owners.h"

#include "efi/protocols/SimpleFileSystem.h"

EFI_STATUS TimerEvent::StartPeriodic(UINT64 Period) {
  Close();
  EFI_EVENT Event = nullptr;
  EFI_STATUS Status = gBS->CreateEvent(EVT_TIMER, TPL_CALLBACK, nullptr, nullptr, &Event);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Event_ = Event;
  return gBS->SetTimer(Event_, TimerPeriodic, Period);
}

VOID TimerEvent::Close() {
  if (Event_ != nullptr) {
    gBS->SetTimer(Event_, TimerCancel, 0);
    gBS->CloseEvent(Event_);
    Event_ = nullptr;
  }
}

VOID FileHandle::Close() {
  if (File_ != nullptr) {
    File_->Close(File_);
    File_ = nullptr;
  }
}

EFI_STATUS LoadedImage::Load(EFI_HANDLE Parent, EFI_DEVICE_PATH_PROTOCOL *DevicePath, VOID *Buffer, UINTN Size) {
  Unload();
  EFI_HANDLE Image = nullptr;
  EFI_STATUS Status = gBS->LoadImage(FALSE, Parent, DevicePath, Buffer, Size, &Image);
  if (EFI_ERROR(Status)) {
    // Secure boot may load an image and still refuse to start it: the
    // handle is ours to unload then.
    if (Image != nullptr && Status == EFI_SECURITY_VIOLATION) {
      gBS->UnloadImage(Image);
    }
    return Status;
  }
  Handle_ = Image;
  return EFI_SUCCESS;
}

EFI_STATUS LoadedImage::Start(UINTN *ExitDataSize, CHAR16 **ExitData) {
  return gBS->StartImage(Release(), ExitDataSize, ExitData);
}
