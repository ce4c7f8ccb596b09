// GUIDs of the protocols and tables the application uses.
#pragma once

#include "efi/Types.h"

extern const EFI_GUID gEfiLoadedImageProtocolGuid;
extern const EFI_GUID gEfiLoadedImageDevicePathProtocolGuid;
extern const EFI_GUID gEfiDevicePathProtocolGuid;
extern const EFI_GUID gEfiDevicePathToTextProtocolGuid;
extern const EFI_GUID gEfiSerialIoProtocolGuid;
extern const EFI_GUID gEfiSimpleFileSystemProtocolGuid;
extern const EFI_GUID gEfiFileInfoGuid;
extern const EFI_GUID gEfiFileSystemInfoGuid;
extern const EFI_GUID gEfiLoadFileProtocolGuid;
extern const EFI_GUID gEfiLoadFile2ProtocolGuid;
extern const EFI_GUID gEfiBlockIoProtocolGuid;
extern const EFI_GUID gEfiGraphicsOutputProtocolGuid;
extern const EFI_GUID gEfiSimpleTextInProtocolGuid;
extern const EFI_GUID gEfiSimpleTextOutProtocolGuid;
extern const EFI_GUID gEfiGlobalVariableGuid;
extern const EFI_GUID gFdtTableGuid;
extern const EFI_GUID gEfiDtFixupProtocolGuid;
extern const EFI_GUID gDxeServicesTableGuid;
extern const EFI_GUID gEfiAcpiTableProtocolGuid;
extern const EFI_GUID gEfiAcpi20TableGuid;
extern const EFI_GUID gEfiFirmwareVolume2ProtocolGuid;
extern const EFI_GUID gEfiPartitionInfoProtocolGuid;
extern const EFI_GUID gLinuxEfiInitrdMediaGuid;
extern const EFI_GUID gXnuLoaderProtocolGuid;
extern const EFI_GUID gMenuPluginProtocolGuid;
extern const EFI_GUID gEfiAbsolutePointerProtocolGuid;
extern const EFI_GUID gEfiEdidActiveProtocolGuid;
extern const EFI_GUID gEfiEdidDiscoveredProtocolGuid;
extern const EFI_GUID gEfiMemoryAttributeProtocolGuid;
