// A simulated EFI_ACPI_TABLE_PROTOCOL that records the tables it is given.
//
// Constructing one installs the protocol on a handle of its own; a machine
// without one has no ACPI table protocol. Like the firmware, it copies each
// table and refuses a null buffer or key, and a buffer whose size differs
// from the length in the table's header, with EFI_INVALID_PARAMETER.
#pragma once

#include <vector>

#include "efi/protocols/AcpiTable.h"
#include "sim/SimThunk.h"

class SimProtocolDatabase;

// One InstallAcpiTable call.
struct SimAcpiInstallCall {
  std::vector<UINT8> Table;  // a copy of the buffer as passed
  EFI_STATUS Status;
};

class SimAcpiTables {
 public:
  explicit SimAcpiTables(SimProtocolDatabase &Protocols);
  ~SimAcpiTables();
  SimAcpiTables(const SimAcpiTables &) = delete;
  SimAcpiTables &operator=(const SimAcpiTables &) = delete;

  EFI_HANDLE Handle() const { return Handle_; }
  // The tables installed and not uninstalled, in installation order.
  std::vector<std::vector<UINT8>> Installed() const;
  const std::vector<SimAcpiInstallCall> &InstallCalls() const { return InstallCalls_; }
  // Every later InstallAcpiTable fails with Status (EFI_SUCCESS to stop),
  // e.g. EFI_OUT_OF_RESOURCES.
  void FailInstall(EFI_STATUS Status) { Fault_ = Status; }

 private:
  struct Table {
    UINTN Key;
    std::vector<UINT8> Bytes;
  };

  EFI_STATUS InstallAcpiTable(VOID *AcpiTableBuffer, UINTN AcpiTableBufferSize, UINTN *TableKey);
  EFI_STATUS UninstallAcpiTable(UINTN TableKey);

  SimProtocolDatabase &Protocols_;
  SimBound<EFI_ACPI_TABLE_PROTOCOL, SimAcpiTables> Bound_;
  EFI_HANDLE Handle_ = nullptr;
  std::vector<Table> Tables_;
  std::vector<SimAcpiInstallCall> InstallCalls_;
  UINTN NextKey_ = 1;
  EFI_STATUS Fault_ = EFI_SUCCESS;
};
