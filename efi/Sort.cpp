#include "efi/Sort.h"

#include "efi/Memory.h"

namespace {

VOID SwapElements(UINT8 *First, UINT8 *Second, UINTN ElementSize, VOID *Scratch) {
  if (First == Second) {
    return;
  }
  CopyMem(Scratch, First, ElementSize);
  CopyMem(First, Second, ElementSize);
  CopyMem(Second, Scratch, ElementSize);
}

}  // namespace

VOID QuickSort(VOID *BufferToSort, UINTN Count, UINTN ElementSize, BASE_SORT_COMPARE CompareFunction,
               VOID *BufferOneElement) {
  UINT8 *Base = static_cast<UINT8 *>(BufferToSort);
  while (Count > 1) {
    // The middle element as the pivot, moved to the end; Lomuto partition.
    UINT8 *Last = Base + (Count - 1) * ElementSize;
    SwapElements(Base + (Count / 2) * ElementSize, Last, ElementSize, BufferOneElement);
    UINTN Smaller = 0;
    for (UINTN Index = 0; Index + 1 < Count; Index++) {
      UINT8 *Element = Base + Index * ElementSize;
      if (CompareFunction(Element, Last) < 0) {
        SwapElements(Element, Base + Smaller * ElementSize, ElementSize, BufferOneElement);
        Smaller++;
      }
    }
    SwapElements(Base + Smaller * ElementSize, Last, ElementSize, BufferOneElement);
    // Recursing into the smaller side keeps the stack shallow.
    UINTN Larger = Count - Smaller - 1;
    if (Smaller < Larger) {
      QuickSort(Base, Smaller, ElementSize, CompareFunction, BufferOneElement);
      Base += (Smaller + 1) * ElementSize;
      Count = Larger;
    } else {
      QuickSort(Base + (Smaller + 1) * ElementSize, Larger, ElementSize, CompareFunction, BufferOneElement);
      Count = Smaller;
    }
  }
}
