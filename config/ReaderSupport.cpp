#include "config/ReaderSupport.h"

#include "config/Toml.h"
#include "core/Log.h"
#include "core/Paths.h"
#include "efi/Memory.h"
#include "efi/Print.h"
#include "efi/String.h"

namespace {

// Who is told of faults, and the file being read. One load runs at a time,
// on the one thread.
ConfigFaultObserver gFaultObserver;
VOID *gFaultContext;
const CHAR16 *gFaultFile;

VOID ConfigReport(BootConfig *Config, const TomlNode *At, UINT32 Severity, const CHAR8 *Format, VA_LIST Marker) {
  CHAR8 Message[CONFIG_STATUS_TEXT_SIZE];
  AsciiVSPrint(Message, sizeof(Message), Format, Marker);

  // A message about the configuration file itself already begins with its
  // label, "config: "; the log says it once.
  static const CHAR8 kPrefix[] = "config: ";
  BOOLEAN Labelled = AsciiStrnCmp(Message, kPrefix, sizeof(kPrefix) - 1) == 0;
  const CHAR8 *Text = Labelled ? Message + sizeof(kPrefix) - 1 : Message;
  LogPrint("config: %a", Text);
  if (Config->StatusText[0] == '\0') {
    AsciiStrCpyS(Config->StatusText, sizeof(Config->StatusText), Message);
  }
  if (gFaultObserver != nullptr) {
    const ConfigFault Fault = {gFaultFile, At != nullptr ? At->Line : 0, Severity, Text};
    gFaultObserver(&Fault, gFaultContext);
  }
}

}  // namespace

VOID ConfigError(BootConfig *Config, const CHAR8 *Format, ...) {
  VA_LIST Marker;
  VA_START(Marker, Format);
  ConfigReport(Config, nullptr, CONFIG_FAULT, Format, Marker);
  VA_END(Marker);
}

VOID ConfigError(BootConfig *Config, const TomlNode *At, const CHAR8 *Format, ...) {
  VA_LIST Marker;
  VA_START(Marker, Format);
  ConfigReport(Config, At, CONFIG_FAULT, Format, Marker);
  VA_END(Marker);
}

VOID ConfigRefusal(BootConfig *Config, const TomlNode *At, const CHAR8 *Format, ...) {
  VA_LIST Marker;
  VA_START(Marker, Format);
  ConfigReport(Config, At, CONFIG_FAULT_REFUSES, Format, Marker);
  VA_END(Marker);
}

VOID ConfigObserveFaults(ConfigFaultObserver Observer, VOID *Context) {
  gFaultObserver = Observer;
  gFaultContext = Context;
}

const CHAR16 *ConfigSetFaultFile(const CHAR16 *File) {
  const CHAR16 *Before = gFaultFile;
  gFaultFile = File;
  return Before;
}

VOID *ListAppend(BootConfig *Config, VOID **List, UINTN *Count, UINTN ElementSize) {
  UINTN OldCount = *Count;
  if (ElementSize == 0 || OldCount >= MAX_UINTN / ElementSize / 2 - 1) {
    return nullptr;
  }
  UINTN OldSize = OldCount * ElementSize;
  // A list holds room for its count rounded up to a power of two, so it is
  // full exactly when the count is one, and grows to twice its count: n
  // appends copy fewer than 2n elements, and the blocks it leaves behind
  // in the model's memory add up to less than the list. A list that was
  // shortened holds at least that much, and the rule stays safe for it.
  UINT8 *Items = static_cast<UINT8 *>(*List);
  if (Items == nullptr || (OldCount & (OldCount - 1)) == 0) {
    UINTN Capacity = OldCount == 0 ? 1 : 2 * OldCount;
    UINT8 *Grown = static_cast<UINT8 *>(ArenaAllocate(&Config->Memory, Capacity * ElementSize));
    if (Grown == nullptr) {
      return nullptr;
    }
    if (Items != nullptr) {
      CopyMem(Grown, Items, OldSize);
    }
    Items = Grown;
    *List = Items;
  }
  ZeroMem(Items + OldSize, ElementSize);
  *Count = OldCount + 1;
  return Items + OldSize;
}

VOID *ConfigAllocate(BootConfig *Config, UINTN Size) {
  VOID *Piece = ArenaAllocate(&Config->Memory, Size);
  return Piece != nullptr ? ZeroMem(Piece, Size) : nullptr;
}

BootPath ConfigKeepPath(BootConfig *Config, BootPath Path) {
  if (!ArenaKeep(&Config->Memory, Path.Text)) {
    return BootPath{};
  }
  return Path;
}

CHAR8 *ConfigStrDup(BootConfig *Config, const CHAR8 *Text) {
  if (Text == nullptr) {
    return nullptr;
  }
  UINTN Size = AsciiStrSize(Text);
  VOID *Copy = ArenaAllocate(&Config->Memory, Size);
  return Copy != nullptr ? static_cast<CHAR8 *>(CopyMem(Copy, Text, Size)) : nullptr;
}

CHAR16 *ConfigUnicodeDup(BootConfig *Config, const CHAR8 *Text) { return ConfigKeep(Config, AsciiToUnicodeDup(Text)); }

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
