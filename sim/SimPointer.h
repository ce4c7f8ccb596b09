// A touch screen: EFI_ABSOLUTE_POINTER_PROTOCOL on a handle of its own,
// handing out the touches a test or tolvarctl scripted, each at its virtual
// time, the way a firmware's touch driver reports them.
//
// Its coordinate range is the screen's pixels (0 to Width - 1 and 0 to
// Height - 1), so a scripted position is the pixel touched.
//
// A tap script is words separated by spaces:
//   X,Y       a tap at pixel (X, Y): touched, then released 100 ms later;
//             the next word comes 100 ms after the release
//   wait:MS   the following taps come MS milliseconds later
#pragma once

#include <deque>
#include <string>

#include "efi/protocols/AbsolutePointer.h"
#include "sim/SimThunk.h"

class SimEvents;
class SimProtocolDatabase;

class SimPointer {
 public:
  SimPointer(SimProtocolDatabase &Protocols, SimEvents &Events, UINT32 Width, UINT32 Height);
  SimPointer(const SimPointer &) = delete;
  SimPointer &operator=(const SimPointer &) = delete;

  EFI_ABSOLUTE_POINTER_PROTOCOL *Protocol() { return &Bound_.Interface; }

  // Queues the taps of Script, the first at StartAt (microseconds of
  // virtual time). EndAt gets the time after the last word. On a word it
  // does not know, returns false with a message in Error and queues
  // nothing.
  bool QueueTaps(UINT64 StartAt, const std::string &Script, UINT64 *EndAt, std::string *Error);
  // Touch state changes queued and not yet read.
  UINTN PendingStateCount() const { return States_.size(); }

 private:
  struct ScheduledState {
    UINT64 At;
    EFI_ABSOLUTE_POINTER_STATE State;
  };

  EFI_STATUS Reset(BOOLEAN ExtendedVerification);
  EFI_STATUS GetState(EFI_ABSOLUTE_POINTER_STATE *State);
  bool StateReady() const;
  UINT64 NextStateAt() const;

  SimBound<EFI_ABSOLUTE_POINTER_PROTOCOL, SimPointer> Bound_;
  EFI_ABSOLUTE_POINTER_MODE Mode_;
  SimEvents *Events_;
  std::deque<ScheduledState> States_;
};
