// Numbers and GUIDs from UTF-16 text: decimal and hexadecimal to 64-bit values, hexadecimal text
// to bytes, and the registry form of a GUID. Each reports a status and leaves its output alone
// when it refuses the text (except an overflowing number, which reads as all ones).
#pragma once

#include "uefi/base_types.h"

// Leading blanks, tabs and zeros are skipped; the number ends at the first other character, which
// `end` receives. No sign is accepted; a text with no digits is 0. EFI_UNSUPPORTED, with the value
// all ones and `end` at the digit that overflowed, when the number passes 64 bits.
EFI_STATUS WideDecimalToUint64(const CHAR16* string, const CHAR16** end, UINT64* data);

// As the decimal form, with an optional "0x" or "0X" after the zeros.
EFI_STATUS WideHexToUint64(const CHAR16* string, UINT64* data);

// `length` hexadecimal digits, two to a byte, high digit first. EFI_INVALID_PARAMETER for an odd
// length, EFI_BUFFER_TOO_SMALL when the bytes exceed `max_buffer_size`, EFI_UNSUPPORTED for a
// character that is not a hexadecimal digit.
EFI_STATUS WideHexToBytes(const CHAR16* string, UINTN length, UINT8* buffer, UINTN max_buffer_size);

// "12345678-9ABC-DEF0-0102-030405060708"; what follows the 36 characters is not examined.
EFI_STATUS WideStrToGuid(const CHAR16* string, EFI_GUID* guid);
