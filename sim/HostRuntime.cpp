#include "sim/HostRuntime.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "efi/Debug.h"
#include "sim/SimConsole.h"
#include "sim/SimFirmware.h"

void SimFatal(const char *Format, ...) {
  std::fputs("sim: ", stderr);
  va_list Marker;
  va_start(Marker, Format);
  std::vfprintf(stderr, Format, Marker);
  va_end(Marker);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  std::abort();
}

VOID DebugAssertHalt() {
  // DebugAssert wrote its message to the firmware's standard-error console,
  // which under the simulation is only a recorder. Repeat it where the person
  // running the tests sees it.
  std::string Message = "assertion failed";
  if (SimFirmware *Firmware = SimFirmware::Active()) {
    const std::string Text = Firmware->StdErr().Text();
    const size_t Start = Text.rfind("ASSERT ");
    if (Start != std::string::npos) {
      Message = Text.substr(Start);
      while (!Message.empty() && (Message.back() == '\n' || Message.back() == '\r')) {
        Message.pop_back();
      }
    }
  }
  std::fprintf(stderr, "DebugAssertHalt: %s\n", Message.c_str());
  std::fflush(stderr);
  std::abort();
}

BOOLEAN DebugLinesEnabled() {
  SimFirmware *Firmware = SimFirmware::Active();
  return Firmware != nullptr && Firmware->DebugLines() ? TRUE : FALSE;
}

UINT32 SimCrc32(const VOID *Data, UINTN Size) {
  const UINT8 *Bytes = static_cast<const UINT8 *>(Data);
  UINT32 Crc = 0xFFFFFFFFU;
  for (UINTN Index = 0; Index < Size; Index++) {
    Crc ^= Bytes[Index];
    for (int Bit = 0; Bit < 8; Bit++) {
      Crc = (Crc >> 1) ^ (0xEDB88320U & (0U - (Crc & 1U)));
    }
  }
  return ~Crc;
}
