// The string routines of the whole system: lengths, bounded copy and append, compares, search and
// character classes. Wide strings are UTF-16 and 8-bit strings bytes, both NUL-terminated. The
// bounded routines refuse rather than overrun: they take sizes of at most kMaxStringSize
// characters, report a status, and leave the destination untouched whenever they refuse.
#pragma once

#include "uefi/base_types.h"

// The largest size, in characters, that a bounded routine accepts.
inline constexpr UINTN kMaxStringSize = 1000000;

// Characters before the terminator; the string must not be null.
UINTN WideStrLength(const CHAR16* string);
// Bytes including the terminator.
UINTN WideStrSize(const CHAR16* string);
UINTN AsciiStrLength(const CHAR8* string);

// The length when a terminator lies within the first `max_size` characters, else `max_size`; 0 for
// a null string. Never reads past `max_size` characters.
UINTN WideStrLengthMax(const CHAR16* string, UINTN max_size);
UINTN AsciiStrLengthMax(const CHAR8* string, UINTN max_size);

// `dest_max` counts characters including the terminator. Statuses: EFI_INVALID_PARAMETER for a
// null pointer or a size or count out of range, EFI_BAD_BUFFER_SIZE for an append to a destination
// with no terminator within dest_max, EFI_BUFFER_TOO_SMALL when the text does not fit,
// EFI_ACCESS_DENIED when source and destination overlap.
EFI_STATUS WideStrCopySafe(CHAR16* destination, UINTN dest_max, const CHAR16* source);
EFI_STATUS WideStrCopyNSafe(CHAR16* destination, UINTN dest_max, const CHAR16* source,
                            UINTN length);
EFI_STATUS WideStrAppendSafe(CHAR16* destination, UINTN dest_max, const CHAR16* source);
EFI_STATUS WideStrAppendNSafe(CHAR16* destination, UINTN dest_max, const CHAR16* source,
                              UINTN length);

// Whether the byte ranges [base1, base1 + size1) and [base2, base2 + size2) share a start.
BOOLEAN BuffersOverlap(const void* base1, UINTN size1, const void* base2, UINTN size2);

// first[i] - second[i] at the first index where they differ or `first` ends; 0 when equal.
INTN WideStrCompare(const CHAR16* first, const CHAR16* second);
// The same over at most `length` characters; 0 for a length of 0.
INTN WideStrCompareN(const CHAR16* first, const CHAR16* second, UINTN length);
// WideStrCompareN for callers that pass a length of at least 1.
INTN WideStrCompareNCore(const CHAR16* first, const CHAR16* second, UINTN length);
// The difference is taken between the characters as signed 8-bit values.
INTN AsciiStrCompareN(const CHAR8* first, const CHAR8* second, UINTN length);

// The first place where `search` occurs in full, case-sensitively; `string` itself for an empty
// search text; null when there is none.
const CHAR16* WideStrFind(const CHAR16* string, const CHAR16* search);
// The same in a string the caller may change.
inline CHAR16* WideStrFind(CHAR16* string, const CHAR16* search) {
  return const_cast<CHAR16*>(WideStrFind(static_cast<const CHAR16*>(string), search));
}

// 'a' to 'z' become upper case; no other character is mapped.
CHAR16 WideCharToUpper(CHAR16 character);
BOOLEAN TestHexDigit(CHAR16 character);
// The value of a hexadecimal digit; the caller has tested it with TestHexDigit.
UINTN HexDigitValue(CHAR16 character);
