#include "ui/forms/lib/console_popup.h"

#include <algorithm>

#include "base/services.h"

namespace {

constexpr CHAR16 kNarrow = 0xFFF0;
constexpr CHAR16 kWide = 0xFFF1;
constexpr CHAR16 kHorizontal = 0x2500;
constexpr CHAR16 kVertical = 0x2502;
constexpr CHAR16 kDownRight = 0x250C;
constexpr CHAR16 kDownLeft = 0x2510;
constexpr CHAR16 kUpRight = 0x2514;
constexpr CHAR16 kUpLeft = 0x2518;
constexpr WideView kEllipsis = u"...";

UINTN Columns(WideView text) {
  WideString terminated;
  if (!terminated.Append(text)) return text.size();
  return DisplayWidth(terminated.c_str(), 0, false, nullptr) / 2;
}

// Writes a text at a place; the console's own statuses do not stop the box.
void WriteAt(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* out, UINTN column, UINTN row, WideString& text) {
  (void)out->SetCursorPosition(out, column, row);
  (void)out->OutputString(out, text.data() != nullptr ? text.data() : const_cast<CHAR16*>(u""));
}

Result<WideString> BorderLine(CHAR16 first, UINTN width, CHAR16 last) {
  WideString line;
  TRY(line.Reserve(width + 2));
  TRY(line.Append(first));
  for (UINTN i = 0; i < width; ++i) TRY(line.Append(kHorizontal));
  TRY(line.Append(last));
  return line;
}

Result<> DrawBox(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* out, std::initializer_list<WideView> lines,
                 UINTN columns, UINTN rows) {
  UINTN widest = 0;
  for (WideView line : lines) widest = std::max(widest, Columns(line));
  const UINTN width = std::min(widest, columns > 2 ? columns - 2 : 0);
  const UINTN shown = std::min<UINTN>(lines.size(), rows > 3 ? rows - 3 : 0);
  const UINTN left = columns > width + 2 ? (columns - 2 - width) / 2 : 0;
  UINTN row = rows > shown + 3 ? (rows - 3 - shown) / 2 : 0;

  WideString border = TRY(BorderLine(kDownRight, width, kDownLeft));
  WriteAt(out, left, row, border);
  WideString blank;
  TRY(blank.Append(kVertical));
  for (UINTN i = 0; i < width; ++i) TRY(blank.Append(u' '));
  TRY(blank.Append(kVertical));

  UINTN index = 0;
  for (WideView line : lines) {
    if (index++ == shown) break;
    ++row;
    WriteAt(out, left, row, blank);
    const UINTN line_columns = Columns(line);
    WideString text;
    if (line_columns > width) {
      // The characters that fit in width - 3 columns, then "...".
      WideString terminated = TRY(WideString::From(line));
      UINTN cut = 0;
      DisplayWidth(terminated.c_str(), width > 3 ? width - 3 : 0, true, &cut);
      TRY(text.Append(line.substr(0, cut)));
      TRY(text.Append(kEllipsis));
      WriteAt(out, left + 1, row, text);
    } else {
      TRY(text.Append(line));
      WriteAt(out, left + 1 + (width - line_columns) / 2, row, text);
    }
  }
  border = TRY(BorderLine(kUpRight, width, kUpLeft));
  WriteAt(out, left, row + 1, border);
  return {};
}

}  // namespace

UINTN DisplayWidth(const CHAR16* text, UINTN column_limit, bool stop, UINTN* stop_index) {
  if (text == nullptr) return 0;
  UINTN columns = 0;
  UINTN step = 1;
  UINTN index = 0;
  for (; text[index] != 0; ++index) {
    const CHAR16 c = text[index];
    if (c == kNarrow || c == kWide) {
      step = c == kWide ? 2 : 1;
      continue;
    }
    if (stop && columns + step > column_limit) break;
    columns += step;
  }
  if (stop_index != nullptr) *stop_index = index;
  return columns * 2;
}

Result<EFI_INPUT_KEY> ShowConsolePopup(const PopupConsole& console, UINTN attribute,
                                       std::initializer_list<WideView> lines) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* out = console.out;
  if (out == nullptr || console.in == nullptr) return Failure(EFI_UNSUPPORTED);
  SIMPLE_TEXT_OUTPUT_MODE saved = {};
  if (out->Mode != nullptr) saved = *out->Mode;
  UINTN columns = 80;
  UINTN rows = 25;
  (void)out->QueryMode(out, static_cast<UINTN>(saved.Mode), &columns, &rows);
  (void)out->EnableCursor(out, FALSE);
  (void)out->SetAttribute(out, attribute);
  // A box that cannot be drawn for want of memory still waits for its key.
  (void)DrawBox(out, lines, columns, rows);
  (void)out->EnableCursor(out, saved.CursorVisible);
  (void)out->SetCursorPosition(out, static_cast<UINTN>(saved.CursorColumn),
                               static_cast<UINTN>(saved.CursorRow));
  (void)out->SetAttribute(out, static_cast<UINTN>(saved.Attribute));

  for (;;) {
    EFI_INPUT_KEY key = {};
    const EFI_STATUS status = console.in->ReadKeyStroke(console.in, &key);
    if (!EFI_ERROR(status)) return key;
    if (status == EFI_NOT_READY && console.boot_services != nullptr) {
      UINTN index = 0;
      EFI_EVENT event = console.in->WaitForKey;
      (void)console.boot_services->WaitForEvent(1, &event, &index);
    }
  }
}

Result<EFI_INPUT_KEY> ShowConsolePopup(UINTN attribute, std::initializer_list<WideView> lines) {
  EFI_SYSTEM_TABLE* system = TheSystemTable();
  return ShowConsolePopup({system->ConOut, system->ConIn, TheBootServices()}, attribute, lines);
}
