// Bytes shown as rows of a hex dump: the offset, sixteen bytes in hexadecimal with a '-' after
// the eighth, and the bytes as characters between asterisks.
//
//   "    00000000: 41 7B 7E                                          *A..*\r\n"
#pragma once

#include "base/bytes.h"
#include "base/result.h"
#include "base/wide_string.h"

// Printed at the cursor; bytes from 0x20 to 0x7E show as themselves.
Result<> PrintHexDump(UINTN indent, UINTN offset, ByteView data);
// The same rows appended to `text`, indented by four, offsets from 0 and only 0x20 to 0x7A shown
// as themselves, as the protocol dumps want them.
Result<> AppendHexDump(WideString& text, ByteView data);
