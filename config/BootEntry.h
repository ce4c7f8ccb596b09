// One menu entry: a line of the boot menu and everything needed to boot it.
// Entries live in BootConfig.Entries, in the order of [[entry]] in the file.
#pragma once

#include "config/Config.h"
#include "core/Paths.h"

struct DtPatch;
struct VariableSpec;
struct KextSpec;

enum EntryType : UINT32 {
  ENTRY_EFI = 0,
  ENTRY_LINUX = 1,
  ENTRY_ACTION = 2,
  ENTRY_XNU = 3,
};

// What an ENTRY_ACTION entry does.
enum EntryAction : UINT32 {
  ACTION_NONE = 0,
  ACTION_RESET = 1,
  ACTION_SHUTDOWN = 2,
  ACTION_EXIT = 3,
  ACTION_TOOLS = 4,
};

// Where the tree an entry boots with comes from.
enum DtbSource : UINT32 {
  DTB_NONE = 0,      // no device-tree handling: the firmware's tree stays as it is
  DTB_FIRMWARE = 1,  // a copy of the firmware's tree ("firmware")
  DTB_FILE = 2,      // a copy of the file Dtb
  DTB_AUTO = 3,      // a copy of the file of the directory Dtb made for this machine ("auto:DIR")
};

// Where an entry comes from.
enum EntryOrigin : UINT32 {
  ORIGIN_CONFIG = 0,        // an [[entry]] of the configuration (or a built-in one)
  ORIGIN_LOADER_ENTRY = 1,  // a Boot Loader Specification entry file, /loader/entries/*.conf
  ORIGIN_UKI = 2,           // a unified kernel image, /EFI/Linux/*.efi
};

// Room for an entry's source label, "entry <id>", with its zero.
#define ENTRY_LABEL_SIZE 64

struct BootEntry {
  CHAR8 *Id;                // null when the entry has no id
  CHAR16 *Title;            // menu text
  UINT32 Type;              // EntryType
  UINT32 Action;            // EntryAction, for ENTRY_ACTION only
  BootPath Path;            // the image; no path for actions
  CHAR16 *Args;             // load options or kernel command line, or null
  CHAR16 *Confirm;          // confirmation prompt; null: no confirmation
  CHAR16 **ConfirmTitles;   // titles of the choices the prompt offers
  CHAR16 **ConfirmArgs;     // the arguments belonging to each choice
  UINTN ConfirmCount;
  UINT32 DtbSource;         // DtbSource
  BootPath Dtb;             // the DTB file, for DTB_FILE; its directory, for DTB_AUTO
  BootPath Initrd;          // the initrd (the first of several), or no path
  BootPath *MoreInitrds;    // the initrds after the first, in order, handed over as one with it
  UINTN MoreInitrdCount;
  DtPatch *DtPatches;       // the entry's own device-tree patches
  UINTN DtPatchCount;
  VariableSpec *Variables;  // UEFI variables set before booting
  UINTN VariableCount;
  KextSpec *Kexts;          // kernel extensions staged for this entry
  UINTN KextCount;
  BOOLEAN KextConfigError;  // the entry's kext description is invalid: booting it is refused
  UINT32 Origin;            // EntryOrigin
  CHAR16 *OriginFile;       // the entry file or image it was read from, as messages name it; null for ORIGIN_CONFIG
};
