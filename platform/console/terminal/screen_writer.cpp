#include "platform/console/terminal/screen_writer.h"

namespace terminal {
namespace {

constexpr CHAR16 kBackspace = 0x08;
constexpr CHAR16 kLineFeed = 0x0A;
constexpr CHAR16 kCarriageReturn = 0x0D;
// The glyph-width markers of UEFI strings; a terminal chooses widths itself.
constexpr CHAR16 kWideGlyphMarker = 0xFFF1;
constexpr CHAR16 kNarrowGlyphMarker = 0xFFF2;
constexpr CHAR16 kStandIn = u'?';

// UEFI colours in their order (black, blue, green, cyan, red, magenta, brown, light grey) as the
// ANSI colour numbers of a terminal.
constexpr uint8_t kAnsiColourOfEfiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};
constexpr UINTN kForegroundMask = 0x0F;
constexpr UINTN kBackgroundMask = 0x07;
constexpr UINTN kBrightBit = 0x08;
constexpr UINTN kAttributeMask = 0x7F;

struct Range {
  CHAR16 first, last;
};
// Characters that terminals draw two cells wide, or combine into the cell before.
constexpr Range kNotOneCell[] = {
    {0x0300, 0x036F}, {0x1100, 0x115F}, {0x200B, 0x200F}, {0x2E80, 0x303E}, {0x3041, 0x33FF},
    {0x3400, 0x4DBF}, {0x4E00, 0x9FFF}, {0xA000, 0xA4CF}, {0xAC00, 0xD7A3}, {0xD800, 0xDFFF},
    {0xF900, 0xFAFF}, {0xFE20, 0xFE2F}, {0xFE30, 0xFE4F}, {0xFF00, 0xFF60}, {0xFFE0, 0xFFE6},
};

}  // namespace

bool TakesOneCell(CHAR16 character) {
  if (character < 0x20 || (character >= 0x7F && character < 0xA0)) return false;
  for (const Range& range : kNotOneCell) {
    if (character >= range.first && character <= range.last) return false;
  }
  return character != 0xFFFE && character != 0xFFFF;
}

EFI_STATUS ScreenWriter::OutputString(const CHAR16* text) {
  if (text == nullptr) return EFI_INVALID_PARAMETER;
  EFI_STATUS status = EFI_SUCCESS;
  for (; *text != 0; ++text) {
    const CHAR16 character = *text;
    switch (character) {
      case kCarriageReturn:
        mode_.CursorColumn = 0;
        SendText("\r");
        break;
      case kLineFeed:
        LineFeed();
        break;
      case kBackspace:
        if (mode_.CursorColumn > 0) {
          --mode_.CursorColumn;
          SendText("\b");
        }
        break;
      case kWideGlyphMarker:
      case kNarrowGlyphMarker:
        break;
      default:
        if (!TakesOneCell(character)) status = EFI_WARN_UNKNOWN_GLYPH;
        SendCharacter(TakesOneCell(character) ? character : kStandIn);
        if (static_cast<UINTN>(++mode_.CursorColumn) == Columns()) {
          // The terminal waits at the last column for the next character; the record moves on.
          mode_.CursorColumn = 0;
          SendText("\r");
          LineFeed();
        }
        break;
    }
  }
  return status;
}

EFI_STATUS ScreenWriter::TestString(const CHAR16* text) const {
  if (text == nullptr) return EFI_INVALID_PARAMETER;
  for (; *text != 0; ++text) {
    const CHAR16 c = *text;
    if (c == kCarriageReturn || c == kLineFeed || c == kBackspace || c == kWideGlyphMarker ||
        c == kNarrowGlyphMarker) {
      continue;
    }
    if (!TakesOneCell(c)) return EFI_UNSUPPORTED;
  }
  return EFI_SUCCESS;
}

EFI_STATUS ScreenWriter::QueryMode(UINTN mode, UINTN* columns, UINTN* rows) const {
  if (columns == nullptr || rows == nullptr) return EFI_INVALID_PARAMETER;
  if (mode >= static_cast<UINTN>(kTextModeCount)) return EFI_UNSUPPORTED;
  *columns = kTextModes[mode].columns;
  *rows = kTextModes[mode].rows;
  return EFI_SUCCESS;
}

EFI_STATUS ScreenWriter::SetMode(UINTN mode) {
  if (mode >= static_cast<UINTN>(kTextModeCount)) return EFI_UNSUPPORTED;
  mode_.Mode = static_cast<INT32>(mode);
  return ClearScreen();
}

EFI_STATUS ScreenWriter::SetAttribute(UINTN attribute) {
  if ((attribute & ~kAttributeMask) != 0) return EFI_UNSUPPORTED;
  mode_.Attribute = static_cast<INT32>(attribute);
  SendAttribute();
  return EFI_SUCCESS;
}

EFI_STATUS ScreenWriter::ClearScreen() {
  SendAttribute();
  SendText("\x1b[2J");
  mode_.CursorColumn = 0;
  mode_.CursorRow = 0;
  SendCursorPosition();
  return EFI_SUCCESS;
}

EFI_STATUS ScreenWriter::SetCursorPosition(UINTN column, UINTN row) {
  if (column >= Columns() || row >= Rows()) return EFI_UNSUPPORTED;
  mode_.CursorColumn = static_cast<INT32>(column);
  mode_.CursorRow = static_cast<INT32>(row);
  SendCursorPosition();
  return EFI_SUCCESS;
}

EFI_STATUS ScreenWriter::EnableCursor(bool visible) {
  mode_.CursorVisible = visible ? TRUE : FALSE;
  SendText(visible ? "\x1b[?25h" : "\x1b[?25l");
  return EFI_SUCCESS;
}

EFI_STATUS ScreenWriter::Reset() {
  mode_.Mode = 0;
  mode_.Attribute = static_cast<INT32>(EFI_TEXT_ATTR(EFI_LIGHTGRAY, EFI_BLACK));
  EnableCursor(true);
  return ClearScreen();
}

void ScreenWriter::LineFeed() {
  // At the bottom the terminal scrolls; the record stays on the last row.
  if (static_cast<UINTN>(mode_.CursorRow) + 1 < Rows()) ++mode_.CursorRow;
  SendText("\n");
}

void ScreenWriter::SendText(const char* text) {
  size_t length = 0;
  while (text[length] != 0) ++length;
  sink_.Send({reinterpret_cast<const uint8_t*>(text), length});
}

void ScreenWriter::SendNumber(UINTN value) {
  char digits[24];
  int at = sizeof(digits) - 1;
  digits[at] = 0;
  do {
    digits[--at] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  SendText(&digits[at]);
}

void ScreenWriter::SendAttribute() {
  const UINTN attribute = static_cast<UINTN>(mode_.Attribute);
  const UINTN foreground = attribute & kForegroundMask;
  const UINTN background = (attribute >> 4) & kBackgroundMask;
  SendText((foreground & kBrightBit) != 0 ? "\x1b[0;1;3" : "\x1b[0;3");
  SendNumber(kAnsiColourOfEfiColour[foreground & 7]);
  SendText(";4");
  SendNumber(kAnsiColourOfEfiColour[background]);
  SendText("m");
}

void ScreenWriter::SendCursorPosition() {
  SendText("\x1b[");
  SendNumber(static_cast<UINTN>(mode_.CursorRow) + 1);
  SendText(";");
  SendNumber(static_cast<UINTN>(mode_.CursorColumn) + 1);
  SendText("H");
}

void ScreenWriter::SendCharacter(CHAR16 character) {
  uint8_t bytes[3];
  size_t length;
  if (character < 0x80) {
    bytes[0] = static_cast<uint8_t>(character);
    length = 1;
  } else if (character < 0x800) {
    bytes[0] = static_cast<uint8_t>(0xC0 | (character >> 6));
    bytes[1] = static_cast<uint8_t>(0x80 | (character & 0x3F));
    length = 2;
  } else {
    bytes[0] = static_cast<uint8_t>(0xE0 | (character >> 12));
    bytes[1] = static_cast<uint8_t>(0x80 | ((character >> 6) & 0x3F));
    bytes[2] = static_cast<uint8_t>(0x80 | (character & 0x3F));
    length = 3;
  }
  sink_.Send({bytes, length});
}

}  // namespace terminal
