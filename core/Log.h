// The diagnostic log: one line per call, "TOLVAR: " + message + CR LF, to
// the debug output and to the firmware's serial port.
#pragma once

#include "efi/Types.h"
#include "efi/protocols/SerialIo.h"

// The serial port the log writes to, or null. Looked up once by the main
// sequence and never changed afterwards.
extern EFI_SERIAL_IO_PROTOCOL *LogSerialPort;

// Looks up the first serial port the firmware offers; leaves LogSerialPort
// null when there is none.
VOID LogFindSerialPort();

// Writes one log line. Format is in the PrintLib dialect and must be a
// literal: text from data goes in through %a or %s. The message is cut to
// 245 characters; the line end is added here.
VOID LogPrint(const CHAR8 *Format, ...);
// Writes a debug-level line, as LogPrint does, only in an image built for
// debugging (DebugLinesEnabled); a release image writes nothing.
VOID LogDebug(const CHAR8 *Format, ...);
VOID LogVPrint(const CHAR8 *Format, VA_LIST Marker);

// While one lives, no line is written: a search run ahead only to learn its
// answer leaves its lines to the run that acts on it.
class LogQuiet {
 public:
  LogQuiet();
  ~LogQuiet();
  LogQuiet(const LogQuiet &) = delete;
  LogQuiet &operator=(const LogQuiet &) = delete;

 private:
  BOOLEAN Was_;
};
