// The picture of the console that the engine draws into, and the one routine that brings the
// console up to date with it. Drawing writes cells (a character and an attribute) here; Flush
// compares them with what the console is known to show and sends only the cells that differ,
// in runs, with as few cursor moves and attribute changes as it can.
//
// The console's contents are unknown at first and after Invalidate(): then every cell drawn is
// sent. Cells never drawn are never sent, so what others put outside the engine's rectangle
// stays. The bottom-right cell of the console is never written, because writing it makes a
// console scroll.
#pragma once

#include "base/result.h"
#include "base/vector.h"
#include "base/wide_string.h"
#include "uefi/system_table.h"

// UEFI's attribute bit for wide glyphs, set by the canvas on wide runs only.
inline constexpr UINT8 kWideGlyphAttribute = 0x80;

class Canvas {
 public:
  struct Cell {
    CHAR16 character = 0;  // 0: never drawn (in the picture) or not known (on the console)
    UINT8 attribute = 0;
    UINT8 kind = kNarrow;

    static constexpr UINT8 kNarrow = 0;
    static constexpr UINT8 kWideLead = 1;  // a wide glyph; the cell to its right is its tail
    static constexpr UINT8 kWideTail = 2;
  };

  // Sizes the picture to a console mode; everything drawn before is forgotten.
  Result<> Resize(UINTN columns, UINTN rows);
  UINTN Columns() const { return columns_; }
  UINTN Rows() const { return rows_; }

  // The console's contents are no longer known.
  void Invalidate();
  // The console was just cleared with this attribute.

  void SetAttribute(UINT8 attribute) { attribute_ = attribute; }
  UINT8 Attribute() const { return attribute_; }
  void MoveTo(UINTN column, UINTN row) {
    column_ = column;
    row_ = row;
  }
  UINTN Column() const { return column_; }
  UINTN Row() const { return row_; }

  // Writes at the cursor in the current attribute and moves it on; glyph markers switch the
  // glyph width; the text ends at the picture's right edge or at a NUL. A control character takes
  // one cell as a blank, so no text can move the console's cursor behind the engine's back.
  // Returns the columns written.
  UINTN Write(WideView text, CHAR16 glyph = 0xFFF0, UINTN max_columns = SIZE_MAX);
  UINTN WriteAt(UINTN column, UINTN row, WideView text) {
    MoveTo(column, row);
    return Write(text);
  }
  // Writes at most `width` columns, then blanks on up to `width` columns from where the text
  // started.
  void WritePadded(WideView text, UINTN width, CHAR16 glyph = 0xFFF0);
  void WriteChar(CHAR16 character) { Write(WideView(&character, 1)); }
  // Blanks the columns [left, right) of the rows [top, bottom) in `attribute`; leaves the cursor
  // at (left, top) and that attribute in force.
  void Fill(UINTN left, UINTN right, UINTN top, UINTN bottom, UINT8 attribute);

  // Where the console's cursor goes after the next Flush, and whether it shows.
  void PlaceCursor(UINTN column, UINTN row) {
    cursor_column_ = column;
    cursor_row_ = row;
  }
  void ShowCursor(bool visible) { cursor_visible_ = visible; }
  bool CursorVisible() const { return cursor_visible_; }

  // Sends what changed; the console's first failure is returned, and what was not sent stays
  // to be sent by the next Flush.
  Result<> Flush(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL& console);
  // Leaves the console as the engine leaves it after a form: this attribute, the cursor hidden.
  Result<> Leave(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL& console, UINT8 attribute);

  const Cell& At(UINTN column, UINTN row) const { return picture_[row * columns_ + column]; }

 private:
  Cell& PictureAt(UINTN column, UINTN row) { return picture_[row * columns_ + column]; }
  void Put(UINTN column, CHAR16 character, UINT8 kind);
  bool NeedsSending(size_t index) const;
  Result<> SendRun(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL& console, UINTN row, UINTN first, UINTN end,
                   bool wide);
  Result<> SetConsoleAttribute(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL& console, UINT8 attribute);
  void ReadConsoleState(const EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL& console);

  UINTN columns_ = 0;
  UINTN rows_ = 0;
  Vector<Cell> picture_;  // what the console should show
  Vector<Cell> console_;  // what it is known to show
  WideString run_;

  UINT8 attribute_ = 0;
  UINTN column_ = 0;
  UINTN row_ = 0;

  UINTN cursor_column_ = 0;
  UINTN cursor_row_ = 0;
  bool cursor_visible_ = false;

  // The console's own state as far as it is known.
  static constexpr INT32 kUnknown = -1;
  INT32 console_attribute_ = kUnknown;
  INT32 console_column_ = kUnknown;
  INT32 console_row_ = kUnknown;
  INT32 console_cursor_visible_ = kUnknown;
};
