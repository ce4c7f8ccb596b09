// Unpacking raw deflate data (RFC 1951) with libdeflate's whole-buffer
// decompressor: gzip'd kernels and the tables the image carries packed.
#pragma once

#include "efi/Types.h"

// Unpacks the deflate stream at the start of the InSize bytes at In into
// Out, which has room for OutRoom bytes. *InUsed is the stream's size in
// bytes (what follows it is not read), *OutSize what came out.
//   EFI_BUFFER_TOO_SMALL   the stream unpacks to more than OutRoom bytes
//   EFI_COMPROMISED_DATA   the stream is damaged or cut short
//   EFI_OUT_OF_RESOURCES   no memory for the decompressor's state
EFI_STATUS InflateRaw(const VOID *In, UINTN InSize, VOID *Out, UINTN OutRoom, UINTN *InUsed, UINTN *OutSize);
