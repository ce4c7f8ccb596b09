// The in-memory form of one configuration. Filled once by the discovery and
// read by every later stage; on the device it lives for the whole run and is
// never freed. Everything it points to belongs to its Memory.
#pragma once

#include "core/Paths.h"
#include "efi/Arena.h"

struct TomlNode;
struct DriverSpec;
struct DtPatch;
struct AcpiTableSpec;
struct BlockSliceSpec;
struct KextSpec;
struct BootEntry;

enum ConsoleModeKind : UINT32 { CONSOLE_AUTO = 0, CONSOLE_GRAPHICS = 1, CONSOLE_TEXT = 2, CONSOLE_NONE = 3 };
enum LayoutKind : UINT32 { LAYOUT_AUTO = 0, LAYOUT_LANDSCAPE = 1, LAYOUT_PORTRAIT = 2 };
enum ThemeKind : UINT32 { THEME_DEFAULT = 0, THEME_OC_LIKE = 1 };

#define CONFIG_STATUS_TEXT_SIZE 160
#define CONFIG_NOTICE_TEXT_SIZE 96
#define CONFIG_GUARD_PLATFORM_SIZE 32

// The directory relative configuration paths are taken from.
#define CONFIG_BASE_DIRECTORY u"\\EFI\\Tolvar"

// The source label of the configuration file's own top-level sections.
#define CONFIG_SOURCE_LABEL "config"

// A partition sub-range to publish as a block device of its own.
struct BlockSliceSpec {
  CHAR16 *Partition;  // partition name as configured
  CHAR16 *Name;       // name of the published device; the partition's by default
  INT64 Offset;
  INT64 Length;
  BOOLEAN Writable;
};

// An ACPI table file to hand to the firmware.
struct AcpiTableSpec {
  BootPath Path;   // the table file
  CHAR8 *Source;  // label of where the table was configured
};

struct BootConfig {
  INT64 Timeout;
  UINT64 DefaultIndex;
  INT64 FallbackIndex;  // -1: none
  UINT64 MaxFailures;
  CHAR8 BootGuardPlatform[CONFIG_GUARD_PLATFORM_SIZE];
  UINT64 Rotate;
  UINT64 FallbackTimeout;
  BOOLEAN ConnectAll;
  UINT32 ConsoleMode;
  CHAR16 *Title;
  UINT64 Scale;
  BOOLEAN ShowLogo;
  UINT32 Layout;
  UINT64 PortraitBelow;
  UINT32 Theme;
  // [ui] screen_mm: the visible area in millimetres as the device is held
  // in its native orientation; 0 when not configured.
  UINT32 ScreenWidthMm;
  UINT32 ScreenHeightMm;
  DriverSpec *Drivers;
  UINTN DriverCount;
  DtPatch *DtPatches;
  UINTN DtPatchCount;
  AcpiTableSpec *AcpiTables;
  UINTN AcpiTableCount;
  BlockSliceSpec *Slices;
  UINTN SliceCount;
  KextSpec *Kexts;
  UINTN KextCount;
  BOOLEAN KextConfigError;
  BootEntry *Entries;
  UINTN EntryCount;
  EFI_HANDLE ConfigVolume;  // null for the built-in configuration
  // The volumes Boot Loader Specification entries and unified kernel images
  // are read from, set before loading: the one the application was started
  // from, and an Extended Boot Loader partition; null: none there.
  EFI_HANDLE EspVolume;
  EFI_HANDLE XbootldrVolume;
  CHAR16 *ConfigSource;
  CHAR8 StatusText[CONFIG_STATUS_TEXT_SIZE];  // first configuration fault
  CHAR8 NoticeText[CONFIG_NOTICE_TEXT_SIZE];
  UINT64 KitsLoaded;
  UINT64 KitsSkipped;
  Arena Memory;  // owns every string, list and buffer of the model
};

// Fills the zero-filled Config (ConfigVolume already set) from a parsed
// configuration tree. Never fails as a whole: each fault is reported through
// ConfigError and the key takes its default or the item is skipped. Memory
// that runs out drops the item being built, or leaves a string null, without
// a message. The tree stays the caller's.
VOID ConfigLoad(BootConfig *Config, const TomlNode *Root);

// Frees everything a load put into Config and leaves it zero-filled, ready
// for another load. Where a model lives for the whole run nothing calls it;
// discovery does before it falls back to the built-in configuration, and
// the tools, tests, fuzzers and benchmarks do for every model they load.
VOID ConfigFree(BootConfig *Config);
