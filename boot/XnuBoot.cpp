#include "boot/XnuBoot.h"

#include "boot/KextStaging.h"
#include "core/Log.h"
#include "efi/Globals.h"
#include "efi/Memory.h"
#include "efi/Owners.h"
#include "efi/protocols/XnuLoader.h"

EFI_STATUS BootXnuEntry(const BootConfig *Config, const BootEntry *Entry, CHAR16 *Args, VOID *DeviceTree, UINTN DeviceTreeSize, VOID *Ramdisk,
                        UINTN RamdiskSize) {
  XNU_LOADER_PROTOCOL *Loader = nullptr;
  if (EFI_ERROR(LocateProtocolOf(&Loader))) {
    LogPrint("xnu: no loader protocol installed; Tolvar does not provide one");
    return EFI_UNSUPPORTED;
  }
  if ((Loader->Revision != XNU_LOADER_PROTOCOL_REVISION_2 && Loader->Revision != XNU_LOADER_PROTOCOL_REVISION_1) ||
      Loader->Boot == nullptr) {
    LogPrint("xnu: unsupported loader revision or missing Boot callback");
    return EFI_UNSUPPORTED;
  }
  // The entry's own kext faults were refused before the attempt began.
  if (Config->KextConfigError) {
    LogPrint("kext: invalid configuration; boot refused");
    return EFI_INVALID_PARAMETER;
  }

  StagedKexts Kexts;
  EFI_STATUS Status = StageEntryKexts(Config, Entry, &Kexts);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Kexts.Count() > 0 && Loader->Revision == XNU_LOADER_PROTOCOL_REVISION_1) {
    LogPrint("xnu: loader revision 1 cannot accept kexts");
    return EFI_UNSUPPORTED;
  }

  XNU_BOOT_REQUEST Request;
  ZeroMem(&Request, sizeof(Request));
  Request.Volume = Entry->Path.Volume;
  Request.KernelPath = Entry->Path.Text;
  Request.CommandLine = Args;
  Request.DeviceTree = DeviceTree;
  Request.DeviceTreeSize = DeviceTreeSize;
  Request.Ramdisk = Ramdisk;
  Request.RamdiskSize = RamdiskSize;
  Request.StagedKexts = Kexts.Array();
  Request.StagedKextCount = Kexts.Count();

  LogPrint("xnu: handing off %u staged kext(s) to loader", (UINT32)Kexts.Count());
  return Loader->Boot(Loader, &Request);
}
