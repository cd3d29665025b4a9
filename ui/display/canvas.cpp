#include "ui/display/canvas.h"

#include <algorithm>

#include "ui/display/text_layout.h"

namespace {

constexpr CHAR16 kBlank = u' ';
constexpr CHAR16 kFirstPrintable = 0x20;
constexpr UINT8 kBackgroundMask = 0x70;

bool IsBlank(const Canvas::Cell& cell) {
  return cell.character == kBlank && cell.kind == Canvas::Cell::kNarrow;
}

// Whether the console already shows what the picture wants. Two blanks look alike whatever their
// foreground.
bool LooksAlike(const Canvas::Cell& shown, const Canvas::Cell& wanted) {
  if (shown.character == 0) return false;
  if (IsBlank(shown) && IsBlank(wanted)) {
    return (shown.attribute & kBackgroundMask) == (wanted.attribute & kBackgroundMask);
  }
  return shown.character == wanted.character && shown.attribute == wanted.attribute &&
         shown.kind == wanted.kind;
}

}  // namespace

Result<> Canvas::Resize(UINTN columns, UINTN rows) {
  if (columns == columns_ && rows == rows_ && picture_.size() == columns * rows) return {};
  picture_.Clear();
  console_.Clear();
  columns_ = rows_ = 0;
  const size_t cells = columns * rows;
  TRY(picture_.Reserve(cells));
  TRY(console_.Reserve(cells));
  TRY(run_.Reserve(columns));
  for (size_t i = 0; i < cells; ++i) {
    TRY(picture_.Append());
    TRY(console_.Append());
  }
  columns_ = columns;
  rows_ = rows;
  Invalidate();
  return {};
}

void Canvas::Invalidate() {
  for (Cell& cell : console_) cell = Cell{};
  console_attribute_ = console_column_ = console_row_ = console_cursor_visible_ = kUnknown;
}

void Canvas::Put(UINTN column, CHAR16 character, UINT8 kind) {
  Cell& cell = PictureAt(column, row_);
  // Writing over half of a wide glyph leaves a blank in its other half.
  if (cell.kind == Cell::kWideTail && column > 0 && kind != Cell::kWideTail) {
    PictureAt(column - 1, row_) = Cell{kBlank, cell.attribute, Cell::kNarrow};
  }
  if (cell.kind == Cell::kWideLead && kind != Cell::kWideLead && column + 1 < columns_) {
    PictureAt(column + 1, row_) = Cell{kBlank, cell.attribute, Cell::kNarrow};
  }
  cell = Cell{character, attribute_, kind};
}

UINTN Canvas::Write(WideView text, CHAR16 glyph, UINTN max_columns) {
  if (row_ >= rows_) return 0;
  const UINTN start = column_;
  const UINTN limit =
      max_columns >= columns_ - std::min(start, columns_) ? columns_ : start + max_columns;
  for (CHAR16 c : text) {
    if (c == 0) break;
    if (IsGlyphMarker(c)) {
      glyph = c;
      continue;
    }
    const CHAR16 shown = c < kFirstPrintable ? kBlank : c;
    if (glyph == kWideGlyph) {
      if (column_ + 2 > limit) break;
      Put(column_, shown, Cell::kWideLead);
      Put(column_ + 1, shown, Cell::kWideTail);
      column_ += 2;
    } else {
      if (column_ >= limit) break;
      Put(column_, shown, Cell::kNarrow);
      ++column_;
    }
  }
  return column_ - start;
}

void Canvas::WritePadded(WideView text, UINTN width, CHAR16 glyph) {
  const UINTN start = column_;
  Write(text, glyph, width);
  while (column_ < start + width && column_ < columns_) Write(WideView(&kBlank, 1));
}

void Canvas::Fill(UINTN left, UINTN right, UINTN top, UINTN bottom, UINT8 attribute) {
  attribute_ = attribute;
  if (right > columns_) right = columns_;
  if (bottom > rows_) bottom = rows_;
  for (UINTN row = top; row < bottom; ++row) {
    row_ = row;
    for (UINTN column = left; column < right; ++column) Put(column, kBlank, Cell::kNarrow);
  }
  MoveTo(left, top);
}

bool Canvas::NeedsSending(size_t index) const {
  const Cell& wanted = picture_[index];
  if (wanted.character == 0 || wanted.kind == Cell::kWideTail) return false;
  if (index + 1 == picture_.size()) return false;  // the console would scroll
  return !LooksAlike(console_[index], wanted);
}

void Canvas::ReadConsoleState(const EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL& console) {
  if (console.Mode == nullptr) return;
  console_attribute_ = console.Mode->Attribute;
  console_column_ = console.Mode->CursorColumn;
  console_row_ = console.Mode->CursorRow;
  console_cursor_visible_ = console.Mode->CursorVisible ? 1 : 0;
}

Result<> Canvas::SetConsoleAttribute(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL& console, UINT8 attribute) {
  if (console_attribute_ == attribute) return {};
  const EFI_STATUS status = console.SetAttribute(&console, attribute);
  if (EFI_ERROR(status)) {
    // A console without wide glyphs draws them narrow.
    if ((attribute & kWideGlyphAttribute) == 0) return Failure(status);
    return SetConsoleAttribute(console, attribute & ~kWideGlyphAttribute);
  }
  console_attribute_ = attribute;
  return {};
}

Result<> Canvas::SendRun(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL& console, UINTN row, UINTN first,
                         UINTN end, bool wide) {
  const UINT8 attribute = PictureAt(first, row).attribute;
  if (console_column_ != static_cast<INT32>(first) || console_row_ != static_cast<INT32>(row)) {
    TRY_STATUS(console.SetCursorPosition(&console, first, row));
    console_column_ = static_cast<INT32>(first);
    console_row_ = static_cast<INT32>(row);
  }
  TRY(SetConsoleAttribute(console, wide ? attribute | kWideGlyphAttribute : attribute));
  run_.Truncate(0);
  for (UINTN column = first; column < end; ++column) TRY(run_.Append(At(column, row).character));
  TRY_STATUS(console.OutputString(&console, run_.data()));

  const UINTN cells_end = wide ? first + 2 : end;
  for (UINTN column = first; column < cells_end; ++column) {
    console_[row * columns_ + column] = At(column, row);
  }
  if (cells_end < columns_ && !wide) {
    console_column_ = static_cast<INT32>(cells_end);
  } else {
    console_column_ = console_row_ = kUnknown;  // where a console goes at the edge is its own
  }
  ReadConsoleState(console);
  return {};
}

Result<> Canvas::Flush(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL& console) {
  ReadConsoleState(console);
  for (UINTN row = 0; row < rows_; ++row) {
    UINTN column = 0;
    while (column < columns_) {
      const size_t index = row * columns_ + column;
      if (!NeedsSending(index)) {
        ++column;
        continue;
      }
      const Cell& first = picture_[index];
      if (first.kind == Cell::kWideLead) {
        TRY(SendRun(console, row, column, column + 1, true));
        column += 2;
        continue;
      }
      UINTN end = column + 1;
      while (end < columns_ && NeedsSending(index + (end - column)) &&
             At(end, row).kind == Cell::kNarrow && At(end, row).attribute == first.attribute) {
        ++end;
      }
      TRY(SendRun(console, row, column, end, false));
      column = end;
    }
  }

  if (cursor_visible_) {
    if (console_column_ != static_cast<INT32>(cursor_column_) ||
        console_row_ != static_cast<INT32>(cursor_row_)) {
      TRY_STATUS(console.SetCursorPosition(&console, cursor_column_, cursor_row_));
      console_column_ = static_cast<INT32>(cursor_column_);
      console_row_ = static_cast<INT32>(cursor_row_);
    }
  }
  const INT32 visible = cursor_visible_ ? 1 : 0;
  if (console_cursor_visible_ != visible) {
    // A console that cannot hide its cursor still shows the form.
    (void)console.EnableCursor(&console, cursor_visible_ ? TRUE : FALSE);
    console_cursor_visible_ = visible;
  }
  return {};
}

Result<> Canvas::Leave(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL& console, UINT8 attribute) {
  ReadConsoleState(console);
  cursor_visible_ = false;
  if (console_cursor_visible_ != 0) {
    (void)console.EnableCursor(&console, FALSE);
    console_cursor_visible_ = 0;
  }
  return SetConsoleAttribute(console, attribute);
}
