#include "efi/Debug.h"

#include "efi/Globals.h"
#include "efi/Print.h"

// Debug text goes out as CHAR16 through the standard-error console; the
// buffer matches the debug library's usual maximum message length.
static const UINTN kDebugMessageLength = 256;

static VOID DebugWrite(const CHAR8 *Format, VA_LIST Marker) {
  if (gST == nullptr || gST->StdErr == nullptr) {
    return;
  }
  CHAR16 Buffer[kDebugMessageLength];
  UnicodeVSPrint(Buffer, sizeof(Buffer), Format, Marker);
  gST->StdErr->OutputString(gST->StdErr, Buffer);
}

VOID DebugPrint(UINTN ErrorLevel, const CHAR8 *Format, ...) {
  if ((ErrorLevel & DEBUG_PRINT_LEVEL_MASK) == 0) {
    return;
  }
  VA_LIST Marker;
  VA_START(Marker, Format);
  DebugWrite(Format, Marker);
  VA_END(Marker);
}

static VOID DebugAssertPrint(const CHAR8 *Format, ...) {
  VA_LIST Marker;
  VA_START(Marker, Format);
  DebugWrite(Format, Marker);
  VA_END(Marker);
}

VOID DebugAssert(const CHAR8 *FileName, UINTN LineNumber, const CHAR8 *Description) {
  DebugAssertPrint("ASSERT %a(%u): %a\n", FileName, (UINT32)LineNumber, Description);
  DebugAssertHalt();
}
