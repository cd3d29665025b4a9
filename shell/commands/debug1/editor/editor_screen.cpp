// The editors' console.
#include "shell/commands/debug1/editor/editor_screen.h"

#include <algorithm>

namespace {

// Text goes to the console in pieces of this many characters, terminated on the stack.
constexpr size_t kPiece = 128;

}  // namespace

EditorScreen::EditorScreen(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* console) : console_(console) {
  UINTN columns = 0;
  UINTN rows = 0;
  if (console_ != nullptr && console_->Mode != nullptr &&
      !EFI_ERROR(console_->QueryMode(console_, console_->Mode->Mode, &columns, &rows)) &&
      columns > 0 && rows > 2) {
    columns_ = columns;
    rows_ = rows;
  }
}

INT32 EditorScreen::Mode() const { return console_->Mode != nullptr ? console_->Mode->Mode : 0; }

void EditorScreen::SetMode(INT32 mode) {
  if (Mode() != mode) console_->SetMode(console_, static_cast<UINTN>(mode));
}

UINTN EditorScreen::Attribute() const {
  return console_->Mode != nullptr ? static_cast<UINTN>(console_->Mode->Attribute) : 0x07;
}

void EditorScreen::SetAttribute(UINTN attribute) { console_->SetAttribute(console_, attribute); }

size_t EditorScreen::CursorColumn() const {
  return console_->Mode != nullptr ? static_cast<size_t>(console_->Mode->CursorColumn) : 0;
}

size_t EditorScreen::CursorRow() const {
  return console_->Mode != nullptr ? static_cast<size_t>(console_->Mode->CursorRow) : 0;
}

// The loop places the cursor on every pass: a cursor already in place is not moved again, so
// that an idle editor sends nothing to a serial terminal.
void EditorScreen::MoveCursor(size_t column, size_t row) {
  if (console_->Mode != nullptr && CursorColumn() == column && CursorRow() == row) return;
  console_->SetCursorPosition(console_, column, row);
}

void EditorScreen::Write(WideView text) {
  // The bottom-right cell stays unwritten: a console scrolls when it is filled.
  const size_t column = CursorColumn();
  const size_t row = CursorRow();
  if (row + 1 >= rows_ && column + text.size() >= columns_) {
    text = text.substr(0, column + 1 < columns_ ? columns_ - 1 - column : 0);
  }
  CHAR16 piece[kPiece + 1];
  while (!text.empty()) {
    const size_t count = std::min(text.size(), kPiece);
    std::copy_n(text.begin(), count, piece);
    piece[count] = 0;
    console_->OutputString(console_, piece);
    text.remove_prefix(count);
  }
}

void EditorScreen::WriteAt(size_t column, size_t row, WideView text) {
  MoveCursor(column, row);
  Write(text);
}

void EditorScreen::BlankRow(size_t row) {
  constexpr CHAR16 kBlanks[] = u"                                                                ";
  MoveCursor(0, row);
  for (size_t left = columns_; left > 0;) {
    const size_t count = std::min(left, std::size(kBlanks) - 1);
    Write(WideView(kBlanks, count));
    left -= count;
  }
}

void EditorScreen::ShowCursor(bool visible) {
  if (console_->Mode != nullptr && (console_->Mode->CursorVisible != 0) == visible) return;
  console_->EnableCursor(console_, visible);
}

void EditorScreen::Clear() { console_->ClearScreen(console_); }
