#include "platform/LoaderInterface.h"

#include "config/BootEntry.h"
#include "core/Log.h"
#include "efi/Version.h"
#include "efi/Clock.h"
#include "efi/DevicePath.h"
#include "efi/Globals.h"
#include "efi/Memory.h"
#include "efi/Owners.h"
#include "efi/Print.h"
#include "efi/String.h"
#include "efi/protocols/LoadedImage.h"

namespace {

EFI_GUID kLoaderVendor = {0x4A67B082, 0x0A4C, 0x41CF, {0xB6, 0xC7, 0x44, 0x0B, 0x29, 0xBB, 0x8C, 0x4F}};

const UINT32 kLoaderAttributes = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

// What the booted system may ask for, bit by bit: LoaderConfigTimeout,
// LoaderConfigTimeoutOneShot, LoaderEntryDefault, LoaderEntryOneShot, and
// entries on an Extended Boot Loader partition.
const UINT64 kLoaderFeatures = (1u << 0) | (1u << 1) | (1u << 2) | (1u << 3) | (1u << 5);

const UINT8 kSignatureTypeGuid = 2;  // a HARDDRIVE node's signature is the GPT partition GUID

const UINTN kTextSize = 128;  // characters of a value written or read here

// The variables' names are kept as ASCII, half the bytes of UTF-16 text.
struct VariableName {
  explicit VariableName(const CHAR8 *Name) {
    UINTN Index = 0;
    for (; Name[Index] != '\0' && Index + 1 < sizeof(Text) / sizeof(Text[0]); Index++) {
      Text[Index] = (UINT8)Name[Index];
    }
    Text[Index] = 0;
  }
  CHAR16 Text[32];
};

VOID SetLoaderVariable(const CHAR8 *Name, UINTN Size, const VOID *Data) {
  gRT->SetVariable(VariableName(Name).Text, &kLoaderVendor, kLoaderAttributes, Size, const_cast<VOID *>(Data));
}

// A UTF-16 text with its zero, formatted in the PrintLib dialect.
VOID SetLoaderText(const CHAR8 *Name, const CHAR8 *Format, ...) {
  CHAR16 Text[kTextSize];
  VA_LIST Marker;
  VA_START(Marker, Format);
  UnicodeVSPrint(Text, sizeof(Text), Format, Marker);
  VA_END(Marker);
  SetLoaderVariable(Name, StrSize(Text), Text);
}

VOID SetLoaderTime(const CHAR8 *Name, UINT64 Microseconds) { SetLoaderText(Name, "%lu", Microseconds); }

// The booted system's request Name as ASCII text in Text (the UTF-16 value
// narrowed), deleted after reading when OneShot; FALSE when there is none.
BOOLEAN ReadRequest(const CHAR8 *Name, BOOLEAN OneShot, CHAR8 *Text) {
  VariableName Wide(Name);
  CHAR16 Value[kTextSize];
  UINTN Size = sizeof(Value) - sizeof(CHAR16);
  ZeroMem(Value, sizeof(Value));
  EFI_STATUS Status = gRT->GetVariable(Wide.Text, &kLoaderVendor, nullptr, &Size, Value);
  if (Status == EFI_NOT_FOUND) {
    return FALSE;
  }
  if (OneShot) {
    gRT->SetVariable(Wide.Text, &kLoaderVendor, 0, 0, nullptr);
  }
  for (UINTN Index = 0; Index < kTextSize; Index++) {
    Text[Index] = Value[Index] < 0x80 ? (CHAR8)Value[Index] : '?';
  }
  return EFI_ERROR(Status) ? FALSE : TRUE;
}

// The countdown a timeout request asks for: seconds, "menu-force" (wait),
// "menu-hidden" (boot at once); FALSE for any other text. A one-shot 0
// means no countdown, as "menu-force" does.
BOOLEAN TimeoutOf(const CHAR8 *Text, BOOLEAN OneShot, INT64 *Timeout) {
  if (AsciiStrCmp(Text, "menu-force") == 0) {
    *Timeout = -1;
    return TRUE;
  }
  if (AsciiStrCmp(Text, "menu-hidden") == 0) {
    *Timeout = 0;
    return TRUE;
  }
  CHAR8 *End = nullptr;
  UINTN Seconds = 0;
  if (Text[0] == '\0' || EFI_ERROR(AsciiStrDecimalToUintnS(Text, &End, &Seconds)) || *End != '\0' ||
      Seconds > 0x7FFFFFFF) {
    return FALSE;
  }
  *Timeout = Seconds == 0 && OneShot ? -1 : (INT64)Seconds;
  return TRUE;
}

}  // namespace

VOID LoaderInterfaceStart(EFI_HANDLE ImageHandle, UINT64 StartMicroseconds) {
  SetLoaderTime("LoaderTimeInitUSec", StartMicroseconds);
  SetLoaderText("LoaderInfo", "Tolvar %a", TOLVAR_VERSION_IN_IMAGE);
  SetLoaderText("LoaderFirmwareInfo", "%s %u.%02u", gST->FirmwareVendor != nullptr ? gST->FirmwareVendor : u"?",
                gST->FirmwareRevision >> 16, gST->FirmwareRevision & 0xFFFF);
  SetLoaderText("LoaderFirmwareType", "UEFI %u.%02u", gST->Hdr.Revision >> 16, gST->Hdr.Revision & 0xFFFF);
  SetLoaderVariable("LoaderFeatures", sizeof(kLoaderFeatures), &kLoaderFeatures);

  EFI_LOADED_IMAGE_PROTOCOL *Image = nullptr;
  if (EFI_ERROR(HandleProtocolOf(ImageHandle, &Image)) || Image == nullptr) {
    return;
  }
  // The firmware names the file in one file-path node.
  const EFI_DEVICE_PATH_PROTOCOL *File = Image->FilePath;
  if (File != nullptr && File->Type == MEDIA_DEVICE_PATH && File->SubType == MEDIA_FILEPATH_DP) {
    const CHAR16 *Path = reinterpret_cast<const FILEPATH_DEVICE_PATH *>(File)->PathName;
    SetLoaderVariable("LoaderImageIdentifier", StrnLenS(Path, DevicePathNodeLength(File) / 2 - 2) * 2 + 2, Path);
  }
  for (const EFI_DEVICE_PATH_PROTOCOL *Node = DevicePathFromHandle(Image->DeviceHandle);
       Node != nullptr && !IsDevicePathEnd(Node); Node = NextDevicePathNode(Node)) {
    const HARDDRIVE_DEVICE_PATH *Partition = reinterpret_cast<const HARDDRIVE_DEVICE_PATH *>(Node);
    if (Node->Type == MEDIA_DEVICE_PATH && Node->SubType == MEDIA_HARDDRIVE_DP &&
        DevicePathNodeLength(Node) >= sizeof(*Partition) && Partition->SignatureType == kSignatureTypeGuid) {
      SetLoaderText("LoaderDevicePartUUID", "%g", Partition->Signature);
    }
  }
}

VOID LoaderInterfaceApply(BootConfig *Config) {
  // The ids one after another, each with its zero; entries without one
  // cannot be asked for.
  UINTN Size = 0;
  for (UINTN Index = 0; Index < Config->EntryCount; Index++) {
    Size += Config->Entries[Index].Id != nullptr ? AsciiStrSize(Config->Entries[Index].Id) * sizeof(CHAR16) : 0;
  }
  PoolPtr<CHAR16> Ids(static_cast<CHAR16 *>(AllocatePool(Size + sizeof(CHAR16))));
  if (Ids) {
    CHAR16 *Cursor = Ids.Get();
    for (UINTN Index = 0; Index < Config->EntryCount; Index++) {
      for (const CHAR8 *Id = Config->Entries[Index].Id; Id != nullptr; Id++) {
        *Cursor++ = (UINT8)*Id;
        if (*Id == '\0') {
          break;
        }
      }
    }
    SetLoaderVariable("LoaderEntries", Size, Ids.Get());
  }

  // A one-shot request is read (and deleted) even when the lasting one
  // decides, and the lasting one counts when the one-shot cannot be used.
  struct Request {
    const CHAR8 *Name;
    BOOLEAN OneShot;
    BOOLEAN Timeout;  // else an entry's id
  };
  static const Request kRequests[] = {{"LoaderEntryOneShot", TRUE, FALSE},
                                      {"LoaderEntryDefault", FALSE, FALSE},
                                      {"LoaderConfigTimeoutOneShot", TRUE, TRUE},
                                      {"LoaderConfigTimeout", FALSE, TRUE}};
  BOOLEAN Decided[2] = {FALSE, FALSE};
  CHAR8 Text[kTextSize];
  for (const Request &Each : kRequests) {
    if (!ReadRequest(Each.Name, Each.OneShot, Text) || Decided[Each.Timeout]) {
      continue;
    }
    if (Each.Timeout) {
      INT64 Timeout = 0;
      Decided[1] = TimeoutOf(Text, Each.OneShot, &Timeout);
      if (Decided[1]) {
        Config->Timeout = Timeout;
        LogPrint("bli: %a '%a' sets the timeout to %d", Each.Name, Text, (INT32)Timeout);
      } else {
        LogPrint("bli: %a '%a' is no timeout", Each.Name, Text);
      }
      continue;
    }
    UINTN Index = 0;
    while (Index < Config->EntryCount &&
           (Config->Entries[Index].Id == nullptr || AsciiStrCmp(Config->Entries[Index].Id, Text) != 0)) {
      Index++;
    }
    // An entry that asks first would hold up the countdown.
    Decided[0] = Index < Config->EntryCount && Config->Entries[Index].Confirm == nullptr ? TRUE : FALSE;
    if (Decided[0]) {
      Config->DefaultIndex = Index;
      LogPrint("bli: %a '%a' is the default", Each.Name, Text);
    } else {
      LogPrint("bli: %a '%a' names no entry that boots without asking", Each.Name, Text);
    }
  }
}

VOID LoaderInterfaceMenuShown() { SetLoaderTime("LoaderTimeMenuUSec", ReadClockMicroseconds()); }

VOID LoaderInterfaceBooting(const BootEntry *Entry) {
  // An entry without an id names none, not the one an earlier attempt of
  // this start booted.
  if (Entry->Id != nullptr) {
    SetLoaderText("LoaderEntrySelected", "%a", Entry->Id);
  } else {
    SetLoaderVariable("LoaderEntrySelected", 0, nullptr);
  }
  SetLoaderTime("LoaderTimeExecUSec", ReadClockMicroseconds());
}
