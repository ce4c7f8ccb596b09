#include "config/Readers.h"

#include "config/ConfigSchema.h"
#include "config/DriverSpec.h"
#include "config/ReaderSupport.h"
#include "config/Toml.h"
#include "core/Paths.h"
#include "efi/Memory.h"
#include "efi/Owners.h"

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
  PoolPtr<CHAR16> ResolvedPath(ResolveConfigPath(BaseDirectory, Path));
  PoolPtr<CHAR8> Label(AsciiStrDup(Source));
  const CHAR8 *ArgsText = TomlGetString(Table, "args", nullptr);
  PoolPtr<CHAR16> Args(AsciiToUnicodeDup(ArgsText));
  if (!ResolvedPath || !Label || (ArgsText != nullptr && !Args)) {
    return;
  }
  DriverSpec *Driver = ListAppend(&Config->Drivers, &Config->DriverCount);
  if (Driver == nullptr) {
    return;
  }
  Driver->Path = MakeBootPath(Volume, ResolvedPath.Release());
  Driver->Args = Args.Release();
  Driver->Connect = ConfigSchemaBoolean(Table, &kDriverSchema, "connect");
  Driver->Source = Label.Release();
}
