// What every reader of the configuration shares: turning a TOML table into
// a record of the model, reporting faults and growing the model's lists.
// For the readers in config/ and for discovery; the rest of the system
// reads the finished model through Config.h.
#pragma once

#include "config/Config.h"
#include "efi/Arena.h"
#include "efi/Memory.h"

// Formats a configuration fault (PrintLib dialect, cut to 159 characters),
// logs it as "config: <message>" (once when the message already begins with
// the configuration's label "config: ") and keeps it in StatusText when that is
// still empty, so the screen shows the first fault of the whole load. The
// fault is of no line of the file.
VOID ConfigError(BootConfig *Config, const CHAR8 *Format, ...);

// The same for a fault at the line of the node At: a key's fault at the
// key, a table's at its header.
VOID ConfigError(BootConfig *Config, const TomlNode *At, const CHAR8 *Format, ...);

// The same for a fault that makes the device refuse a boot later.
VOID ConfigRefusal(BootConfig *Config, const TomlNode *At, const CHAR8 *Format, ...);

enum ConfigFaultSeverity : UINT32 {
  CONFIG_FAULT = 0,          // the key takes its default or the item is left out
  CONFIG_FAULT_REFUSES = 1,  // a boot that needs the item is refused
};

// One fault as it was reported: the file (null for the built-in
// configuration) and line (0: of none) it concerns.
struct ConfigFault {
  const CHAR16 *File;
  UINT64 Line;
  UINT32 Severity;
  const CHAR8 *Message;
};

// What is told of every fault, for a tool that names them at their lines.
typedef VOID (*ConfigFaultObserver)(const ConfigFault *Fault, VOID *Context);
VOID ConfigObserveFaults(ConfigFaultObserver Observer, VOID *Context);

// Sets the file whose tree is being read (its volume path, kept by the
// caller), which faults from now on concern, and returns the one before.
const CHAR16 *ConfigSetFaultFile(const CHAR16 *File);

// The model's memory: every string, list and buffer a load keeps belongs
// to Config->Memory and goes with ConfigFree, all at once. What a reader
// copies for an item it then drops stays there until then.

// Grows the list *List of *Count elements of ElementSize bytes by one
// zero-filled element and returns it. The list keeps room for its count
// rounded up to a power of two, so appending stays linear; a caller may
// lower *Count and append again. When memory runs out, returns null and
// leaves list and count as they were.
VOID *ListAppend(BootConfig *Config, VOID **List, UINTN *Count, UINTN ElementSize);

// The typed form for the model's lists: ListAppend(Config, &Config->Slices,
// &Config->SliceCount).
template <typename T>
T *ListAppend(BootConfig *Config, T **List, UINTN *Count) {
  VOID *Items = *List;
  VOID *Element = ListAppend(Config, &Items, Count, sizeof(T));
  *List = static_cast<T *>(Items);
  return static_cast<T *>(Element);
}

// Size zero-filled bytes in the model; null when memory runs out.
VOID *ConfigAllocate(BootConfig *Config, UINTN Size);

// A copy of the Size bytes of Data in the model; null when memory runs out.
template <typename T>
T *ConfigCopy(BootConfig *Config, const T *Data, UINTN Size) {
  VOID *Copy = ConfigAllocate(Config, Size);
  return Copy != nullptr ? static_cast<T *>(CopyMem(Copy, Data, Size)) : nullptr;
}

// Hands the pool buffer Buffer over to the model and returns it; null (and
// Buffer freed) when memory runs out, and for a null Buffer.
template <typename T>
T *ConfigKeep(BootConfig *Config, T *Buffer) {
  return ArenaKeep(&Config->Memory, Buffer) ? Buffer : nullptr;
}

// Path with its text handed over to the model; no path when memory runs out.
BootPath ConfigKeepPath(BootConfig *Config, BootPath Path);

// Copies of Text in the model: as it is, and converted to CHAR16 as
// AsciiToUnicodeDup converts. Null for null Text or when memory runs out.
CHAR8 *ConfigStrDup(BootConfig *Config, const CHAR8 *Text);
CHAR16 *ConfigUnicodeDup(BootConfig *Config, const CHAR8 *Text);


// A pool copy of an ASCII string; null for null or when memory runs out.
CHAR8 *AsciiStrDup(const CHAR8 *Text);

// Walks the tables of an array of tables (`[[name]]`, or an array of inline
// tables), passing over elements of any other kind:
//   for (T = ConfigFirstTable(A); T != nullptr; T = ConfigNextTable(T))
// Anything but an array yields no table.
const TomlNode *ConfigFirstTable(const TomlNode *Array);
const TomlNode *ConfigNextTable(const TomlNode *Table);

// TRUE for an array whose elements are all tables (an empty array included).
BOOLEAN ConfigIsArrayOfTables(const TomlNode *Node);
