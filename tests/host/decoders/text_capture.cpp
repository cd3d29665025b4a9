#include "tests/host/decoders/text_capture.h"

#include <vector>

#include "base/print/format.h"

namespace {

constexpr size_t kBufferCharacters = 8000;

std::u16string Format(const std::u16string& format, PrintArguments arguments) {
  std::vector<CHAR16> buffer(kBufferCharacters);
  const UINTN length =
      FormatWideV(buffer.data(), buffer.size() * sizeof(CHAR16), format.c_str(), arguments);
  return std::u16string(buffer.data(), length);
}

// The shell keeps its colour codes away from the print engine by doubling their '%'.
std::u16string EscapeColourCodes(const CHAR16* format) {
  std::u16string escaped;
  for (const CHAR16* at = format; *at != 0; ++at) {
    if (at[0] == u'%' && at[1] != 0 &&
        std::u16string_view(u"NEHBV").find(at[1]) != std::u16string_view::npos) {
      escaped += u'%';
    }
    escaped += *at;
  }
  return escaped;
}

}  // namespace

void TextCapture::Print(const CHAR16* format, PrintArguments arguments) {
  text_ += Format(EscapeColourCodes(format), arguments);
}

void TextCapture::PrintMessage(const decode::Message& message, PrintArguments arguments) {
  Print(message.Text, arguments);
}

void TextCapture::PrintConsole(const CHAR16* format, PrintArguments arguments) {
  text_ += Format(format, arguments);
}

void TextCapture::HexDump(UINTN indent, UINTN first_offset, ByteView bytes) {
  for (size_t row = 0; row < bytes.size(); row += 16) {
    std::string hex;
    std::string characters;
    for (size_t i = row; i < row + 16 && i < bytes.size(); ++i) {
      char digits[4];
      snprintf(digits, sizeof(digits), "%02X", bytes[i]);
      hex += digits;
      hex += (i - row == 7) ? '-' : ' ';
      characters += (bytes[i] >= 0x20 && bytes[i] <= 0x7E) ? static_cast<char>(bytes[i]) : '.';
    }
    Print(
        u"%*a%08X: %-48a *%a*\r\n",
        PackPrintArguments(indent, "", first_offset + row, hex.c_str(), characters.c_str()).View());
  }
}

std::string TextCapture::Narrow() const {
  std::string narrow;
  for (CHAR16 character : text_) narrow += character < 0x80 ? static_cast<char>(character) : '?';
  return narrow;
}
