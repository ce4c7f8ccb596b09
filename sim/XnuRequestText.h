// The text form of an XNU boot request as a stand-in loader shows it: the
// simulated loader (sim/SimXnuLoader) and the end-to-end fixture loader
// (tests/e2e/fixtures/XnuLoaderDriver.cpp) both write these lines, so a
// scenario reads the same request from the host tool and from the real
// firmware.
//
// Header only and freestanding: it uses nothing but the UEFI layer, and
// the boot services it calls (CalculateCrc32, the device-path text) work
// on both.
#pragma once

#include "efi/ConfigurationTable.h"
#include "efi/DevicePath.h"
#include "efi/Globals.h"
#include "efi/Guids.h"
#include "efi/Memory.h"
#include "efi/Print.h"
#include "efi/protocols/XnuLoader.h"

// Receives one line of the text, without a line end; Line lives only
// during the call.
typedef VOID (*XnuTextSink)(const CHAR8 *Line, VOID *Context);

// Room for one line: what the fixtures' log line leaves behind its prefix.
#define XNU_TEXT_LINE_SIZE 240

// The CRC-32 of Size bytes at Data as the boot services compute it; 0 for
// no data.
inline UINT32 XnuTextCrc32(const VOID *Data, UINT64 Size) {
  UINT32 Crc = 0;
  if (Data == nullptr || Size == 0 || gBS->CalculateCrc32(const_cast<VOID *>(Data), (UINTN)Size, &Crc) != EFI_SUCCESS) {
    return 0;
  }
  return Crc;
}

// " (no zero after)" when the byte behind a buffer's Size bytes, which the
// request promises to be zero, is not; empty otherwise.
inline const CHAR8 *XnuTextZeroNote(const VOID *Data, UINT64 Size) {
  return Data != nullptr && static_cast<const UINT8 *>(Data)[Size] != 0 ? " (no zero after)" : "";
}

inline VOID XnuTextEmit(XnuTextSink Emit, VOID *Context, const CHAR8 *Format, ...) {
  CHAR8 Line[XNU_TEXT_LINE_SIZE];
  VA_LIST Marker;
  VA_START(Marker, Format);
  AsciiVSPrint(Line, sizeof(Line), Format, Marker);
  VA_END(Marker);
  Emit(Line, Context);
}

// One line per field, each beginning "XnuLoader: ": the loader's revision,
// the volume's device path, kernel path, command line, device tree
// (address, size, CRC-32, and whether it is the installed device-tree
// table), ramdisk (size, CRC-32), and for each staged kext its three paths
// with the sizes and CRC-32s of its property list and executable.
inline VOID XnuRequestText(const XNU_LOADER_PROTOCOL *Loader, const XNU_BOOT_REQUEST *Request, XnuTextSink Emit,
                           VOID *Context) {
  XnuTextEmit(Emit, Context, "XnuLoader: boot request to revision 0x%08x", Loader->Revision);

  CHAR16 *Volume = ConvertDevicePathToText(DevicePathFromHandle(Request->Volume), FALSE, FALSE);
  XnuTextEmit(Emit, Context, "XnuLoader: volume %s", Volume != nullptr ? Volume : u"(no device path)");
  FreePool(Volume);
  XnuTextEmit(Emit, Context, "XnuLoader: kernel %s", Request->KernelPath != nullptr ? Request->KernelPath : u"(none)");
  if (Request->CommandLine != nullptr) {
    XnuTextEmit(Emit, Context, "XnuLoader: command line '%s'", Request->CommandLine);
  } else {
    XnuTextEmit(Emit, Context, "XnuLoader: command line (none)");
  }

  if (Request->DeviceTree != nullptr || Request->DeviceTreeSize != 0) {
    VOID *Installed = nullptr;
    EfiGetSystemConfigurationTable(&gFdtTableGuid, &Installed);
    XnuTextEmit(Emit, Context, "XnuLoader: device tree at %p, %lu bytes, crc32 %08x, %a", Request->DeviceTree,
                Request->DeviceTreeSize, XnuTextCrc32(Request->DeviceTree, Request->DeviceTreeSize),
                Installed == Request->DeviceTree ? "the installed table" : "not the installed table");
  } else {
    XnuTextEmit(Emit, Context, "XnuLoader: device tree (none)");
  }
  if (Request->Ramdisk != nullptr || Request->RamdiskSize != 0) {
    XnuTextEmit(Emit, Context, "XnuLoader: ramdisk %lu bytes, crc32 %08x%a", Request->RamdiskSize,
                XnuTextCrc32(Request->Ramdisk, Request->RamdiskSize), XnuTextZeroNote(Request->Ramdisk, Request->RamdiskSize));
  } else {
    XnuTextEmit(Emit, Context, "XnuLoader: ramdisk (none)");
  }

  XnuTextEmit(Emit, Context, "XnuLoader: %lu staged kext(s)%a", Request->StagedKextCount,
              Request->StagedKexts == nullptr ? ", no array" : "");
  for (UINT64 Index = 0; Request->StagedKexts != nullptr && Index < Request->StagedKextCount; Index++) {
    const XNU_STAGED_KEXT *Kext = &Request->StagedKexts[Index];
    XnuTextEmit(Emit, Context, "XnuLoader: kext %lu bundle %s", Index, Kext->BundlePath);
    XnuTextEmit(Emit, Context, "XnuLoader: kext %lu plist %s, %lu bytes, crc32 %08x%a", Index, Kext->PlistPath,
                Kext->PlistSize, XnuTextCrc32(Kext->Plist, Kext->PlistSize), XnuTextZeroNote(Kext->Plist, Kext->PlistSize));
    if (Kext->ExecutablePath != nullptr || Kext->Executable != nullptr) {
      XnuTextEmit(Emit, Context, "XnuLoader: kext %lu executable %s, %lu bytes, crc32 %08x%a", Index,
                  Kext->ExecutablePath, Kext->ExecutableSize, XnuTextCrc32(Kext->Executable, Kext->ExecutableSize),
                  XnuTextZeroNote(Kext->Executable, Kext->ExecutableSize));
    } else {
      XnuTextEmit(Emit, Context, "XnuLoader: kext %lu executable (none)", Index);
    }
  }
}
