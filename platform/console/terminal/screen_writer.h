// Turns the simple text output calls into what a terminal emulator understands: UTF-8 text,
// cursor moves, colours and clearing, while keeping the cursor record exact. The firmware's idea
// of the cursor and the terminal's must never drift apart, so every character takes exactly one
// cell: what a terminal would draw wider, narrower or not at all is sent as a stand-in.
#pragma once

#include <span>

#include "uefi/system_table.h"

namespace terminal {

class ByteSink {
 public:
  virtual void Send(std::span<const uint8_t> bytes) = 0;

 protected:
  ~ByteSink() = default;
};

struct TextMode {
  UINTN columns;
  UINTN rows;
};

// Mode 0 is the 80 x 25 that every console has; mode 1 the 80 x 50 that the standard names next.
inline constexpr TextMode kTextModes[] = {{80, 25}, {80, 50}};
inline constexpr INT32 kTextModeCount = sizeof(kTextModes) / sizeof(kTextModes[0]);

class ScreenWriter {
 public:
  explicit ScreenWriter(ByteSink& sink) : sink_(sink) {}

  // The record that the simple text output protocol publishes as its Mode.
  const SIMPLE_TEXT_OUTPUT_MODE& Mode() const { return mode_; }
  SIMPLE_TEXT_OUTPUT_MODE* MutableMode() { return &mode_; }

  // Writes the text at the cursor. EFI_WARN_UNKNOWN_GLYPH when a character had to be replaced.
  EFI_STATUS OutputString(const CHAR16* text);
  // EFI_UNSUPPORTED when some character cannot be shown.
  EFI_STATUS TestString(const CHAR16* text) const;
  EFI_STATUS QueryMode(UINTN mode, UINTN* columns, UINTN* rows) const;
  EFI_STATUS SetMode(UINTN mode);
  EFI_STATUS SetAttribute(UINTN attribute);
  EFI_STATUS ClearScreen();
  EFI_STATUS SetCursorPosition(UINTN column, UINTN row);
  EFI_STATUS EnableCursor(bool visible);
  // Back to mode 0, the default colours, a clear screen.
  EFI_STATUS Reset();

  UINTN Columns() const { return kTextModes[mode_.Mode].columns; }
  UINTN Rows() const { return kTextModes[mode_.Mode].rows; }

 private:
  void SendText(const char* text);
  void SendNumber(UINTN value);
  void SendAttribute();
  void SendCursorPosition();
  void SendCharacter(CHAR16 character);
  void LineFeed();

  ByteSink& sink_;
  SIMPLE_TEXT_OUTPUT_MODE mode_ = {
      .MaxMode = kTextModeCount,
      .Mode = 0,
      .Attribute = static_cast<INT32>(EFI_TEXT_ATTR(EFI_LIGHTGRAY, EFI_BLACK)),
      .CursorColumn = 0,
      .CursorRow = 0,
      .CursorVisible = TRUE,
  };
};

// Whether a UCS-2 character is drawn in exactly one cell by a terminal.
bool TakesOneCell(CHAR16 character);

}  // namespace terminal
