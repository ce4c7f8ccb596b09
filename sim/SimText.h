// Text conversions the simulation uses to show firmware text to tests.
#pragma once

#include <string>

#include "efi/Types.h"

// UCS-2 text as UTF-8, so tests can compare it with ordinary literals.
std::string SimUtf16ToUtf8(const std::u16string &Text);
// Length of a zero-terminated CHAR16 string, at most Max characters.
size_t SimStrLen16(const CHAR16 *Text, size_t Max);
