// The release this build is, as the start line and the menu show it.
#pragma once

#define TOLVAR_VERSION "0.1.0"

// The image carries its release behind this tag, so that tools on another
// system (tolvarctl install and status) can tell a Tolvar image and its
// release from its bytes alone.
#define TOLVAR_VERSION_TAG "tolvar-version "
#define TOLVAR_VERSION_TAGGED TOLVAR_VERSION_TAG TOLVAR_VERSION
// TOLVAR_VERSION as the tail of the tagged text: printing it keeps the
// tagged text in the image.
#define TOLVAR_VERSION_IN_IMAGE (&TOLVAR_VERSION_TAGGED[sizeof(TOLVAR_VERSION_TAG) - 1])
