// The simulated firmware's events, timers and scripted keyboard: time is
// virtual, so waits end at once with the clock where the firmware's would be.
#include <gtest/gtest.h>

#include <string>

#include "efi/Globals.h"
#include "sim/SimFirmware.h"
#include "sim/SimKeyScript.h"

namespace {

// 100 ns units, as SetTimer takes them.
const UINT64 kMillisecond = 10000;

VOID EFIAPI CountCalls(EFI_EVENT Event, VOID *Context) {
  (VOID) Event;
  ++*static_cast<int *>(Context);
}

TEST(SimEventsTest, PeriodicTimerWaitsMoveTheVirtualClock) {
  SimFirmware Sim;
  EFI_EVENT Timer = nullptr;
  ASSERT_EQ(gBS->CreateEvent(EVT_TIMER, TPL_CALLBACK, nullptr, nullptr, &Timer), EFI_SUCCESS);
  ASSERT_EQ(gBS->SetTimer(Timer, TimerPeriodic, 100 * kMillisecond), EFI_SUCCESS);
  EXPECT_EQ(gBS->CheckEvent(Timer), EFI_NOT_READY);

  UINTN Index = 99;
  for (UINT64 Tick = 1; Tick <= 30; Tick++) {
    ASSERT_EQ(gBS->WaitForEvent(1, &Timer, &Index), EFI_SUCCESS);
    EXPECT_EQ(Index, 0U);
    EXPECT_EQ(Sim.ClockMicroseconds(), Tick * 100000);
  }
  // A stall across several periods leaves one signal, as a real timer does.
  ASSERT_EQ(gBS->Stall(350000), EFI_SUCCESS);
  EXPECT_EQ(gBS->CheckEvent(Timer), EFI_SUCCESS);
  EXPECT_EQ(gBS->CheckEvent(Timer), EFI_NOT_READY);
  ASSERT_EQ(gBS->WaitForEvent(1, &Timer, &Index), EFI_SUCCESS);
  EXPECT_EQ(Sim.ClockMicroseconds(), 3400000U);

  ASSERT_EQ(gBS->SetTimer(Timer, TimerCancel, 0), EFI_SUCCESS);
  EXPECT_EQ(Sim.Events().TimerCount(), 0U);
  EXPECT_EQ(Sim.Events().OpenEventCount(), 1U);
  ASSERT_EQ(gBS->CloseEvent(Timer), EFI_SUCCESS);
  EXPECT_EQ(Sim.Events().OpenEventCount(), 0U);
  EXPECT_EQ(gBS->CloseEvent(Timer), EFI_INVALID_PARAMETER);
  EXPECT_EQ(gBS->SetTimer(Timer, TimerRelative, 1), EFI_INVALID_PARAMETER);
}

TEST(SimEventsTest, NotifySignalTimersRunTheirFunctionAndCannotBeWaitedOn) {
  SimFirmware Sim;
  int Calls = 0;
  EFI_EVENT Timer = nullptr;
  EXPECT_EQ(gBS->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, nullptr, nullptr, &Timer), EFI_INVALID_PARAMETER);
  ASSERT_EQ(gBS->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CountCalls, &Calls, &Timer), EFI_SUCCESS);
  ASSERT_EQ(gBS->SetTimer(Timer, TimerRelative, 5 * kMillisecond), EFI_SUCCESS);
  ASSERT_EQ(gBS->Stall(4000), EFI_SUCCESS);
  EXPECT_EQ(Calls, 0);
  ASSERT_EQ(gBS->Stall(2000), EFI_SUCCESS);
  EXPECT_EQ(Calls, 1);
  ASSERT_EQ(gBS->Stall(100000), EFI_SUCCESS);
  EXPECT_EQ(Calls, 1);  // relative timers fire once

  ASSERT_EQ(gBS->SignalEvent(Timer), EFI_SUCCESS);
  EXPECT_EQ(Calls, 2);
  UINTN Index = 0;
  EXPECT_EQ(gBS->WaitForEvent(1, &Timer, &Index), EFI_INVALID_PARAMETER);
  EXPECT_EQ(gBS->CheckEvent(Timer), EFI_INVALID_PARAMETER);
  ASSERT_EQ(gBS->CloseEvent(Timer), EFI_SUCCESS);
}

TEST(SimEventsTest, WaitForKeyEndsAtTheScheduledKeyOrAtTheTimer) {
  SimFirmware Sim;
  ASSERT_NE(gST->ConIn->WaitForKey, nullptr);
  EFI_EVENT Timer = nullptr;
  ASSERT_EQ(gBS->CreateEvent(EVT_TIMER, TPL_CALLBACK, nullptr, nullptr, &Timer), EFI_SUCCESS);
  ASSERT_EQ(gBS->SetTimer(Timer, TimerRelative, 1000 * kMillisecond), EFI_SUCCESS);
  Sim.ConIn().PushKeyAt(250000, EFI_INPUT_KEY{SCAN_NULL, u'j'});
  Sim.ConIn().PushKeyAt(2000000, EFI_INPUT_KEY{SCAN_UP, CHAR_NULL});

  EFI_EVENT Events[] = {Timer, gST->ConIn->WaitForKey};
  EFI_INPUT_KEY Key = {};
  EXPECT_EQ(gST->ConIn->ReadKeyStroke(gST->ConIn, &Key), EFI_NOT_READY);
  UINTN Index = 9;
  ASSERT_EQ(gBS->WaitForEvent(2, Events, &Index), EFI_SUCCESS);
  EXPECT_EQ(Index, 1U);
  EXPECT_EQ(Sim.ClockMicroseconds(), 250000U);
  ASSERT_EQ(gST->ConIn->ReadKeyStroke(gST->ConIn, &Key), EFI_SUCCESS);
  EXPECT_EQ(Key.UnicodeChar, u'j');

  ASSERT_EQ(gBS->WaitForEvent(2, Events, &Index), EFI_SUCCESS);
  EXPECT_EQ(Index, 0U);
  EXPECT_EQ(Sim.ClockMicroseconds(), 1000000U);
  ASSERT_EQ(gBS->WaitForEvent(2, Events, &Index), EFI_SUCCESS);
  EXPECT_EQ(Index, 1U);
  EXPECT_EQ(Sim.ClockMicroseconds(), 2000000U);
  ASSERT_EQ(gST->ConIn->ReadKeyStroke(gST->ConIn, &Key), EFI_SUCCESS);
  EXPECT_EQ(Key.ScanCode, SCAN_UP);
  ASSERT_EQ(gBS->CloseEvent(Timer), EFI_SUCCESS);
}

TEST(SimEventsTest, StopWhenIdleEndsTheWaitOnceTheScriptIsOver) {
  SimFirmware Sim;
  std::string Error;
  UINT64 End = 0;
  ASSERT_TRUE(SimQueueKeyScript(Sim.ConIn(), 0, "down wait:1500", &End, &Error)) << Error;
  EXPECT_EQ(End, 1500000U);
  Sim.Events().StopWhenIdleAfter(End);

  EFI_EVENT Timer = nullptr;
  ASSERT_EQ(gBS->CreateEvent(EVT_TIMER, TPL_CALLBACK, nullptr, nullptr, &Timer), EFI_SUCCESS);
  ASSERT_EQ(gBS->SetTimer(Timer, TimerPeriodic, 1000 * kMillisecond), EFI_SUCCESS);
  EFI_EVENT Events[] = {Timer, gST->ConIn->WaitForKey};
  UINTN Index = 0;
  ASSERT_EQ(gBS->WaitForEvent(2, Events, &Index), EFI_SUCCESS);
  EXPECT_EQ(Index, 1U);
  EFI_INPUT_KEY Key = {};
  ASSERT_EQ(gST->ConIn->ReadKeyStroke(gST->ConIn, &Key), EFI_SUCCESS);
  ASSERT_EQ(gBS->WaitForEvent(2, Events, &Index), EFI_SUCCESS);
  EXPECT_EQ(Index, 0U);
  EXPECT_FALSE(Sim.Events().Stopped());
  EXPECT_EQ(gBS->WaitForEvent(2, Events, &Index), EFI_ABORTED);
  EXPECT_TRUE(Sim.Events().Stopped());
  EXPECT_EQ(Sim.ClockMicroseconds(), 1500000U);
  ASSERT_EQ(gBS->CloseEvent(Timer), EFI_SUCCESS);
}

TEST(SimKeyScriptTest, NamesCharactersAndWaits) {
  SimFirmware Sim;
  std::string Error;
  UINT64 End = 0;
  ASSERT_TRUE(SimQueueKeyScript(Sim.ConIn(), 100, "down,enter 3 wait:20 suspend", &End, &Error)) << Error;
  EXPECT_EQ(End, 20100U);
  EXPECT_EQ(Sim.ConIn().PendingKeyCount(), 4U);
  EXPECT_EQ(Sim.ConIn().NextKeyAt(), 100U);

  EXPECT_FALSE(SimQueueKeyScript(Sim.ConIn(), 0, "down sideways", &End, &Error));
  EXPECT_EQ(Error, "unknown key 'sideways'");
  EXPECT_FALSE(SimQueueKeyScript(Sim.ConIn(), 0, "wait:x", &End, &Error));
  EXPECT_EQ(Sim.ConIn().PendingKeyCount(), 4U);

  ASSERT_EQ(gBS->Stall(100), EFI_SUCCESS);
  EFI_INPUT_KEY Key = {};
  const EFI_INPUT_KEY Expected[] = {{SCAN_DOWN, CHAR_NULL}, {SCAN_NULL, CHAR_CARRIAGE_RETURN}, {SCAN_NULL, u'3'}};
  for (const EFI_INPUT_KEY &Want : Expected) {
    ASSERT_EQ(gST->ConIn->ReadKeyStroke(gST->ConIn, &Key), EFI_SUCCESS);
    EXPECT_EQ(Key.ScanCode, Want.ScanCode);
    EXPECT_EQ(Key.UnicodeChar, Want.UnicodeChar);
  }
  EXPECT_EQ(gST->ConIn->ReadKeyStroke(gST->ConIn, &Key), EFI_NOT_READY);
  ASSERT_EQ(gBS->Stall(20000), EFI_SUCCESS);
  ASSERT_EQ(gST->ConIn->ReadKeyStroke(gST->ConIn, &Key), EFI_SUCCESS);
  EXPECT_EQ(Key.ScanCode, 0x0102);
}

}  // namespace
