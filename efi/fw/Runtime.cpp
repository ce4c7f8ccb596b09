// The freestanding runtime of the firmware build: the C library functions
// Debian's arm64 libfdt.a and libdeflate.a call (and that the compiler
// itself emits for copies and clears of records), their stack-protector
// hooks, and the few C++ runtime symbols the compiler refers to.
//
// This file is compiled with -fno-builtin so that the loops below are not
// recognised as memcpy/memset idioms and turned into calls to themselves.
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include "efi/Debug.h"
#include "efi/Memory.h"

extern "C" {

void *memchr(const void *Buffer, int Value, size_t Length) {
  const unsigned char *Bytes = static_cast<const unsigned char *>(Buffer);
  for (size_t Index = 0; Index < Length; Index++) {
    if (Bytes[Index] == static_cast<unsigned char>(Value)) {
      return const_cast<unsigned char *>(Bytes + Index);
    }
  }
  return nullptr;
}

int memcmp(const void *Left, const void *Right, size_t Length) {
  const unsigned char *A = static_cast<const unsigned char *>(Left);
  const unsigned char *B = static_cast<const unsigned char *>(Right);
  for (size_t Index = 0; Index < Length; Index++) {
    if (A[Index] != B[Index]) {
      return A[Index] < B[Index] ? -1 : 1;
    }
  }
  return 0;
}

void *memcpy(void *Destination, const void *Source, size_t Length) {
  unsigned char *To = static_cast<unsigned char *>(Destination);
  const unsigned char *From = static_cast<const unsigned char *>(Source);
  for (size_t Index = 0; Index < Length; Index++) {
    To[Index] = From[Index];
  }
  return Destination;
}

void *memmove(void *Destination, const void *Source, size_t Length) {
  unsigned char *To = static_cast<unsigned char *>(Destination);
  const unsigned char *From = static_cast<const unsigned char *>(Source);
  if (To < From) {
    for (size_t Index = 0; Index < Length; Index++) {
      To[Index] = From[Index];
    }
  } else if (To > From) {
    for (size_t Index = Length; Index > 0; Index--) {
      To[Index - 1] = From[Index - 1];
    }
  }
  return Destination;
}

void *memset(void *Buffer, int Value, size_t Length) {
  unsigned char *To = static_cast<unsigned char *>(Buffer);
  for (size_t Index = 0; Index < Length; Index++) {
    To[Index] = static_cast<unsigned char>(Value);
  }
  return Buffer;
}

char *strchr(const char *String, int Char) {
  for (;; String++) {
    if (*String == static_cast<char>(Char)) {
      return const_cast<char *>(String);
    }
    if (*String == '\0') {
      return nullptr;
    }
  }
}

size_t strlen(const char *String) {
  size_t Length = 0;
  while (String[Length] != '\0') {
    Length++;
  }
  return Length;
}

size_t strnlen(const char *String, size_t MaxLength) {
  size_t Length = 0;
  while (Length < MaxLength && String[Length] != '\0') {
    Length++;
  }
  return Length;
}

char *strrchr(const char *String, int Char) {
  const char *Last = nullptr;
  for (;; String++) {
    if (*String == static_cast<char>(Char)) {
      Last = String;
    }
    if (*String == '\0') {
      return const_cast<char *>(Last);
    }
  }
}

static int DigitValue(char Char) {
  if (Char >= '0' && Char <= '9') {
    return Char - '0';
  }
  if (Char >= 'a' && Char <= 'z') {
    return Char - 'a' + 10;
  }
  if (Char >= 'A' && Char <= 'Z') {
    return Char - 'A' + 10;
  }
  return 36;
}

// The C semantics, without errno (there is none here): leading blanks and a
// sign are accepted, base 0 picks 8, 10 or 16 from the prefix, an overflow
// gives ULONG_MAX, and End is set to String when no digit was read.
unsigned long strtoul(const char *String, char **End, int Base) {
  const char *Cursor = String;
  while (*Cursor == ' ' || (*Cursor >= '\t' && *Cursor <= '\r')) {
    Cursor++;
  }
  bool Negative = false;
  if (*Cursor == '+' || *Cursor == '-') {
    Negative = *Cursor == '-';
    Cursor++;
  }
  if ((Base == 0 || Base == 16) && Cursor[0] == '0' && (Cursor[1] == 'x' || Cursor[1] == 'X') &&
      DigitValue(Cursor[2]) < 16) {
    Cursor += 2;
    Base = 16;
  } else if (Base == 0) {
    Base = Cursor[0] == '0' ? 8 : 10;
  }

  unsigned long Value = 0;
  bool Overflow = false;
  const char *Digits = Cursor;
  if (Base >= 2 && Base <= 36) {
    for (;; Cursor++) {
      int Digit = DigitValue(*Cursor);
      if (Digit >= Base) {
        break;
      }
      unsigned long UBase = static_cast<unsigned long>(Base);
      if (Value > (ULONG_MAX - static_cast<unsigned long>(Digit)) / UBase) {
        Overflow = true;
      }
      Value = Value * UBase + static_cast<unsigned long>(Digit);
    }
  }
  if (End != nullptr) {
    *End = const_cast<char *>(Cursor == Digits ? String : Cursor);
  }
  if (Overflow) {
    return ULONG_MAX;
  }
  return Negative ? 0UL - Value : Value;
}

// libdeflate takes its decompressor's state from malloc.
void *malloc(size_t Size) {
  return AllocatePool(Size);
}

void free(void *Buffer) {
  FreePool(Buffer);
}

// libfdt and libdeflate are built with the stack protector; its canary lives in this global.
// A fixed value whose first byte is zero, so a string overrun stops there.
// It is in place before any protected function runs and never changes: it
// stays out of the data the entry point unpacks, since the inflater that
// unpacks it checks the guard itself.
__attribute__((section(".data.early"))) unsigned long __stack_chk_guard = 0xe7a3c5b9d1f24b00UL;

[[noreturn]] void __stack_chk_fail(void) {
  DebugAssert(__FILE__, __LINE__, "stack canary intact");
  DebugAssertHalt();
}

// Referenced from the vtables of abstract classes; a call means a pure
// virtual function was reached during construction or destruction.
[[noreturn]] void __cxa_pure_virtual(void) {
  DebugAssert(__FILE__, __LINE__, "pure virtual function called");
  DebugAssertHalt();
}

}  // extern "C"

// Virtual destructors make the compiler emit deleting destructors that refer
// to operator delete. The firmware build has no operator new, so these are
// never reached; memory is always pool memory released with FreePool.
void operator delete(void *) noexcept {
  DebugAssert(__FILE__, __LINE__, "operator delete without operator new");
  DebugAssertHalt();
}

void operator delete(void *, size_t) noexcept {
  DebugAssert(__FILE__, __LINE__, "operator delete without operator new");
  DebugAssertHalt();
}

// firmware.mk sets TOLVAR_DEBUG_LINES=1 for a DEBUG=1 build.
#ifndef TOLVAR_DEBUG_LINES
#define TOLVAR_DEBUG_LINES 0
#endif
BOOLEAN DebugLinesEnabled() { return TOLVAR_DEBUG_LINES ? TRUE : FALSE; }

[[noreturn]] VOID DebugAssertHalt() {
  // A dead loop that a debugger can break into; the barrier keeps the
  // compiler from treating the loop as free of side effects.
  for (;;) {
    __asm__ volatile("wfe" ::: "memory");
  }
}
