// Number words of the command line. A word is decimal when it reads as a decimal number and
// hexadecimal otherwise, with or without "0x", unless the caller forces hexadecimal.
#pragma once

#include "base/result.h"
#include "base/string/bounded.h"  // TestHexDigit
#include "base/wide_string.h"

struct NumberForm {
  bool force_hex = false;
  // A blank ends the number (the rest of the text is not looked at) instead of spoiling it.
  bool stop_at_space = false;
};

// Whether the text reads as a number: one optional leading '-', then digits of the base ("0x"
// after at least one '0' makes it hexadecimal). With `allow_colons` a ':' may stand anywhere
// among the digits, as in a time of day.
bool LooksLikeNumber(WideView text, NumberForm form, bool allow_colons = false);

// The value of a number word. A text that is not a decimal number is read as hexadecimal unless
// that fails too (EFI_INVALID_PARAMETER); a value beyond 64 bits is EFI_DEVICE_ERROR. A leading
// '-' passes the test but is no digit, so it reads as 0: callers that take signed numbers remove
// the sign themselves.
Result<UINT64> ParseNumberText(WideView text, NumberForm form);

bool IsNumberText(WideView text, bool force_hex);

// The value of a word that must be a number, or all ones when it is not one; a blank ends it.
UINT64 NumberFromText(WideView text);
