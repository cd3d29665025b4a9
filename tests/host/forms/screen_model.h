// A text console for tests: the simple text output protocol over a grid of cells, each a
// character and an attribute, moving its cursor and scrolling as a console does. Tests read the
// screen back by row, and count what was sent to it.
#pragma once

#include <string>
#include <vector>

#include "base/protocol.h"
#include "uefi/system_table.h"

class ScreenModel {
 public:
  struct Cell {
    char16_t character = u' ';
    UINT8 attribute = 0x07;
  };

  ScreenModel(UINTN columns, UINTN rows);
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* protocol() { return instance_.get(); }

  UINTN Columns() const { return columns_; }
  UINTN Rows() const { return rows_; }
  const Cell& At(UINTN column, UINTN row) const { return cells_[row * columns_ + column]; }
  // A row as UTF-8 text, or `count` cells of it from `column`.
  std::string Row(UINTN row) const;
  std::string Text(UINTN column, UINTN row, UINTN count) const;
  // The whole screen, one line per row.
  std::string Dump() const;
  // Where a text first stands on the screen; false when it does not.
  bool Find(const std::string& text, UINTN* column = nullptr, UINTN* row = nullptr) const;
  bool Shows(const std::string& text) const { return Find(text); }

  const SIMPLE_TEXT_OUTPUT_MODE& Mode() const { return mode_; }

  // What has been sent: characters written, those that changed nothing, and scrolls.
  size_t cells_written = 0;
  size_t unchanged_writes = 0;
  size_t scrolls = 0;
  void ResetCounts() { cells_written = unchanged_writes = scrolls = 0; }

 private:
  EFI_STATUS Reset(BOOLEAN extended);
  EFI_STATUS OutputString(CHAR16* text);
  EFI_STATUS TestString(CHAR16* text);
  EFI_STATUS QueryMode(UINTN mode, UINTN* columns, UINTN* rows);
  EFI_STATUS SetMode(UINTN mode);
  EFI_STATUS SetAttribute(UINTN attribute);
  EFI_STATUS ClearScreen();
  EFI_STATUS SetCursorPosition(UINTN column, UINTN row);
  EFI_STATUS EnableCursor(BOOLEAN visible);
  void LineFeed();

  UINTN columns_;
  UINTN rows_;
  std::vector<Cell> cells_;
  SIMPLE_TEXT_OUTPUT_MODE mode_ = {1, 0, 0x07, 0, 0, TRUE};
  ProtocolInstance<EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL> instance_;
};

// UTF-16 text as UTF-8, for messages and comparisons.
std::string Utf8(std::u16string_view text);
