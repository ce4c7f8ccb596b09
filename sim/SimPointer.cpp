#include "sim/SimPointer.h"

#include <cstdlib>
#include <vector>

#include "efi/Guids.h"
#include "sim/HostRuntime.h"
#include "sim/SimEvents.h"
#include "sim/SimProtocolDatabase.h"

namespace {

template <auto Method>
using PointerThunk = SimMethodThunk<EFI_ABSOLUTE_POINTER_PROTOCOL, Method>;

// How long a scripted finger stays on the screen, and the pause after it.
const UINT64 kTouchMicroseconds = 100000;

bool ParseNumber(const std::string &Text, UINT64 *Value) {
  if (Text.empty() || Text.find_first_not_of("0123456789") != std::string::npos || Text.size() > 9) {
    return false;
  }
  *Value = std::strtoull(Text.c_str(), nullptr, 10);
  return true;
}

}  // namespace

SimPointer::SimPointer(SimProtocolDatabase &Protocols, SimEvents &Events, UINT32 Width, UINT32 Height) : Events_(&Events) {
  Bound_.Self = this;
  Mode_ = {};
  Mode_.AbsoluteMaxX = Width > 0 ? Width - 1 : 0;
  Mode_.AbsoluteMaxY = Height > 0 ? Height - 1 : 0;
  Bound_.Interface.Reset = PointerThunk<&SimPointer::Reset>::Call;
  Bound_.Interface.GetState = PointerThunk<&SimPointer::GetState>::Call;
  Bound_.Interface.Mode = &Mode_;
  Bound_.Interface.WaitForInput = Events.CreateDeviceEvent([this] { return StateReady(); }, [this] { return NextStateAt(); });
  EFI_HANDLE Handle = nullptr;
  if (EFI_ERROR(Protocols.InstallProtocolInterface(&Handle, &gEfiAbsolutePointerProtocolGuid, EFI_NATIVE_INTERFACE, &Bound_.Interface))) {
    SimFatal("cannot install the touch screen");
  }
}

bool SimPointer::QueueTaps(UINT64 StartAt, const std::string &Script, UINT64 *EndAt, std::string *Error) {
  std::vector<ScheduledState> Taps;
  UINT64 At = StartAt;
  size_t Position = 0;
  while (Position < Script.size()) {
    const size_t End = Script.find(' ', Position);
    const std::string Word = Script.substr(Position, End == std::string::npos ? std::string::npos : End - Position);
    Position = End == std::string::npos ? Script.size() : End + 1;
    if (Word.empty()) {
      continue;
    }
    UINT64 X = 0;
    UINT64 Y = 0;
    const size_t Comma = Word.find(',');
    if (Word.rfind("wait:", 0) == 0 && ParseNumber(Word.substr(5), &X)) {
      At += X * 1000;
    } else if (Comma != std::string::npos && ParseNumber(Word.substr(0, Comma), &X) && ParseNumber(Word.substr(Comma + 1), &Y)) {
      Taps.push_back({At, {X, Y, 0, EFI_ABSP_TouchActive}});
      Taps.push_back({At + kTouchMicroseconds, {X, Y, 0, 0}});
      At += 2 * kTouchMicroseconds;
    } else {
      *Error = "unknown tap '" + Word + "' (X,Y or wait:MILLISECONDS)";
      return false;
    }
  }
  for (const ScheduledState &Tap : Taps) {
    States_.push_back(Tap);
  }
  *EndAt = At;
  return true;
}

EFI_STATUS SimPointer::Reset(BOOLEAN ExtendedVerification) {
  (void)ExtendedVerification;
  States_.clear();
  return EFI_SUCCESS;
}

bool SimPointer::StateReady() const { return !States_.empty() && States_.front().At <= Events_->Now(); }

UINT64 SimPointer::NextStateAt() const { return States_.empty() ? ~0ULL : States_.front().At; }

EFI_STATUS SimPointer::GetState(EFI_ABSOLUTE_POINTER_STATE *State) {
  if (State == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (!StateReady()) {
    return EFI_NOT_READY;
  }
  *State = States_.front().State;
  States_.pop_front();
  return EFI_SUCCESS;
}
