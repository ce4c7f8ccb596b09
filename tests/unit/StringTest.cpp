// String and GUID-text helpers: results and statuses as BaseLib gives them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "efi/Print.h"
#include "efi/String.h"

namespace {

template <typename CharT>
std::basic_string<CharT> Widen(const char *Text) {
  std::basic_string<CharT> Result;
  for (; *Text != '\0'; Text++) {
    Result.push_back((CharT)(UINT8)*Text);
  }
  return Result;
}

int Sign(INTN Value) { return Value < 0 ? -1 : (Value > 0 ? 1 : 0); }

TEST(StringTest, Lengths) {
  EXPECT_EQ(3u, AsciiStrLen("abc"));
  EXPECT_EQ(0u, AsciiStrLen(""));
  EXPECT_EQ(4u, AsciiStrSize("abc"));
  EXPECT_EQ(3u, AsciiStrnLenS("abcdef", 3));
  EXPECT_EQ(2u, AsciiStrnLenS("ab", 5));
  EXPECT_EQ(0u, AsciiStrnLenS("ab", 0));
  EXPECT_EQ(0u, AsciiStrnLenS(nullptr, 5));
  EXPECT_EQ(4u, StrLen(u"wide"));
  EXPECT_EQ(10u, StrSize(u"wide"));
  EXPECT_EQ(2u, StrnLenS(u"wide", 2));
  EXPECT_EQ(0u, StrnLenS(nullptr, 2));
}

struct CompareCase {
  const char *First;
  const char *Second;
  int Sign;
};

TEST(StringTest, ComparisonsOrderByUnsignedCharacter) {
  const CompareCase Cases[] = {
      {"abc", "abc", 0}, {"abc", "abd", -1}, {"abd", "abc", 1}, {"ab", "abc", -1},
      {"abc", "ab", 1},  {"", "", 0},        {"\xE9", "a", 1},  {"B", "a", -1},
  };
  for (const CompareCase &Case : Cases) {
    EXPECT_EQ(Case.Sign, Sign(AsciiStrCmp(Case.First, Case.Second))) << Case.First << " " << Case.Second;
    EXPECT_EQ(Case.Sign, Sign(StrCmp(Widen<CHAR16>(Case.First).c_str(), Widen<CHAR16>(Case.Second).c_str())))
        << Case.First << " " << Case.Second;
  }
  EXPECT_EQ(1, Sign(StrCmp(u"\uFFFF", u"a")));
  EXPECT_EQ(0, AsciiStrnCmp("abcX", "abcY", 3));
  EXPECT_EQ(-1, Sign(AsciiStrnCmp("abcX", "abcY", 4)));
  EXPECT_EQ(0, AsciiStrnCmp("abc", "xyz", 0));
  EXPECT_EQ(-1, Sign(AsciiStrnCmp("ab", "abc", 9)));
  EXPECT_EQ(0, StrnCmp(u"abcX", u"abcY", 3));
  EXPECT_EQ(1, Sign(StrnCmp(u"abcY", u"abcX", 4)));
}

TEST(StringTest, CaseInsensitiveComparisonFoldsToUpperCase) {
  EXPECT_EQ(0, AsciiStriCmp("Hello, World", "hELLO, wORLD"));
  EXPECT_EQ(-1, Sign(AsciiStriCmp("a", "B")));
  // '[' lies between the upper- and lower-case letters: folding to upper
  // case puts it after 'a'.
  EXPECT_EQ(1, Sign(AsciiStriCmp("[", "a")));
  EXPECT_EQ(1, Sign(AsciiStriCmp("\xE9", "\xC9")));
  EXPECT_EQ('Q', AsciiCharToUpper('q'));
  EXPECT_EQ('{', AsciiCharToUpper('{'));
  EXPECT_EQ(u'Z', CharToUpper(u'z'));
  EXPECT_EQ(u'\u00E9', CharToUpper(u'\u00E9'));
}

enum CopyOperation { COPY_WHOLE, COPY_BOUNDED, COPY_APPEND };

struct CopyCase {
  const char *Name;
  CopyOperation Operation;
  const char *Initial;  // the destination before the call
  UINTN DestMax;
  const char *Source;  // null passes a null source
  UINTN Length;        // for COPY_BOUNDED
  RETURN_STATUS Status;
  const char *Result;  // the destination after the call
};

const CopyCase kCopyCases[] = {
    {"copy fits", COPY_WHOLE, "old", 8, "abc", 0, RETURN_SUCCESS, "abc"},
    {"copy fills exactly", COPY_WHOLE, "old", 8, "abcdefg", 0, RETURN_SUCCESS, "abcdefg"},
    {"copy one too long", COPY_WHOLE, "old", 8, "abcdefgh", 0, RETURN_BUFFER_TOO_SMALL, ""},
    {"copy into DestMax 0", COPY_WHOLE, "old", 0, "abc", 0, RETURN_INVALID_PARAMETER, "old"},
    {"copy from null", COPY_WHOLE, "old", 8, nullptr, 0, RETURN_INVALID_PARAMETER, ""},
    {"copy with DestMax beyond the limit", COPY_WHOLE, "old", 1000001, "abc", 0, RETURN_INVALID_PARAMETER, "old"},
    {"bounded copy takes Length", COPY_BOUNDED, "old", 8, "abcdef", 3, RETURN_SUCCESS, "abc"},
    {"bounded copy of nothing", COPY_BOUNDED, "old", 8, "abcdef", 0, RETURN_SUCCESS, ""},
    {"bounded copy stops at the end", COPY_BOUNDED, "old", 8, "abc", 100, RETURN_SUCCESS, "abc"},
    {"bounded copy just below DestMax", COPY_BOUNDED, "old", 8, "abcdefghij", 7, RETURN_SUCCESS, "abcdefg"},
    {"bounded copy at DestMax", COPY_BOUNDED, "old", 8, "abcdefghij", 8, RETURN_BUFFER_TOO_SMALL, ""},
    {"bounded copy with Length beyond the limit", COPY_BOUNDED, "old", 8, "abc", 1000001, RETURN_INVALID_PARAMETER, ""},
    {"bounded copy into DestMax 0", COPY_BOUNDED, "old", 0, "abc", 2, RETURN_INVALID_PARAMETER, "old"},
    {"append fits", COPY_APPEND, "ab", 8, "cd", 0, RETURN_SUCCESS, "abcd"},
    {"append fills exactly", COPY_APPEND, "abc", 8, "defg", 0, RETURN_SUCCESS, "abcdefg"},
    {"append one too long", COPY_APPEND, "abc", 8, "defgh", 0, RETURN_BUFFER_TOO_SMALL, ""},
    {"append to unterminated", COPY_APPEND, "xxxxxxxx", 8, "a", 0, RETURN_BAD_BUFFER_SIZE, ""},
    {"append from null", COPY_APPEND, "ab", 8, nullptr, 0, RETURN_INVALID_PARAMETER, ""},
    {"append into DestMax 0", COPY_APPEND, "ab", 0, "c", 0, RETURN_INVALID_PARAMETER, "ab"},
};

RETURN_STATUS RunCopy(CopyOperation Operation, CHAR8 *Destination, UINTN DestMax, const CHAR8 *Source, UINTN Length) {
  switch (Operation) {
    case COPY_WHOLE:
      return AsciiStrCpyS(Destination, DestMax, Source);
    case COPY_BOUNDED:
      return AsciiStrnCpyS(Destination, DestMax, Source, Length);
    case COPY_APPEND:
      return AsciiStrCatS(Destination, DestMax, Source);
  }
  return RETURN_SUCCESS;
}

RETURN_STATUS RunCopy(CopyOperation Operation, CHAR16 *Destination, UINTN DestMax, const CHAR16 *Source, UINTN Length) {
  switch (Operation) {
    case COPY_WHOLE:
      return StrCpyS(Destination, DestMax, Source);
    case COPY_BOUNDED:
      return StrnCpyS(Destination, DestMax, Source, Length);
    case COPY_APPEND:
      return StrCatS(Destination, DestMax, Source);
  }
  return RETURN_SUCCESS;
}

template <typename CharT>
VOID CheckCopyCases() {
  for (const CopyCase &Case : kCopyCases) {
    CharT Buffer[32];
    const std::basic_string<CharT> Initial = Widen<CharT>(Case.Initial);
    std::copy(Initial.c_str(), Initial.c_str() + Initial.size() + 1, Buffer);
    const std::basic_string<CharT> Source =
        Case.Source != nullptr ? Widen<CharT>(Case.Source) : std::basic_string<CharT>();
    RETURN_STATUS Status =
        RunCopy(Case.Operation, Buffer, Case.DestMax, Case.Source != nullptr ? Source.c_str() : nullptr, Case.Length);
    EXPECT_EQ(Case.Status, Status) << Case.Name << " (" << sizeof(CharT) << "-byte characters)";
    EXPECT_TRUE(Widen<CharT>(Case.Result) == std::basic_string<CharT>(Buffer))
        << Case.Name << " (" << sizeof(CharT) << "-byte characters)";
  }
}

TEST(StringTest, AsciiCopyAndAppendChecks) { CheckCopyCases<CHAR8>(); }

TEST(StringTest, UnicodeCopyAndAppendChecks) { CheckCopyCases<CHAR16>(); }

TEST(StringTest, NullDestinationIsAnInvalidParameter) {
  EXPECT_EQ(RETURN_INVALID_PARAMETER, AsciiStrCpyS(nullptr, 8, "a"));
  EXPECT_EQ(RETURN_INVALID_PARAMETER, AsciiStrnCpyS(nullptr, 8, "a", 1));
  EXPECT_EQ(RETURN_INVALID_PARAMETER, AsciiStrCatS(nullptr, 8, "a"));
  EXPECT_EQ(RETURN_INVALID_PARAMETER, StrCpyS(nullptr, 8, u"a"));
  EXPECT_EQ(RETURN_INVALID_PARAMETER, StrnCpyS(nullptr, 8, u"a", 1));
  EXPECT_EQ(RETURN_INVALID_PARAMETER, StrCatS(nullptr, 8, u"a"));
}

TEST(StringTest, OverlappingCopiesAreRefused) {
  CHAR8 Ascii[16] = "abcdef";
  EXPECT_EQ(RETURN_ACCESS_DENIED, AsciiStrCpyS(Ascii + 2, 8, Ascii));
  std::strcpy(Ascii, "abcdef");
  EXPECT_EQ(RETURN_ACCESS_DENIED, AsciiStrCatS(Ascii, sizeof(Ascii), Ascii + 1));
  EXPECT_STREQ("", Ascii);
  std::strcpy(Ascii, "abcdef");
  EXPECT_EQ(RETURN_ACCESS_DENIED, AsciiStrnCpyS(Ascii, 8, Ascii + 4, 2));
  // Ranges that only touch do not overlap.
  std::strcpy(Ascii, "abc");
  EXPECT_EQ(RETURN_SUCCESS, AsciiStrCpyS(Ascii + 4, 8, Ascii));
  EXPECT_STREQ("abc", Ascii + 4);

  CHAR16 Wide[16] = u"abcdef";
  EXPECT_EQ(RETURN_ACCESS_DENIED, StrCpyS(Wide + 1, 8, Wide));
  EXPECT_EQ(u'\0', Wide[1]);
}

TEST(StringTest, LogLineAssembly) {
  // The log writes its prefix, then the message behind it with the room
  // left, then appends CR LF; the longest message still fits whole.
  CHAR8 Line[256];
  UINTN Prefix = AsciiSPrint(Line, sizeof(Line), "TOLVAR: ");
  std::string Long(300, 'm');
  UINTN Message = AsciiSPrint(Line + Prefix, 254 - Prefix, "%a", Long.c_str());
  EXPECT_EQ(245u, Message);
  EXPECT_EQ(RETURN_SUCCESS, AsciiStrCatS(Line, sizeof(Line), "\r\n"));
  EXPECT_EQ("TOLVAR: " + std::string(245, 'm') + "\r\n", std::string(Line));
  EXPECT_EQ(255u, AsciiStrLen(Line));
}

const EFI_GUID kGlobalVariableGuid = {0x8BE4DF61, 0x93CA, 0x11D2, {0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C}};

TEST(StringTest, GuidTextParsesInEitherCase) {
  const char *Texts[] = {"8BE4DF61-93CA-11D2-AA0D-00E098032B8C", "8be4df61-93ca-11d2-aa0d-00e098032b8c",
                         "8Be4dF61-93cA-11d2-Aa0D-00e098032B8c"};
  for (const char *Text : Texts) {
    EFI_GUID Guid;
    std::memset(&Guid, 0x5A, sizeof(Guid));
    EXPECT_EQ(RETURN_SUCCESS, AsciiStrToGuid(Text, &Guid)) << Text;
    EXPECT_EQ(0, std::memcmp(&kGlobalVariableGuid, &Guid, sizeof(Guid))) << Text;
  }
}

TEST(StringTest, GuidTextRoundTripsThroughPrint) {
  const char Text[] = "A9C6827C-1BD8-410C-885A-C46500F7D836";
  EFI_GUID Guid;
  ASSERT_EQ(RETURN_SUCCESS, AsciiStrToGuid(Text, &Guid));
  EXPECT_EQ(0xA9C6827Cu, Guid.Data1);
  EXPECT_EQ(0x885A, (Guid.Data4[0] << 8) | Guid.Data4[1]);
  EXPECT_EQ(0x36, Guid.Data4[7]);
  CHAR8 Printed[64];
  AsciiSPrint(Printed, sizeof(Printed), "%g", &Guid);
  EXPECT_STREQ(Text, Printed);
}

TEST(StringTest, MalformedGuidTextIsUnsupported) {
  const char *Texts[] = {
      "",
      "8BE4DF61-93CA-11D2-AA0D-00E098032B8",    // one digit short
      "8BE4DF6-193CA-11D2-AA0D-00E098032B8C",   // dash out of place
      "8BE4DF61x93CA-11D2-AA0D-00E098032B8C",   // separator not a dash
      "8BE4DF6193CA11D2AA0D00E098032B8C",       // no dashes
      "8BE4DF61-93CA-11D2-AA0D-00E098032B8G",   // not a hex digit
      " 8BE4DF61-93CA-11D2-AA0D-00E098032B8C",  // leading blank
      "{8BE4DF61-93CA-11D2-AA0D-00E098032B8C}",
      "8BE4DF61-93CA-11D2-AA0D00E098032B8C",
  };
  for (const char *Text : Texts) {
    EFI_GUID Guid;
    std::memset(&Guid, 0x5A, sizeof(Guid));
    EXPECT_EQ(RETURN_UNSUPPORTED, AsciiStrToGuid(Text, &Guid)) << Text;
    for (UINTN Index = 0; Index < sizeof(Guid); Index++) {
      ASSERT_EQ(0x5A, reinterpret_cast<const UINT8 *>(&Guid)[Index]) << Text;
    }
  }
  EFI_GUID Guid;
  EXPECT_EQ(RETURN_INVALID_PARAMETER, AsciiStrToGuid(nullptr, &Guid));
  EXPECT_EQ(RETURN_INVALID_PARAMETER, AsciiStrToGuid("8BE4DF61-93CA-11D2-AA0D-00E098032B8C", nullptr));
}

TEST(StringTest, GuidTextLooksOnlyAtItsThirtySixCharacters) {
  EFI_GUID Guid;
  EXPECT_EQ(RETURN_SUCCESS, AsciiStrToGuid("8BE4DF61-93CA-11D2-AA0D-00E098032B8C}tail", &Guid));
  EXPECT_EQ(0, std::memcmp(&kGlobalVariableGuid, &Guid, sizeof(Guid)));
}

struct HexBytesCase {
  const char *Text;
  UINTN Length;
  UINTN MaxBufferSize;
  RETURN_STATUS Status;
  const char *Bytes;  // expected buffer contents on success
};

TEST(StringTest, HexToBytes) {
  const HexBytesCase Cases[] = {
      {"0aFF10", 6, 3, RETURN_SUCCESS, "\x0A\xFF\x10"},
      {"0aFF10", 4, 2, RETURN_SUCCESS, "\x0A\xFF"},
      {"0aFF10", 6, 8, RETURN_SUCCESS, "\x0A\xFF\x10"},
      {"", 0, 0, RETURN_SUCCESS, ""},
      {"0aF", 3, 8, RETURN_INVALID_PARAMETER, nullptr},
      {"0ag", 3, 8, RETURN_INVALID_PARAMETER, nullptr},  // odd length is checked first
      {"0aFg", 4, 8, RETURN_UNSUPPORTED, nullptr},
      {"0a 1", 4, 8, RETURN_UNSUPPORTED, nullptr},
      {"0a", 4, 8, RETURN_UNSUPPORTED, nullptr},  // text shorter than Length
      {"0aFF10", 6, 2, RETURN_BUFFER_TOO_SMALL, nullptr},
      {"0aFg", 4, 1, RETURN_BUFFER_TOO_SMALL, nullptr},
  };
  for (const HexBytesCase &Case : Cases) {
    UINT8 Buffer[8];
    std::memset(Buffer, 0x5A, sizeof(Buffer));
    EXPECT_EQ(Case.Status, AsciiStrHexToBytes(Case.Text, Case.Length, Buffer, Case.MaxBufferSize)) << Case.Text;
    UINTN Written = 0;
    if (Case.Bytes != nullptr) {
      Written = Case.Length / 2;
      EXPECT_EQ(0, std::memcmp(Case.Bytes, Buffer, Written)) << Case.Text;
    }
    for (UINTN Index = Written; Index < sizeof(Buffer); Index++) {
      EXPECT_EQ(0x5A, Buffer[Index]) << Case.Text << " index " << Index;
    }
  }
  UINT8 Buffer[2];
  EXPECT_EQ(RETURN_INVALID_PARAMETER, AsciiStrHexToBytes(nullptr, 2, Buffer, 2));
  EXPECT_EQ(RETURN_INVALID_PARAMETER, AsciiStrHexToBytes("00", 2, nullptr, 2));
}

struct NumberCase {
  const char *Text;
  BOOLEAN Hex;
  RETURN_STATUS Status;
  UINTN Value;
  UINTN End;  // offset of the first character not used
};

TEST(StringTest, TextToNumber) {
  const NumberCase Cases[] = {
      {"42", FALSE, RETURN_SUCCESS, 42, 2},
      {" \t 42abc", FALSE, RETURN_SUCCESS, 42, 5},
      {"007", FALSE, RETURN_SUCCESS, 7, 3},
      {"", FALSE, RETURN_SUCCESS, 0, 0},
      {"abc", FALSE, RETURN_SUCCESS, 0, 0},
      {"   ", FALSE, RETURN_SUCCESS, 0, 3},
      {"-5", FALSE, RETURN_SUCCESS, 0, 0},
      {"0x10", FALSE, RETURN_SUCCESS, 0, 1},
      {"18446744073709551615", FALSE, RETURN_SUCCESS, MAX_UINTN, 20},
      {"18446744073709551616", FALSE, RETURN_UNSUPPORTED, MAX_UINTN, 19},
      {"99999999999999999999999", FALSE, RETURN_UNSUPPORTED, MAX_UINTN, 19},
      {"0x1F", TRUE, RETURN_SUCCESS, 0x1F, 4},
      {"1f", TRUE, RETURN_SUCCESS, 0x1F, 2},
      {"  0X00ff;", TRUE, RETURN_SUCCESS, 0xFF, 8},
      {"00x12", TRUE, RETURN_SUCCESS, 0x12, 5},
      {"12 34", TRUE, RETURN_SUCCESS, 0x12, 2},
      {"0x", TRUE, RETURN_SUCCESS, 0, 2},
      {"0xg", TRUE, RETURN_SUCCESS, 0, 2},
      {"x12", TRUE, RETURN_SUCCESS, 0, 0},
      {"", TRUE, RETURN_SUCCESS, 0, 0},
      {"FFFFFFFFFFFFFFFF", TRUE, RETURN_SUCCESS, MAX_UINTN, 16},
      {"0x10000000000000000", TRUE, RETURN_UNSUPPORTED, MAX_UINTN, 18},
  };
  for (const NumberCase &Case : Cases) {
    UINTN Value = 12345;
    CHAR8 *End = nullptr;
    RETURN_STATUS Status =
        Case.Hex ? AsciiStrHexToUintnS(Case.Text, &End, &Value) : AsciiStrDecimalToUintnS(Case.Text, &End, &Value);
    EXPECT_EQ(Case.Status, Status) << Case.Text;
    EXPECT_EQ(Case.Value, Value) << Case.Text;
    EXPECT_EQ(Case.Text + Case.End, End) << Case.Text;
  }
}

TEST(StringTest, TextToNumberParameters) {
  UINTN Value = 0;
  EXPECT_EQ(RETURN_SUCCESS, AsciiStrDecimalToUintnS("77", nullptr, &Value));
  EXPECT_EQ(77u, Value);
  EXPECT_EQ(RETURN_SUCCESS, AsciiStrHexToUintnS("77", nullptr, &Value));
  EXPECT_EQ(0x77u, Value);
  EXPECT_EQ(RETURN_INVALID_PARAMETER, AsciiStrDecimalToUintnS(nullptr, nullptr, &Value));
  EXPECT_EQ(RETURN_INVALID_PARAMETER, AsciiStrHexToUintnS("1", nullptr, nullptr));
}

}  // namespace
