// The console as the editors see it: cells written at a position, the attribute, the cursor.
// Nothing above it knows of the text output protocol.
#pragma once

#include "base/wide_string.h"
#include "uefi/system_table.h"

class EditorScreen {
 public:
  explicit EditorScreen(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* console);

  // Size of the console's current mode.
  size_t Columns() const { return columns_; }
  size_t Rows() const { return rows_; }
  INT32 Mode() const;
  void SetMode(INT32 mode);

  UINTN Attribute() const;
  void SetAttribute(UINTN attribute);
  // The bars' colours: foreground and background swapped, each cut to its three low bits.
  static UINTN Inverse(UINTN attribute) { return ((attribute & 7) << 4) | ((attribute >> 4) & 7); }

  // 0-based cells. Text that would reach the bottom-right cell is cut before it, so that the
  // console never scrolls.
  void WriteAt(size_t column, size_t row, WideView text);
  void Write(WideView text);
  // Blanks the 0-based row in the current attribute.
  void BlankRow(size_t row);
  void MoveCursor(size_t column, size_t row);
  size_t CursorColumn() const;
  size_t CursorRow() const;
  void ShowCursor(bool visible);
  void Clear();

 private:
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* console_;
  size_t columns_ = 80;
  size_t rows_ = 25;
};
