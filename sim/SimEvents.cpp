#include "sim/SimEvents.h"

#include "sim/HostRuntime.h"

namespace {

const UINT64 kNever = ~0ULL;
// A wait that has not ended after an hour of virtual time is a test whose
// application waits for input nobody scripted.
const UINT64 kWaitLimit = 3600ULL * 1000 * 1000;

// Timer periods come in units of 100 ns.
UINT64 ToMicroseconds(UINT64 TriggerTime) { return TriggerTime / 10; }

bool IsValidType(UINT32 Type) {
  switch (Type) {
    case 0:
    case EVT_TIMER:
    case EVT_NOTIFY_WAIT:
    case EVT_NOTIFY_SIGNAL:
    case EVT_TIMER | EVT_NOTIFY_WAIT:
    case EVT_TIMER | EVT_NOTIFY_SIGNAL:
    case EVT_SIGNAL_EXIT_BOOT_SERVICES:
      return true;
    default:
      return false;
  }
}

}  // namespace

SimEvents::Record *SimEvents::Find(EFI_EVENT Event) {
  auto Found = Events_.find(Event);
  return Found == Events_.end() ? nullptr : Found->second.get();
}

EFI_EVENT SimEvents::CreateDeviceEvent(std::function<bool()> Ready, std::function<UINT64()> NextInputAt) {
  auto Event = std::make_unique<Record>();
  Event->Type = EVT_NOTIFY_WAIT;
  Event->Device = true;
  Event->Ready = std::move(Ready);
  Event->NextInputAt = std::move(NextInputAt);
  EFI_EVENT Handle = Event.get();
  Events_[Handle] = std::move(Event);
  return Handle;
}

UINTN SimEvents::OpenEventCount() const {
  UINTN Count = 0;
  for (const auto &Entry : Events_) {
    Count += Entry.second->Device ? 0 : 1;
  }
  return Count;
}

UINTN SimEvents::TimerCount() const {
  UINTN Count = 0;
  for (const auto &Entry : Events_) {
    Count += Entry.second->Armed ? 1 : 0;
  }
  return Count;
}

EFI_STATUS SimEvents::CreateEvent(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction, VOID *NotifyContext, EFI_EVENT *Event) {
  if (Event == nullptr || !IsValidType(Type)) {
    return EFI_INVALID_PARAMETER;
  }
  if ((Type & (EVT_NOTIFY_WAIT | EVT_NOTIFY_SIGNAL)) != 0 &&
      (NotifyFunction == nullptr || NotifyTpl <= TPL_APPLICATION || NotifyTpl > TPL_HIGH_LEVEL)) {
    return EFI_INVALID_PARAMETER;
  }
  auto Created = std::make_unique<Record>();
  Created->Type = Type;
  Created->NotifyFunction = (Type & (EVT_NOTIFY_WAIT | EVT_NOTIFY_SIGNAL)) != 0 ? NotifyFunction : nullptr;
  Created->NotifyContext = NotifyContext;
  *Event = Created.get();
  Events_[*Event] = std::move(Created);
  return EFI_SUCCESS;
}

EFI_STATUS SimEvents::SetTimer(EFI_EVENT Event, EFI_TIMER_DELAY Type, UINT64 TriggerTime) {
  Record *Timer = Find(Event);
  if (Timer == nullptr || (Timer->Type & EVT_TIMER) == 0) {
    return EFI_INVALID_PARAMETER;
  }
  switch (Type) {
    case TimerCancel:
      Timer->Armed = false;
      return EFI_SUCCESS;
    case TimerPeriodic:
    case TimerRelative:
      Timer->Armed = true;
      Timer->DueAt = Now_ + ToMicroseconds(TriggerTime);
      // A period of 0 means every timer tick; one microsecond stands in.
      Timer->Period = Type == TimerPeriodic ? (ToMicroseconds(TriggerTime) == 0 ? 1 : ToMicroseconds(TriggerTime)) : 0;
      return EFI_SUCCESS;
    default:
      return EFI_INVALID_PARAMETER;
  }
}

void SimEvents::Signal(Record &Event) {
  if (Event.Signalled && (Event.Type & EVT_NOTIFY_SIGNAL) == 0) {
    return;
  }
  Event.Signalled = true;
  if ((Event.Type & EVT_NOTIFY_SIGNAL) != 0) {
    // A signal-type event is reset when its notification runs.
    Event.Signalled = false;
    Event.NotifyFunction(&Event, Event.NotifyContext);
  }
}

void SimEvents::FireDueTimers() {
  // A notify function may create, arm or close events, so look the next due
  // timer up afresh each time.
  while (true) {
    Record *Earliest = nullptr;
    for (auto &Entry : Events_) {
      Record &Event = *Entry.second;
      if (Event.Armed && Event.DueAt <= Now_ && (Earliest == nullptr || Event.DueAt < Earliest->DueAt)) {
        Earliest = &Event;
      }
    }
    if (Earliest == nullptr) {
      return;
    }
    if (Earliest->Period != 0) {
      Earliest->DueAt += Earliest->Period;
    } else {
      Earliest->Armed = false;
    }
    Signal(*Earliest);
  }
}

void SimEvents::Advance(UINT64 Microseconds) {
  const UINT64 Target = Now_ + Microseconds;
  // Timers fire at their own moments, so a notify function that reads the
  // clock sees the time it fired at.
  while (true) {
    UINT64 Next = kNever;
    for (auto &Entry : Events_) {
      if (Entry.second->Armed && Entry.second->DueAt < Next) {
        Next = Entry.second->DueAt;
      }
    }
    if (Next > Target) {
      break;
    }
    Now_ = Next > Now_ ? Next : Now_;
    FireDueTimers();
  }
  Now_ = Target;
}

bool SimEvents::TakeSignal(Record &Event) {
  if (Event.Device) {
    return Event.Ready();
  }
  if (!Event.Signalled && Event.NotifyFunction != nullptr) {
    // A wait-type event's notification is how it gets signalled.
    Event.NotifyFunction(&Event, Event.NotifyContext);
  }
  if (Event.Signalled) {
    Event.Signalled = false;
    return true;
  }
  return false;
}

UINT64 SimEvents::NextWakeUp(UINTN NumberOfEvents, EFI_EVENT *Events) {
  UINT64 Next = kNever;
  for (auto &Entry : Events_) {
    if (Entry.second->Armed && Entry.second->DueAt < Next) {
      Next = Entry.second->DueAt;
    }
  }
  for (UINTN Index = 0; Index < NumberOfEvents; Index++) {
    Record *Event = Find(Events[Index]);
    if (Event->Device) {
      const UINT64 InputAt = Event->NextInputAt();
      Next = InputAt < Next ? InputAt : Next;
    }
  }
  return Next;
}

EFI_STATUS SimEvents::WaitForEvent(UINTN NumberOfEvents, EFI_EVENT *Events, UINTN *Index) {
  if (NumberOfEvents == 0 || Events == nullptr || Index == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  for (UINTN Position = 0; Position < NumberOfEvents; Position++) {
    Record *Event = Find(Events[Position]);
    if (Event == nullptr || (Event->Type & EVT_NOTIFY_SIGNAL) != 0) {
      *Index = Position;
      return EFI_INVALID_PARAMETER;
    }
  }
  const UINT64 Started = Now_;
  while (true) {
    FireDueTimers();
    for (UINTN Position = 0; Position < NumberOfEvents; Position++) {
      if (TakeSignal(*Find(Events[Position]))) {
        *Index = Position;
        return EFI_SUCCESS;
      }
    }
    UINT64 Next = NextWakeUp(NumberOfEvents, Events);
    bool InputComing = false;
    for (UINTN Position = 0; Position < NumberOfEvents; Position++) {
      Record *Event = Find(Events[Position]);
      InputComing = InputComing || (Event->Device && Event->NextInputAt() != kNever);
    }
    if (StopWhenIdle_ && !InputComing && Now_ >= StopAt_) {
      Stopped_ = true;
      if (StopHandler_) {
        StopHandler_();
      }
      return EFI_ABORTED;
    }
    if (StopWhenIdle_ && !InputComing && Next > StopAt_ && StopAt_ > Now_) {
      Next = StopAt_;
    }
    if (Next == kNever) {
      SimFatal("WaitForEvent would wait forever: no timer is armed and no input is coming");
    }
    if (Next - Started > kWaitLimit) {
      SimFatal("WaitForEvent still waiting after an hour of virtual time: is scripted input missing?");
    }
    Advance(Next > Now_ ? Next - Now_ : 0);
  }
}

EFI_STATUS SimEvents::SignalEvent(EFI_EVENT Event) {
  Record *Target = Find(Event);
  if (Target == nullptr || Target->Device) {
    return EFI_INVALID_PARAMETER;
  }
  Signal(*Target);
  return EFI_SUCCESS;
}

EFI_STATUS SimEvents::CloseEvent(EFI_EVENT Event) {
  Record *Target = Find(Event);
  if (Target == nullptr || Target->Device) {
    return EFI_INVALID_PARAMETER;
  }
  Events_.erase(Event);
  return EFI_SUCCESS;
}

EFI_STATUS SimEvents::CheckEvent(EFI_EVENT Event) {
  Record *Target = Find(Event);
  if (Target == nullptr || (Target->Type & EVT_NOTIFY_SIGNAL) != 0) {
    return EFI_INVALID_PARAMETER;
  }
  FireDueTimers();
  return TakeSignal(*Target) ? EFI_SUCCESS : EFI_NOT_READY;
}
