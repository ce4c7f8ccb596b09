// Why a value breaks a rule the device applies without saying which: the
// rule of a kext table, of a relative path, of a "bytes" value. Each says
// nothing (an empty text) when the device accepts what it is given.
#pragma once

#include <string>

#include "config/Toml.h"

// The rule a relative path inside a kit or kext bundle breaks: no empty
// pieces (a separator at the start or end, or two together), no '.' or
// '..' pieces, printable ASCII without ':'.
std::string RelativePathFault(const char *Path);

// The rule a kext table whose keys have their kinds breaks, naming its key:
// a bundle ending in ".kext", relative paths, and "entry" in kit scope only.
std::string KextTableFault(const TomlNode *Table, bool KitScope);

// Why Value does not encode as "bytes": the hex text's odd digit count or
// its first character that is no digit, the element that is no byte.
std::string BytesFault(const TomlNode *Value);
