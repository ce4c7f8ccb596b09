// The PrintLib-dialect formatter, checked as its callers see it: the text in
// the buffer and the count returned. libc's snprintf serves as the oracle
// for integer conversions wherever the dialect agrees with C.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "efi/Print.h"

namespace {

std::string Ascii(const char *Format, ...) {
  char Buffer[512];
  va_list Marker;
  va_start(Marker, Format);
  UINTN Count = AsciiVSPrint(Buffer, sizeof(Buffer), Format, Marker);
  va_end(Marker);
  EXPECT_EQ(std::strlen(Buffer), Count) << Format;
  return Buffer;
}

std::u16string Unicode(const char *Format, ...) {
  CHAR16 Buffer[256];
  va_list Marker;
  va_start(Marker, Format);
  UINTN Count = UnicodeVSPrint(Buffer, sizeof(Buffer), Format, Marker);
  va_end(Marker);
  std::u16string Text(Buffer);
  EXPECT_EQ(Text.size(), Count) << Format;
  return Text;
}

std::string Libc(const char *Format, ...) {
  char Buffer[512];
  va_list Marker;
  va_start(Marker, Format);
  std::vsnprintf(Buffer, sizeof(Buffer), Format, Marker);
  va_end(Marker);
  return Buffer;
}

const EFI_GUID kGlobalVariableGuid = {0x8BE4DF61, 0x93CA, 0x11D2, {0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C}};

// The dialect's hex is upper case, so each format is paired with the libc
// format that prints the same thing.
struct IntegerFormat {
  const char *Ours;
  const char *Oracle;
};

TEST(PrintTest, Int32DirectivesMatchLibc) {
  const IntegerFormat Formats[] = {
      {"%d", "%d"},
      {"%i", "%i"},
      {"[%6d]", "[%6d]"},
      {"[%-6d]", "[%-6d]"},
      {"[%06d]", "[%06d]"},
      {"[%+d]", "[%+d]"},
      {"[% d]", "[% d]"},
      {"[%.4d]", "[%.4d]"},
      {"[%8.4d]", "[%8.4d]"},
      {"[%-08d]", "[%-8d]"},
      {"[%.0d]", "[%.0d]"},
      {"[%+07d]", "[%+07d]"},
      {"%u", "%u"},
      {"[%12u]", "[%12u]"},
      {"%x", "%X"},
      {"[%08x]", "[%08X]"},
      {"[%9x]", "[%9X]"},
      {"[%-9x]", "[%-9X]"},
      {"[%.5x]", "[%.5X]"},
      // %X zero-fills to its width where %x pads with spaces.
      {"[%9X]", "[%09X]"},
      {"[%-9X]", "[%-9X]"},
  };
  const int Values[] = {0, 7, -1, 42, -12345, 1000000, INT_MAX, INT_MIN};
  for (const IntegerFormat &Format : Formats) {
    for (int Value : Values) {
      EXPECT_EQ(Libc(Format.Oracle, Value), Ascii(Format.Ours, Value)) << Format.Ours << " " << Value;
    }
  }
}

TEST(PrintTest, Int64DirectivesMatchLibc) {
  const IntegerFormat Formats[] = {
      {"%ld", "%lld"},           {"%Ld", "%lld"},           {"[%+25ld]", "[%+25lld]"}, {"[%025ld]", "[%025lld]"},
      {"%lu", "%llu"},           {"%lx", "%llX"},           {"[%016lx]", "[%016llX]"}, {"[%20lX]", "[%020llX]"},
      {"[%-20lx]", "[%-20llX]"}, {"[%.20lu]", "[%.20llu]"},
  };
  const INT64 Values[] = {0, 1, -1, -9876543210LL, 0x123456789ABCDEF0LL, INT64_MAX, INT64_MIN};
  for (const IntegerFormat &Format : Formats) {
    for (INT64 Value : Values) {
      EXPECT_EQ(Libc(Format.Oracle, (long long)Value), Ascii(Format.Ours, Value)) << Format.Ours << " " << Value;
    }
  }
}

TEST(PrintTest, WithoutTheLongFlagOnly32BitsAreTaken) {
  // An int-sized argument followed by a marker proves nothing else was read.
  EXPECT_EQ("FFFFFFFF|end", Ascii("%x|%a", -1, "end"));
  EXPECT_EQ("4294967295|end", Ascii("%u|%a", -1, "end"));
}

TEST(PrintTest, ThousandsSeparators) {
  EXPECT_EQ("1,234,567", Ascii("%,d", 1234567));
  EXPECT_EQ("-1,234", Ascii("%,d", -1234));
  EXPECT_EQ("999", Ascii("%,d", 999));
  EXPECT_EQ("0", Ascii("%,u", 0));
  EXPECT_EQ("1,000", Ascii("%,u", 1000));
  EXPECT_EQ("-9,223,372,036,854,775,808", Ascii("%,ld", INT64_MIN));
  EXPECT_EQ("[   1,234,567]", Ascii("[%12,d]", 1234567));
  EXPECT_EQ("[1,234   ]", Ascii("[%-8,d]", 1234));
  // Separators rule out zero fill, and hex has none.
  EXPECT_EQ("[   1,234]", Ascii("[%08,d]", 1234));
  EXPECT_EQ("12345", Ascii("%,x", 0x12345));
}

TEST(PrintTest, PointerIsUpperCaseHexZeroFilledToItsWidth) {
  VOID *Pointer = reinterpret_cast<VOID *>(static_cast<uintptr_t>(0x1234ABCDEF01ULL));
  EXPECT_EQ(Libc("%llX", 0x1234ABCDEF01ULL), Ascii("%p", Pointer));
  EXPECT_EQ("00001234ABCDEF01", Ascii("%016p", Pointer));
  EXPECT_EQ("0x000001234ABCDEF01", Ascii("0x%17p", Pointer));
  EXPECT_EQ("[1234ABCDEF01      ]", Ascii("[%-18p]", Pointer));
  EXPECT_EQ("1234ABCDEF01", Ascii("%+ p", Pointer));
  EXPECT_EQ("0", Ascii("%p", nullptr));
}

TEST(PrintTest, AsciiTextWidthAndPrecision) {
  EXPECT_EQ("abc", Ascii("%a", "abc"));
  EXPECT_EQ("[]", Ascii("[%a]", ""));
  EXPECT_EQ("[  abc]", Ascii("[%5a]", "abc"));
  EXPECT_EQ("[abc  ]", Ascii("[%-5a]", "abc"));
  EXPECT_EQ("[  abc]", Ascii("[%05a]", "abc"));
  EXPECT_EQ("[ab]", Ascii("[%.2a]", "abc"));
  EXPECT_EQ("[   ab]", Ascii("[%5.2a]", "abc"));
  EXPECT_EQ("[abc]", Ascii("[%.9a]", "abc"));
  EXPECT_EQ("[ab]", Ascii("[%.*a]", 2, "abc"));
  EXPECT_EQ("[abc]", Ascii("[%.*a]", -1, "abc"));
  EXPECT_EQ("[    abc]", Ascii("[%*a]", 7, "abc"));
  EXPECT_EQ("[abc    ]", Ascii("[%*a]", -7, "abc"));
  EXPECT_EQ("[abc    ]", Ascii("[%-*a]", 7, "abc"));
  EXPECT_EQ("[  a]", Ascii("[%*.*a]", 3, 1, "abc"));
  EXPECT_EQ("<null string>", Ascii("%a", nullptr));
  EXPECT_EQ("[<nul]", Ascii("[%.4a]", nullptr));
}

// A counted text, as C's printf allows: under a precision the text needs no
// zero, and nothing past the precision is read (the heap buffers hold
// exactly the characters, so the sanitizer sees a read past them).
TEST(PrintTest, TextUnderAPrecisionIsReadNoFurtherThanIt) {
  const std::vector<char> Narrow = {'a', 'b', 'c'};
  const std::vector<CHAR16> Wide = {u'x', u'y'};
  struct {
    std::string Printed;
    std::string Expected;
  } Cases[] = {
      {Ascii("[%.3a]", Narrow.data()), "[abc]"},
      {Ascii("[%5.3a]", Narrow.data()), "[  abc]"},
      {Ascii("[%.*a]", 3, Narrow.data()), "[abc]"},
      {Ascii("[%.2s]", Wide.data()), "[xy]"},
      {Ascii("[%-4.*s]", 2, Wide.data()), "[xy  ]"},
  };
  for (const auto &Case : Cases) {
    EXPECT_EQ(Case.Printed, Case.Expected);
  }
}

TEST(PrintTest, UnicodeTextInAsciiOutputKeepsTheLowByte) {
  EXPECT_EQ("wide", Ascii("%s", u"wide"));
  EXPECT_EQ("[  wid]", Ascii("[%5.3s]", u"wide"));
  EXPECT_EQ("<null string>", Ascii("%s", nullptr));
  EXPECT_EQ("A\xE9", Ascii("%s", u"\u0141\u00E9"));
}

TEST(PrintTest, CharacterDirective) {
  EXPECT_EQ("Z", Ascii("%c", u'Z'));
  EXPECT_EQ("[  x]", Ascii("[%3c]", 'x'));
  EXPECT_EQ("[x  ]", Ascii("[%-3c]", 'x'));
  EXPECT_EQ(":", Ascii("%c", 0x263A));
  EXPECT_EQ(u"\u263A", Unicode("%c", 0x263A));
}

TEST(PrintTest, PercentUnknownDirectivesAndCutDirectives) {
  EXPECT_EQ("100%", Ascii("100%%"));
  EXPECT_EQ("[  %]", Ascii("[%3%]"));
  // An unknown directive prints its character and takes no argument.
  EXPECT_EQ("q5", Ascii("%q%d", 5));
  // A directive cut off by the end of the format prints nothing.
  EXPECT_EQ("abc", Ascii("abc%"));
  EXPECT_EQ("abc", Ascii("abc%-08l"));
}

TEST(PrintTest, PercentSignsInArgumentsAreWrittenLiterally) {
  EXPECT_EQ("file 100% %d %s %n.efi", Ascii("file %a", "100% %d %s %n.efi"));
  EXPECT_EQ("file 50%%.efi", Ascii("file %s", u"50%%.efi"));
}

TEST(PrintTest, FormatLineEndsBecomeCrLf) {
  EXPECT_EQ("a\r\nb", Ascii("a\nb"));
  EXPECT_EQ("a\r\nb", Ascii("a\r\nb"));
  EXPECT_EQ("a\r\nb", Ascii("a\n\rb"));
  EXPECT_EQ("a\rb", Ascii("a\rb"));
  EXPECT_EQ("\r\n\r\n", Ascii("\n\n"));
  EXPECT_EQ("\r\n\r\n", Ascii("\r\n\n"));
  // Arguments are copied as they are.
  EXPECT_EQ("x\ny\r\n", Ascii("%a\n", "x\ny"));
  EXPECT_EQ(u"a\r\nb", Unicode("a\nb"));
}

struct StatusCase {
  EFI_STATUS Status;
  const char *Name;
};

TEST(PrintTest, StatusNames) {
  const StatusCase Cases[] = {
      {EFI_SUCCESS, "Success"},
      {EFI_WARN_UNKNOWN_GLYPH, "Warning Unknown Glyph"},
      {EFI_WARN_BUFFER_TOO_SMALL, "Warning Buffer Too Small"},
      {EFI_WARN_RESET_REQUIRED, "Warning Reset Required"},
      {EFI_LOAD_ERROR, "Load Error"},
      {EFI_INVALID_PARAMETER, "Invalid Parameter"},
      {EFI_UNSUPPORTED, "Unsupported"},
      {EFI_BUFFER_TOO_SMALL, "Buffer Too Small"},
      {EFI_VOLUME_CORRUPTED, "Volume Corrupt"},
      {EFI_MEDIA_CHANGED, "Media changed"},
      {EFI_NOT_FOUND, "Not Found"},
      {EFI_NO_MAPPING, "No mapping"},
      {EFI_TIMEOUT, "Time out"},
      {EFI_ABORTED, "Aborted"},
      {EFI_SECURITY_VIOLATION, "Security Violation"},
      {EFI_END_OF_MEDIA, "End of Media"},
      {ENCODE_ERROR(29), "Reserved (29)"},
      {ENCODE_ERROR(30), "Reserved (30)"},
      {EFI_END_OF_FILE, "End of File"},
      {EFI_HTTP_ERROR, "HTTP Error"},
  };
  for (const StatusCase &Case : Cases) {
    EXPECT_EQ(Case.Name, Ascii("%r", Case.Status));
    ASSERT_NE(nullptr, StatusName(Case.Status));
    EXPECT_STREQ(Case.Name, StatusName(Case.Status));
  }
  EXPECT_EQ("[Not Found   ]", Ascii("[%-12r]", EFI_NOT_FOUND));
  EXPECT_EQ(u"'x' returned: Aborted", Unicode("'%s' returned: %r", u"x", EFI_ABORTED));
}

TEST(PrintTest, UnknownStatusesPrintTheirLow32BitsInHex) {
  const EFI_STATUS Unknown[] = {ENCODE_ERROR(0), ENCODE_ERROR(36), ENCODE_ERROR(0x12345678), ENCODE_WARNING(8),
                                0x0000000ABCDEF012ULL};
  for (EFI_STATUS Status : Unknown) {
    EXPECT_EQ(nullptr, StatusName(Status));
    EXPECT_EQ(Libc("%08X", (unsigned)(Status & 0xFFFFFFFFu)), Ascii("%r", Status));
  }
  EXPECT_EQ("80000024", Ascii("%r", (EFI_STATUS)0x80000024));
}

TEST(PrintTest, GuidInRegistryFormat) {
  EXPECT_EQ("8BE4DF61-93CA-11D2-AA0D-00E098032B8C", Ascii("%g", &kGlobalVariableGuid));
  const EFI_GUID Guid = {0x0000ABCD, 0x00EF, 0x0001, {0x02, 0x13, 0x24, 0x35, 0x46, 0x57, 0x68, 0xF9}};
  const UINT8 *B = Guid.Data4;
  EXPECT_EQ(Libc("%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", Guid.Data1, Guid.Data2, Guid.Data3, B[0], B[1],
                 B[2], B[3], B[4], B[5], B[6], B[7]),
            Ascii("%g", &Guid));
  EXPECT_EQ("<null guid>", Ascii("%g", nullptr));
  EXPECT_EQ("[    8BE4DF61-93CA-11D2-AA0D-00E098032B8C]", Ascii("[%40g]", &kGlobalVariableGuid));
  EXPECT_EQ("variable 8BE4DF61-93CA-11D2-AA0D-00E098032B8C:Boot0001 (6 bytes): Success",
            Ascii("variable %g:%s (%u bytes): %r", &kGlobalVariableGuid, u"Boot0001", 6, EFI_SUCCESS));
}

TEST(PrintTest, GuidMayBeUnaligned) {
  alignas(8) UINT8 Bytes[sizeof(EFI_GUID) + 1];
  std::memcpy(Bytes + 1, &kGlobalVariableGuid, sizeof(EFI_GUID));
  EXPECT_EQ("8BE4DF61-93CA-11D2-AA0D-00E098032B8C", Ascii("%g", Bytes + 1));
}

TEST(PrintTest, HugeWidthsAndPrecisionsAreCutByTheBuffer) {
  char Buffer[16];
  EXPECT_EQ(15u, AsciiSPrint(Buffer, sizeof(Buffer), "%*a", 1 << 30, "x"));
  EXPECT_EQ(std::string(15, ' '), Buffer);
  EXPECT_EQ(15u, AsciiSPrint(Buffer, sizeof(Buffer), "%-*ax", INT_MIN + 1, "ab"));
  EXPECT_EQ("ab" + std::string(13, ' '), Buffer);
  EXPECT_EQ(15u, AsciiSPrint(Buffer, sizeof(Buffer), "%99999999999999999999d", 5));
  EXPECT_EQ(std::string(15, ' '), Buffer);
  EXPECT_EQ(15u, AsciiSPrint(Buffer, sizeof(Buffer), "%.*d", 100000, 5));
  EXPECT_EQ(std::string(15, '0'), Buffer);
}

// Every buffer size from 0 up gives a zero-terminated prefix of the full
// text, its length as the result, and no write beyond the terminator.
const char kMixedFormat[] = "id=%d %a|%s|%r|%g|%-6x|%c%%\n";
#define MIXED_ARGUMENTS -42, "ascii", u"wide", EFI_NOT_FOUND, &kGlobalVariableGuid, 0xBEEFu, u'z'

TEST(PrintTest, AsciiOutputIsCutAtEveryBufferSize) {
  const std::string Full = Ascii(kMixedFormat, MIXED_ARGUMENTS);
  ASSERT_EQ("id=-42 ascii|wide|Not Found|8BE4DF61-93CA-11D2-AA0D-00E098032B8C|BEEF  |z%\r\n", Full);
  for (UINTN Size = 0; Size <= Full.size() + 3; Size++) {
    char Buffer[128];
    std::memset(Buffer, 0x7F, sizeof(Buffer));
    UINTN Count = AsciiSPrint(Buffer, Size, kMixedFormat, MIXED_ARGUMENTS);
    UINTN Expected = Size == 0 ? 0 : std::min<UINTN>(Full.size(), Size - 1);
    ASSERT_EQ(Expected, Count) << "size " << Size;
    UINTN Untouched = 0;
    if (Size != 0) {
      EXPECT_EQ(Full.substr(0, Count), std::string(Buffer, Count)) << "size " << Size;
      EXPECT_EQ('\0', Buffer[Count]) << "size " << Size;
      Untouched = Count + 1;
    }
    for (UINTN Index = Untouched; Index < sizeof(Buffer); Index++) {
      ASSERT_EQ(0x7F, Buffer[Index]) << "size " << Size << " index " << Index;
    }
  }
  EXPECT_EQ(0u, AsciiSPrint(nullptr, 64, kMixedFormat, MIXED_ARGUMENTS));
}

TEST(PrintTest, UnicodeBufferSizeIsInBytes) {
  const std::string Narrow = Ascii(kMixedFormat, MIXED_ARGUMENTS);
  const std::u16string Full(Narrow.begin(), Narrow.end());
  EXPECT_EQ(Full, Unicode(kMixedFormat, MIXED_ARGUMENTS));
  for (UINTN Size = 0; Size <= 2 * Full.size() + 5; Size++) {
    CHAR16 Buffer[128];
    for (CHAR16 &Character : Buffer) {
      Character = 0x7F7F;
    }
    UINTN Count = UnicodeSPrint(Buffer, Size, kMixedFormat, MIXED_ARGUMENTS);
    UINTN Characters = Size / 2;
    UINTN Expected = Characters == 0 ? 0 : std::min<UINTN>(Full.size(), Characters - 1);
    ASSERT_EQ(Expected, Count) << "size " << Size;
    UINTN Untouched = 0;
    if (Characters != 0) {
      EXPECT_EQ(Full.substr(0, Count), std::u16string(Buffer, Count)) << "size " << Size;
      EXPECT_EQ(0, Buffer[Count]) << "size " << Size;
      Untouched = Count + 1;
    }
    for (UINTN Index = Untouched; Index < ARRAY_SIZE(Buffer); Index++) {
      ASSERT_EQ(0x7F7F, Buffer[Index]) << "size " << Size << " index " << Index;
    }
  }
}

TEST(PrintTest, UnicodeOutputKeepsWideCharactersAndWidensAscii) {
  EXPECT_EQ(u"\u0141\u00E9|\u00E9", Unicode("%s|%a", u"\u0141\u00E9", "\xE9"));
  EXPECT_EQ(u"<null string>", Unicode("%s", nullptr));
  CHAR16 Buffer[8];
  EXPECT_EQ(7u, UnicodeSPrint(Buffer, sizeof(Buffer), "%a", "0123456789"));
  EXPECT_EQ(u"0123456", std::u16string(Buffer));
}

}  // namespace
