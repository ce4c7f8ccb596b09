#include "boot/RunEntry.h"

#include "boot/ImageBoot.h"
#include "boot/Initrd.h"
#include "boot/XnuBoot.h"
#include "config/BootEntry.h"
#include "core/Log.h"
#include "core/VolumeFile.h"
#include "efi/ConfigurationTable.h"
#include "efi/Globals.h"
#include "efi/Guids.h"
#include "efi/Memory.h"
#include "guard/BootGuard.h"
#include "platform/DeviceTreeInstall.h"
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

// Prepares the platform for Entry, boots it and undoes the preparations in
// reverse order once control is back.
static EFI_STATUS BootAttempt(BootConfig *Config, BootEntry *Entry, CHAR16 *Args) {
  SetEntryVariables(Entry);

  VOID *SavedTree = nullptr;
  EfiGetSystemConfigurationTable(&gFdtTableGuid, &SavedTree);

  VOID *InstalledTree = nullptr;
  UINTN InstalledTreeSize = 0;
  if (Entry->Dtb != nullptr) {
    EFI_STATUS Status = InstallEntryDeviceTree(Config, Entry, &InstalledTree, &InstalledTreeSize);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }

  EFI_STATUS Status = EFI_SUCCESS;
  VOID *Initrd = nullptr;
  UINTN InitrdSize = 0;
  EFI_HANDLE InitrdHandle = nullptr;
  if (Entry->Initrd != nullptr) {
    Status = ReadVolumeFile(Entry->Volume, Entry->Initrd, &Initrd, &InitrdSize);
    if (EFI_ERROR(Status)) {
      LogPrint("boot: cannot read initrd %s: %r", Entry->Initrd, Status);
    }
  }
  if (!EFI_ERROR(Status)) {
    if (Entry->Type == ENTRY_XNU) {
      Status = BootXnuEntry(Config, Entry, Args, InstalledTree, InstalledTreeSize, Initrd, InitrdSize);
    } else {
      Status = BootImageEntry(Entry, Args, Initrd, InitrdSize, &InitrdHandle);
    }
  }

  if (InstalledTree != nullptr) {
    ReleaseEntryDeviceTree(SavedTree, InstalledTree);
  }
  if (InitrdHandle != nullptr) {
    WithdrawInitrd(InitrdHandle);
  }
  if (Initrd != nullptr) {
    FreePool(Initrd);
  }
  return Status;
}

EntryOutcome RunEntry(BootConfig *Config, UINTN Index, CHAR16 *Args) {
  // The menu only hands over its own rows; anything else has no entry to
  // run, and reading past the list would be worse than doing nothing.
  if (Index >= Config->EntryCount) {
    return {EFI_INVALID_PARAMETER, FALSE};
  }
  BootEntry *Entry = &Config->Entries[Index];

  BootGuardArm(Config, Index);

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
