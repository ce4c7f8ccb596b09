// Pool memory and raw memory helpers over the boot services.
//
// Whoever receives a buffer from these frees it with FreePool. FreePool of a
// null pointer does nothing.
#pragma once

#include "efi/Types.h"

VOID *AllocatePool(UINTN Size);
VOID *AllocateZeroPool(UINTN Size);
VOID *AllocateCopyPool(UINTN Size, const VOID *Buffer);
// Grows or shrinks a pool buffer, keeping min(OldSize, NewSize) bytes; on
// failure the old buffer is left as it was and null is returned.
VOID *ReallocatePool(UINTN OldSize, UINTN NewSize, VOID *OldBuffer);
VOID FreePool(VOID *Buffer);

VOID *CopyMem(VOID *Destination, const VOID *Source, UINTN Length);
VOID *SetMem(VOID *Buffer, UINTN Length, UINT8 Value);
VOID *ZeroMem(VOID *Buffer, UINTN Length);
INTN CompareMem(const VOID *Left, const VOID *Right, UINTN Length);
BOOLEAN CompareGuid(const EFI_GUID *Left, const EFI_GUID *Right);
EFI_GUID *CopyGuid(EFI_GUID *Destination, const EFI_GUID *Source);

// Move-only owner of a pool buffer.
template <typename T>
class PoolPtr {
 public:
  PoolPtr() = default;
  explicit PoolPtr(T *Pointer) : Pointer_(Pointer) {}
  ~PoolPtr() { FreePool(Pointer_); }
  PoolPtr(const PoolPtr &) = delete;
  PoolPtr &operator=(const PoolPtr &) = delete;
  PoolPtr(PoolPtr &&Other) : Pointer_(Other.Release()) {}
  PoolPtr &operator=(PoolPtr &&Other) {
    if (this != &Other) {
      FreePool(Pointer_);
      Pointer_ = Other.Release();
    }
    return *this;
  }
  T *Get() const { return Pointer_; }
  T *operator->() const { return Pointer_; }
  explicit operator bool() const { return Pointer_ != nullptr; }
  // Hands the buffer over; the owner no longer frees it.
  T *Release() {
    T *Pointer = Pointer_;
    Pointer_ = nullptr;
    return Pointer;
  }
  VOID Reset(T *Pointer = nullptr) {
    FreePool(Pointer_);
    Pointer_ = Pointer;
  }

 private:
  T *Pointer_ = nullptr;
};
