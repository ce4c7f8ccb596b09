#include "config/Readers.h"

#include "config/ConfigSchema.h"
#include "config/DriverSpec.h"
#include "config/ReaderSupport.h"
#include "config/Toml.h"
#include "core/Paths.h"

VOID ReadDriverSpec(BootConfig *Config, const TomlNode *Table, EFI_HANDLE Volume, const CHAR16 *BaseDirectory,
                    const CHAR8 *Source, const CHAR8 *PathKey) {
  if (!ConfigSchemaBoolean(Table, &kDriverSchema, "enabled")) {
    return;
  }
  const CHAR8 *Path = TomlGetString(Table, PathKey, nullptr);
  if (Path == nullptr) {
    ConfigError(Config, Table, "%a: driver needs '%a' (line %u)", Source, PathKey, static_cast<UINT32>(Table->Line));
    return;
  }

  // Everything is copied before the record is appended, so that memory
  // running out drops the driver as a whole rather than leaving a record
  // without a path.
  CHAR16 *ResolvedPath = ConfigKeep(Config, ResolveConfigPath(BaseDirectory, Path));
  CHAR8 *Label = ConfigStrDup(Config, Source);
  const CHAR8 *ArgsText = TomlGetString(Table, "args", nullptr);
  CHAR16 *Args = ConfigUnicodeDup(Config, ArgsText);
  if (ResolvedPath == nullptr || Label == nullptr || (ArgsText != nullptr && Args == nullptr)) {
    return;
  }
  DriverSpec *Driver = ListAppend(Config, &Config->Drivers, &Config->DriverCount);
  if (Driver == nullptr) {
    return;
  }
  Driver->Path = MakeBootPath(Volume, ResolvedPath);
  Driver->Args = Args;
  Driver->Connect = ConfigSchemaBoolean(Table, &kDriverSchema, "connect");
  Driver->Source = Label;
}
