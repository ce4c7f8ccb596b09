// The commands of tolvarctl. Each lives in a file of its own and is listed
// in the table in Main.cpp.
#pragma once

struct TolvarctlCommand {
  const char *Name;
  const char *Summary;  // one line for the overview
  int (*Run)(int Argc, char **Argv);  // Argv[0] is the command's name
};
