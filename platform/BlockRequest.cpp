#include "platform/BlockRequest.h"

EFI_STATUS EFIAPI BlockIoResetNothing(EFI_BLOCK_IO_PROTOCOL *This, BOOLEAN ExtendedVerification) {
  (VOID) This;
  (VOID) ExtendedVerification;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI BlockIoFlushNothing(EFI_BLOCK_IO_PROTOCOL *This) {
  (VOID) This;
  return EFI_SUCCESS;
}
