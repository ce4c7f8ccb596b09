// The stdlib functions libfdt and libdeflate call, for the freestanding
// firmware build.
// efi/fw/Runtime.cpp implements it.
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

unsigned long strtoul(const char *String, char **End, int Base);
void *malloc(size_t Size);
void free(void *Buffer);

#ifdef __cplusplus
}
#endif
