#include "core/MemorySpace.h"

#include "efi/ConfigurationTable.h"
#include "efi/DxeServices.h"
#include "efi/Guids.h"
#include "efi/MemoryMap.h"

namespace {

BOOLEAN IsMemoryType(UINT32 Type) {
  return (Type >= EfiLoaderCode && Type <= EfiConventionalMemory) || Type == EfiACPIReclaimMemory ||
                 Type == EfiACPIMemoryNVS || Type == EfiPersistentMemory
             ? TRUE
             : FALSE;
}

BOOLEAN IsMmioType(UINT32 Type) { return Type == EfiMemoryMappedIO || Type == EfiMemoryMappedIOPortSpace ? TRUE : FALSE; }

BOOLEAN MapCovers(UINT64 Start, UINT64 End, BOOLEAN (*Accept)(UINT32 Type)) {
  MemoryMapCopy Map;
  return Map.Read() && MemoryMapCovers(Map.Bytes(), Map.Size(), Map.DescriptorSize(), Start, End, Accept);
}

}  // namespace

BOOLEAN RangeIsMemory(UINT64 Start, UINT64 End) { return MapCovers(Start, End, IsMemoryType); }

BOOLEAN RangeIsKnownMmio(UINT64 Start, UINT64 End) {
  VOID *Table = nullptr;
  const DXE_SERVICES *Dxe = nullptr;
  if (!EFI_ERROR(EfiGetSystemConfigurationTable(&gDxeServicesTableGuid, &Table)) && Table != nullptr) {
    Dxe = static_cast<const DXE_SERVICES *>(Table);
  }
  if (Dxe == nullptr || Dxe->Hdr.Signature != DXE_SERVICES_SIGNATURE || Dxe->GetMemorySpaceDescriptor == nullptr) {
    return MapCovers(Start, End, IsMmioType);
  }
  // One descriptor after another until the range is covered; each ends
  // past the last, so the walk ends.
  for (UINT64 Covered = Start; Covered < End;) {
    EFI_GCD_MEMORY_SPACE_DESCRIPTOR Descriptor;
    if (EFI_ERROR(Dxe->GetMemorySpaceDescriptor(Covered, &Descriptor)) ||
        Descriptor.GcdMemoryType != EfiGcdMemoryTypeMemoryMappedIo || Descriptor.BaseAddress > Covered ||
        Covered - Descriptor.BaseAddress >= Descriptor.Length) {
      return FALSE;
    }
    Covered = Descriptor.Length > MAX_UINT64 - Descriptor.BaseAddress ? MAX_UINT64 : Descriptor.BaseAddress + Descriptor.Length;
  }
  return TRUE;
}
