#include "sim/SimMmio.h"

#include <utility>

#include "efi/Mmio.h"
#include "sim/HostRuntime.h"
#include "sim/SimFirmware.h"

SimMmio::~SimMmio() {
  if (!Ranges_.empty()) {
    SimFatal("MMIO range '%s' is still mapped as the machine goes away", Ranges_.front().Range.Name.c_str());
  }
}

UINTN SimMmio::Map(SimMmioRange Range) {
  if (Range.Size == 0 || Range.Base + Range.Size < Range.Base) {
    SimFatal("MMIO range '%s' at 0x%llx, 0x%llx bytes: empty or past the end of the address space", Range.Name.c_str(),
             static_cast<unsigned long long>(Range.Base), static_cast<unsigned long long>(Range.Size));
  }
  for (const Mapped &Other : Ranges_) {
    if (Range.Base < Other.Range.Base + Other.Range.Size && Other.Range.Base < Range.Base + Range.Size) {
      SimFatal("MMIO range '%s' at 0x%llx overlaps '%s' at 0x%llx", Range.Name.c_str(), static_cast<unsigned long long>(Range.Base),
               Other.Range.Name.c_str(), static_cast<unsigned long long>(Other.Range.Base));
    }
  }
  Ranges_.push_back(Mapped{NextId_, std::move(Range)});
  return NextId_++;
}

void SimMmio::Unmap(UINTN Id) {
  for (auto Each = Ranges_.begin(); Each != Ranges_.end(); ++Each) {
    if (Each->Id == Id) {
      Ranges_.erase(Each);
      return;
    }
  }
  SimFatal("MMIO unmap of range %llu, which is not mapped", static_cast<unsigned long long>(Id));
}

SimMmio::Mapped &SimMmio::Find(UINT64 Address, const char *Access) {
  if (Address % 4 != 0) {
    SimFatal("MMIO %s of 0x%llx: not 4-byte aligned", Access, static_cast<unsigned long long>(Address));
  }
  for (Mapped &Each : Ranges_) {
    if (Address >= Each.Range.Base && Address - Each.Range.Base < Each.Range.Size) {
      return Each;
    }
  }
  SimFatal("MMIO %s of 0x%llx: no device has a register there", Access, static_cast<unsigned long long>(Address));
}

bool SimMmio::RangeAt(UINT64 Address, UINT64 *Base, UINT64 *Size) const {
  for (const Mapped &Each : Ranges_) {
    if (Address >= Each.Range.Base && Address - Each.Range.Base < Each.Range.Size) {
      *Base = Each.Range.Base;
      *Size = Each.Range.Size;
      return true;
    }
  }
  return false;
}

UINT32 SimMmio::Read32(UINT64 Address) {
  Mapped &Range = Find(Address, "read");
  const UINT32 Value = Range.Range.Read(Address - Range.Range.Base);
  Trace_.push_back(SimMmioEvent{SIM_MMIO_READ, Address, Value});
  AccessCount_++;
  return Value;
}

void SimMmio::Write32(UINT64 Address, UINT32 Value) {
  Mapped &Range = Find(Address, "write");
  Trace_.push_back(SimMmioEvent{SIM_MMIO_WRITE, Address, Value});
  AccessCount_++;
  Range.Range.Write(Address - Range.Range.Base, Value);
}

void SimMmio::Barrier(SimMmioEventKind Kind) { Trace_.push_back(SimMmioEvent{Kind, 0, 0}); }

// The host's side of efi/Mmio.h: the live machine's registers.

UINT32 MmioRead32(UINTN Address) { return SimFirmware::Current().Mmio().Read32(Address); }

VOID MmioWrite32(UINTN Address, UINT32 Value) { SimFirmware::Current().Mmio().Write32(Address, Value); }

VOID MmioStoreBarrier() { SimFirmware::Current().Mmio().Barrier(SIM_MMIO_STORE_BARRIER); }

VOID MmioFullBarrier() { SimFirmware::Current().Mmio().Barrier(SIM_MMIO_FULL_BARRIER); }

VOID MmioLoadBarrier() { SimFirmware::Current().Mmio().Barrier(SIM_MMIO_LOAD_BARRIER); }
