#include "config/KitMatch.h"

#include <libfdt.h>

#include "config/ConfigSchema.h"
#include "config/Toml.h"
#include "core/ConnectAll.h"
#include "efi/ConfigurationTable.h"
#include "efi/Globals.h"
#include "efi/Guids.h"
#include "efi/Memory.h"
#include "efi/String.h"

namespace {

// The machine's architecture is the one word of [match] arch.
BOOLEAN KitMatchArch(const CHAR8 *Text) {
  UINT32 Unused = 0;
  return ConfigListWordValue(&kArchWords, Text, &Unused);
}

// Every element must hold, so an empty array does; a single string is one
// element.
BOOLEAN MatchEveryString(const TomlNode *Node, KitTextPredicate Predicate) {
  if (Node->Kind == TOML_STRING) {
    return Predicate(Node->String);
  }
  if (Node->Kind != TOML_ARRAY) {
    return FALSE;
  }
  for (const TomlNode *Element = Node->FirstChild; Element != nullptr; Element = Element->Next) {
    if (Element->Kind != TOML_STRING || !Predicate(Element->String)) {
      return FALSE;
    }
  }
  return TRUE;
}

}  // namespace

BOOLEAN MatchStringOrArray(const TomlNode *Node, KitTextPredicate Predicate) {
  if (Node == nullptr) {
    return FALSE;
  }
  if (Node->Kind == TOML_STRING) {
    return Predicate(Node->String);
  }
  if (Node->Kind != TOML_ARRAY) {
    return FALSE;
  }
  for (const TomlNode *Element = Node->FirstChild; Element != nullptr; Element = Element->Next) {
    if (Element->Kind == TOML_STRING && Predicate(Element->String)) {
      return TRUE;
    }
  }
  return FALSE;
}

BOOLEAN KitMatchFdtCompatible(const CHAR8 *Text) {
  VOID *Tree = nullptr;
  if (EFI_ERROR(EfiGetSystemConfigurationTable(&gFdtTableGuid, &Tree)) || Tree == nullptr || fdt_check_header(Tree) != 0) {
    return FALSE;
  }
  int Length = 0;
  const CHAR8 *Compatible = static_cast<const CHAR8 *>(fdt_getprop(Tree, 0, "compatible", &Length));
  if (Compatible == nullptr || Length <= 0) {
    return FALSE;
  }
  // The strings follow one another, each ended by a zero; the last one may
  // lack it in a careless tree.
  const UINTN TextLength = AsciiStrLen(Text);
  for (UINTN Start = 0; Start < (UINTN)Length;) {
    UINTN End = Start;
    while (End < (UINTN)Length && Compatible[End] != '\0') {
      End++;
    }
    if (End - Start == TextLength && CompareMem(Compatible + Start, Text, TextLength) == 0) {
      return TRUE;
    }
    Start = End + 1;
  }
  return FALSE;
}

BOOLEAN KitMatchFirmwareVendor(const CHAR8 *Text) {
  const CHAR16 *Vendor = gST->FirmwareVendor;
  if (Vendor == nullptr) {
    return FALSE;
  }
  const UINTN Length = AsciiStrLen(Text);
  for (UINTN Start = 0;; Start++) {
    UINTN Matched = 0;
    // The vendor's terminating zero never equals a byte of Text.
    while (Matched < Length && Vendor[Start + Matched] == ((UINT8)Text[Matched] < 0x80 ? (CHAR16)Text[Matched] : u'?')) {
      Matched++;
    }
    if (Matched == Length) {
      return TRUE;
    }
    if (Vendor[Start] == 0) {
      return FALSE;
    }
  }
}

BOOLEAN KitMatchProtocol(const CHAR8 *Text) {
  EFI_GUID Guid;
  if (RETURN_ERROR(AsciiStrToGuid(Text, &Guid))) {
    return FALSE;
  }
  // Drivers install protocols as they start on their devices.
  ConnectDeferredControllers("a kit matches on protocols");
  VOID *Interface = nullptr;
  return EFI_ERROR(gBS->LocateProtocol(&Guid, nullptr, &Interface)) ? FALSE : TRUE;
}

const CHAR8 *KitFailedCondition(const TomlNode *Match) {
  struct Condition {
    const CHAR8 *Key;
    KitTextPredicate Predicate;
    BOOLEAN Every;  // every element must hold, not one of them
  };
  static const Condition kConditions[] = {
      {"arch", KitMatchArch, FALSE},
      {"fdt_compatible", KitMatchFdtCompatible, FALSE},
      {"firmware_vendor", KitMatchFirmwareVendor, FALSE},
      {"requires_protocol", KitMatchProtocol, TRUE},
  };
  for (const Condition &Each : kConditions) {
    const TomlNode *Value = TomlFind(Match, Each.Key);
    if (Value == nullptr) {
      continue;
    }
    BOOLEAN Holds = Each.Every ? MatchEveryString(Value, Each.Predicate) : MatchStringOrArray(Value, Each.Predicate);
    if (!Holds) {
      return Each.Key;
    }
  }
  return nullptr;
}
