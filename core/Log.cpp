#include "core/Log.h"

#include "efi/Debug.h"
#include "efi/Globals.h"
#include "efi/Guids.h"
#include "efi/Owners.h"
#include "efi/Print.h"
#include "efi/String.h"

EFI_SERIAL_IO_PROTOCOL *LogSerialPort = nullptr;

static const UINTN kLogLineSize = 256;
static const CHAR8 kLogPrefix[] = "TOLVAR: ";
static const CHAR8 kLogLineEnd[] = "\r\n";

VOID LogFindSerialPort() {
  LocateProtocolOf(&LogSerialPort);
}

static BOOLEAN mQuiet = FALSE;

LogQuiet::LogQuiet() : Was_(mQuiet) { mQuiet = TRUE; }

LogQuiet::~LogQuiet() { mQuiet = Was_; }

VOID LogVPrint(const CHAR8 *Format, VA_LIST Marker) {
  if (mQuiet) {
    return;
  }
  // Built on the stack: the log allocates nothing. The message gets the
  // room the prefix leaves minus the two bytes of the line end, so the
  // line end always fits.
  CHAR8 Line[kLogLineSize];
  UINTN PrefixLength = AsciiSPrint(Line, sizeof(Line), "%a", kLogPrefix);
  AsciiVSPrint(Line + PrefixLength, sizeof(Line) - 2 - PrefixLength, Format, Marker);
  AsciiStrCatS(Line, sizeof(Line), kLogLineEnd);

  DebugPrint(DEBUG_INFO, "%a", Line);

  if (LogSerialPort != nullptr) {
    UINTN Size = AsciiStrLen(Line);
    LogSerialPort->Write(LogSerialPort, &Size, Line);
  }
}

VOID LogPrint(const CHAR8 *Format, ...) {
  VA_LIST Marker;
  VA_START(Marker, Format);
  LogVPrint(Format, Marker);
  VA_END(Marker);
}

VOID LogDebug(const CHAR8 *Format, ...) {
  if (!DebugLinesEnabled()) {
    return;
  }
  VA_LIST Marker;
  VA_START(Marker, Format);
  LogVPrint(Format, Marker);
  VA_END(Marker);
}
