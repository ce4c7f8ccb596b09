// Sorting in place, in the BaseLib style.
#pragma once

#include "efi/Types.h"

// Negative, zero or positive as the element at First sorts before, with or
// after the element at Second.
typedef INTN(EFIAPI *BASE_SORT_COMPARE)(const VOID *First, const VOID *Second);

// Sorts Count elements of ElementSize bytes at BufferToSort into the order
// CompareFunction gives; elements that compare equal may change places.
// BufferOneElement is scratch room for one element. Nothing is allocated
// and the recursion depth stays below log2(Count).
VOID QuickSort(VOID *BufferToSort, UINTN Count, UINTN ElementSize, BASE_SORT_COMPARE CompareFunction,
               VOID *BufferOneElement);
