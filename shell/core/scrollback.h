// What the console has shown, several screens deep, so that the line editor can page back
// through it. The lines are a ring: a new line at the bottom reuses the oldest one instead of
// moving the whole buffer. Line numbers run from 0 (the oldest kept) to Lines() - 1; the live
// screen is the last Rows() of them once the buffer has filled.
#pragma once

#include "base/buffer.h"
#include "base/result.h"
#include "base/wide_string.h"

class ScrollbackBuffer {
 public:
  // One cell of the screen: a character (0 where nothing was written) and its attribute.
  struct Cell {
    CHAR16 character;
    UINT32 attribute;
  };

  // Empties the buffer for a screen of this size. On failure the buffer is left without lines,
  // and every other member does nothing until a size succeeds.
  Result<> Resize(size_t columns, size_t rows, size_t screens);
  bool HasLines() const { return !cells_.empty(); }

  size_t Columns() const { return columns_; }
  size_t Rows() const { return rows_; }
  size_t Lines() const { return lines_; }
  size_t LiveTop() const { return live_top_; }
  size_t ViewTop() const { return view_top_; }

  // Records text at the recorded cursor in the recorded attribute: LF moves down (scrolling the
  // ring at its end), CR to column 0, BS one back, a NUL ends the text, and a full row wraps.
  void Record(WideView text);
  void SetAttribute(UINT32 attribute) { attribute_ = attribute; }
  // A position of the live screen.
  void SetCursor(size_t column, size_t row);
  // The live screen from its top to the end of the buffer becomes blank, the cursor its corner.
  void ClearLive(UINT32 attribute);
  size_t CursorColumn() const { return column_; }
  size_t CursorRow() const { return row_ - live_top_; }

  // Half a screen back or forward; false when the view cannot move that way.
  bool Scroll(bool down);
  bool AtLive() const { return view_top_ == live_top_; }
  void ReturnToLive() { view_top_ = live_top_; }

  const Cell& At(size_t line, size_t column) const {
    return reinterpret_cast<const Cell*>(cells_.data())[Physical(line) * columns_ + column];
  }

 private:
  size_t Physical(size_t line) const { return (first_ + line) % lines_; }
  Cell* Row(size_t line) {
    return reinterpret_cast<Cell*>(cells_.data()) + Physical(line) * columns_;
  }
  void BlankLine(size_t line, UINT32 attribute);
  void LineFeed();

  Buffer cells_;
  size_t columns_ = 0;
  size_t rows_ = 0;
  size_t lines_ = 0;
  size_t first_ = 0;  // the physical line that is line 0
  size_t live_top_ = 0;
  size_t view_top_ = 0;
  size_t column_ = 0;
  size_t row_ = 0;  // a line number
  UINT32 attribute_ = 0x07;
};
