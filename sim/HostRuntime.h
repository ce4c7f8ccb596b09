// How the host build stops: a failed assertion in the application's code
// ends in DebugAssertHalt (efi/Debug.h); a test that breaks the simulated
// firmware's contract (freeing memory it never got, a second simulation)
// ends in SimFatal. Both print to the host's stderr and abort(), which a
// death test can catch.
#pragma once

[[noreturn]] void SimFatal(const char *Format, ...) __attribute__((format(printf, 1, 2)));
