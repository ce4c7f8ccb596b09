// ACPI table protocol: hands extra ACPI tables to the firmware, which copies
// them into its own tables and fixes up the checksums and the root table.
#pragma once

#include "efi/Types.h"

// Every ACPI description table begins with this 36-byte header.
#define ACPI_TABLE_HEADER_SIZE 36
// Byte offset of the header's little-endian 32-bit total length.
#define ACPI_TABLE_LENGTH_OFFSET 4

struct EFI_ACPI_TABLE_PROTOCOL;

typedef EFI_STATUS(EFIAPI *EFI_ACPI_TABLE_INSTALL_ACPI_TABLE)(EFI_ACPI_TABLE_PROTOCOL *This, VOID *AcpiTableBuffer,
                                                               UINTN AcpiTableBufferSize, UINTN *TableKey);
typedef EFI_STATUS(EFIAPI *EFI_ACPI_TABLE_UNINSTALL_ACPI_TABLE)(EFI_ACPI_TABLE_PROTOCOL *This, UINTN TableKey);

struct EFI_ACPI_TABLE_PROTOCOL {
  EFI_ACPI_TABLE_INSTALL_ACPI_TABLE InstallAcpiTable;
  EFI_ACPI_TABLE_UNINSTALL_ACPI_TABLE UninstallAcpiTable;
};
