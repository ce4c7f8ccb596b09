// The memory and string functions libfdt calls, for the freestanding
// firmware build. efi/fw/Runtime.cpp implements them.
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

void *memchr(const void *Buffer, int Value, size_t Length);
int memcmp(const void *Left, const void *Right, size_t Length);
void *memcpy(void *Destination, const void *Source, size_t Length);
void *memmove(void *Destination, const void *Source, size_t Length);
void *memset(void *Buffer, int Value, size_t Length);
char *strchr(const char *String, int Char);
size_t strlen(const char *String);
size_t strnlen(const char *String, size_t MaxLength);
char *strrchr(const char *String, int Char);

#ifdef __cplusplus
}
#endif
