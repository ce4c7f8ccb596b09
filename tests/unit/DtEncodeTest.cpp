/*
 * Runs a table of TOML values and type words through the device-tree value encoder and compares
 * the resulting bytes. Each row is parsed as a one-line document, asked about with DtValueEncodes
 * and then encoded with DtEncodeValue, and both calls must agree. The simulated pool is counted
 * around these calls, so a row checks the allocation as well as the bytes. The last test makes the
 * allocation fail and expects no data and nothing left in the pool.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "config/DtEncode.h"
#include "config/Toml.h"
#include "efi/Memory.h"
#include "tests/unit/TestSupport.h"

namespace {

using Bytes = std::vector<UINT8>;

// Value is pasted behind "value = ", so a string brings its own quotes. Empty Bytes and nullopt
// are different results: the first is a value that encodes to no data, the second a refusal.
struct EncodeCase {
  const char *Value;  // TOML value text, or null for no value
  const char *Type;   // type word, or null to infer it
  std::optional<Bytes> Expected;  // nullopt: the encoding fails
};

const std::optional<Bytes> kFails = std::nullopt;

// The parentheses matter: Bytes{8, 0xFF} would be the two bytes 8 and 255, not eight times 0xFF.
const Bytes kMinusOne64 = Bytes(8, 0xFF);

// Integers come out big-endian. Without a type, 4294967295 still fits four bytes, while 4294967296
// (2^32) takes eight, with 1 in the upper word, and so do negative numbers. "u32" keeps only the
// low 32 bits, so 4294967297 becomes 1. Text for "bytes" may start with one 0x and have separators
// even inside a pair ("1:2" is 0x12), but an odd number of digits fails. Type words are
// case-sensitive.
const EncodeCase kCases[] = {
    // Inferred types.
    {"\"a\"", nullptr, Bytes{0x61, 0x00}},
    {"\"\"", nullptr, Bytes{0x00}},
    {"5", nullptr, Bytes{0, 0, 0, 5}},
    {"4294967295", nullptr, Bytes{0xFF, 0xFF, 0xFF, 0xFF}},
    {"4294967296", nullptr, Bytes{0, 0, 0, 1, 0, 0, 0, 0}},
    {"-1", nullptr, kMinusOne64},
    {"-2", nullptr, Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}},
    {"true", nullptr, Bytes{}},
    {"false", nullptr, kFails},
    {"[\"a\", \"bc\"]", nullptr, Bytes{0x61, 0x00, 0x62, 0x63, 0x00}},
    {"[1, 2]", nullptr, Bytes{0, 0, 0, 1, 0, 0, 0, 2}},
    // Arrays of integers stay u32 even when an element needs 64 bits.
    {"[4294967296, 1]", nullptr, Bytes{0, 0, 0, 0, 0, 0, 0, 1}},
    {"[]", nullptr, Bytes{}},
    {"[\"a\", 1]", nullptr, kFails},
    {"[1, \"a\"]", nullptr, kFails},
    {"[true]", nullptr, kFails},
    {"{ a = 1 }", nullptr, kFails},
    // Explicit types.
    {"-1", "u32", Bytes{0xFF, 0xFF, 0xFF, 0xFF}},
    {"4294967297", "u32", Bytes{0, 0, 0, 1}},
    {"5", "u64", Bytes{0, 0, 0, 0, 0, 0, 0, 5}},
    {"[1, -1]", "u64", Bytes{0, 0, 0, 0, 0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
    {"[]", "u64", Bytes{}},
    {"\"5\"", "u32", kFails},
    {"[1, \"a\"]", "u64", kFails},
    {"\"a\"", "string", Bytes{0x61, 0x00}},
    {"5", "string", kFails},
    {"[\"a\"]", "string", kFails},
    {"\"ab\"", "stringlist", Bytes{0x61, 0x62, 0x00}},
    {"[\"a\", \"\", \"b\"]", "stringlist", Bytes{0x61, 0x00, 0x00, 0x62, 0x00}},
    {"[]", "stringlist", Bytes{}},
    {"7", "stringlist", Bytes{}},
    {"true", "stringlist", Bytes{}},
    {"[\"a\", 1]", "stringlist", kFails},
    {"{ a = \"b\" }", "stringlist", kFails},
    {"\"0x12:34-ab cd\"", "bytes", Bytes{0x12, 0x34, 0xAB, 0xCD}},
    {"\"0X1_2\"", "bytes", Bytes{0x12}},
    {"\"1:2\"", "bytes", Bytes{0x12}},
    {"\"deadBEEF\"", "bytes", Bytes{0xDE, 0xAD, 0xBE, 0xEF}},
    {"\"0x\"", "bytes", Bytes{}},
    {"\"\"", "bytes", Bytes{}},
    {"\"123\"", "bytes", kFails},
    {"\"12g4\"", "bytes", kFails},
    {"\"0x0x12\"", "bytes", kFails},
    {"\"x12\"", "bytes", kFails},
    {"[1, 255]", "bytes", Bytes{0x01, 0xFF}},
    {"[]", "bytes", Bytes{}},
    {"[256]", "bytes", kFails},
    {"[-1]", "bytes", kFails},
    {"[\"a\"]", "bytes", kFails},
    {"5", "bytes", kFails},
    {"\"anything\"", "empty", Bytes{}},
    {"[1, 2]", "empty", Bytes{}},
    {"false", "empty", Bytes{}},
    {"5", "U32", kFails},
    {"5", "", kFails},
    {"\"a\"", "str", kFails},
    // No value at all only encodes as "empty".
    {nullptr, "empty", Bytes{}},
    {nullptr, nullptr, kFails},
    {nullptr, "string", kFails},
};

// Null members need their own text, because appending a null char pointer to a std::string is
// undefined.
std::string Describe(const EncodeCase &Case) {
  return std::string("value ") + (Case.Value != nullptr ? Case.Value : "(none)") + ", type " +
         (Case.Type != nullptr ? Case.Type : "(none)");
}

class DtEncodeTest : public SimTest {
 protected:
  // Encodes the case and returns its bytes, or nullopt when it fails.
  std::optional<Bytes> Encode(const EncodeCase &Case) {
    TomlNode *Root = nullptr;
    if (Case.Value != nullptr) {
      std::string Text = std::string("value = ") + Case.Value + "\n";
      CHAR8 Error[TOML_ERROR_TEXT_SIZE];
      EXPECT_EQ(TomlParse(Text.data(), Text.size(), &Root, Error), EFI_SUCCESS) << Error;
    }
    const TomlNode *Value = Root != nullptr ? TomlFind(Root, "value") : nullptr;
    // Counted after the parse, so the nodes of the tree are in the baseline and a difference comes
    // from the encoder alone.
    UINTN PoolBefore = Sim.Pool().LivePoolCount();
    // Data and Size start with junk, so that a failing call which leaves its outputs untouched is
    // noticed below.
    VOID *Data = reinterpret_cast<VOID *>(1);
    UINTN Size = 99;
    // Asking must not allocate, even for a value that encodes.
    BOOLEAN Encodes = DtValueEncodes(Value, Case.Type);
    EXPECT_EQ(Sim.Pool().LivePoolCount(), PoolBefore) << Describe(Case);
    BOOLEAN Encoded = DtEncodeValue(Value, Case.Type, &Data, &Size);
    EXPECT_EQ(Encodes, Encoded) << Describe(Case);
    std::optional<Bytes> Result;
    if (Encoded) {
      // An empty value may succeed without a buffer. Size must then be 0, and the result is empty
      // Bytes rather than nullopt.
      if (Data != nullptr) {
        const UINT8 *Bytes8 = static_cast<const UINT8 *>(Data);
        Result = Bytes(Bytes8, Bytes8 + Size);
        // The spare byte behind the value is a zero.
        const SimPoolBlock *Block = Sim.Pool().FindPoolBlock(Data);
        EXPECT_NE(Block, nullptr) << Describe(Case);
        if (Block != nullptr) {
          // For "a" the Size is 2 and the block holds 3 bytes.
          EXPECT_EQ(Block->Size, Size + 1) << Describe(Case);
        }
        EXPECT_EQ(Bytes8[Size], 0) << Describe(Case);
        // The caller owns the buffer; Result already has its own copy.
        FreePool(Data);
      } else {
        EXPECT_EQ(Size, 0u) << Describe(Case);
        Result = Bytes{};
      }
    } else {
      EXPECT_EQ(Data, nullptr) << Describe(Case);
      EXPECT_EQ(Size, 0u) << Describe(Case);
      EXPECT_EQ(Sim.Pool().LivePoolCount(), PoolBefore) << Describe(Case);
    }
    // Freed last, since Value points into this tree.
    TomlFree(Root);
    return Result;
  }
};

TEST_F(DtEncodeTest, EncodesEveryTypeAndInfersTheMissingOne) {
  for (const EncodeCase &Case : kCases) {
    EXPECT_EQ(Encode(Case), Case.Expected) << Describe(Case);
  }
}

TEST_F(DtEncodeTest, AFailedAllocationFailsTheEncodingAndLeavesNothing) {
  TomlNode *Root = nullptr;
  const std::string Text = "value = [\"a\", \"bc\"]\n";
  CHAR8 Error[TOML_ERROR_TEXT_SIZE];
  ASSERT_EQ(TomlParse(Text.data(), Text.size(), &Root, Error), EFI_SUCCESS);
  UINTN Before = Sim.Pool().LivePoolCount();
  // Set after the parse, so that the first allocation to come is the encoder's and not the
  // parser's.
  Sim.Pool().FailAllocation(1);
  VOID *Data = nullptr;
  UINTN Size = 0;
  EXPECT_FALSE(DtEncodeValue(TomlFind(Root, "value"), nullptr, &Data, &Size));
  // Shows that the failure was really reached, so the false above does not come from a refused
  // value.
  EXPECT_EQ(Sim.Pool().InjectedFailureCount(), 1u);
  EXPECT_EQ(Data, nullptr);
  EXPECT_EQ(Sim.Pool().LivePoolCount(), Before);
  TomlFree(Root);
}

}  // namespace
