#include "sim/SimConfigTables.h"

#include <cstring>
#include <utility>

namespace {

bool SameGuid(const EFI_GUID &Left, const EFI_GUID &Right) { return std::memcmp(&Left, &Right, sizeof(EFI_GUID)) == 0; }

}  // namespace

SimConfigTables::SimConfigTables(EFI_SYSTEM_TABLE &SystemTable, std::function<void()> TableChanged)
    : SystemTable_(SystemTable), TableChanged_(std::move(TableChanged)) {}

EFI_STATUS SimConfigTables::InstallConfigurationTable(const EFI_GUID *Guid, VOID *Table) {
  EFI_STATUS Status;
  if (Guid == nullptr) {
    Status = EFI_INVALID_PARAMETER;
  } else if (Fault_ != EFI_SUCCESS) {
    Status = Fault_;
  } else {
    Status = Edit(*Guid, Table);
  }
  Calls_.push_back(SimConfigTableCall{Guid != nullptr ? *Guid : EFI_GUID{}, Table, Status});
  return Status;
}

void SimConfigTables::Set(const EFI_GUID &Guid, VOID *Table) { Edit(Guid, Table); }

VOID *SimConfigTables::Find(const EFI_GUID &Guid) const {
  for (const EFI_CONFIGURATION_TABLE &Entry : Tables_) {
    if (SameGuid(Entry.VendorGuid, Guid)) {
      return Entry.VendorTable;
    }
  }
  return nullptr;
}

EFI_STATUS SimConfigTables::Edit(const EFI_GUID &Guid, VOID *Table) {
  for (size_t Index = 0; Index < Tables_.size(); Index++) {
    if (!SameGuid(Tables_[Index].VendorGuid, Guid)) {
      continue;
    }
    if (Table == nullptr) {
      Tables_.erase(Tables_.begin() + static_cast<std::ptrdiff_t>(Index));
    } else {
      Tables_[Index].VendorTable = Table;
    }
    Publish();
    return EFI_SUCCESS;
  }
  if (Table == nullptr) {
    return EFI_NOT_FOUND;
  }
  Tables_.push_back(EFI_CONFIGURATION_TABLE{Guid, Table});
  Publish();
  return EFI_SUCCESS;
}

void SimConfigTables::Publish() {
  // A new array each time, so a stale pointer into the old one shows up
  // under the address sanitizer.
  std::vector<EFI_CONFIGURATION_TABLE> Fresh(Tables_);
  Published_.swap(Fresh);
  SystemTable_.NumberOfTableEntries = Published_.size();
  SystemTable_.ConfigurationTable = Published_.empty() ? nullptr : Published_.data();
  if (TableChanged_) {
    TableChanged_();
  }
}
