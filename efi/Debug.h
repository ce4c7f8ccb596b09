// The debug library: DebugPrint to the standard-error console, filtered by a
// level mask fixed at build time. The mask admits only DEBUG_ERROR.
#pragma once

#include "efi/Types.h"

#define DEBUG_PRINT_LEVEL_MASK DEBUG_ERROR

VOID DebugPrint(UINTN ErrorLevel, const CHAR8 *Format, ...);
// Reports a failed assertion; never returns in the firmware build.
VOID DebugAssert(const CHAR8 *FileName, UINTN LineNumber, const CHAR8 *Description);
// TRUE when the running image was built for debugging (make -f firmware.mk
// DEBUG=1), so that debug-level log lines are written. Each build provides
// it: the firmware build from its build flags, the simulation as a test
// sets it.
BOOLEAN DebugLinesEnabled();
// Stops after a failed assertion: a dead loop on the firmware, abort() on the
// host. Each build provides it.
[[noreturn]] VOID DebugAssertHalt();

#define ASSERT(Expression)                                   \
  do {                                                       \
    if (!(Expression)) {                                     \
      DebugAssert(__FILE__, __LINE__, #Expression);          \
    }                                                        \
  } while (FALSE)
