// The FuzzDtbFile target's judgement of its input, apart from the code
// under test: whether host libfdt calls a DTB file sound enough that the
// installation must take it.
#pragma once

#include <libfdt.h>

#include <cstddef>
#include <cstdint>
#include <vector>

// A file libfdt reads whole, whose version-17 copy (as fdt_open_into makes
// it from an older tree) it reads whole too. libfdt also accepts a
// structure that ends before any node, but no patch can go into a tree
// without a root. Trees older than version 16 are never sound:
// fdt_open_into refuses them, and libfdt 1.6.1's fdt_check_full
// dereferences a null pointer on them, so it is not asked.
inline bool DtbFileIsSound(const uint8_t *Data, size_t Size) {
  int Next = 0;
  if (Size < sizeof(fdt_header) || fdt_version(Data) < 16 || fdt_check_full(Data, Size) != 0 || fdt_next_tag(Data, 0, &Next) != FDT_BEGIN_NODE) {
    return false;
  }
  std::vector<uint8_t> Copy(Size + 64);
  return fdt_open_into(Data, Copy.data(), static_cast<int>(Copy.size())) == 0 && fdt_check_full(Copy.data(), Copy.size()) == 0;
}
