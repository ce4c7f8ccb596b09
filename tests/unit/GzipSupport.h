// Gzip files for the tests, written here field by field so that a test can
// give a header every optional field or damage any byte; the deflate data
// comes from libdeflate's compressor, the CRC-32 from zlib.
#pragma once

#include <libdeflate.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "efi/Types.h"

struct GzipFields {
  UINT8 Method = 8;
  std::vector<UINT8> Extra;  // FEXTRA when not empty
  std::string Name;          // FNAME when not empty
  std::string Comment;       // FCOMMENT when not empty
  bool HeaderCrc = false;    // FHCRC
};

inline void PutLe32(std::vector<UINT8> &Out, UINT32 Value) {
  for (int Shift = 0; Shift < 32; Shift += 8) {
    Out.push_back(static_cast<UINT8>(Value >> Shift));
  }
}

inline std::vector<UINT8> GzipOf(const std::vector<UINT8> &Data, const GzipFields &Fields = GzipFields()) {
  std::vector<UINT8> Out = {0x1F, 0x8B, Fields.Method, 0, 0, 0, 0, 0, 0, 3};
  if (!Fields.Extra.empty()) {
    Out[3] |= 0x04;
    Out.push_back(static_cast<UINT8>(Fields.Extra.size()));
    Out.push_back(static_cast<UINT8>(Fields.Extra.size() >> 8));
    Out.insert(Out.end(), Fields.Extra.begin(), Fields.Extra.end());
  }
  for (const auto &[Flag, Text] : {std::pair<UINT8, const std::string &>{0x08, Fields.Name}, {0x10, Fields.Comment}}) {
    if (!Text.empty()) {
      Out[3] |= Flag;
      Out.insert(Out.end(), Text.begin(), Text.end());
      Out.push_back(0);
    }
  }
  if (Fields.HeaderCrc) {
    Out[3] |= 0x02;
    const UINT32 Crc = static_cast<UINT32>(crc32(0, Out.data(), static_cast<uInt>(Out.size())));
    Out.push_back(static_cast<UINT8>(Crc));
    Out.push_back(static_cast<UINT8>(Crc >> 8));
  }
  libdeflate_compressor *Compressor = libdeflate_alloc_compressor(6);
  std::vector<UINT8> Packed(libdeflate_deflate_compress_bound(Compressor, Data.size()));
  Packed.resize(libdeflate_deflate_compress(Compressor, Data.data(), Data.size(), Packed.data(), Packed.size()));
  libdeflate_free_compressor(Compressor);
  Out.insert(Out.end(), Packed.begin(), Packed.end());
  PutLe32(Out, static_cast<UINT32>(crc32(0, Data.data(), static_cast<uInt>(Data.size()))));
  PutLe32(Out, static_cast<UINT32>(Data.size()));
  return Out;
}

// Bytes that compress well but not to nothing, like an image's code.
inline std::vector<UINT8> SampleImage(size_t Size) {
  std::vector<UINT8> Data(Size);
  UINT32 State = 12345;
  for (size_t Index = 0; Index < Size; Index++) {
    State = State * 1103515245 + 12345;
    Data[Index] = static_cast<UINT8>(Index % 7 == 0 ? State >> 24 : Index / 64);
  }
  Data[0] = 'M';
  Data[1] = 'Z';
  return Data;
}
