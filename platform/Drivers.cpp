#include "platform/Drivers.h"

#include "config/DriverSpec.h"
#include "core/ConnectAll.h"
#include "core/Log.h"
#include "core/Paths.h"
#include "core/VolumeFile.h"
#include "efi/Globals.h"
#include "efi/Guids.h"
#include "efi/Image.h"
#include "efi/Memory.h"
#include "efi/Owners.h"
#include "efi/Print.h"
#include "efi/String.h"
#include "efi/protocols/AcpiTable.h"

VOID DriverFailureNote(const BootConfig *Config, PlatformState *State, const CHAR16 *Path, const CHAR8 *Reason,
                       EFI_STATUS Status) {
  if (Config->StatusText[0] != '\0' || State->DriverNote[0] != '\0') {
    return;
  }
  AsciiSPrint(State->DriverNote, sizeof(State->DriverNote), "driver %s: %a: %r", Path, Reason, Status);
}

// Some firmware security handlers refuse images loaded by device path (for
// instance from removable media) but accept the same bytes from memory.
static EFI_STATUS LoadDriverFromMemory(const DriverSpec *Driver, EFI_HANDLE ParentImage, LoadedImage *Image) {
  VOID *Buffer = nullptr;
  UINTN Size = 0;
  EFI_STATUS Status = ReadVolumeFile(Driver->Path.Volume, Driver->Path.Text, FILE_CAP_EXECUTABLE, &Buffer, &Size);
  if (!EFI_ERROR(Status)) {
    PoolPtr<VOID> Data(Buffer);
    Status = Image->Load(ParentImage, nullptr, Data.Get(), Size);
  }
  LogPrint("driver %s (%a): path load failed: %r; memory load: %r", Driver->Path.Text, Driver->Source, EFI_ACCESS_DENIED,
           Status);
  return Status;
}

// Loads and starts one driver. TRUE when it started; every failure is
// logged and noted here.
static BOOLEAN StartConfiguredDriver(const BootConfig *Config, PlatformState *State, const DriverSpec *Driver,
                                     EFI_HANDLE ParentImage) {
  const CHAR16 *Path = Driver->Path.Text;
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> DevicePath(BootPathToDevicePath(&Driver->Path));
  if (!DevicePath) {
    LogPrint("driver %s (%a): cannot resolve path", Path, Driver->Source);
    DriverFailureNote(Config, State, Path, "cannot resolve path", EFI_NOT_FOUND);
    return FALSE;
  }

  LoadedImage Image;
  EFI_STATUS Status = Image.Load(ParentImage, DevicePath.Get(), nullptr, 0);
  DevicePath.Reset();
  BOOLEAN FromMemory = FALSE;
  if (Status == EFI_ACCESS_DENIED) {
    FromMemory = TRUE;
    Status = LoadDriverFromMemory(Driver, ParentImage, &Image);
  }
  if (EFI_ERROR(Status)) {
    if (!FromMemory) {
      LogPrint("driver %s (%a): load failed: %r", Path, Driver->Source, Status);
    }
    DriverFailureNote(Config, State, Path, "load failed", Status);
    return FALSE;
  }

  SetImageLoadOptions(Image.Handle(), Driver->Args);

  // Named before it runs, so that a driver that hangs or crashes the
  // machine is the last thing the log shows.
  LogPrint("driver %s: starting", Path);
  Status = Image.Start(nullptr, nullptr);
  if (EFI_ERROR(Status)) {
    LogPrint("driver %s (%a): start failed: %r", Path, Driver->Source, Status);
    DriverFailureNote(Config, State, Path, "start failed", Status);
    return FALSE;
  }
  LogPrint("driver %s (%a): started", Path, Driver->Source);
  return TRUE;
}

VOID LoadConfiguredDrivers(const BootConfig *Config, EFI_HANDLE ImageHandle, PlatformState *State) {
  State->DriversStarted = 0;
  State->DriversFailed = 0;
  State->DriverNote[0] = '\0';
  BOOLEAN ConnectWanted = FALSE;
  // A driver may look for its devices as it starts.
  if (Config->DriverCount > 0) {
    ConnectDeferredControllers("drivers");
  }
  for (UINTN Index = 0; Index < Config->DriverCount; Index++) {
    const DriverSpec *Driver = &Config->Drivers[Index];
    if (StartConfiguredDriver(Config, State, Driver, ImageHandle)) {
      State->DriversStarted++;
      ConnectWanted = ConnectWanted || Driver->Connect;
    } else {
      State->DriversFailed++;
    }
  }
  // Drivers that bind to devices only see them once controllers are
  // connected again; one pass serves all of them.
  if (ConnectWanted && Config->ConnectAll) {
    ConnectAllControllers("drivers");
  }
}

// Reads one table file and installs it when its header is sound.
static EFI_STATUS InstallAcpiTableFile(EFI_ACPI_TABLE_PROTOCOL *Acpi, const AcpiTableSpec *Table) {
  VOID *Buffer = nullptr;
  UINTN Size = 0;
  EFI_STATUS Status = ReadVolumeFile(Table->Path.Volume, Table->Path.Text, FILE_CAP_ACPI_TABLE, &Buffer, &Size);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The protocol keeps a copy of its own.
  PoolPtr<VOID> Data(Buffer);
  Status = EFI_VOLUME_CORRUPTED;
  if (Size >= ACPI_TABLE_HEADER_SIZE) {
    const UINT8 *Bytes = static_cast<const UINT8 *>(Buffer) + ACPI_TABLE_LENGTH_OFFSET;
    UINT32 Length = static_cast<UINT32>(Bytes[0]) | (static_cast<UINT32>(Bytes[1]) << 8) |
                    (static_cast<UINT32>(Bytes[2]) << 16) | (static_cast<UINT32>(Bytes[3]) << 24);
    if (Length == Size) {
      UINTN Key = 0;
      Status = Acpi->InstallAcpiTable(Acpi, Buffer, Size, &Key);
    }
  }
  return Status;
}

VOID InstallConfiguredAcpiTables(const BootConfig *Config) {
  if (Config->AcpiTableCount == 0) {
    return;
  }
  EFI_ACPI_TABLE_PROTOCOL *Acpi = nullptr;
  if (EFI_ERROR(LocateProtocolOf(&Acpi))) {
    LogPrint("acpi: no EFI_ACPI_TABLE_PROTOCOL, %u table(s) skipped", static_cast<UINT32>(Config->AcpiTableCount));
    return;
  }
  for (UINTN Index = 0; Index < Config->AcpiTableCount; Index++) {
    const AcpiTableSpec *Table = &Config->AcpiTables[Index];
    EFI_STATUS Status = InstallAcpiTableFile(Acpi, Table);
    LogPrint("acpi %s (%a): %r", Table->Path.Text, Table->Source, Status);
  }
}
