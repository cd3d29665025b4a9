// The bounded string library: lengths, copies and appends, compares, conversions and paths.
#include <gtest/gtest.h>

#include <string>

#include "base/string/bounded.h"
#include "base/string/convert.h"
#include "base/string/path.h"

namespace {

constexpr UINTN kTooLarge = kMaxStringSize + 1;

TEST(StringLength, BoundedScansStopAtTheirLimit) {
  EXPECT_EQ(WideStrLengthMax(u"abcde", 3), 3u);
  EXPECT_EQ(WideStrLengthMax(u"abcde", 6), 5u);
  EXPECT_EQ(WideStrLengthMax(u"abcde", 0), 0u);
  EXPECT_EQ(WideStrLengthMax(nullptr, 6), 0u);
  EXPECT_EQ(AsciiStrLengthMax("abcde", 4), 4u);
  EXPECT_EQ(WideStrLength(u"abcde"), 5u);
  EXPECT_EQ(WideStrSize(u"abcde"), 12u);
  EXPECT_EQ(AsciiStrLength(""), 0u);
}

// Each bounded copy or append either succeeds or leaves the destination exactly as it was.
enum class Operation : uint8_t { kCopy, kCopyN, kAppend, kAppendN };

struct BoundedCase {
  const char* what;
  Operation operation;
  const char16_t* initial;  // the destination's text before the call
  UINTN dest_max;
  const char16_t* source;
  UINTN length;  // for the N forms
  EFI_STATUS status;
  const char16_t* result;
};

EFI_STATUS RunBounded(Operation operation, CHAR16* destination, UINTN dest_max,
                      const CHAR16* source, UINTN length) {
  switch (operation) {
    case Operation::kCopy:
      return WideStrCopySafe(destination, dest_max, source);
    case Operation::kCopyN:
      return WideStrCopyNSafe(destination, dest_max, source, length);
    case Operation::kAppend:
      return WideStrAppendSafe(destination, dest_max, source);
    case Operation::kAppendN:
      return WideStrAppendNSafe(destination, dest_max, source, length);
  }
  return EFI_UNSUPPORTED;
}

TEST(BoundedString, CopiesAndAppendsFitOrRefuseUntouched) {
  using enum Operation;
  const BoundedCase cases[] = {
      {"copy fits", kCopy, u"zz", 6, u"abcde", 0, EFI_SUCCESS, u"abcde"},
      {"copy one short", kCopy, u"zz", 5, u"abcde", 0, EFI_BUFFER_TOO_SMALL, u"zz"},
      {"copy size 0", kCopy, u"zz", 0, u"a", 0, EFI_INVALID_PARAMETER, u"zz"},
      {"copy size too large", kCopy, u"zz", kTooLarge, u"a", 0, EFI_INVALID_PARAMETER, u"zz"},
      {"copy no source", kCopy, u"zz", 6, nullptr, 0, EFI_INVALID_PARAMETER, u"zz"},
      {"copy n cuts", kCopyN, u"zz", 6, u"abcde", 3, EFI_SUCCESS, u"abc"},
      {"copy n stops at the end", kCopyN, u"zz", 6, u"ab", 5, EFI_SUCCESS, u"ab"},
      {"copy n of nothing", kCopyN, u"zz", 6, u"ab", 0, EFI_SUCCESS, u""},
      {"copy n too long", kCopyN, u"zz", 3, u"abcde", 4, EFI_BUFFER_TOO_SMALL, u"zz"},
      {"copy n count too large", kCopyN, u"zz", 6, u"a", kTooLarge, EFI_INVALID_PARAMETER, u"zz"},
      {"append fits", kAppend, u"abc", 6, u"de", 0, EFI_SUCCESS, u"abcde"},
      {"append one short", kAppend, u"abc", 5, u"de", 0, EFI_BUFFER_TOO_SMALL, u"abc"},
      {"append unterminated", kAppend, u"abc", 3, u"d", 0, EFI_BAD_BUFFER_SIZE, u"abc"},
      {"append size too large", kAppend, u"abc", kTooLarge, u"d", 0, EFI_INVALID_PARAMETER, u"abc"},
      {"append n cuts", kAppendN, u"abc", 6, u"defg", 2, EFI_SUCCESS, u"abcde"},
      {"append n too long", kAppendN, u"abc", 5, u"defg", 2, EFI_BUFFER_TOO_SMALL, u"abc"},
      {"append n unterminated", kAppendN, u"abc", 3, u"d", 1, EFI_BAD_BUFFER_SIZE, u"abc"},
      {"append n count too large", kAppendN, u"abc", 6, u"d", kTooLarge, EFI_INVALID_PARAMETER,
       u"abc"},
  };
  for (const BoundedCase& test : cases) {
    SCOPED_TRACE(test.what);
    CHAR16 destination[16];
    std::fill(std::begin(destination), std::end(destination), u'#');
    std::char_traits<char16_t>::copy(destination, test.initial,
                                     std::char_traits<char16_t>::length(test.initial) + 1);
    EXPECT_EQ(RunBounded(test.operation, destination, test.dest_max, test.source, test.length),
              test.status);
    EXPECT_EQ(std::u16string(destination), test.result);
  }
  for (Operation operation : {kCopy, kCopyN, kAppend, kAppendN}) {
    EXPECT_EQ(RunBounded(operation, nullptr, 6, u"a", 1), EFI_INVALID_PARAMETER);
  }
}

TEST(BoundedString, RefusesSourceAndDestinationThatOverlap) {
  CHAR16 text[16] = u"abcdef";
  EXPECT_EQ(WideStrCopySafe(text + 2, 8, text), EFI_ACCESS_DENIED);
  EXPECT_EQ(WideStrCopyNSafe(text, 8, text + 1, 2), EFI_ACCESS_DENIED);
  EXPECT_EQ(WideStrAppendSafe(text, 16, text + 4), EFI_ACCESS_DENIED);
  EXPECT_EQ(WideStrAppendNSafe(text, 16, text + 4, 1), EFI_ACCESS_DENIED);
  EXPECT_EQ(std::u16string(text), u"abcdef");
  EXPECT_EQ(WideStrCopySafe(text + 8, 8, text), EFI_SUCCESS);

  const UINT8 bytes[8] = {};
  EXPECT_TRUE(BuffersOverlap(bytes, 4, bytes + 3, 1));
  EXPECT_FALSE(BuffersOverlap(bytes, 4, bytes + 4, 4));
  EXPECT_TRUE(BuffersOverlap(bytes + 4, 4, bytes, 5));
  EXPECT_FALSE(BuffersOverlap(bytes + 4, 4, bytes, 4));
}

TEST(StringCompare, GivesTheDifferenceWhereTheTextsPart) {
  EXPECT_EQ(WideStrCompare(u"abc", u"abc"), 0);
  EXPECT_EQ(WideStrCompare(u"abc", u"abd"), -1);
  EXPECT_EQ(WideStrCompare(u"ab", u"abc"), -INTN{u'c'});
  EXPECT_EQ(WideStrCompare(u"\uFFFF", u"a"), 0xFFFF - INTN{u'a'});
  EXPECT_EQ(WideStrCompareN(u"abc", u"xyz", 0), 0);
  EXPECT_EQ(WideStrCompareN(u"abc", u"abd", 2), 0);
  EXPECT_EQ(WideStrCompareN(u"abc", u"abd", 3), -1);
  EXPECT_EQ(WideStrCompareN(u"ab", u"abc", 10), -INTN{u'c'});
  EXPECT_EQ(AsciiStrCompareN("ab", "ac", 2), -1);
  EXPECT_EQ(AsciiStrCompareN("a\x80", "a\x01", 2), -128 - 1);  // characters are signed
  EXPECT_EQ(AsciiStrCompareN("x", "y", 0), 0);
}

TEST(StringFind, FindsTheFirstWholeOccurrence) {
  const CHAR16* text = u"abcabd";
  EXPECT_EQ(WideStrFind(text, u""), text);
  EXPECT_EQ(WideStrFind(text, u"abd"), text + 3);
  EXPECT_EQ(WideStrFind(text, u"abdx"), nullptr);
  EXPECT_EQ(WideStrFind(text, u"ABD"), nullptr);
  EXPECT_EQ(WideStrFind(u"", u"a"), nullptr);
}

TEST(Characters, UpperCaseAndHexDigits) {
  EXPECT_EQ(WideCharToUpper(u'a'), u'A');
  EXPECT_EQ(WideCharToUpper(u'z'), u'Z');
  EXPECT_EQ(WideCharToUpper(u'\u00E9'), u'\u00E9');
  EXPECT_EQ(WideCharToUpper(u'{'), u'{');
  for (CHAR16 digit : std::u16string_view(u"09afAF")) EXPECT_TRUE(TestHexDigit(digit));
  for (CHAR16 other : std::u16string_view(u"gG/:@`")) EXPECT_FALSE(TestHexDigit(other));
  EXPECT_EQ(HexDigitValue(u'7'), 7u);
  EXPECT_EQ(HexDigitValue(u'a'), 10u);
  EXPECT_EQ(HexDigitValue(u'F'), 15u);
}

struct NumberCase {
  const char16_t* text;
  EFI_STATUS status;
  UINT64 value;
  size_t end;  // where the decimal conversion stopped
};

TEST(Conversion, DecimalTextToNumber) {
  const NumberCase cases[] = {
      {u"  007x", EFI_SUCCESS, 7, 5},
      {u"\t42", EFI_SUCCESS, 42, 3},
      {u"", EFI_SUCCESS, 0, 0},
      {u"-5", EFI_SUCCESS, 0, 0},
      {u"18446744073709551615", EFI_SUCCESS, ~UINT64{0}, 20},
      {u"18446744073709551616", EFI_UNSUPPORTED, ~UINT64{0}, 19},
      {u"99999999999999999999", EFI_UNSUPPORTED, ~UINT64{0}, 19},
  };
  for (const NumberCase& test : cases) {
    SCOPED_TRACE(std::string(test.text, test.text + std::char_traits<char16_t>::length(test.text)));
    const CHAR16* end = nullptr;
    UINT64 value = 12345;
    EXPECT_EQ(WideDecimalToUint64(test.text, &end, &value), test.status);
    EXPECT_EQ(value, test.value);
    EXPECT_EQ(end, test.text + test.end);
  }
  const CHAR16* end = nullptr;
  UINT64 value = 12345;
  EXPECT_EQ(WideDecimalToUint64(nullptr, &end, &value), EFI_INVALID_PARAMETER);
  const std::u16string too_long(kTooLarge, u'1');
  EXPECT_EQ(WideDecimalToUint64(too_long.c_str(), &end, &value), EFI_INVALID_PARAMETER);
  EXPECT_EQ(value, 12345u);
  EXPECT_EQ(end, nullptr);
}

TEST(Conversion, HexadecimalTextToNumber) {
  const NumberCase cases[] = {
      {u"0x1F", EFI_SUCCESS, 31, 0},
      {u"1f", EFI_SUCCESS, 31, 0},
      {u"x1F", EFI_SUCCESS, 0, 0},
      {u" x1F", EFI_SUCCESS, 0, 0},
      {u" 00X10", EFI_SUCCESS, 16, 0},
      {u"0x", EFI_SUCCESS, 0, 0},
      {u"12g4", EFI_SUCCESS, 0x12, 0},
      {u"FFFFFFFFFFFFFFFF", EFI_SUCCESS, ~UINT64{0}, 0},
      {u"FFFFFFFFFFFFFFFFF", EFI_UNSUPPORTED, ~UINT64{0}, 0},
  };
  for (const NumberCase& test : cases) {
    UINT64 value = 12345;
    EXPECT_EQ(WideHexToUint64(test.text, &value), test.status);
    EXPECT_EQ(value, test.value);
  }
  UINT64 value = 0;
  EXPECT_EQ(WideHexToUint64(nullptr, &value), EFI_INVALID_PARAMETER);
}

TEST(Conversion, HexadecimalTextToBytes) {
  UINT8 bytes[4] = {0xEE, 0xEE, 0xEE, 0xEE};
  EXPECT_EQ(WideHexToBytes(u"0aFF", 4, bytes, 2), EFI_SUCCESS);
  EXPECT_EQ(bytes[0], 0x0A);
  EXPECT_EQ(bytes[1], 0xFF);
  EXPECT_EQ(bytes[2], 0xEE);
  EXPECT_EQ(WideHexToBytes(u"0aF", 3, bytes, 4), EFI_INVALID_PARAMETER);
  EXPECT_EQ(WideHexToBytes(u"0g", 2, bytes, 4), EFI_UNSUPPORTED);
  EXPECT_EQ(WideHexToBytes(u"12", 4, bytes, 4), EFI_UNSUPPORTED);  // the text ends first
  EXPECT_EQ(WideHexToBytes(u"123456", 6, bytes, 2), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(WideHexToBytes(nullptr, 2, bytes, 4), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bytes[0], 0x0A);
}

TEST(Conversion, RegistryTextToGuid) {
  EFI_GUID guid = {};
  EXPECT_EQ(WideStrToGuid(u"12345678-9ABC-DEF0-0102-030405060708 and more", &guid), EFI_SUCCESS);
  const EFI_GUID expected = {0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}};
  EXPECT_TRUE(guid == expected);

  const char16_t* refused[] = {
      u"1234567-9ABC-DEF0-0102-030405060708",
      u"12345678-9AB-DEF0-0102-030405060708",
      u"12345678-9ABC-DEF-0102-030405060708",
      u"12345678-9ABC-DEF0-010-030405060708",
      u"12345678-9ABC-DEF0-0102-03040506070",
      u"12345678_9ABC-DEF0-0102-030405060708",
      u"12345678-9ABC-DEF0-0102",
      u"",
  };
  for (const char16_t* text : refused) {
    EFI_GUID untouched = expected;
    EXPECT_EQ(WideStrToGuid(text, &untouched), EFI_UNSUPPORTED);
    EXPECT_TRUE(untouched == expected);
  }
  EXPECT_EQ(WideStrToGuid(nullptr, &guid), EFI_INVALID_PARAMETER);
}

struct PathCase {
  const char16_t* path;
  const char16_t* result;
};

TEST(Path, RemoveLastElementKeepsTheSeparator) {
  const struct {
    const char16_t* path;
    bool cut;
    const char16_t* result;
  } cases[] = {
      {u"fs0:\\a\\b", true, u"fs0:\\a\\"},
      {u"fs0:\\a\\b\\", true, u"fs0:\\a\\"},
      {u"fs0:a", true, u"fs0:"},
      {u"fs0:\\", false, u"fs0:\\"},
      {u"a", false, u"a"},
      {u"", false, u""},
      {u"\\a", true, u"\\"},
  };
  for (const auto& test : cases) {
    std::u16string path = test.path;
    EXPECT_EQ(RemoveLastPathElement(path.data()), test.cut ? TRUE : FALSE);
    EXPECT_EQ(std::u16string(path.c_str()), test.result);
  }
  EXPECT_EQ(RemoveLastPathElement(nullptr), FALSE);
}

TEST(Path, NormalizeFoldsSeparatorsAndDots) {
  const PathCase cases[] = {
      {u"fs0:/a//b/./c/..", u"fs0:\\a\\b\\"},
      {u"fs0:\\a\\..\\..\\b", u"fs0:\\b"},
      {u"fs0:\\..", u"fs0:\\"},
      {u"fs0:\\a\\..b", u"fs0:\\a\\..b"},
      {u"a\\..", u"a\\"},
      {u"fs0:\\a\\.", u"fs0:\\a\\"},
      {u"fs0:\\a\\b\\..\\c", u"fs0:\\a\\c"},
      {u"\\\\\\x", u"\\x"},
      {u"\\..\\..", u"\\"},
      {u".", u"."},
      {u"", u""},
  };
  for (const PathCase& test : cases) {
    std::u16string path = test.path;
    EXPECT_EQ(NormalizePath(path.data()), path.data());
    EXPECT_EQ(std::u16string(path.c_str()), test.result);
  }
  EXPECT_EQ(NormalizePath(nullptr), nullptr);
}

}  // namespace
