// The firmware's clock: the generic timer's virtual count.
#include "efi/Clock.h"

UINT64 ReadClockMicroseconds() {
  UINT64 Count = 0;
  UINT64 Rate = 0;
  // The isb keeps the count from being read ahead of the code it times.
  __asm__ __volatile__("isb\n\tmrs %0, cntvct_el0" : "=r"(Count)::"memory");
  __asm__ __volatile__("mrs %0, cntfrq_el0" : "=r"(Rate));
  Rate &= 0xFFFFFFFF;
  if (Rate == 0) {
    return 0;
  }
  // Whole seconds and the rest apart, so that the product cannot overflow
  // however long the machine has been running.
  return Count / Rate * 1000000 + Count % Rate * 1000000 / Rate;
}
