// Whether a range lies within memory-map descriptors of given types, on
// plain maps: in any order, with descriptors farther apart than their own
// size, and with ranges at both ends of the address space.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "efi/MemoryMap.h"

namespace {

const UINTN kDescriptorSize = 48;  // as EDK II spaces them

std::vector<UINT8> MapOf(const std::vector<EFI_MEMORY_DESCRIPTOR> &Descriptors) {
  std::vector<UINT8> Map(Descriptors.size() * kDescriptorSize, 0xEE);
  for (size_t Index = 0; Index < Descriptors.size(); Index++) {
    std::memcpy(Map.data() + Index * kDescriptorSize, &Descriptors[Index], sizeof(EFI_MEMORY_DESCRIPTOR));
  }
  return Map;
}

EFI_MEMORY_DESCRIPTOR Pages(UINT32 Type, UINT64 Start, UINT64 Count) { return EFI_MEMORY_DESCRIPTOR{Type, Start, 0, Count, 0}; }

BOOLEAN IsConventional(UINT32 Type) { return Type == EfiConventionalMemory ? TRUE : FALSE; }

TEST(MemoryMapTest, ARangeIsCoveredOnlyByAdjoiningDescriptorsOfAcceptedTypes) {
  // Out of order: the walk finds each next descriptor wherever it stands.
  const std::vector<UINT8> Map = MapOf({Pages(EfiConventionalMemory, 0x42000, 2), Pages(EfiConventionalMemory, 0x40000, 2),
                                        Pages(EfiMemoryMappedIO, 0x44000, 1), Pages(EfiConventionalMemory, 0, 1),
                                        Pages(EfiConventionalMemory, 0xFFFFFFFFFFFFE000ULL, 4)});
  const struct {
    const char *Name;
    UINT64 Start;
    UINT64 End;
    bool Covered;
  } Cases[] = {
      {"inside one descriptor", 0x40100, 0x41F00, true},
      {"across two that adjoin", 0x41000, 0x43000, true},
      {"into one of another type", 0x43000, 0x44800, false},
      {"before the first", 0x3F000, 0x40100, false},
      {"past the last byte", 0x43000, 0x44001, false},
      {"at address 0", 0, 0x1000, true},
      {"into the gap after page 0", 0x800, 0x2000, false},
      // Its page count runs past 2^64: it ends at the top.
      {"at the top of the address space", 0xFFFFFFFFFFFFF000ULL, 0xFFFFFFFFFFFFFE00ULL, true},
      {"nothing", 0x90000, 0x90000, true},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    EXPECT_EQ(MemoryMapCovers(Map.data(), Map.size(), kDescriptorSize, Case.Start, Case.End, IsConventional) == TRUE,
              Case.Covered);
  }
  EXPECT_FALSE(MemoryMapCovers(Map.data(), 0, kDescriptorSize, 0x40100, 0x40200, IsConventional));
}

}  // namespace
