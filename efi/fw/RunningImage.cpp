#include "efi/Image.h"

// Set by efi/fw/aa64.lds; reached PC-relative, so they name run-time addresses.
extern "C" __attribute__((visibility("hidden"))) UINT8 __ImageBase[];
extern "C" __attribute__((visibility("hidden"))) UINT8 __ImageEnd[];

BOOLEAN RunningImageRange(UINTN *Base, UINTN *Size) {
  *Base = (UINTN)__ImageBase;
  *Size = (UINTN)(__ImageEnd - __ImageBase);
  return TRUE;
}
