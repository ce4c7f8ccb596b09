#include "core/Paths.h"

#include "efi/DevicePath.h"
#include "efi/Globals.h"
#include "efi/Guids.h"
#include "efi/Memory.h"
#include "efi/Owners.h"
#include "efi/String.h"
#include "efi/protocols/FirmwareVolume2.h"

static const CHAR16 kFirmwareVolumePrefix[] = u"\\fv:";
static const UINTN kFirmwareVolumePrefixLength = 4;

static BOOLEAN IsSeparator(CHAR8 Char) { return Char == '/' || Char == '\\' ? TRUE : FALSE; }

CHAR16 *ResolveConfigPath(const CHAR16 *Base, const CHAR8 *Text) {
  if (Text == nullptr) {
    return nullptr;
  }
  // "fv:GUID" names a firmware-volume file, which lives under no directory.
  BOOLEAN FirmwareVolume = AsciiStrnCmp(Text, "fv:", 3) == 0 ? TRUE : FALSE;
  if (FirmwareVolume || IsSeparator(Text[0])) {
    Base = nullptr;
  }
  UINTN BaseLength = Base != nullptr ? StrLen(Base) : 0;
  UINTN TextLength = AsciiStrLen(Text);
  CHAR16 *Result = static_cast<CHAR16 *>(AllocateZeroPool((BaseLength + TextLength) * sizeof(CHAR16) + 6));
  if (Result == nullptr) {
    return nullptr;
  }

  UINTN Length = 0;
  if (Base != nullptr) {
    for (UINTN Index = 0; Index < BaseLength; Index++) {
      Result[Length++] = Base[Index];
    }
    if (Length == 0 || Result[Length - 1] != u'\\') {
      Result[Length++] = u'\\';
    }
  } else {
    Result[Length++] = u'\\';
  }

  for (UINTN Index = 0; Index < TextLength; Index++) {
    UINT8 Byte = (UINT8)Text[Index];
    if (IsSeparator((CHAR8)Byte)) {
      if (Result[Length - 1] == u'\\') {
        continue;
      }
      Result[Length++] = u'\\';
    } else if (Byte >= 0x80) {
      Result[Length++] = u'_';
    } else {
      Result[Length++] = (CHAR16)Byte;
    }
  }
  Result[Length] = 0;
  return Result;
}

BOOLEAN IsSafeRelativePath(const CHAR8 *Text) {
  if (Text == nullptr || Text[0] == '\0') {
    return FALSE;
  }
  UINTN PieceStart = 0;
  for (UINTN Index = 0;; Index++) {
    const UINT8 Byte = (UINT8)Text[Index];
    if (Byte == 0 || IsSeparator((CHAR8)Byte)) {
      const UINTN Length = Index - PieceStart;
      const CHAR8 *Piece = Text + PieceStart;
      if (Length == 0 || (Piece[0] == '.' && (Length == 1 || (Length == 2 && Piece[1] == '.')))) {
        return FALSE;
      }
      if (Byte == 0) {
        return TRUE;
      }
      PieceStart = Index + 1;
    } else if (Byte < 0x20 || Byte > 0x7E || Byte == ':') {
      return FALSE;
    }
  }
}

// A file on Volume: the volume's own device path, then the file-path node.
static EFI_DEVICE_PATH_PROTOCOL *VolumeFileDevicePath(EFI_HANDLE Volume, const CHAR16 *Path) {
  if (Volume == nullptr) {
    return nullptr;
  }
  UINTN PathLength = StrnLenS(Path, MAX_FILE_PATH_NODE_CHARS + 1);
  if (PathLength > MAX_FILE_PATH_NODE_CHARS) {
    return nullptr;
  }
  UINTN PathSize = (PathLength + 1) * sizeof(CHAR16);
  PoolPtr<UINT8> Node(static_cast<UINT8 *>(AllocatePool(PathSize + 2 * sizeof(EFI_DEVICE_PATH_PROTOCOL))));
  if (!Node) {
    return nullptr;
  }
  EFI_DEVICE_PATH_PROTOCOL *Header = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Node.Get());
  Header->Type = MEDIA_DEVICE_PATH;
  Header->SubType = MEDIA_FILEPATH_DP;
  SetDevicePathNodeLength(Header, sizeof(EFI_DEVICE_PATH_PROTOCOL) + PathSize);
  CopyMem(Node.Get() + sizeof(EFI_DEVICE_PATH_PROTOCOL), Path, PathSize);
  SetDevicePathEndNode(Node.Get() + sizeof(EFI_DEVICE_PATH_PROTOCOL) + PathSize);
  return AppendDevicePath(DevicePathFromHandle(Volume), Header);
}

// The GUID of "\fv:GUID" text: exactly 36 characters of GUID text.
static BOOLEAN FirmwareVolumeFileGuid(const CHAR16 *GuidText, EFI_GUID *FileGuid) {
  if (StrnLenS(GuidText, GUID_TEXT_LENGTH + 1) != GUID_TEXT_LENGTH) {
    return FALSE;
  }
  CHAR8 AsciiGuid[GUID_TEXT_LENGTH + 1];
  for (UINTN Index = 0; Index < GUID_TEXT_LENGTH; Index++) {
    AsciiGuid[Index] = (CHAR8)GuidText[Index];
  }
  AsciiGuid[GUID_TEXT_LENGTH] = 0;
  return RETURN_ERROR(AsciiStrToGuid(AsciiGuid, FileGuid)) ? FALSE : TRUE;
}

BootPath MakeBootPath(EFI_HANDLE Volume, CHAR16 *Text) {
  BootPath Path;
  ZeroMem(&Path, sizeof(Path));
  Path.Volume = Volume;
  Path.Text = Text;
  if (Text != nullptr && StrnCmp(Text, kFirmwareVolumePrefix, kFirmwareVolumePrefixLength) == 0) {
    Path.Kind = FirmwareVolumeFileGuid(Text + kFirmwareVolumePrefixLength, &Path.FvFile) ? BOOT_PATH_FV_FILE
                                                                                      : BOOT_PATH_FV_BAD_GUID;
  }
  return Path;
}

BootPath ResolveBootPath(EFI_HANDLE Volume, const CHAR16 *Base, const CHAR8 *Text) {
  return MakeBootPath(Volume, ResolveConfigPath(Base, Text));
}

// A file named by GUID in whichever firmware volume holds it first.
static EFI_DEVICE_PATH_PROTOCOL *FirmwareVolumeFileDevicePath(const EFI_GUID *FileGuid) {
  HandleBuffer Volumes;
  if (EFI_ERROR(Volumes.Locate(ByProtocol, &gEfiFirmwareVolume2ProtocolGuid))) {
    return nullptr;
  }

  MEDIA_FW_VOL_FILEPATH_DEVICE_PATH FileNode;
  FileNode.Header.Type = MEDIA_DEVICE_PATH;
  FileNode.Header.SubType = MEDIA_PIWG_FW_FILE_DP;
  SetDevicePathNodeLength(&FileNode.Header, sizeof(FileNode));
  CopyMem(&FileNode.FvFileName, FileGuid, sizeof(*FileGuid));

  for (UINTN Index = 0; Index < Volumes.Count(); Index++) {
    EFI_FIRMWARE_VOLUME2_PROTOCOL *Volume = nullptr;
    if (EFI_ERROR(HandleProtocolOf(Volumes[Index], &Volume))) {
      continue;
    }
    // A null buffer pointer only asks whether the volume holds the file.
    UINTN Size = 0;
    EFI_FV_FILETYPE Type = 0;
    EFI_FV_FILE_ATTRIBUTES Attributes = 0;
    UINT32 AuthenticationStatus = 0;
    if (EFI_ERROR(Volume->ReadFile(Volume, FileGuid, nullptr, &Size, &Type, &Attributes, &AuthenticationStatus))) {
      continue;
    }
    return AppendDevicePathNode(DevicePathFromHandle(Volumes[Index]), &FileNode.Header);
  }
  return nullptr;
}

EFI_DEVICE_PATH_PROTOCOL *BootPathToDevicePath(const BootPath *Path) {
  if (Path->Text == nullptr) {
    return nullptr;
  }
  switch (Path->Kind) {
    case BOOT_PATH_FILE:
      return VolumeFileDevicePath(Path->Volume, Path->Text);
    case BOOT_PATH_FV_FILE:
      return FirmwareVolumeFileDevicePath(&Path->FvFile);
    default:
      return nullptr;
  }
}

CHAR16 *AsciiToUnicodeDup(const CHAR8 *Text) {
  if (Text == nullptr) {
    return nullptr;
  }
  UINTN Length = AsciiStrLen(Text);
  CHAR16 *Result = static_cast<CHAR16 *>(AllocatePool((Length + 1) * sizeof(CHAR16)));
  if (Result == nullptr) {
    return nullptr;
  }
  for (UINTN Index = 0; Index < Length; Index++) {
    UINT8 Byte = (UINT8)Text[Index];
    Result[Index] = Byte < 0x80 ? (CHAR16)Byte : u'?';
  }
  Result[Length] = 0;
  return Result;
}

INTN StrCaseCompare(const CHAR16 *First, const CHAR16 *Second) {
  UINTN Index = 0;
  while (First[Index] != 0 && CharToUpper(First[Index]) == CharToUpper(Second[Index])) {
    Index++;
  }
  return (INTN)CharToUpper(First[Index]) - (INTN)CharToUpper(Second[Index]);
}
