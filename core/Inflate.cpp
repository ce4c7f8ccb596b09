#include "core/Inflate.h"

#include <libdeflate.h>

EFI_STATUS InflateRaw(const VOID *In, UINTN InSize, VOID *Out, UINTN OutRoom, UINTN *InUsed, UINTN *OutSize) {
  *InUsed = 0;
  *OutSize = 0;
  // Some 11 KB (from malloc, so pool memory on the firmware), for one call.
  libdeflate_decompressor *State = libdeflate_alloc_decompressor();
  if (State == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  size_t Used = 0;
  size_t Produced = 0;
  const libdeflate_result Result = libdeflate_deflate_decompress_ex(State, In, InSize, Out, OutRoom, &Used, &Produced);
  libdeflate_free_decompressor(State);
  if (Result == LIBDEFLATE_INSUFFICIENT_SPACE) {
    return EFI_BUFFER_TOO_SMALL;
  }
  if (Result != LIBDEFLATE_SUCCESS) {
    return EFI_COMPROMISED_DATA;
  }
  *InUsed = Used;
  *OutSize = Produced;
  return EFI_SUCCESS;
}
