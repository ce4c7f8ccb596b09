// The XNU loader protocol: installed by another component, it boots an XNU
// kernel from a boot request the boot manager builds.
#pragma once

#include "efi/Types.h"

#define XNU_LOADER_PROTOCOL_REVISION_1 0x00010000  // takes no kexts
#define XNU_LOADER_PROTOCOL_REVISION_2 0x00020000

struct XNU_BOOT_REQUEST;
struct XNU_LOADER_PROTOCOL;

struct XNU_LOADER_PROTOCOL {
  UINT32 Revision;
  // Boots the kernel and does not return; a call that returns failed with
  // the status it gives.
  EFI_STATUS(EFIAPI *Boot)(XNU_LOADER_PROTOCOL *This, XNU_BOOT_REQUEST *Request);
};

// One kernel extension handed to the loader: its paths, and the property
// list and executable read whole. Each buffer is followed by a zero byte
// its size does not count.
struct XNU_STAGED_KEXT {
  CHAR16 *BundlePath;
  CHAR16 *PlistPath;
  CHAR16 *ExecutablePath;  // null for a kext without executable
  VOID *Plist;
  UINT64 PlistSize;        // never 0
  VOID *Executable;        // null for a kext without executable
  UINT64 ExecutableSize;
};

// What one Boot call receives. Everything it points to belongs to the boot
// manager and stays valid only during the call.
struct XNU_BOOT_REQUEST {
  EFI_HANDLE Volume;         // the volume the kernel is read from
  CHAR16 *KernelPath;
  CHAR16 *CommandLine;       // may be null
  VOID *DeviceTree;          // the tree installed for the boot, or null
  UINT64 DeviceTreeSize;
  VOID *Ramdisk;             // or null
  UINT64 RamdiskSize;
  XNU_STAGED_KEXT *StagedKexts;  // null when none were staged
  UINT64 StagedKextCount;
};

// The layouts the loader reads; both builds are LP64.
static_assert(OFFSET_OF(XNU_LOADER_PROTOCOL, Boot) == 8, "Boot follows the revision and its padding");
static_assert(sizeof(XNU_STAGED_KEXT) == 56, "a staged kext is 56 bytes");
static_assert(OFFSET_OF(XNU_STAGED_KEXT, ExecutableSize) == 48, "staged kext fields are 64-bit");
static_assert(sizeof(XNU_BOOT_REQUEST) == 72, "the boot request is 72 bytes");
static_assert(OFFSET_OF(XNU_BOOT_REQUEST, StagedKexts) == 56, "boot request fields are 64-bit");
