// The release this build is, as the start line and the menu show it.
#pragma once

#define TOLVAR_VERSION "0.1.0"
