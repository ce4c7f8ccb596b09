// The simulated machine a fuzz target keeps for all its inputs.
#pragma once

#include "sim/SimFirmware.h"

// Made on the first call and never freed, so each input starts on the same
// installed machine. No serial port: the log would otherwise keep every line
// of every run.
inline SimFirmware &FuzzFirmware() {
  static SimFirmware *Firmware = [] {
    SimFirmwareOptions Options;
    Options.SerialPort = false;
    return new SimFirmware(Options);
  }();
  return *Firmware;
}
