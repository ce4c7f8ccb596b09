#include "config/ReaderSupport.h"

#include "config/Toml.h"
#include "core/Log.h"
#include "efi/Memory.h"
#include "efi/Print.h"
#include "efi/String.h"

VOID ConfigError(BootConfig *Config, const CHAR8 *Format, ...) {
  CHAR8 Message[CONFIG_STATUS_TEXT_SIZE];
  VA_LIST Marker;
  VA_START(Marker, Format);
  AsciiVSPrint(Message, sizeof(Message), Format, Marker);
  VA_END(Marker);

  LogPrint("config: %a", Message);
  if (Config->StatusText[0] == '\0') {
    AsciiStrCpyS(Config->StatusText, sizeof(Config->StatusText), Message);
  }
}

VOID *ListAppend(VOID **List, UINTN *Count, UINTN ElementSize) {
  UINTN OldCount = *Count;
  if (ElementSize == 0 || OldCount >= MAX_UINTN / ElementSize - 1) {
    return nullptr;
  }
  UINTN OldSize = OldCount * ElementSize;
  // ReallocatePool zero-fills the new block, so the new element starts
  // zeroed, and leaves the old block alone when it fails.
  UINT8 *Items = static_cast<UINT8 *>(ReallocatePool(OldSize, OldSize + ElementSize, *List));
  if (Items == nullptr) {
    return nullptr;
  }
  *List = Items;
  *Count = OldCount + 1;
  return Items + OldSize;
}

CHAR8 *AsciiStrDup(const CHAR8 *Text) {
  if (Text == nullptr) {
    return nullptr;
  }
  return static_cast<CHAR8 *>(AllocateCopyPool(AsciiStrSize(Text), Text));
}

const TomlNode *ConfigNextTable(const TomlNode *Table) {
  const TomlNode *Element = Table != nullptr ? Table->Next : nullptr;
  while (Element != nullptr && Element->Kind != TOML_TABLE) {
    Element = Element->Next;
  }
  return Element;
}

const TomlNode *ConfigFirstTable(const TomlNode *Array) {
  if (Array == nullptr || Array->Kind != TOML_ARRAY) {
    return nullptr;
  }
  const TomlNode *Element = Array->FirstChild;
  if (Element == nullptr || Element->Kind == TOML_TABLE) {
    return Element;
  }
  return ConfigNextTable(Element);
}

BOOLEAN ConfigIsArrayOfTables(const TomlNode *Node) {
  if (Node == nullptr || Node->Kind != TOML_ARRAY) {
    return FALSE;
  }
  for (const TomlNode *Element = Node->FirstChild; Element != nullptr; Element = Element->Next) {
    if (Element->Kind != TOML_TABLE) {
      return FALSE;
    }
  }
  return TRUE;
}
