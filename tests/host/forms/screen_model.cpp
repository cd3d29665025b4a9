/*
 * Stands in for a UEFI text console: a grid of cells in memory, reached through a Simple Text
 * Output table whose entries lead back into this object. SetAttribute and SetCursorPosition change
 * the shared mode, and OutputString writes at that cursor with that attribute, wrapping and
 * scrolling as it goes. Tests read the grid back as UTF-8 text or search it. Counters record the
 * cells written, the writes that changed nothing and the scrolls, so a test can judge how sparing
 * the drawing code is.
 */
#include "tests/host/forms/screen_model.h"

ScreenModel::ScreenModel(UINTN columns, UINTN rows)
    : columns_(columns),
      rows_(rows),
      cells_(columns * rows),
      instance_(this, {.Reset = Thunk<&ScreenModel::Reset>{},
                       .OutputString = Thunk<&ScreenModel::OutputString>{},
                       .TestString = Thunk<&ScreenModel::TestString>{},
                       .QueryMode = Thunk<&ScreenModel::QueryMode>{},
                       .SetMode = Thunk<&ScreenModel::SetMode>{},
                       .SetAttribute = Thunk<&ScreenModel::SetAttribute>{},
                       .ClearScreen = Thunk<&ScreenModel::ClearScreen>{},
                       .SetCursorPosition = Thunk<&ScreenModel::SetCursorPosition>{},
                       .EnableCursor = Thunk<&ScreenModel::EnableCursor>{},
                       .Mode = nullptr}) {
  // The table points at this object's own mode, so callers see cursor and attribute change at
  // once. The object must stay where it is while the table is in use.
  instance_.table.Mode = &mode_;
}

std::string Utf8(std::u16string_view text) {
  std::string out;
  for (char16_t c : text) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      // Three bytes for the rest of the 16-bit range: the up arrow, 0x2191, becomes E2 86 91.
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::string ScreenModel::Text(UINTN column, UINTN row, UINTN count) const {
  std::u16string text;
  // The count is in cells and stops at the right edge. The result may have more bytes than cells,
  // since one arrow takes three.
  for (UINTN i = column; i < column + count && i < columns_; ++i) text += At(i, row).character;
  return Utf8(text);
}

std::string ScreenModel::Row(UINTN row) const { return Text(0, row, columns_); }

std::string ScreenModel::Dump() const {
  std::string dump;
  for (UINTN row = 0; row < rows_; ++row) dump += Row(row) + "\n";
  return dump;
}

bool ScreenModel::Find(const std::string& text, UINTN* column, UINTN* row) const {
  for (UINTN r = 0; r < rows_; ++r) {
    // Columns are counted in cells; the row's UTF-8 text is searched cell by cell.
    for (UINTN c = 0; c < columns_; ++c) {
      // Searching from a cell and not from a byte keeps the column right behind arrows and frame
      // characters. A text that runs over a row's end is not found.
      const std::string rest = Text(c, r, columns_ - c);
      if (rest.compare(0, text.size(), text) == 0) {
        if (column != nullptr) *column = c;
        if (row != nullptr) *row = r;
        return true;
      }
    }
  }
  return false;
}

EFI_STATUS ScreenModel::Reset(BOOLEAN) { return ClearScreen(); }

void ScreenModel::LineFeed() {
  if (static_cast<UINTN>(mode_.CursorRow) + 1 < rows_) {
    ++mode_.CursorRow;
    return;
  }
  ++scrolls;
  // On the last row the cursor stays and the cells move: the top row is dropped and a blank one is
  // added in the current attribute. The column is left alone.
  cells_.erase(cells_.begin(), cells_.begin() + static_cast<std::ptrdiff_t>(columns_));
  cells_.resize(columns_ * rows_, Cell{u' ', static_cast<UINT8>(mode_.Attribute)});
}

EFI_STATUS ScreenModel::OutputString(CHAR16* text) {
  for (; *text != 0; ++text) {
    const char16_t c = *text;
    if (c == u'\r') {
      mode_.CursorColumn = 0;
    } else if (c == u'\n') {
      LineFeed();
    } else if (c == 0x08) {
      // Backspace moves the cursor without wiping the cell, and stops at the left edge.
      if (mode_.CursorColumn > 0) --mode_.CursorColumn;
    } else {
      Cell& cell = cells_[mode_.CursorRow * columns_ + mode_.CursorColumn];
      // Bit 7 is dropped, so attributes that differ in that bit alone count as equal.
      const Cell written{c, static_cast<UINT8>(mode_.Attribute & 0x7F)};
      ++cells_written;
      if (cell.character == written.character && cell.attribute == written.attribute) {
        ++unchanged_writes;
      }
      cell = written;
      // The cursor wraps as soon as the last column is written, so filling the bottom right cell
      // scrolls the whole screen.
      if (static_cast<UINTN>(++mode_.CursorColumn) == columns_) {
        mode_.CursorColumn = 0;
        LineFeed();
      }
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS ScreenModel::TestString(CHAR16*) { return EFI_SUCCESS; }

EFI_STATUS ScreenModel::QueryMode(UINTN mode, UINTN* columns, UINTN* rows) {
  if (mode != 0) return EFI_UNSUPPORTED;
  *columns = columns_;
  *rows = rows_;
  return EFI_SUCCESS;
}

EFI_STATUS ScreenModel::SetMode(UINTN mode) { return mode == 0 ? ClearScreen() : EFI_UNSUPPORTED; }

EFI_STATUS ScreenModel::SetAttribute(UINTN attribute) {
  if (attribute > 0xFF) return EFI_UNSUPPORTED;
  mode_.Attribute = static_cast<INT32>(attribute);
  return EFI_SUCCESS;
}

EFI_STATUS ScreenModel::ClearScreen() {
  // Blanks take the current attribute, so the order of SetAttribute and ClearScreen decides the
  // background. Clearing does not touch the counters.
  for (Cell& cell : cells_) cell = Cell{u' ', static_cast<UINT8>(mode_.Attribute & 0x7F)};
  mode_.CursorColumn = mode_.CursorRow = 0;
  return EFI_SUCCESS;
}

EFI_STATUS ScreenModel::SetCursorPosition(UINTN column, UINTN row) {
  // A refused position leaves the cursor where it was. OutputString indexes the grid without a
  // check and relies on this one.
  if (column >= columns_ || row >= rows_) return EFI_UNSUPPORTED;
  mode_.CursorColumn = static_cast<INT32>(column);
  mode_.CursorRow = static_cast<INT32>(row);
  return EFI_SUCCESS;
}

EFI_STATUS ScreenModel::EnableCursor(BOOLEAN visible) {
  mode_.CursorVisible = visible;
  return EFI_SUCCESS;
}
