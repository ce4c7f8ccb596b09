#include "sim/SimAcpi.h"

#include "efi/Guids.h"
#include "sim/HostRuntime.h"
#include "sim/SimProtocolDatabase.h"

namespace {

template <auto Method>
using AcpiThunk = SimMethodThunk<EFI_ACPI_TABLE_PROTOCOL, Method>;

}  // namespace

SimAcpiTables::SimAcpiTables(SimProtocolDatabase &Protocols) : Protocols_(Protocols) {
  Bound_.Self = this;
  Bound_.Interface.InstallAcpiTable = AcpiThunk<&SimAcpiTables::InstallAcpiTable>::Call;
  Bound_.Interface.UninstallAcpiTable = AcpiThunk<&SimAcpiTables::UninstallAcpiTable>::Call;
  if (EFI_ERROR(Protocols_.InstallMultipleProtocolInterfaces(&Handle_, {{&gEfiAcpiTableProtocolGuid, &Bound_.Interface}}))) {
    SimFatal("cannot install the ACPI table protocol");
  }
}

SimAcpiTables::~SimAcpiTables() { Protocols_.UninstallMultipleProtocolInterfaces(Handle_, {{&gEfiAcpiTableProtocolGuid, &Bound_.Interface}}); }

std::vector<std::vector<UINT8>> SimAcpiTables::Installed() const {
  std::vector<std::vector<UINT8>> Tables;
  for (const Table &Entry : Tables_) {
    Tables.push_back(Entry.Bytes);
  }
  return Tables;
}

EFI_STATUS SimAcpiTables::InstallAcpiTable(VOID *AcpiTableBuffer, UINTN AcpiTableBufferSize, UINTN *TableKey) {
  SimAcpiInstallCall Call{{}, EFI_SUCCESS};
  const UINT8 *Bytes = static_cast<const UINT8 *>(AcpiTableBuffer);
  if (Bytes != nullptr) {
    Call.Table.assign(Bytes, Bytes + AcpiTableBufferSize);
  }
  auto Finish = [&](EFI_STATUS Status) {
    Call.Status = Status;
    InstallCalls_.push_back(Call);
    return Status;
  };
  if (Bytes == nullptr || TableKey == nullptr || AcpiTableBufferSize < ACPI_TABLE_HEADER_SIZE) {
    return Finish(EFI_INVALID_PARAMETER);
  }
  const UINT8 *Length = Bytes + ACPI_TABLE_LENGTH_OFFSET;
  const UINTN HeaderLength = Length[0] | (Length[1] << 8) | (Length[2] << 16) | (static_cast<UINTN>(Length[3]) << 24);
  if (HeaderLength != AcpiTableBufferSize) {
    return Finish(EFI_INVALID_PARAMETER);
  }
  if (Fault_ != EFI_SUCCESS) {
    return Finish(Fault_);
  }
  *TableKey = NextKey_++;
  Tables_.push_back(Table{*TableKey, Call.Table});
  return Finish(EFI_SUCCESS);
}

EFI_STATUS SimAcpiTables::UninstallAcpiTable(UINTN TableKey) {
  for (auto Entry = Tables_.begin(); Entry != Tables_.end(); ++Entry) {
    if (Entry->Key == TableKey) {
      Tables_.erase(Entry);
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}
