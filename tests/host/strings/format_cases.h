// The texts that the print engine must give: one table of formats, arguments and results. The
// host tests run it, and a firmware test module compiles the same table to compare the texts
// printed on x64 and on IA32, so it needs nothing beyond the engine's own headers.
//
// Formats are 8-bit; a runner also gives each one as UTF-16, and each result must come out the
// same in 8-bit and in UTF-16 output.
#pragma once

#include "base/print/print_argument.h"
#include "uefi/system_table.h"

namespace format_cases {

inline constexpr size_t kMaxArguments = 4;

struct FormatCase {
  const CHAR8* Format;
  const CHAR8* Expected;
  PrintArgument Arguments[kMaxArguments];
  size_t ArgumentCount;

  constexpr PrintArguments View() const { return {Arguments, ArgumentCount}; }
};

template <Printable... Args>
  requires(sizeof...(Args) <= kMaxArguments)
constexpr FormatCase Case(const CHAR8* format, const CHAR8* expected, const Args&... args) {
  return {format, expected, {PrintArgument(args)...}, sizeof...(Args)};
}

inline constexpr EFI_GUID kGlobalVariableGuid = {
    0x8BE4DF61, 0x93CA, 0x11D2, {0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C}};
// 7 March 2024, 09:05:30.
inline constexpr EFI_TIME kTime = {2024, 3, 7, 9, 5, 30, 0, 0, EFI_UNSPECIFIED_TIMEZONE, 0, 0};

inline constexpr const EFI_GUID* kNoGuid = nullptr;
inline constexpr const EFI_TIME* kNoTime = nullptr;
inline constexpr const CHAR16* kNoWideText = nullptr;
inline constexpr const CHAR8* kNoAsciiText = nullptr;

inline constexpr FormatCase kFormatCases[] = {
    // Decimal: width, zeros, alignment and signs.
    Case("%5d", "   42", 42),
    Case("%05d", "-0042", -42),
    Case("%-5d|", "42   |", 42),
    Case("%-05d|", "42   |", 42),
    Case("%+d", "+7", 7),
    Case("% d", " 7", 7),
    Case("%+u", "7", 7),
    Case("%2d", "12345", 12345),
    Case("%.3d", "005", 5),
    Case("%.0d|", "|", 0),
    Case("%+.0d", "+", 0),
    Case("%*d", "    42", 6, 42),
    Case("%.*d", "0042", 4, 42),
    Case("%d", "-2147483648", INT32{-2147483647 - 1}),
    Case("%u", "4294967295", -1),
    Case("%ld", "-9223372036854775808", INT64{-9223372036854775807 - 1}),
    Case("%lu", "18446744073709551615", ~UINT64{0}),

    // Without 'l' a number is its low 32 bits; with it, the value at the width it was passed.
    Case("%d", "5", UINT64{0x100000005}),
    Case("%ld", "4294967301", UINT64{0x100000005}),
    Case("%ld", "-5", INT32{-5}),
    Case("%lx", "FFFFFFFF", UINT32{0xFFFFFFFF}),
    Case("%lX", "FFFFFFFFFFFFFFFF", INTN{-1}),
    Case("%d", "-1", UINTN{0xFFFFFFFF}),

    // Groups of three digits.
    Case("%,d", "-1,234,567", -1234567),
    Case("%,d", "0", 0),
    Case("%,d", "123", 123),
    Case("%,d", "1,000", 1000),
    Case("%,08d", "   1,234", 1234),
    Case("%+,d", "+1,234", 1234),
    Case("%,.6d", "1,234", 1234),
    Case("%,lu", "18,446,744,073,709,551,615", ~UINT64{0}),

    // Hexadecimal is upper case, for %x as for %X.
    Case("%x", "FF", 255),
    Case("%8X", "0000001F", 0x1F),
    Case("%8x", "      1F", 0x1F),
    Case("%08x", "0000001F", 0x1F),
    Case("%X", "1F", 0x1F),
    Case("%x", "FFFFFFFF", -1),
    Case("%lx", "FFFFFFFFFFFFFFFF", -1),
    Case("%+x", "+1F", 0x1F),
    Case("%,x", "12345", 0x12345),
    Case("%p", "1234", UINTN{0x1234}),
    Case("%8p", "00001234", UINTN{0x1234}),
    Case("%+ p", "1234", UINTN{0x1234}),

    // Characters.
    Case("%c", "A", u'A'),
    Case("%c", "z", 'z'),
    Case("%3c", "  x", u'x'),
    Case("%-3c|", "x  |", u'x'),
    Case("%c|", " |", 0),
    Case("%.0c|", "|", 0),

    // Strings of either kind, under any of the string directives.
    Case("%s", "wide", u"wide"),
    Case("%S", "wide", u"wide"),
    Case("%a", "ascii", "ascii"),
    Case("%s", "ascii", "ascii"),
    Case("%a", "wide", u"wide"),
    Case("%.3s", "abc", u"abcdef"),
    Case("%.5s", "   ab", u"ab"),
    Case("%-6s|", "ab    |", u"ab"),
    Case("%6a", "    ab", "ab"),
    Case("%.*a", "ab", 2, "abcdef"),
    Case("%s", "<null string>", kNoWideText),
    Case("%a", "<null string>", kNoAsciiText),
    Case("%.6a", "<null ", kNoAsciiText),
    Case("%s|", "abc|", std::u16string_view(u"abcdef", 3)),
    Case("%a|", "ab|", std::string_view("abcdef", 2)),

    // GUIDs and times.
    Case("%g", "8BE4DF61-93CA-11D2-AA0D-00E098032B8C", &kGlobalVariableGuid),
    Case("%38g|", "  8BE4DF61-93CA-11D2-AA0D-00E098032B8C|", &kGlobalVariableGuid),
    Case("%.8g", "8BE4DF61", &kGlobalVariableGuid),
    Case("%g", "<null guid>", kNoGuid),
    Case("%t", "03/07/2024  09:05", &kTime),
    Case("%t", "<null time>", kNoTime),

    // Statuses, named and unnamed; the error bit is the top bit of the width it was passed with.
    Case("%r", "Success", EFI_SUCCESS),
    Case("%r", "Warning Stale Data", EFI_WARN_STALE_DATA),
    Case("%r", "00000006", EncodeWarning(6)),
    Case("%r", "Load Error", EFI_LOAD_ERROR),
    Case("%r", "Not Found", EFI_NOT_FOUND),
    Case("%r", "Reserved (29)", EncodeError(29)),
    Case("%r", "Compromised Data", EFI_COMPROMISED_DATA),
    Case("%r", "00000022", EncodeError(34)),
    Case("%r", "00000000", EncodeError(0)),
    Case("%r", "Not Found", UINT32{0x8000000E}),
    Case("%r", "Not Found", UINT64{0x800000000000000E}),
    Case("%r", "8000000E", UINT64{0x8000000E}),
    Case("%-12r|", "Aborted     |", EFI_ABORTED),
    Case("%12r", "Invalid Parameter", EFI_INVALID_PARAMETER),

    // Everything else after '%' prints as itself.
    Case("%%", "%"),
    Case("%5%", "    %"),
    Case("%-3%|", "%  |"),
    Case("%Q", "Q"),
    Case("ab%", "ab"),
    Case("ab%3", "ab   "),
    Case("100%%", "100%"),

    // Line ends become CR LF; a lone CR stays.
    Case("a\nb", "a\r\nb"),
    Case("a\n\rb", "a\r\nb"),
    Case("a\r\nb", "a\r\nb"),
    Case("a\rb", "a\rb"),
    Case("a\n\nb", "a\r\n\r\nb"),
    Case("%3\n", " \r\n"),
    Case("%\r\n|", "\r\n|"),

    // Arguments that are missing or of another kind never reach past the list.
    Case("%d %x %s %g %t %r", "0 0 <null string> <null guid> <null time> Success"),
    Case("%d %d|", "7 0|", 7),
    Case("%s|%g|%t", "<null string>|<null guid>|<null time>", 42, u"text", &kGlobalVariableGuid),
    Case("%*d|", "    0|", 5),
    Case("%d", "42", 42, 43),
};

}  // namespace format_cases
