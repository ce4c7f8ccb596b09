// libFuzzer target for the PrintLib-dialect formatter. Each input makes a
// few formats of literal text and directives with the arguments they take,
// in the order they take them (a directive without its argument would be
// the caller's fault, not the formatter's): texts that may hold any byte or
// character, may be null, or, under a precision, may end without a zero;
// numbers of every size; GUIDs at odd addresses; status codes; widths and
// precisions as digits or '*'. Half of the formats are written the way C's
// printf reads them too, from the part of the dialect that agrees with C;
// the other half put flags, digits, '.', '*' and 'l' in any order.
//
// Checked, with every output in a heap buffer one sentinel longer than its
// size: a
// buffer of any size from 0 up gets the first characters of the whole
// output and its zero, and the count of those characters; nothing is
// written for a size too small for the zero; the CHAR16 output has the same
// count and the same low bytes as the CHAR8 output; and formats written the
// C way print what snprintf prints for them (with the dialect's upper-case
// hex, text for %r and %g, and CR LF line ends).
#include <fuzzer/FuzzedDataProvider.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "efi/Print.h"
#include "sim/SimFirmware.h"
#include "tests/fuzz/FuzzFirmware.h"

namespace {

const size_t kMaxInput = 4096;
// Arguments one format takes; every combination of their types is a call
// of its own to compile.
const size_t kMaxArguments = 3;
const size_t kMaxPieces = 8;
// Room for every output of a C-style format, whose widths and precisions
// stay below 300.
const size_t kWholeOutput = 8192;

void Check(bool Condition) {
  if (!Condition) {
    __builtin_trap();
  }
}

enum ArgumentType { ARG_INT, ARG_INT64, ARG_UINT64, ARG_TEXT8, ARG_TEXT16, ARG_GUID };

struct Argument {
  ArgumentType Type;
  int Int;
  INT64 Signed;
  UINT64 Unsigned;
  const void *Pointer;  // text, GUID, or the value of a %p
};

struct Format {
  std::string Text;
  std::vector<Argument> Arguments;
  bool CStyle;
  std::string Expected;  // C-style formats: what the output must be
};

// Owns the texts and GUIDs the arguments point at, each in a heap buffer of
// exactly its size.
struct Store {
  std::deque<std::vector<CHAR8>> Texts8;
  std::deque<std::vector<CHAR16>> Texts16;
  std::deque<std::vector<UINT8>> Guids;
};

// The dialect's line ends: "\n", "\r\n" and "\n\r" each give CR LF.
std::string LineEnds(const std::string &Literal) {
  std::string Out;
  for (size_t Index = 0; Index < Literal.size(); Index++) {
    const char Char = Literal[Index];
    const char Next = Index + 1 < Literal.size() ? Literal[Index + 1] : '\0';
    if (Char == '\n' || (Char == '\r' && Next == '\n')) {
      Out += "\r\n";
      if (Next == (Char == '\n' ? '\r' : '\n')) {
        Index++;
      }
      continue;
    }
    Out += Char;
  }
  return Out;
}

std::string CPrint(const char *Format, ...) __attribute__((format(printf, 1, 2)));
std::string CPrint(const char *Format, ...) {
  char Buffer[1024];
  va_list Marker;
  va_start(Marker, Format);
  vsnprintf(Buffer, sizeof(Buffer), Format, Marker);
  va_end(Marker);
  return Buffer;
}

// snprintf of one directive of Spec (flags, width, precision, all without
// '*') and Conversion, applied to a text.
std::string CText(const std::string &Spec, const char *Text, int Precision, bool Cut) {
  // A text without its zero is read only as far as its precision.
  if (Cut) {
    return CPrint(("%" + Spec + "s").c_str(), std::string(Text, static_cast<size_t>(Precision)).c_str());
  }
  return CPrint(("%" + Spec + "s").c_str(), Text);
}

std::string GuidText(const UINT8 *Bytes) {
  EFI_GUID Guid;
  memcpy(&Guid, Bytes, sizeof(Guid));
  return CPrint("%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", Guid.Data1, Guid.Data2, Guid.Data3, Guid.Data4[0],
                Guid.Data4[1], Guid.Data4[2], Guid.Data4[3], Guid.Data4[4], Guid.Data4[5], Guid.Data4[6], Guid.Data4[7]);
}

std::string StatusText(EFI_STATUS Status) {
  const CHAR8 *Name = StatusName(Status);
  return Name != nullptr ? Name : CPrint("%08X", static_cast<UINT32>(Status));
}

EFI_STATUS PickStatus(FuzzedDataProvider &Input) {
  switch (Input.ConsumeIntegralInRange<int>(0, 3)) {
    case 0:
      return Input.ConsumeIntegralInRange<EFI_STATUS>(0, 9);
    case 1:
      return MAX_BIT | Input.ConsumeIntegralInRange<EFI_STATUS>(0, 40);
    default:
      return Input.ConsumeIntegral<EFI_STATUS>();
  }
}

// Text bytes or characters: none zero, any other.
template <typename Char>
std::vector<Char> TextOf(FuzzedDataProvider &Input, bool Narrow) {
  std::vector<Char> Text(Input.ConsumeIntegralInRange<size_t>(0, 48));
  for (Char &Item : Text) {
    Item = static_cast<Char>(Narrow ? Input.ConsumeIntegralInRange<int>(1, 255) : Input.ConsumeIntegralInRange<int>(1, 0xFFFF));
  }
  return Text;
}

// A directive the C way: '%', flags, width, precision, size, conversion.
// Returns false when it would take more arguments than are left.
bool AddCStyleDirective(FuzzedDataProvider &Input, Store *Texts, Format *Out) {
  static const char kConversions[] = "asc%rgpdiuxXqZ";
  const char Conversion = kConversions[Input.ConsumeIntegralInRange<size_t>(0, sizeof(kConversions) - 2)];
  const bool Number = strchr("diuxX", Conversion) != nullptr;
  const bool Signed = Conversion == 'd' || Conversion == 'i';
  // The flags where the dialect and C agree for each kind.
  std::string Flags;
  static const char kFlags[] = "-0+ ";
  for (const char *Flag = kFlags; *Flag != '\0'; Flag++) {
    const bool Allowed = Number || (*Flag == '-') || (*Flag == '0' && Conversion == 'p');
    if (Allowed && Input.ConsumeIntegralInRange<int>(0, 3) == 0) {
      Flags += *Flag;
    }
  }
  std::vector<Argument> Arguments;
  std::string Spec = Flags;  // for snprintf, '*' already replaced
  std::string Text = "%" + Flags;
  switch (Input.ConsumeIntegralInRange<int>(0, 2)) {
    case 1: {
      const int Width = Input.ConsumeIntegralInRange<int>(1, 299);
      Text += std::to_string(Width);
      Spec += std::to_string(Width);
      break;
    }
    case 2: {
      const int Width = Input.ConsumeIntegralInRange<int>(-299, 299);
      Text += "*";
      Spec += Width < 0 ? "-" + std::to_string(-Width) : std::to_string(Width);
      Arguments.push_back({ARG_INT, Width, 0, 0, nullptr});
      break;
    }
    default:
      break;
  }
  // -1: no precision.
  int Precision = -1;
  // %c has no precision in C, and %p none that the dialect gives it.
  const int PrecisionKind = (Conversion == 'c' || Conversion == 'p') ? 0 : Input.ConsumeIntegralInRange<int>(0, 3);
  if (PrecisionKind == 1) {
    Text += ".";
    Spec += ".";
    Precision = 0;
  } else if (PrecisionKind == 2) {
    Precision = Input.ConsumeIntegralInRange<int>(0, 299);
    Text += "." + std::to_string(Precision);
    Spec += "." + std::to_string(Precision);
  } else if (PrecisionKind == 3) {
    const int Value = Input.ConsumeIntegralInRange<int>(-9, 299);
    Text += ".*";
    Arguments.push_back({ARG_INT, Value, 0, 0, nullptr});
    // A negative precision is none at all.
    if (Value >= 0) {
      Precision = Value;
      Spec += "." + std::to_string(Value);
    }
  }
  const bool Long = Number && Input.ConsumeBool();
  if (Long) {
    Text += Input.ConsumeBool() ? "l" : "L";
  }
  Text += Conversion;

  std::string Expected;
  switch (Conversion) {
    case 'a':
    case 's': {
      const bool Null = Input.ConsumeIntegralInRange<int>(0, 15) == 0;
      std::vector<CHAR8> Narrow = TextOf<CHAR8>(Input, true);
      const bool Cut = !Null && Precision >= 0 && static_cast<size_t>(Precision) <= Narrow.size() && Input.ConsumeBool();
      if (Cut) {
        Narrow.resize(static_cast<size_t>(Precision));
      } else {
        Narrow.push_back('\0');
      }
      const void *Pointer = nullptr;
      if (!Null && Conversion == 'a') {
        Texts->Texts8.push_back(Narrow);
        Pointer = Texts->Texts8.back().data();
      } else if (!Null) {
        Texts->Texts16.emplace_back(Narrow.begin(), Narrow.end());
        for (CHAR16 &Char : Texts->Texts16.back()) {
          Char = static_cast<UINT8>(Char);
        }
        Pointer = Texts->Texts16.back().data();
      }
      Arguments.push_back({Conversion == 'a' ? ARG_TEXT8 : ARG_TEXT16, 0, 0, 0, Pointer});
      Narrow.push_back('\0');
      Expected = CText(Spec, Null ? "<null string>" : Narrow.data(), Precision, Cut);
      break;
    }
    case 'c': {
      const int Char = Input.ConsumeIntegralInRange<int>(1, 127);
      Arguments.push_back({ARG_INT, Char, 0, 0, nullptr});
      Expected = CPrint(("%" + Spec + "c").c_str(), Char);
      break;
    }
    case 'r': {
      const EFI_STATUS Status = PickStatus(Input);
      Arguments.push_back({ARG_UINT64, 0, 0, Status, nullptr});
      Expected = CText(Spec, StatusText(Status).c_str(), Precision, false);
      break;
    }
    case 'g': {
      const bool Null = Input.ConsumeIntegralInRange<int>(0, 15) == 0;
      // Any alignment: the bytes start at an odd offset as often as not.
      const size_t Offset = Input.ConsumeIntegralInRange<size_t>(0, 3);
      std::vector<UINT8> Bytes = Input.ConsumeBytes<UINT8>(sizeof(EFI_GUID));
      Bytes.resize(sizeof(EFI_GUID), 0);
      Bytes.insert(Bytes.begin(), Offset, 0);
      Texts->Guids.push_back(Bytes);
      Arguments.push_back({ARG_GUID, 0, 0, 0, Null ? nullptr : Texts->Guids.back().data() + Offset});
      Expected = CText(Spec, Null ? "<null guid>" : GuidText(Bytes.data() + Offset).c_str(), Precision, false);
      break;
    }
    case 'p': {
      const UINT64 Value = Input.ConsumeIntegral<UINT64>();
      // Never read: a %p only prints the address.
      Arguments.push_back({ARG_TEXT8, 0, 0, 0, reinterpret_cast<const void *>(static_cast<uintptr_t>(Value))});
      Expected = CPrint(("%0" + Spec + "llX").c_str(), static_cast<unsigned long long>(static_cast<uintptr_t>(Value)));
      break;
    }
    case 'd':
    case 'i':
    case 'u':
    case 'x':
    case 'X': {
      // %X is the zero-filled hex of the dialect, C's %0X.
      const std::string CSpec = (Conversion == 'X' ? "%0" : "%") + Spec + (Long ? "ll" : "");
      const char CConversion = Signed ? 'd' : (Conversion == 'u' ? 'u' : 'X');
      const std::string CFormat = CSpec + CConversion;
      if (Long && Signed) {
        const INT64 Value = Input.ConsumeIntegral<INT64>();
        Arguments.push_back({ARG_INT64, 0, Value, 0, nullptr});
        Expected = CPrint(CFormat.c_str(), static_cast<long long>(Value));
      } else if (Long) {
        const UINT64 Value = Input.ConsumeIntegral<UINT64>();
        Arguments.push_back({ARG_UINT64, 0, 0, Value, nullptr});
        Expected = CPrint(CFormat.c_str(), static_cast<unsigned long long>(Value));
      } else {
        const int Value = Input.ConsumeIntegral<int>();
        Arguments.push_back({ARG_INT, Value, 0, 0, nullptr});
        Expected = Signed ? CPrint(CFormat.c_str(), Value) : CPrint(CFormat.c_str(), static_cast<unsigned>(Value));
      }
      break;
    }
    default: {
      // '%' and directives the dialect does not know print as themselves,
      // as a text of one character.
      const char Self[2] = {Conversion, '\0'};
      Expected = CText(Spec, Self, Precision, false);
      break;
    }
  }
  if (Out->Arguments.size() + Arguments.size() > kMaxArguments) {
    return false;
  }
  Out->Text += Text;
  Out->Arguments.insert(Out->Arguments.end(), Arguments.begin(), Arguments.end());
  Out->Expected += Expected;
  return true;
}

// A directive with its flags, digits, '.', '*' and size letters in any
// order and number. Each '*' takes an int, wherever it stands.
bool AddHostileDirective(FuzzedDataProvider &Input, Store *Texts, Format *Out) {
  static const char kConversions[] = "ascrgpdiuxX%qZ\n";
  std::vector<Argument> Arguments;
  std::string Text = "%";
  bool Long = false;
  const size_t Tokens = Input.ConsumeIntegralInRange<size_t>(0, 8);
  for (size_t Index = 0; Index < Tokens; Index++) {
    static const char kTokens[] = "-+ ,0lL.*1";
    const char Token = kTokens[Input.ConsumeIntegralInRange<size_t>(0, sizeof(kTokens) - 2)];
    if (Token == '1') {
      // Digits: a width or precision, often past any buffer.
      Text += std::to_string(Input.ConsumeIntegral<UINT64>() >> Input.ConsumeIntegralInRange<int>(0, 63));
      continue;
    }
    Text += Token;
    Long = Long || Token == 'l' || Token == 'L';
    if (Token == '*') {
      int Value = Input.ConsumeIntegral<int>();
      if (Input.ConsumeBool()) {
        Value = Input.PickValueInArray({INT_MIN, INT_MAX, -1, 0, 0x40000000, 0x40000001});
      }
      Arguments.push_back({ARG_INT, Value, 0, 0, nullptr});
    }
  }
  const char Conversion = kConversions[Input.ConsumeIntegralInRange<size_t>(0, sizeof(kConversions) - 2)];
  Text += Conversion;
  switch (Conversion) {
    case 'a': {
      Texts->Texts8.push_back(TextOf<CHAR8>(Input, true));
      Texts->Texts8.back().push_back('\0');
      Arguments.push_back({ARG_TEXT8, 0, 0, 0, Input.ConsumeIntegralInRange<int>(0, 15) == 0 ? nullptr : Texts->Texts8.back().data()});
      break;
    }
    case 's': {
      Texts->Texts16.push_back(TextOf<CHAR16>(Input, false));
      Texts->Texts16.back().push_back(0);
      Arguments.push_back({ARG_TEXT16, 0, 0, 0, Input.ConsumeIntegralInRange<int>(0, 15) == 0 ? nullptr : Texts->Texts16.back().data()});
      break;
    }
    case 'c':
      Arguments.push_back({ARG_INT, Input.ConsumeIntegral<int>(), 0, 0, nullptr});
      break;
    case 'r':
      Arguments.push_back({ARG_UINT64, 0, 0, PickStatus(Input), nullptr});
      break;
    case 'g': {
      std::vector<UINT8> Bytes = Input.ConsumeBytes<UINT8>(sizeof(EFI_GUID) + 1);
      Bytes.resize(sizeof(EFI_GUID) + 1, 0);
      Texts->Guids.push_back(Bytes);
      Arguments.push_back({ARG_GUID, 0, 0, 0, Texts->Guids.back().data() + 1});
      break;
    }
    case 'p':
      Arguments.push_back({ARG_TEXT8, 0, 0, 0, reinterpret_cast<const void *>(static_cast<uintptr_t>(Input.ConsumeIntegral<UINT64>()))});
      break;
    case 'd':
    case 'i':
      if (Long) {
        Arguments.push_back({ARG_INT64, 0, Input.ConsumeIntegral<INT64>(), 0, nullptr});
      } else {
        Arguments.push_back({ARG_INT, Input.ConsumeIntegral<int>(), 0, 0, nullptr});
      }
      break;
    case 'u':
    case 'x':
    case 'X':
      if (Long) {
        Arguments.push_back({ARG_UINT64, 0, 0, Input.ConsumeIntegral<UINT64>(), nullptr});
      } else {
        Arguments.push_back({ARG_INT, Input.ConsumeIntegral<int>(), 0, 0, nullptr});
      }
      break;
    default:
      break;  // '%' and unknown directives take nothing
  }
  if (Out->Arguments.size() + Arguments.size() > kMaxArguments) {
    return false;
  }
  Out->Text += Text;
  Out->Arguments.insert(Out->Arguments.end(), Arguments.begin(), Arguments.end());
  return true;
}

Format MakeFormat(FuzzedDataProvider &Input, Store *Texts) {
  Format Out;
  Out.CStyle = Input.ConsumeBool();
  // Literal text up to the next directive; line ends may span pieces.
  std::string Literal;
  const size_t Pieces = Input.ConsumeIntegralInRange<size_t>(0, kMaxPieces);
  for (size_t Index = 0; Index < Pieces; Index++) {
    if (Input.ConsumeBool()) {
      // Any bytes but '%' and the zero.
      std::string Piece = Input.ConsumeRandomLengthString(24);
      for (char &Char : Piece) {
        if (Char == '%' || Char == '\0') {
          Char = '\n';
        }
      }
      Out.Text += Piece;
      Literal += Piece;
      continue;
    }
    const std::string Before = LineEnds(Literal);
    Format Directive;
    Directive.Arguments = Out.Arguments;
    const bool Added = Out.CStyle ? AddCStyleDirective(Input, Texts, &Directive) : AddHostileDirective(Input, Texts, &Directive);
    if (!Added) {
      break;
    }
    Out.Text += Directive.Text;
    Out.Arguments = Directive.Arguments;
    Out.Expected += Before + Directive.Expected;
    Literal.clear();
  }
  Out.Expected += LineEnds(Literal);
  return Out;
}

// Formats into buffers of Size bytes of exactly that size (null for 0).
struct Outputs {
  std::string Ascii;
  std::u16string Unicode;
  UINTN AsciiCount;
  UINTN UnicodeCount;
};

// Each combination of argument types is a copy of the next two functions
// of its own. They are left out of the coverage the search steers by: a new
// combination says nothing new about the formatter, and counting them only
// grew the corpus.
#define FUZZ_NO_COVERAGE __attribute__((no_sanitize("coverage")))

// Formats Spec with Taken into buffers of every size in Sizes.
template <typename... Values>
FUZZ_NO_COVERAGE void FormatEverySize(const Format &Spec, const std::vector<size_t> &Sizes, std::vector<Outputs> *Results,
                                      Values... Taken) {
  for (size_t Size : Sizes) {
    Outputs Result;
    // One byte more than the size, as a sentinel that must stay.
    std::vector<CHAR8> Ascii(Size + 1, '\x5A');
    Result.AsciiCount = AsciiSPrint(Ascii.data(), Size, Spec.Text.c_str(), Taken...);
    Check(Ascii[Size] == '\x5A');
    if (Size == 0) {
      Check(Result.AsciiCount == 0);
    } else {
      Check(Result.AsciiCount < Size && Ascii[Result.AsciiCount] == '\0');
      Result.Ascii.assign(Ascii.data(), Result.AsciiCount);
    }
    // The CHAR16 variant gets as many characters, its size in bytes; an
    // odd last byte, given with odd sizes, is never used.
    std::vector<CHAR16> Unicode(Size + 1, 0x5A5A);
    Result.UnicodeCount = UnicodeSPrint(Unicode.data(), 2 * Size + Size % 2, Spec.Text.c_str(), Taken...);
    Check(Unicode[Size] == 0x5A5A);
    if (Size == 0) {
      Check(Result.UnicodeCount == 0);
    } else {
      Check(Result.UnicodeCount < Size && Unicode[Result.UnicodeCount] == 0);
      Result.Unicode.assign(Unicode.data(), Result.UnicodeCount);
    }
    Results->push_back(Result);
  }
  // A null buffer gets nothing.
  Check(AsciiSPrint(nullptr, 16, Spec.Text.c_str(), Taken...) == 0);
  Check(UnicodeSPrint(nullptr, 16, Spec.Text.c_str(), Taken...) == 0);
}

// Passes the arguments of Spec on as the types they stand for.
template <typename... Values>
FUZZ_NO_COVERAGE void FormatWith(const Format &Spec, const std::vector<size_t> &Sizes, std::vector<Outputs> *Results,
                                 Values... Taken) {
  constexpr size_t Count = sizeof...(Values);
  if (Count == Spec.Arguments.size()) {
    FormatEverySize(Spec, Sizes, Results, Taken...);
    return;
  }
  if constexpr (Count < kMaxArguments) {
    const Argument &Next = Spec.Arguments[Count];
    switch (Next.Type) {
      case ARG_INT:
        return FormatWith(Spec, Sizes, Results, Taken..., Next.Int);
      case ARG_INT64:
        return FormatWith(Spec, Sizes, Results, Taken..., Next.Signed);
      case ARG_UINT64:
        return FormatWith(Spec, Sizes, Results, Taken..., Next.Unsigned);
      case ARG_TEXT8:
        return FormatWith(Spec, Sizes, Results, Taken..., static_cast<const CHAR8 *>(Next.Pointer));
      case ARG_TEXT16:
        return FormatWith(Spec, Sizes, Results, Taken..., static_cast<const CHAR16 *>(Next.Pointer));
      case ARG_GUID:
        return FormatWith(Spec, Sizes, Results, Taken..., static_cast<const EFI_GUID *>(Next.Pointer));
    }
  }
}

void CheckFormat(FuzzedDataProvider &Input, const Format &Spec) {
  // The sizes to try, in bytes; the first is the one for the whole output.
  std::vector<size_t> Sizes = {kWholeOutput, 0, 1, 2, 3};
  for (int Index = 0; Index < 4; Index++) {
    Sizes.push_back(Input.ConsumeIntegralInRange<size_t>(0, 400));
  }
  std::vector<Outputs> Results;
  FormatWith(Spec, Sizes, &Results);
  Check(Results.size() == Sizes.size());

  const Outputs &Whole = Results[0];
  // Same characters in both variants, the CHAR8 one keeping low bytes.
  Check(Whole.AsciiCount == Whole.UnicodeCount);
  for (size_t Index = 0; Index < Whole.AsciiCount; Index++) {
    Check(static_cast<UINT8>(Whole.Ascii[Index]) == static_cast<UINT8>(Whole.Unicode[Index] & 0xFF));
  }
  // A smaller buffer holds the first characters of the output.
  for (size_t Index = 1; Index < Sizes.size(); Index++) {
    const size_t Room = Sizes[Index] == 0 ? 0 : Sizes[Index] - 1;
    Check(Results[Index].AsciiCount == std::min<size_t>(Room, Whole.AsciiCount));
    Check(Whole.Ascii.compare(0, Results[Index].AsciiCount, Results[Index].Ascii) == 0);
    Check(Results[Index].UnicodeCount == Results[Index].AsciiCount);
    Check(Whole.Unicode.compare(0, Results[Index].UnicodeCount, Results[Index].Unicode) == 0);
  }
  if (Spec.CStyle) {
    // The whole output fits, and is what C prints.
    Check(Whole.AsciiCount < kWholeOutput - 1);
    if (Whole.Ascii != Spec.Expected && getenv("TOLVAR_FUZZ_LOG") != nullptr) {
      fprintf(stderr, "format \"%s\"\nprinted  \"%s\"\nexpected \"%s\"\n", Spec.Text.c_str(), Whole.Ascii.c_str(),
              Spec.Expected.c_str());
    }
    Check(Whole.Ascii == Spec.Expected);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size > kMaxInput) {
    return 0;
  }
  // The formatter needs no firmware service, but the code it is built with
  // expects a machine (its assertions end through the simulation).
  FuzzFirmware();
  FuzzedDataProvider Input(Data, Size);
  Store Texts;
  const int Formats = Input.ConsumeIntegralInRange<int>(1, 4);
  for (int Index = 0; Index < Formats && Input.remaining_bytes() > 0; Index++) {
    const Format Spec = MakeFormat(Input, &Texts);
    if (getenv("TOLVAR_FUZZ_LOG") != nullptr) {
      fprintf(stderr, "format %d: \"%s\", %zu argument(s)\n", Index, Spec.Text.c_str(), Spec.Arguments.size());
    }
    CheckFormat(Input, Spec);
  }
  return 0;
}
