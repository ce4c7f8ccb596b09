// Constant data the firmware image keeps as it is in its file, outside the
// data tools/elf2efi.py carries deflated and the entry point unpacks
// (efi/fw/aa64.lds): what the entry point reads before it has unpacked the
// rest, and what tools on another system read from the image's file. In the
// host build an ordinary section.
#pragma once

#define KEPT_UNPACKED __attribute__((section(".rodata.early")))
