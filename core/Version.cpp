#include "core/Version.h"

#include "efi/Unpacked.h"

KEPT_UNPACKED const CHAR8 gVersionTagged[] = TOLVAR_VERSION_TAGGED;
