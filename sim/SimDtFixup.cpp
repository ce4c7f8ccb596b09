#include "sim/SimDtFixup.h"

#include <cstring>

#include <libfdt.h>

#include "efi/Guids.h"
#include "sim/HostRuntime.h"
#include "sim/SimFirmware.h"

SimDtFixup::SimDtFixup(SimFirmware &Sim, UINTN Room) : Sim_(Sim), Room_(Room) {
  Bound_.Self = this;
  Bound_.Interface.Revision = 0x00010000;
  Bound_.Interface.Fixup = SimMethodThunk<EFI_DT_FIXUP_PROTOCOL, &SimDtFixup::Fixup>::Call;
  if (EFI_ERROR(Sim_.Protocols().InstallMultipleProtocolInterfaces(&Handle_, {{&gEfiDtFixupProtocolGuid, &Bound_.Interface}}))) {
    SimFatal("cannot install the device-tree fix-up protocol");
  }
}

SimDtFixup::~SimDtFixup() {
  Sim_.Protocols().UninstallMultipleProtocolInterfaces(Handle_, {{&gEfiDtFixupProtocolGuid, &Bound_.Interface}});
}

EFI_STATUS SimDtFixup::Fixup(VOID *Fdt, UINTN *BufferSize, UINT32 Flags) {
  SimDtFixupCall Call = {BufferSize != nullptr ? *BufferSize : 0, Flags, EFI_SUCCESS, 0};
  Call.Status = Apply(Fdt, BufferSize, Flags);
  Call.Answered = BufferSize != nullptr ? *BufferSize : 0;
  Calls_.push_back(Call);
  return Call.Status;
}

EFI_STATUS SimDtFixup::Apply(VOID *Fdt, UINTN *BufferSize, UINT32 Flags) {
  if (Fdt == nullptr || BufferSize == nullptr || fdt_check_header(Fdt) != 0) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN Needed = fdt_off_dt_strings(Fdt) + fdt_size_dt_strings(Fdt) + Room_;
  if (AskForMore_) {
    Needed = *BufferSize + 4096;
  }
  if (*BufferSize < Needed) {
    *BufferSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (Failure_ != EFI_SUCCESS) {
    return Failure_;
  }
  fdt_set_totalsize(Fdt, static_cast<uint32_t>(*BufferSize));
  if ((Flags & EFI_DT_APPLY_FIXUPS) != 0 && fdt_setprop_string(Fdt, 0, "tolvar,sim-fixup", "applied") != 0) {
    return EFI_OUT_OF_RESOURCES;
  }
  if ((Flags & EFI_DT_RESERVE_MEMORY) != 0 &&
      fdt_add_mem_rsv(Fdt, SIM_DT_FIXUP_RESERVED_ADDRESS, SIM_DT_FIXUP_RESERVED_SIZE) != 0) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (BreakRoot_) {
    const fdt32_t End = cpu_to_fdt32(FDT_END);
    std::memcpy(static_cast<UINT8 *>(Fdt) + fdt_off_dt_struct(Fdt), &End, sizeof(End));
  }
  return EFI_SUCCESS;
}
