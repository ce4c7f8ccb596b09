#include "boot/RunEntry.h"

#include "boot/ImageBoot.h"
#include "boot/Initrd.h"
#include "boot/XnuBoot.h"
#include "config/BootEntry.h"
#include "core/ConnectAll.h"
#include "core/Log.h"
#include "efi/Globals.h"
#include "efi/Guids.h"
#include "efi/Memory.h"
#include "guard/BootGuard.h"
#include "platform/DeviceTreeInstall.h"
#include "platform/LoaderInterface.h"
#include "platform/Variables.h"

static EFI_STATUS RunAction(const BootEntry *Entry) {
  switch (Entry->Action) {
    case ACTION_RESET:
      LogPrint("action: reset");
      gRT->ResetSystem(EfiResetCold, EFI_SUCCESS, 0, nullptr);
      return EFI_UNSUPPORTED;
    case ACTION_SHUTDOWN:
      LogPrint("action: shutdown");
      gRT->ResetSystem(EfiResetShutdown, EFI_SUCCESS, 0, nullptr);
      return EFI_UNSUPPORTED;
    case ACTION_EXIT:
      LogPrint("action: exit");
      return EFI_SUCCESS;
    default:
      return EFI_UNSUPPORTED;
  }
}

// Reads Entry's initrd into *Initrd: its one file, or its several joined in
// order, each logged with its size. The read status of the first file that
// fails, with "boot: cannot read initrd %s: %r".
static EFI_STATUS ReadEntryInitrd(const BootEntry *Entry, EntryInitrd *Initrd) {
  if (Entry->Initrd.Text == nullptr) {
    return EFI_SUCCESS;
  }
  EFI_STATUS Status = Initrd->Read(&Entry->Initrd);
  if (EFI_ERROR(Status)) {
    LogPrint("boot: cannot read initrd %s: %r", Entry->Initrd.Text, Status);
    return Status;
  }
  if (Entry->MoreInitrdCount != 0) {
    LogPrint("boot: initrd part %s, %u bytes", Entry->Initrd.Text, (UINT32)Initrd->Size());
  }
  for (UINTN Part = 0; Part < Entry->MoreInitrdCount; Part++) {
    const BootPath *Path = &Entry->MoreInitrds[Part];
    UINTN PartSize = 0;
    Status = Initrd->Append(Path, &PartSize);
    if (EFI_ERROR(Status)) {
      LogPrint("boot: cannot read initrd %s: %r", Path->Text, Status);
      return Status;
    }
    LogPrint("boot: initrd part %s, %u bytes", Path->Text, (UINT32)PartSize);
  }
  return EFI_SUCCESS;
}

// Prepares the platform for Entry, boots it, and undoes the preparations
// in reverse order once control is back: each one is an owner that gives
// back what it installed when it goes out of scope.
static EFI_STATUS BootAttempt(const BootConfig *Config, const BootEntry *Entry, CHAR16 *Args) {
  SetEntryVariables(Entry);

  InstalledDeviceTree Tree;
  EFI_STATUS Status = InstallEntryDeviceTree(Config, Entry, &Tree);
  if (EFI_ERROR(Status)) {
    return Status;
  }

  EntryInitrd Initrd;
  Status = ReadEntryInitrd(Entry, &Initrd);
  if (EFI_ERROR(Status)) {
    return Status;
  }

  if (Entry->Type == ENTRY_XNU) {
    LoaderInterfaceBooting(Entry);
    return BootXnuEntry(Config, Entry, Args, Tree.Tree(), Tree.Size(), Initrd.Data(), Initrd.Size());
  }
  // An empty file is no initramfs; a kernel stub offered zero bytes may
  // refuse to boot at all, so the entry boots as if it had none.
  if (Initrd.Data() != nullptr && Initrd.Size() == 0) {
    LogPrint("boot: initrd %s is empty, booting without one", Entry->Initrd.Text);
  } else if (Initrd.Data() != nullptr) {
    Status = Initrd.Publish();
    if (EFI_ERROR(Status)) {
      LogPrint("boot: cannot publish initrd: %r", Status);
      return Status;
    }
    if (Entry->MoreInitrdCount == 0) {
      LogPrint("boot: initrd %s, %u bytes on LoadFile2 initrd media", Entry->Initrd.Text, (UINT32)Initrd.Size());
    } else {
      LogPrint("boot: initrd of %u parts, %u bytes on LoadFile2 initrd media", (UINT32)(Entry->MoreInitrdCount + 1),
               (UINT32)Initrd.Size());
    }
  }
  return BootImageEntry(Entry, Args);
}

EntryOutcome RunEntry(const BootConfig *Config, BootGuardState *Guard, UINTN Index, CHAR16 *Args) {
  // Whatever chose the entry, every controller is connected before it runs.
  ConnectDeferredControllers(nullptr);
  // The menu only hands over its own rows; anything else has no entry to
  // run, and reading past the list would be worse than doing nothing.
  if (Index >= Config->EntryCount) {
    return {EFI_INVALID_PARAMETER, FALSE};
  }
  const BootEntry *Entry = &Config->Entries[Index];

  BootGuardArm(Config, Guard, Index);

  LogPrint("boot: entry '%a' (%s)", Entry->Id != nullptr ? Entry->Id : "?", Entry->Title);

  EFI_STATUS Status;
  if (Entry->KextConfigError) {
    LogPrint("kext: invalid entry configuration; boot refused");
    Status = EFI_INVALID_PARAMETER;
  } else if (Entry->Type == ENTRY_ACTION) {
    Status = RunAction(Entry);
  } else {
    Status = BootAttempt(Config, Entry, Args);
  }

  // Looks only at what the entry is, so an exit entry ends the run even
  // when it was refused above.
  if (Entry->Type == ENTRY_ACTION && Entry->Action == ACTION_EXIT) {
    return {Status, TRUE};
  }

  // A returning image may have left the firmware's watchdog armed.
  gBS->SetWatchdogTimer(0, 0, 0, nullptr);
  return {Status, FALSE};
}
