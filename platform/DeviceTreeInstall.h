// The device tree an entry boots with: a patched copy of the firmware's tree
// or of the entry's DTB file, installed as the device-tree configuration
// table for one boot attempt.
#pragma once

#include "config/BootEntry.h"
#include "efi/Owners.h"

// The room a working copy has beyond its source tree and its patches' values.
#define DT_WORKING_ROOM 65536

// The tree installed for one boot attempt: its pages, and the firmware's
// table it replaced. Restore(), or the end of the owner's scope, puts the
// firmware's table back and frees the pages; when the firmware refuses to
// take its table back, the table may still point at the copy, and the pages
// are kept for good.
class InstalledDeviceTree {
 public:
  InstalledDeviceTree() = default;
  ~InstalledDeviceTree() { Restore(); }
  InstalledDeviceTree(const InstalledDeviceTree &) = delete;
  InstalledDeviceTree &operator=(const InstalledDeviceTree &) = delete;

  // The packed copy and its size; null and 0 when nothing is installed.
  VOID *Tree() const { return Pages_.Base(); }
  UINTN Size() const { return Size_; }

  VOID Restore();

 private:
  friend EFI_STATUS InstallEntryDeviceTree(const BootConfig *Config, const BootEntry *Entry, InstalledDeviceTree *Installed);

  VOID *FirmwareTable_ = nullptr;
  PageRange Pages_;
  UINTN Size_ = 0;
};

// Builds and installs Entry's device tree when it has one (DtbSource): a
// copy of the firmware's tree, of the DTB file or of the file ChooseMachineDtb
// picks for DTB_AUTO, in EfiACPIReclaimMemory pages so that it survives the
// hand-over, with the global patches and then the entry's applied; for a
// file, then the firmware's fix-ups when it offers EFI_DT_FIXUP_PROTOCOL
// ("dt: firmware fix-ups applied", or "dt: firmware fix-ups failed: %r" and
// the boot goes on); packed and published under the device-tree table GUID.
// Patches that fail are only logged; the installed line counts those that
// applied. *Installed (restored first) then owns
// the copy and the firmware's table it replaced.
//
// An entry without a tree touches nothing, not even for global patches, and
// leaves *Installed empty. On failure nothing stays allocated and the
// firmware's table is untouched:
//   "dt: cannot read %s: %r"         the read status
//   "dt: %s is not a flattened device tree"
//                                    EFI_VOLUME_CORRUPTED (not openable, as
//                                    DtIsOpenableTree says)
//   "dt: entry wants the firmware DTB but none is installed"
//                                    EFI_NOT_FOUND
//   ChooseMachineDtb's lines         its status (DTB_AUTO)
//   "dt: the tree for the entry is not valid (%a) and is not installed"
//                                    EFI_VOLUME_CORRUPTED: the patched tree
//                                    fails libfdt's full check
//   (no message)                     the page allocation's status, or
//                                    EFI_OUT_OF_RESOURCES for a working size
//                                    beyond 2 GiB; EFI_VOLUME_CORRUPTED when
//                                    the copy cannot be opened; the status of
//                                    InstallConfigurationTable
EFI_STATUS InstallEntryDeviceTree(const BootConfig *Config, const BootEntry *Entry, InstalledDeviceTree *Installed);
