#include "efi/DevicePath.h"

#include "efi/Globals.h"
#include "efi/Guids.h"
#include "efi/Memory.h"
#include "efi/Print.h"

// Nodes sit at any byte offset inside a path, so every multi-byte field is
// read by copying it out rather than through a typed pointer.
static UINT16 ReadUnaligned16(const VOID *Pointer) {
  UINT16 Value;
  CopyMem(&Value, Pointer, sizeof(Value));
  return Value;
}

static UINT32 ReadUnaligned32(const VOID *Pointer) {
  UINT32 Value;
  CopyMem(&Value, Pointer, sizeof(Value));
  return Value;
}

static UINT64 ReadUnaligned64(const VOID *Pointer) {
  UINT64 Value;
  CopyMem(&Value, Pointer, sizeof(Value));
  return Value;
}

UINTN DevicePathNodeLength(const VOID *Node) {
  const EFI_DEVICE_PATH_PROTOCOL *Header = static_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Node);
  return (UINTN)Header->Length[0] | ((UINTN)Header->Length[1] << 8);
}

UINT16 SetDevicePathNodeLength(VOID *Node, UINTN Length) {
  EFI_DEVICE_PATH_PROTOCOL *Header = static_cast<EFI_DEVICE_PATH_PROTOCOL *>(Node);
  Header->Length[0] = (UINT8)(Length & 0xFF);
  Header->Length[1] = (UINT8)((Length >> 8) & 0xFF);
  return (UINT16)Length;
}

EFI_DEVICE_PATH_PROTOCOL *NextDevicePathNode(const VOID *Node) {
  const UINT8 *Bytes = static_cast<const UINT8 *>(Node);
  return (EFI_DEVICE_PATH_PROTOCOL *)(Bytes + DevicePathNodeLength(Node));
}

UINT8 DevicePathType(const VOID *Node) { return static_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Node)->Type; }

UINT8 DevicePathSubType(const VOID *Node) { return static_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Node)->SubType; }

BOOLEAN IsDevicePathEndType(const VOID *Node) { return DevicePathType(Node) == END_DEVICE_PATH_TYPE ? TRUE : FALSE; }

BOOLEAN IsDevicePathEnd(const VOID *Node) {
  return IsDevicePathEndType(Node) && DevicePathSubType(Node) == END_ENTIRE_DEVICE_PATH_SUBTYPE ? TRUE : FALSE;
}

VOID SetDevicePathEndNode(VOID *Node) {
  EFI_DEVICE_PATH_PROTOCOL *Header = static_cast<EFI_DEVICE_PATH_PROTOCOL *>(Node);
  Header->Type = END_DEVICE_PATH_TYPE;
  Header->SubType = END_ENTIRE_DEVICE_PATH_SUBTYPE;
  SetDevicePathNodeLength(Node, END_DEVICE_PATH_LENGTH);
}

BOOLEAN IsDevicePathValid(const EFI_DEVICE_PATH_PROTOCOL *DevicePath, UINTN MaxSize) {
  if (DevicePath == nullptr) {
    return FALSE;
  }
  // A path the other walkers would refuse is no valid path either.
  if (MaxSize == 0 || MaxSize > kDevicePathMaxSize) {
    MaxSize = kDevicePathMaxSize;
  }
  const UINT8 *Node = reinterpret_cast<const UINT8 *>(DevicePath);
  UINTN Offset = 0;
  for (;;) {
    // The next node's header must fit within the bound before it is read.
    if (MaxSize - Offset < sizeof(EFI_DEVICE_PATH_PROTOCOL)) {
      return FALSE;
    }
    const UINTN Length = DevicePathNodeLength(Node + Offset);
    if (Length < sizeof(EFI_DEVICE_PATH_PROTOCOL) || Length > MaxSize - Offset) {
      return FALSE;
    }
    if (IsDevicePathEnd(Node + Offset)) {
      return Length == END_DEVICE_PATH_LENGTH ? TRUE : FALSE;
    }
    Offset += Length;
  }
}

// Finds the end-of-entire-path node. BodySize gets the bytes before it,
// EndSize its own length. FALSE for a malformed path: a node shorter than a
// header, or no end within kDevicePathMaxSize bytes.
static BOOLEAN MeasureDevicePath(const EFI_DEVICE_PATH_PROTOCOL *DevicePath, UINTN *BodySize, UINTN *EndSize) {
  const UINT8 *Node = reinterpret_cast<const UINT8 *>(DevicePath);
  UINTN Offset = 0;
  for (;;) {
    UINTN Length = DevicePathNodeLength(Node + Offset);
    if (Length < sizeof(EFI_DEVICE_PATH_PROTOCOL) || Length > kDevicePathMaxSize - Offset) {
      return FALSE;
    }
    if (IsDevicePathEnd(Node + Offset)) {
      *BodySize = Offset;
      *EndSize = Length;
      return TRUE;
    }
    Offset += Length;
  }
}

UINTN GetDevicePathSize(const EFI_DEVICE_PATH_PROTOCOL *DevicePath) {
  UINTN BodySize;
  UINTN EndSize;
  if (DevicePath == nullptr || !MeasureDevicePath(DevicePath, &BodySize, &EndSize)) {
    return 0;
  }
  return BodySize + EndSize;
}

EFI_DEVICE_PATH_PROTOCOL *DuplicateDevicePath(const EFI_DEVICE_PATH_PROTOCOL *DevicePath) {
  UINTN Size = GetDevicePathSize(DevicePath);
  if (Size == 0) {
    return nullptr;
  }
  return static_cast<EFI_DEVICE_PATH_PROTOCOL *>(AllocateCopyPool(Size, DevicePath));
}

static const EFI_DEVICE_PATH_PROTOCOL kEndDevicePath = {
    END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {END_DEVICE_PATH_LENGTH, 0}};

EFI_DEVICE_PATH_PROTOCOL *AppendDevicePath(const EFI_DEVICE_PATH_PROTOCOL *First, const EFI_DEVICE_PATH_PROTOCOL *Second) {
  if (First == nullptr) {
    return DuplicateDevicePath(Second != nullptr ? Second : &kEndDevicePath);
  }
  if (Second == nullptr) {
    return DuplicateDevicePath(First);
  }
  UINTN FirstBody;
  UINTN FirstEnd;
  UINTN SecondBody;
  UINTN SecondEnd;
  if (!MeasureDevicePath(First, &FirstBody, &FirstEnd) || !MeasureDevicePath(Second, &SecondBody, &SecondEnd)) {
    return nullptr;
  }
  // First's end node is dropped; Second's ends the result. The result must
  // itself stay within what the walkers accept.
  UINTN Size = FirstBody + SecondBody + SecondEnd;
  if (Size > kDevicePathMaxSize) {
    return nullptr;
  }
  UINT8 *Result = static_cast<UINT8 *>(AllocatePool(Size));
  if (Result == nullptr) {
    return nullptr;
  }
  CopyMem(Result, First, FirstBody);
  CopyMem(Result + FirstBody, Second, SecondBody + SecondEnd);
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Result);
}

EFI_DEVICE_PATH_PROTOCOL *AppendDevicePathNode(const EFI_DEVICE_PATH_PROTOCOL *DevicePath, const EFI_DEVICE_PATH_PROTOCOL *DevicePathNode) {
  if (DevicePathNode == nullptr) {
    return DuplicateDevicePath(DevicePath != nullptr ? DevicePath : &kEndDevicePath);
  }
  UINTN NodeLength = DevicePathNodeLength(DevicePathNode);
  if (NodeLength < sizeof(EFI_DEVICE_PATH_PROTOCOL)) {
    return nullptr;
  }
  UINTN Body = 0;
  if (DevicePath != nullptr) {
    UINTN EndSize;
    if (!MeasureDevicePath(DevicePath, &Body, &EndSize)) {
      return nullptr;
    }
  }
  UINTN Size = Body + NodeLength + END_DEVICE_PATH_LENGTH;
  if (Size > kDevicePathMaxSize) {
    return nullptr;
  }
  UINT8 *Result = static_cast<UINT8 *>(AllocatePool(Size));
  if (Result == nullptr) {
    return nullptr;
  }
  if (Body > 0) {
    CopyMem(Result, DevicePath, Body);
  }
  CopyMem(Result + Body, DevicePathNode, NodeLength);
  SetDevicePathEndNode(Result + Body + NodeLength);
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Result);
}

EFI_DEVICE_PATH_PROTOCOL *DevicePathFromHandle(EFI_HANDLE Handle) {
  VOID *Interface = nullptr;
  if (Handle == nullptr || EFI_ERROR(gBS->HandleProtocol(Handle, &gEfiDevicePathProtocolGuid, &Interface))) {
    return nullptr;
  }
  return static_cast<EFI_DEVICE_PATH_PROTOCOL *>(Interface);
}

// ---------------------------------------------------------------------------
// Text form

namespace {

// A growing pool string. After the first failed allocation it stops
// growing and Failed stays set, so the builders need not check each step.
struct TextBuffer {
  CHAR16 *Text;
  UINTN Length;    // characters, terminating zero excluded
  UINTN Capacity;  // characters, terminating zero included
  BOOLEAN Failed;
};

}  // namespace

static BOOLEAN TextReserve(TextBuffer *Buffer, UINTN Extra) {
  if (Buffer->Failed) {
    return FALSE;
  }
  if (Buffer->Length + Extra + 1 <= Buffer->Capacity) {
    return TRUE;
  }
  UINTN Capacity = Buffer->Capacity < 64 ? 64 : Buffer->Capacity;
  while (Capacity < Buffer->Length + Extra + 1) {
    Capacity *= 2;
  }
  CHAR16 *Text = static_cast<CHAR16 *>(ReallocatePool(Buffer->Capacity * sizeof(CHAR16), Capacity * sizeof(CHAR16), Buffer->Text));
  if (Text == nullptr) {
    Buffer->Failed = TRUE;
    return FALSE;
  }
  Buffer->Text = Text;
  Buffer->Capacity = Capacity;
  return TRUE;
}

static VOID TextAppendChar(TextBuffer *Buffer, CHAR16 Char) {
  if (TextReserve(Buffer, 1)) {
    Buffer->Text[Buffer->Length++] = Char;
    Buffer->Text[Buffer->Length] = 0;
  }
}

static VOID TextAppend(TextBuffer *Buffer, const CHAR16 *Text) {
  for (UINTN Index = 0; Text[Index] != 0; Index++) {
    TextAppendChar(Buffer, Text[Index]);
  }
}

static VOID TextAppendFormat(TextBuffer *Buffer, const CHAR8 *Format, ...) {
  // Every formatted piece is short: numbers, GUIDs and fixed words.
  CHAR16 Piece[96];
  VA_LIST Marker;
  VA_START(Marker, Format);
  UnicodeVSPrint(Piece, sizeof(Piece), Format, Marker);
  VA_END(Marker);
  TextAppend(Buffer, Piece);
}

static VOID TextAppendGuid(TextBuffer *Buffer, const UINT8 *Bytes) {
  EFI_GUID Guid;
  CopyMem(&Guid, Bytes, sizeof(Guid));
  TextAppendFormat(Buffer, "%g", &Guid);
}

static VOID TextAppendHex(TextBuffer *Buffer, const UINT8 *Bytes, UINTN Count) {
  static const CHAR16 kDigits[] = u"0123456789ABCDEF";
  for (UINTN Index = 0; Index < Count; Index++) {
    TextAppendChar(Buffer, kDigits[Bytes[Index] >> 4]);
    TextAppendChar(Buffer, kDigits[Bytes[Index] & 0xF]);
  }
}

// Path(type,subtype[,data]) for a node the library has no name for.
static VOID AppendGenericNode(TextBuffer *Buffer, const UINT8 *Node, UINTN Length) {
  TextAppendFormat(Buffer, "Path(%u,%u", (UINT32)DevicePathType(Node), (UINT32)DevicePathSubType(Node));
  if (Length > sizeof(EFI_DEVICE_PATH_PROTOCOL)) {
    TextAppendChar(Buffer, u',');
    TextAppendHex(Buffer, Node + sizeof(EFI_DEVICE_PATH_PROTOCOL), Length - sizeof(EFI_DEVICE_PATH_PROTOCOL));
  }
  TextAppendChar(Buffer, u')');
}

// Name(GUID[,data]) for the vendor nodes, Fv and FvFile.
static VOID AppendGuidNode(TextBuffer *Buffer, const CHAR8 *Name, const UINT8 *Node, UINTN Length) {
  const UINTN GuidEnd = sizeof(EFI_DEVICE_PATH_PROTOCOL) + sizeof(EFI_GUID);
  TextAppendFormat(Buffer, "%a(", Name);
  TextAppendGuid(Buffer, Node + sizeof(EFI_DEVICE_PATH_PROTOCOL));
  if (Length > GuidEnd) {
    TextAppendChar(Buffer, u',');
    TextAppendHex(Buffer, Node + GuidEnd, Length - GuidEnd);
  }
  TextAppendChar(Buffer, u')');
}

static VOID AppendHardDriveNode(TextBuffer *Buffer, const UINT8 *Node) {
  UINT32 PartitionNumber = ReadUnaligned32(Node + OFFSET_OF(HARDDRIVE_DEVICE_PATH, PartitionNumber));
  UINT64 PartitionStart = ReadUnaligned64(Node + OFFSET_OF(HARDDRIVE_DEVICE_PATH, PartitionStart));
  UINT64 PartitionSize = ReadUnaligned64(Node + OFFSET_OF(HARDDRIVE_DEVICE_PATH, PartitionSize));
  const UINT8 *Signature = Node + OFFSET_OF(HARDDRIVE_DEVICE_PATH, Signature);
  UINT8 SignatureType = Node[OFFSET_OF(HARDDRIVE_DEVICE_PATH, SignatureType)];
  TextAppendFormat(Buffer, "HD(%u,", PartitionNumber);
  if (SignatureType == 1) {
    TextAppendFormat(Buffer, "MBR,0x%08x,", ReadUnaligned32(Signature));
  } else if (SignatureType == 2) {
    TextAppendFormat(Buffer, "GPT,");
    TextAppendGuid(Buffer, Signature);
    TextAppendChar(Buffer, u',');
  } else {
    TextAppendFormat(Buffer, "%u,0,", (UINT32)SignatureType);
  }
  TextAppendFormat(Buffer, "0x%lx,0x%lx)", PartitionStart, PartitionSize);
}

static VOID AppendFilePathNode(TextBuffer *Buffer, const UINT8 *Node, UINTN Length) {
  // The path ends at its zero or, in a node that lacks one, at the node's
  // end.
  UINTN Count = (Length - sizeof(EFI_DEVICE_PATH_PROTOCOL)) / sizeof(CHAR16);
  for (UINTN Index = 0; Index < Count; Index++) {
    CHAR16 Char = (CHAR16)ReadUnaligned16(Node + sizeof(EFI_DEVICE_PATH_PROTOCOL) + Index * sizeof(CHAR16));
    if (Char == 0) {
      break;
    }
    TextAppendChar(Buffer, Char);
  }
}

static VOID AppendNodeText(TextBuffer *Buffer, const UINT8 *Node, UINTN Length) {
  UINT8 Type = DevicePathType(Node);
  UINT8 SubType = DevicePathSubType(Node);
  const UINTN GuidNodeLength = sizeof(EFI_DEVICE_PATH_PROTOCOL) + sizeof(EFI_GUID);

  if (Type == HARDWARE_DEVICE_PATH && SubType == HW_VENDOR_DP && Length >= GuidNodeLength) {
    AppendGuidNode(Buffer, "VenHw", Node, Length);
  } else if (Type == MESSAGING_DEVICE_PATH && SubType == MSG_VENDOR_DP && Length >= GuidNodeLength) {
    AppendGuidNode(Buffer, "VenMsg", Node, Length);
  } else if (Type == MEDIA_DEVICE_PATH && SubType == MEDIA_VENDOR_DP && Length >= GuidNodeLength) {
    AppendGuidNode(Buffer, "VenMedia", Node, Length);
  } else if (Type == MEDIA_DEVICE_PATH && SubType == MEDIA_PIWG_FW_VOL_DP && Length == GuidNodeLength) {
    AppendGuidNode(Buffer, "Fv", Node, Length);
  } else if (Type == MEDIA_DEVICE_PATH && SubType == MEDIA_PIWG_FW_FILE_DP && Length == GuidNodeLength) {
    AppendGuidNode(Buffer, "FvFile", Node, Length);
  } else if (Type == MEDIA_DEVICE_PATH && SubType == MEDIA_FILEPATH_DP) {
    AppendFilePathNode(Buffer, Node, Length);
  } else if (Type == MEDIA_DEVICE_PATH && SubType == MEDIA_HARDDRIVE_DP && Length == sizeof(HARDDRIVE_DEVICE_PATH)) {
    AppendHardDriveNode(Buffer, Node);
  } else if (Type == MEDIA_DEVICE_PATH && SubType == MEDIA_RELATIVE_OFFSET_RANGE_DP &&
             Length == sizeof(MEDIA_RELATIVE_OFFSET_RANGE_DEVICE_PATH)) {
    TextAppendFormat(Buffer, "Offset(0x%lx,0x%lx)",
                     ReadUnaligned64(Node + OFFSET_OF(MEDIA_RELATIVE_OFFSET_RANGE_DEVICE_PATH, StartingOffset)),
                     ReadUnaligned64(Node + OFFSET_OF(MEDIA_RELATIVE_OFFSET_RANGE_DEVICE_PATH, EndingOffset)));
  } else if (Type == HARDWARE_DEVICE_PATH && SubType == HW_MEMMAP_DP && Length == sizeof(MEMMAP_DEVICE_PATH)) {
    TextAppendFormat(Buffer, "MemoryMapped(0x%x,0x%lx,0x%lx)", ReadUnaligned32(Node + OFFSET_OF(MEMMAP_DEVICE_PATH, MemoryType)),
                     ReadUnaligned64(Node + OFFSET_OF(MEMMAP_DEVICE_PATH, StartingAddress)),
                     ReadUnaligned64(Node + OFFSET_OF(MEMMAP_DEVICE_PATH, EndingAddress)));
  } else {
    AppendGenericNode(Buffer, Node, Length);
  }
}

CHAR16 *DevicePathToTextFallback(const EFI_DEVICE_PATH_PROTOCOL *DevicePath) {
  if (DevicePath == nullptr) {
    return nullptr;
  }
  TextBuffer Buffer = {nullptr, 0, 0, FALSE};
  // Even a path with no node but its end gets a (empty) string.
  if (!TextReserve(&Buffer, 0)) {
    return nullptr;
  }
  Buffer.Text[0] = 0;

  const UINT8 *Node = reinterpret_cast<const UINT8 *>(DevicePath);
  UINTN Walked = 0;
  BOOLEAN InstanceStart = TRUE;
  for (;;) {
    UINTN Length = DevicePathNodeLength(Node);
    if (Length < sizeof(EFI_DEVICE_PATH_PROTOCOL) || Length > kDevicePathMaxSize - Walked) {
      break;
    }
    if (IsDevicePathEnd(Node)) {
      break;
    }
    // Instances of a multi-instance path are separated by commas; an end
    // node of any other subtype is a node like the rest, as for every
    // other walker.
    if (IsDevicePathEndType(Node) && DevicePathSubType(Node) == END_INSTANCE_DEVICE_PATH_SUBTYPE) {
      TextAppendChar(&Buffer, u',');
      InstanceStart = TRUE;
    } else {
      if (!InstanceStart) {
        TextAppendChar(&Buffer, u'/');
      }
      AppendNodeText(&Buffer, Node, Length);
      InstanceStart = FALSE;
    }
    Walked += Length;
    Node += Length;
  }

  if (Buffer.Failed) {
    FreePool(Buffer.Text);
    return nullptr;
  }
  return Buffer.Text;
}

CHAR16 *ConvertDevicePathToText(const EFI_DEVICE_PATH_PROTOCOL *DevicePath, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts) {
  if (DevicePath == nullptr) {
    return nullptr;
  }
  VOID *Interface = nullptr;
  if (!EFI_ERROR(gBS->LocateProtocol(&gEfiDevicePathToTextProtocolGuid, nullptr, &Interface)) && Interface != nullptr) {
    EFI_DEVICE_PATH_TO_TEXT_PROTOCOL *ToText = static_cast<EFI_DEVICE_PATH_TO_TEXT_PROTOCOL *>(Interface);
    CHAR16 *Text = ToText->ConvertDevicePathToText(DevicePath, DisplayOnly, AllowShortcuts);
    if (Text != nullptr) {
      return Text;
    }
  }
  return DevicePathToTextFallback(DevicePath);
}
