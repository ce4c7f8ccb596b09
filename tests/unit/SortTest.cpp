// QuickSort against the host's sort: every order it is given comes out
// sorted, with the same elements, for lists short and long, with and
// without repeated values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "efi/Sort.h"

namespace {

// Sorts by Key alone, so that equal keys with other payloads show whether
// elements are kept whole.
struct Element {
  INT32 Key;
  UINT32 Payload;
  UINT8 Padding[5];
};

INTN EFIAPI CompareKeys(const VOID *First, const VOID *Second) {
  const INT32 A = static_cast<const Element *>(First)->Key;
  const INT32 B = static_cast<const Element *>(Second)->Key;
  return A < B ? -1 : (A > B ? 1 : 0);
}

TEST(SortTest, SortsLikeTheHostAndKeepsEveryElement) {
  std::mt19937 Random(20240611);
  for (size_t Count : {0, 1, 2, 3, 7, 16, 33, 100, 1000}) {
    for (int Range : {2, 10, 1 << 20}) {
      std::vector<Element> Items(Count);
      for (size_t Index = 0; Index < Count; Index++) {
        Items[Index] = {static_cast<INT32>(Random() % Range) - Range / 2, static_cast<UINT32>(Index), {}};
      }
      std::vector<Element> Expected = Items;
      std::stable_sort(Expected.begin(), Expected.end(), [](const Element &A, const Element &B) { return A.Key < B.Key; });
      Element Scratch;
      QuickSort(Items.data(), Items.size(), sizeof(Element), CompareKeys, &Scratch);
      for (size_t Index = 0; Index < Count; Index++) {
        ASSERT_EQ(Items[Index].Key, Expected[Index].Key) << Count << " elements, range " << Range << ", at " << Index;
      }
      // The same elements, payloads included.
      auto ByPayload = [](const Element &A, const Element &B) { return A.Payload < B.Payload; };
      std::sort(Items.begin(), Items.end(), ByPayload);
      std::sort(Expected.begin(), Expected.end(), ByPayload);
      for (size_t Index = 0; Index < Count; Index++) {
        ASSERT_EQ(Items[Index].Key, Expected[Index].Key);
        ASSERT_EQ(Items[Index].Payload, Expected[Index].Payload);
      }
    }
  }
}

TEST(SortTest, SortedAndReversedInputsStaySorted) {
  for (bool Reversed : {false, true}) {
    std::vector<Element> Items(500);
    for (size_t Index = 0; Index < Items.size(); Index++) {
      Items[Index] = {static_cast<INT32>(Reversed ? Items.size() - Index : Index), 0, {}};
    }
    Element Scratch;
    QuickSort(Items.data(), Items.size(), sizeof(Element), CompareKeys, &Scratch);
    EXPECT_TRUE(std::is_sorted(Items.begin(), Items.end(), [](const Element &A, const Element &B) { return A.Key < B.Key; }));
  }
}

}  // namespace
