// Helpers for images this application loads and starts.
#pragma once

#include "efi/Types.h"

// Hands Options (null: none) to a loaded image as its load options, with the
// terminating zero counted. The text must live as long as the image runs.
VOID SetImageLoadOptions(EFI_HANDLE Image, CHAR16 *Options);
