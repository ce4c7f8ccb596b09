// The system table's configuration tables (device tree, ACPI, SMBIOS, ...)
// and the InstallConfigurationTable service that edits them.
//
// The array the system table points at is rebuilt on every change, as the
// firmware may move it: code must look tables up afresh instead of keeping
// a pointer into the array. Tests put the firmware's own tables in place
// with Set before the code under test runs.
#pragma once

#include <functional>
#include <vector>

#include "efi/SystemTable.h"

// One InstallConfigurationTable call as the firmware saw it.
struct SimConfigTableCall {
  EFI_GUID Guid;
  VOID *Table;
  EFI_STATUS Status;
};

class SimConfigTables {
 public:
  // Publishes into SystemTable's NumberOfTableEntries and ConfigurationTable;
  // TableChanged runs after each change (the owner refreshes the table CRC).
  SimConfigTables(EFI_SYSTEM_TABLE &SystemTable, std::function<void()> TableChanged);
  SimConfigTables(const SimConfigTables &) = delete;
  SimConfigTables &operator=(const SimConfigTables &) = delete;

  // The boot service: a non-null Table adds the entry or replaces the one
  // with that GUID; a null Table removes it (EFI_NOT_FOUND when there is
  // none). A null Guid gives EFI_INVALID_PARAMETER.
  EFI_STATUS InstallConfigurationTable(const EFI_GUID *Guid, VOID *Table);

  // For tests: the same edits without being recorded as calls.
  void Set(const EFI_GUID &Guid, VOID *Table);
  // The table installed for Guid, or null.
  VOID *Find(const EFI_GUID &Guid) const;
  const std::vector<EFI_CONFIGURATION_TABLE> &Tables() const { return Tables_; }
  const std::vector<SimConfigTableCall> &Calls() const { return Calls_; }

  // Every later InstallConfigurationTable call fails with Status and
  // changes nothing (EFI_SUCCESS to stop), e.g. EFI_OUT_OF_RESOURCES.
  void FailInstall(EFI_STATUS Status) { Fault_ = Status; }

 private:
  EFI_STATUS Edit(const EFI_GUID &Guid, VOID *Table);
  void Publish();

  EFI_SYSTEM_TABLE &SystemTable_;
  std::function<void()> TableChanged_;
  std::vector<EFI_CONFIGURATION_TABLE> Tables_;
  // What the system table points at: a fresh copy after every change.
  std::vector<EFI_CONFIGURATION_TABLE> Published_;
  std::vector<SimConfigTableCall> Calls_;
  EFI_STATUS Fault_ = EFI_SUCCESS;
};
