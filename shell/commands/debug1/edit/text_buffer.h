// The text editor's document: the file as a list of lines, each with the ending it was read
// with, the cursor and the view over it, and the edits the keys and commands make. It knows the
// screen only by its size and reports through a status line.
#pragma once

#include <optional>

#include "base/bytes.h"
#include "base/result.h"
#include "base/vector.h"
#include "base/wide_string.h"
#include "shell/commands/debug1/editor/status_line.h"

enum class LineEnding : UINT32 { kNone = 0, kLf = 1, kCr = 2, kCrLf = 3, kLfCr = 4 };

enum class FileType : UINT32 { kAscii = 1, kUcs2 = 2 };

struct EditorLine {
  WideString Text;
  LineEnding Ending = LineEnding::kNone;

  size_t Length() const { return Text.size(); }
  static Result<EditorLine> CopyOf(const EditorLine& line);
};

// 1-based.
struct TextPosition {
  size_t Row = 1;
  size_t Column = 1;
  bool operator==(const TextPosition&) const = default;
};

// What the screen has to draw again after an operation.
struct RedrawRequests {
  bool Text = false;         // the whole text area
  bool CurrentLine = false;  // only the cursor's line
  bool MouseCell = false;
};

class TextBuffer {
 public:
  TextBuffer(StatusLine& status, size_t screen_rows, size_t screen_columns)
      : status_(status), rows_(screen_rows), columns_(screen_columns) {}

  // --- The document and its positions ------------------------------------------------------
  WideString FileName;
  FileType Type = FileType::kUcs2;
  Vector<EditorLine> Lines;
  TextPosition ScreenPos = {2, 1};  // text starts at screen row 2
  TextPosition FilePos = {1, 1};
  TextPosition MousePos = {2, 1};
  TextPosition ViewOrigin = {1, 1};  // the file position shown at screen row 2, column 1
  bool Modified = false;
  bool InsertMode = true;
  bool ReadOnly = false;
  RedrawRequests Redraw;

  size_t LineCount() const { return Lines.size(); }
  size_t ScreenRows() const { return rows_; }
  size_t ScreenColumns() const { return columns_; }
  StatusLine& Status() { return status_; }
  // The line at FilePos' row, or null when the cursor is off the list.
  EditorLine* CurrentLine();
  // The line `distance` lines after (negative: before) the cursor line, or null.
  EditorLine* LineAtDistance(ptrdiff_t distance);

  // An acceptable file name replaces the stored one; EFI_INVALID_PARAMETER otherwise.
  Result<> SetBufferFileName(WideView name);

  // The lines of a file's text, with the positions back at the start. `text` is bytes for
  // ASCII and little-endian 16-bit units (without the byte-order mark) for UCS-2.
  Result<> ReplaceLines(ByteView text, FileType type);
  // The bytes a save writes, piece by piece: the mark for UCS-2 first, then each line with
  // the ending in use; the last line has none. A line made in the editor takes the ending of
  // the nearest line above that has one, or CRLF.
  template <typename Sink>
  Result<> Encode(Sink&& sink) const;
  void ResetPositions();

  // --- Cursor ------------------------------------------------------------------------------
  void MoveCursorTo(size_t row, size_t column);
  void CursorLeft();
  void CursorRight();

  // --- Edits -------------------------------------------------------------------------------
  void TypeCharacter(CHAR16 character);
  // Out of memory ends the editor.
  Result<> BreakLine();
  Result<> EraseBackward();
  Result<> EraseForward();

  // Moves the cursor to the first match at or after FilePos' column + offset in the cursor
  // line, else in a later line; never across a line end. EFI_NOT_FOUND moves nothing.
  EFI_STATUS SearchForward(WideView text, size_t offset);
  Result<> ReplaceAtCursor(WideView search, WideView replacement);
  Result<> ReplaceAllFromCursor(WideView search, WideView replacement);

  EFI_STATUS CutCurrentLine(std::optional<EditorLine>& clipboard);
  EFI_STATUS PasteLine(const std::optional<EditorLine>& clipboard);
  EFI_STATUS ToggleFileType();

 private:
  Result<> JoinWithNext(size_t index);
  void ReportReadOnly();

  StatusLine& status_;
  size_t rows_;
  size_t columns_;
};

// --- Encoding ---------------------------------------------------------------------------------

inline constexpr uint8_t kUcs2Mark[] = {0xFF, 0xFE};

namespace text_encoding {

inline WideView EndingUnits(LineEnding ending) {
  switch (ending) {
    case LineEnding::kLf:
      return u"\n";
    case LineEnding::kCr:
      return u"\r";
    case LineEnding::kLfCr:
      return u"\n\r";
    case LineEnding::kCrLf:
    case LineEnding::kNone:
      break;
  }
  return u"\r\n";
}

// The units as bytes: the low byte each for ASCII, little-endian pairs for UCS-2.
template <typename Sink>
Result<> EmitUnits(Sink& sink, WideView units, FileType type) {
  uint8_t chunk[256];
  size_t used = 0;
  for (CHAR16 unit : units) {
    chunk[used++] = static_cast<uint8_t>(unit);
    if (type == FileType::kUcs2) chunk[used++] = static_cast<uint8_t>(unit >> 8);
    if (used + 2 > sizeof(chunk)) {
      TRY(sink(ByteView(chunk, used)));
      used = 0;
    }
  }
  if (used > 0) TRY(sink(ByteView(chunk, used)));
  return {};
}

}  // namespace text_encoding

template <typename Sink>
Result<> TextBuffer::Encode(Sink&& sink) const {
  if (Type == FileType::kUcs2) TRY(sink(ByteView(kUcs2Mark, sizeof(kUcs2Mark))));
  LineEnding in_use = LineEnding::kCrLf;
  for (size_t index = 0; index < Lines.size(); ++index) {
    const EditorLine& line = Lines[index];
    if (line.Ending != LineEnding::kNone) in_use = line.Ending;
    TRY(text_encoding::EmitUnits(sink, line.Text.View(), Type));
    if (index + 1 < Lines.size()) {
      TRY(text_encoding::EmitUnits(sink, text_encoding::EndingUnits(in_use), Type));
    }
  }
  return {};
}
