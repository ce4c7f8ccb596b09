// "Did you mean": the known word a mistyped one most likely stands for.
#pragma once

#include <string>
#include <vector>

// The word of Known closest to Word: within two edits (letter case aside),
// or Word's singular ("entries" for "entry"). Empty when none is that close
// or Word is one of them.
std::string NearestWord(const std::string &Word, const std::vector<std::string> &Known);

// The words joined by ", ", for messages that list what is accepted.
std::string JoinWords(const std::vector<std::string> &Words);
