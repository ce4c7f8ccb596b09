// JSON strings for the commands that print JSON.
#pragma once

#include <string>

// Appends Text as a JSON string: UTF-8 sequences as they are, every byte
// that is not part of one as \u00XX.
void PrintJsonString(std::string &Out, const char *Text);
