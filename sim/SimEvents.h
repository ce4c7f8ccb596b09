// Events, timers and the virtual clock of the simulated firmware.
//
// Time is virtual: nothing waits in real time. WaitForEvent moves the clock
// straight to the moment the first of its events can become signalled (the
// next timer expiry or the next scripted key), so a ten-second countdown
// runs in microseconds. Stall moves the clock by its argument, firing the
// timers that fall due on the way.
//
// Device events (a console's WaitForKey) are modelled by a readiness test
// and the virtual time of the device's next input, instead of a notify
// function the firmware would poll.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <utility>

#include "efi/SystemTable.h"

class SimEvents {
 public:
  SimEvents() = default;
  SimEvents(const SimEvents &) = delete;
  SimEvents &operator=(const SimEvents &) = delete;

  // The virtual clock in microseconds since the machine was made.
  UINT64 Now() const { return Now_; }
  // Moves the clock forward, firing timers that fall due, in order.
  void Advance(UINT64 Microseconds);

  // A waitable event for a device. Ready answers whether the device has
  // input now; NextInputAt gives the virtual time of its next input, or
  // UINT64 max when none is coming. The event belongs to the simulation.
  EFI_EVENT CreateDeviceEvent(std::function<bool()> Ready, std::function<UINT64()> NextInputAt);

  // A test or a tool that wants the application to stop once its scripted
  // input is over: when nothing is signalled, no device input is coming and
  // the clock has reached StopAt, WaitForEvent fails with EFI_ABORTED
  // instead of waiting on (a menu without countdown would wait forever).
  void StopWhenIdleAfter(UINT64 StopAt) {
    StopWhenIdle_ = true;
    StopAt_ = StopAt;
  }
  // WaitForEvent failed because of the above.
  bool Stopped() const { return Stopped_; }
  // Runs when the stop above comes, before WaitForEvent fails: a tool that
  // plays a whole start ends it there instead. Null clears it.
  void OnStop(std::function<void()> Handler) { StopHandler_ = std::move(Handler); }

  // Events the application created and has not closed.
  UINTN OpenEventCount() const;
  UINTN TimerCount() const;  // of those, the ones with a timer armed

  // The boot services.
  EFI_STATUS CreateEvent(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction, VOID *NotifyContext, EFI_EVENT *Event);
  EFI_STATUS SetTimer(EFI_EVENT Event, EFI_TIMER_DELAY Type, UINT64 TriggerTime);
  EFI_STATUS WaitForEvent(UINTN NumberOfEvents, EFI_EVENT *Event, UINTN *Index);
  EFI_STATUS SignalEvent(EFI_EVENT Event);
  EFI_STATUS CloseEvent(EFI_EVENT Event);
  EFI_STATUS CheckEvent(EFI_EVENT Event);

 private:
  struct Record {
    UINT32 Type = 0;
    EFI_EVENT_NOTIFY NotifyFunction = nullptr;
    VOID *NotifyContext = nullptr;
    bool Signalled = false;
    bool Armed = false;
    UINT64 DueAt = 0;   // microseconds
    UINT64 Period = 0;  // microseconds; 0 for a one-shot timer
    bool Device = false;
    std::function<bool()> Ready;
    std::function<UINT64()> NextInputAt;
  };

  Record *Find(EFI_EVENT Event);
  void Signal(Record &Event);
  void FireDueTimers();
  // Consumes the signal of a waitable event when it has one.
  bool TakeSignal(Record &Event);
  UINT64 NextWakeUp(UINTN NumberOfEvents, EFI_EVENT *Events);

  std::map<EFI_EVENT, std::unique_ptr<Record>> Events_;
  UINT64 Now_ = 0;
  bool StopWhenIdle_ = false;
  UINT64 StopAt_ = 0;
  bool Stopped_ = false;
  std::function<void()> StopHandler_;
};
