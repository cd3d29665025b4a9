// The scroll-back ring.
#include "shell/core/scrollback.h"

#include <algorithm>

// Keeps the console's recent text in a zeroed ring of cells and moves a view over it. Record walks
// the text with a cursor; LineFeed first slides the live screen down through unused lines, then
// rotates the ring once the last line is reached. The cursor row and both tops are line numbers,
// which Row maps to physical lines through first_.
Result<> ScrollbackBuffer::Resize(size_t columns, size_t rows, size_t screens) {
  cells_.Reset();
  columns_ = rows_ = lines_ = first_ = live_top_ = view_top_ = column_ = row_ = 0;
  if (columns == 0 || rows == 0 || screens == 0) return Failure(EFI_INVALID_PARAMETER);
  const size_t lines = rows * screens;
  if (lines > SIZE_MAX / columns / sizeof(Cell)) return Failure(EFI_OUT_OF_RESOURCES);
  cells_ = TRY(Buffer::Zeroed(lines * columns * sizeof(Cell)));
  columns_ = columns;
  rows_ = rows;
  lines_ = lines;
  return {};
}

void ScrollbackBuffer::BlankLine(size_t line, UINT32 attribute) {
  Cell* row = Row(line);
  for (size_t column = 0; column < columns_; ++column) row[column] = {u' ', attribute};
}

// With 25 rows and 3 screens the live top climbs from 0 to 50 before the ring starts to turn. The
// column is left alone.
void ScrollbackBuffer::LineFeed() {
  if (row_ + 1 < lines_) {
    if (row_ == live_top_ + rows_ - 1) {
      ++live_top_;
      ++view_top_;
    }
    ++row_;
    return;
  }
  // At the end of the ring the oldest line becomes the new bottom line.
  first_ = (first_ + 1) % lines_;
  BlankLine(lines_ - 1, attribute_);
}

void ScrollbackBuffer::Record(WideView text) {
  if (!HasLines()) return;
  for (CHAR16 character : text) {
    switch (character) {
      case 0:
        return;
      case u'\n':
        LineFeed();
        break;
      case u'\r':
        column_ = 0;
        break;
      case u'\b':
        if (column_ > 0) --column_;
        break;
      default:
        // The wrap waits for the next character, so a full row followed by CR LF does not skip a
        // line.
        if (column_ >= columns_) {
          column_ = 0;
          LineFeed();
        }
        Row(row_)[column_++] = {character, attribute_};
        break;
    }
  }
}

void ScrollbackBuffer::SetCursor(size_t column, size_t row) {
  if (!HasLines()) return;
  column_ = std::min(column, columns_ - 1);
  row_ = std::min(live_top_ + row, lines_ - 1);
}

void ScrollbackBuffer::ClearLive(UINT32 attribute) {
  if (!HasLines()) return;
  for (size_t line = live_top_; line < lines_; ++line) BlankLine(line, attribute);
  view_top_ = live_top_;
  column_ = 0;
  row_ = live_top_;
}

bool ScrollbackBuffer::Scroll(bool down) {
  if (!HasLines()) return false;
  const size_t room = down ? live_top_ - view_top_ : view_top_;
  const size_t step = std::min(rows_ / 2, room);
  if (step == 0) return false;
  view_top_ = down ? view_top_ + step : view_top_ - step;
  return true;
}
