// Hex dumps.
#include "shell/lib/hex_dump.h"

#include "shell/lib/output.h"

namespace {

constexpr size_t kBytesPerRow = 16;
constexpr size_t kHexWidth = 48;
constexpr CHAR16 kHexDigits[] = u"0123456789ABCDEF";

struct DumpRow {
  CHAR16 hex[kHexWidth + 1];
  CHAR16 characters[kBytesPerRow + 1];
};

DumpRow MakeRow(ByteView bytes, CHAR8 last_printable) {
  DumpRow row{};
  size_t at = 0;
  for (size_t index = 0; index < bytes.size(); ++index) {
    const UINT8 byte = bytes[index];
    row.hex[at++] = kHexDigits[byte >> 4];
    row.hex[at++] = kHexDigits[byte & 0xF];
    row.hex[at++] = index == 7 ? u'-' : u' ';
    row.characters[index] = byte >= 0x20 && byte <= last_printable ? byte : u'.';
  }
  while (at < kHexWidth) row.hex[at++] = u' ';
  return row;
}

constexpr const CHAR16* kRowFormat = u"%*s%08X: %s *%s*\r\n";

}  // namespace

Result<> PrintHexDump(UINTN indent, UINTN offset, ByteView data) {
  for (size_t start = 0; start < data.size(); start += kBytesPerRow) {
    const DumpRow row =
        MakeRow(data.subspan(start, std::min(kBytesPerRow, data.size() - start)), 0x7E);
    TRY(PrintFormat(kRowFormat, indent, u"", offset + start, row.hex, row.characters));
  }
  return {};
}

Result<> AppendHexDump(WideString& text, ByteView data) {
  for (size_t start = 0; start < data.size(); start += kBytesPerRow) {
    const DumpRow row =
        MakeRow(data.subspan(start, std::min(kBytesPerRow, data.size() - start)), 0x7A);
    WideString line = TRY(FormatText(
        kRowFormat, PackPrintArguments(UINTN{4}, u"", start, row.hex, row.characters).View()));
    TRY(text.Append(line));
  }
  return {};
}
