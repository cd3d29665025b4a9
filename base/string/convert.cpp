// Numbers, bytes and GUIDs from UTF-16 text, each refusing what it cannot read whole.
#include "base/string/convert.h"

#include <iterator>

#include "base/divide.h"
#include "base/memory.h"
#include "base/string/bounded.h"

namespace {

constexpr UINT64 kAllOnes = ~UINT64{0};

bool IsDecimalDigit(CHAR16 character) { return character >= u'0' && character <= u'9'; }

// The text must not pass the largest string size; longer text is refused before it is read.
bool AcceptableText(const CHAR16* string) {
  return string != nullptr && WideStrLengthMax(string, kMaxStringSize + 1) <= kMaxStringSize;
}

const CHAR16* SkipBlanksAndZeros(const CHAR16* at) {
  while (*at == u' ' || *at == u'\t') ++at;
  while (*at == u'0') ++at;
  return at;
}

// Accumulates digits of `radix` from `at`; on overflow stores all ones and fails with the position
// of the digit that overflowed.
template <typename IsDigit, typename DigitValue>
EFI_STATUS Accumulate(const CHAR16*& at, UINT32 radix, IsDigit is_digit, DigitValue value_of,
                      UINT64* data) {
  UINT64 value = 0;
  for (; is_digit(*at); ++at) {
    const UINT64 digit = value_of(*at);
    if (value > Divide(kAllOnes - digit, radix).Quotient) {
      *data = kAllOnes;
      return EFI_UNSUPPORTED;
    }
    value = value * radix + digit;
  }
  *data = value;
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS WideDecimalToUint64(const CHAR16* string, const CHAR16** end, UINT64* data) {
  if (!AcceptableText(string) || end == nullptr || data == nullptr) return EFI_INVALID_PARAMETER;
  const CHAR16* at = SkipBlanksAndZeros(string);
  const EFI_STATUS status =
      Accumulate(at, 10, IsDecimalDigit, [](CHAR16 digit) { return UINT64(digit - u'0'); }, data);
  *end = at;
  return status;
}

EFI_STATUS WideHexToUint64(const CHAR16* string, UINT64* data) {
  if (!AcceptableText(string) || data == nullptr) return EFI_INVALID_PARAMETER;
  const CHAR16* at = SkipBlanksAndZeros(string);
  if (*at == u'x' || *at == u'X') {
    // Only "0x" introduces the digits; an 'x' without its '0' ends the number before it starts.
    if (at == string || at[-1] != u'0') {
      *data = 0;
      return EFI_SUCCESS;
    }
    ++at;
  }
  return Accumulate(
      at, 16, [](CHAR16 digit) { return TestHexDigit(digit) != 0; }, HexDigitValue, data);
}

EFI_STATUS WideHexToBytes(const CHAR16* string, UINTN length, UINT8* buffer,
                          UINTN max_buffer_size) {
  if (string == nullptr || buffer == nullptr || length > kMaxStringSize || length % 2 != 0) {
    return EFI_INVALID_PARAMETER;
  }
  if (length / 2 > max_buffer_size) return EFI_BUFFER_TOO_SMALL;
  // Every digit is checked before any byte is written; the scan stops at the first character that
  // is not a digit, so it never passes the terminator of a short text.
  for (UINTN at = 0; at < length; ++at) {
    if (!TestHexDigit(string[at])) return EFI_UNSUPPORTED;
  }
  for (UINTN k = 0; k < length / 2; ++k) {
    buffer[k] = UINT8(HexDigitValue(string[2 * k]) * 16 + HexDigitValue(string[2 * k + 1]));
  }
  return EFI_SUCCESS;
}

namespace {

// The groups of the registry form: digits of each, and where in the GUID's bytes they go.
struct GuidGroup {
  UINTN Digits;
  UINTN Offset;
  bool BigEndianNumber;  // Data1..Data3 are numbers in the text but little-endian in the GUID
};
constexpr GuidGroup kGuidGroups[] = {
    {8, 0, true}, {4, 4, true}, {4, 6, true}, {4, 8, false}, {12, 10, false},
};
constexpr CHAR16 kGuidSeparator = u'-';

}  // namespace

EFI_STATUS WideStrToGuid(const CHAR16* string, EFI_GUID* guid) {
  if (string == nullptr || guid == nullptr) return EFI_INVALID_PARAMETER;
  UINT8 bytes[sizeof(EFI_GUID)];
  const CHAR16* at = string;
  for (UINTN index = 0; index < std::size(kGuidGroups); ++index) {
    const GuidGroup& group = kGuidGroups[index];
    if (index != 0 && *at++ != kGuidSeparator) return EFI_UNSUPPORTED;
    UINT8* place = bytes + group.Offset;
    if (WideHexToBytes(at, group.Digits, place, group.Digits / 2) != EFI_SUCCESS) {
      return EFI_UNSUPPORTED;
    }
    if (group.BigEndianNumber) {
      for (UINTN low = 0, high = group.Digits / 2 - 1; low < high; ++low, --high) {
        const UINT8 swap = place[low];
        place[low] = place[high];
        place[high] = swap;
      }
    }
    at += group.Digits;
  }
  CopyGuidValue(guid, bytes);
  return EFI_SUCCESS;
}
