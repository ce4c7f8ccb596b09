// A script of key presses for the simulated keyboard, as tests and
// tolvarctl write them: words separated by spaces or commas.
//
//   up down left right home end esc pgup pgdn   the arrow and edit keys
//   delete                                      SCAN_DELETE
//   suspend                                     SCAN_SUSPEND (some power keys)
//   enter (carriage return), lf, space, tab,    characters by name
//   backspace
//   any single printable character              that character ("1", "j")
//   wait:MS                                     the following keys come MS
//                                               milliseconds later
#pragma once

#include <string>

#include "efi/Types.h"

class SimTextInput;

// Queues the keys of Script on ConIn, the first ones at StartAt
// (microseconds of virtual time). EndAt gets the time after the last word,
// waits included. On a word it does not know, returns false with a message
// in Error and queues nothing.
bool SimQueueKeyScript(SimTextInput &ConIn, UINT64 StartAt, const std::string &Script, UINT64 *EndAt, std::string *Error);
