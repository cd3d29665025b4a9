// Number words of the command line.
#include "shell/lib/number_text.h"

#include <limits>

#include "shell/lib/text_slice.h"

namespace {

constexpr UINT64 kAllOnes = std::numeric_limits<UINT64>::max();

bool IsDecimalDigit(CHAR16 character) { return character >= u'0' && character <= u'9'; }
bool IsHexDigit(CHAR16 character) { return TestHexDigit(character) != FALSE; }

UINT64 DigitValue(CHAR16 character) {
  if (IsDecimalDigit(character)) return character - u'0';
  if (character >= u'a' && character <= u'f') return character - u'a' + 10;
  return character - u'A' + 10;
}

bool IsBlankOrTab(CHAR16 character) { return character == u' ' || character == u'\t'; }

WideView SkipWhile(WideView text, bool (*skip)(CHAR16)) {
  size_t count = 0;
  while (count < text.size() && skip(text[count])) ++count;
  return Slice(text, count);
}

bool IsZero(CHAR16 character) { return character == u'0'; }
bool IsX(CHAR16 character) { return character == u'x' || character == u'X'; }

// Accumulates digits of the base up to the first character that is none. The limits are
// constants, so no 64-bit division is needed at run time (IA32 has none).
template <UINT64 kBase>
Result<UINT64> Accumulate(WideView digits) {
  constexpr UINT64 kLimit = kAllOnes / kBase;
  constexpr UINT64 kLastDigitAtLimit = kAllOnes % kBase;
  bool (*is_digit)(CHAR16) = kBase == 16 ? IsHexDigit : IsDecimalDigit;
  UINT64 value = 0;
  for (CHAR16 character : digits) {
    if (!is_digit(character)) break;
    const UINT64 digit = DigitValue(character);
    if (value > kLimit || (value == kLimit && digit > kLastDigitAtLimit)) {
      return Failure(EFI_DEVICE_ERROR);
    }
    value = value * kBase + digit;
  }
  return value;
}

Result<UINT64> HexValue(WideView text) {
  text = SkipWhile(text, IsBlankOrTab);
  const WideView after_zeros = SkipWhile(text, IsZero);
  if (after_zeros.size() != text.size() && !after_zeros.empty() && IsX(after_zeros[0])) {
    text = Slice(after_zeros, 1);
  } else {
    text = after_zeros;
  }
  if (!text.empty() && text[0] == u' ') return Failure(EFI_INVALID_PARAMETER);
  return Accumulate<16>(text);
}

Result<UINT64> DecimalValue(WideView text) {
  return Accumulate<10>(SkipWhile(SkipWhile(text, IsBlankOrTab), IsZero));
}

}  // namespace

bool LooksLikeNumber(WideView text, NumberForm form, bool allow_colons) {
  if (!text.empty() && text[0] == u'-') text.remove_prefix(1);
  if (text.empty()) return false;
  const WideView digits = SkipWhile(text, IsZero);
  bool hex = form.force_hex;
  WideView rest = digits;
  if (!rest.empty() && IsX(rest[0])) {
    if (digits.size() == text.size()) return false;  // "x5": no '0' before the 'x'
    hex = true;
    rest.remove_prefix(1);
  }
  for (CHAR16 character : rest) {
    if (allow_colons && character == u':') continue;
    if (character == u' ' && form.stop_at_space) return true;
    if (!(hex ? TestHexDigit(character) : IsDecimalDigit(character))) return false;
  }
  return true;
}

Result<UINT64> ParseNumberText(WideView text, NumberForm form) {
  bool hex = form.force_hex;
  if (!LooksLikeNumber(text, form)) {
    if (form.force_hex) return Failure(EFI_INVALID_PARAMETER);
    if (!LooksLikeNumber(text, {.force_hex = true, .stop_at_space = form.stop_at_space})) {
      return Failure(EFI_INVALID_PARAMETER);
    }
    hex = true;
  }
  text = SkipWhile(text, [](CHAR16 character) { return character == u' '; });
  if (text.empty()) return Failure(EFI_INVALID_PARAMETER);
  if (!LooksLikeNumber(text, {.force_hex = hex, .stop_at_space = form.stop_at_space})) {
    return Failure(EFI_INVALID_PARAMETER);
  }
  if (text.starts_with(u"0x") || text.starts_with(u"0X")) hex = true;
  return hex ? HexValue(text) : DecimalValue(text);
}

bool IsNumberText(WideView text, bool force_hex) {
  return ParseNumberText(text, {.force_hex = force_hex}).has_value();
}

UINT64 NumberFromText(WideView text) {
  const bool decimal = LooksLikeNumber(text, {.stop_at_space = true});
  return ParseNumberText(text, {.force_hex = !decimal, .stop_at_space = true}).value_or(kAllOnes);
}
