// The one stdlib function libfdt calls, for the freestanding firmware build.
// efi/fw/Runtime.cpp implements it.
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

unsigned long strtoul(const char *String, char **End, int Base);

#ifdef __cplusplus
}
#endif
