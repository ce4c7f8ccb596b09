// Trampolines from the C function-pointer slots of firmware tables and
// protocol records into the C++ objects that model them.
//
// A protocol function gets its This pointer first. The simulation embeds
// each protocol record it publishes at the start of a SimBound, next to a
// pointer to the object that owns it, so the trampoline can find the owner
// from This alone:
//
//   SimBound<EFI_SERIAL_IO_PROTOCOL, SimSerialPort> Bound_;
//   Bound_.Interface.Write = SimMethodThunk<EFI_SERIAL_IO_PROTOCOL, &SimSerialPort::Write>::Call;
//
// The method has the protocol function's signature without This.
#pragma once

#include "efi/Types.h"

template <typename Protocol, typename Owner>
struct SimBound {
  Protocol Interface;  // first, so a pointer to it is a pointer to the whole
  Owner *Self;
};

template <typename Protocol, auto Method>
struct SimMethodThunk;

template <typename Protocol, typename Owner, typename Result, typename... Args, Result (Owner::*Method)(Args...)>
struct SimMethodThunk<Protocol, Method> {
  static Result EFIAPI Call(Protocol *This, Args... Arguments) {
    Owner *Self = reinterpret_cast<SimBound<Protocol, Owner> *>(This)->Self;
    return (Self->*Method)(Arguments...);
  }
};

// The stand-in for every service and protocol function the simulation does
// not model yet: deduced from the slot it is assigned to.
template <typename... Args>
EFI_STATUS EFIAPI SimUnsupported(Args...) {
  return EFI_UNSUPPORTED;
}
