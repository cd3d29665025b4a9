// The text editor's lines and their edits.
#include "shell/commands/debug1/edit/text_buffer.h"

#include <algorithm>
#include <cstring>

#include "shell/commands/debug1/editor/editor_frame.h"

namespace {

constexpr CHAR16 kLineFeed = 0x0A;
constexpr CHAR16 kCarriageReturn = 0x0D;
constexpr WideView kReadOnlyMessage = u"Read Only File Can Not Be Modified";

Result<> InsertText(WideString& text, size_t at, WideView inserted) {
  const size_t tail = text.size() - at;
  TRY(text.Append(inserted));
  CHAR16* data = text.data();
  std::memmove(data + at + inserted.size(), data + at, tail * sizeof(CHAR16));
  std::copy(inserted.begin(), inserted.end(), data + at);
  return {};
}

void EraseText(WideString& text, size_t at, size_t count) {
  CHAR16* data = text.data();
  const size_t tail = text.size() - at - count;
  std::memmove(data + at, data + at + count, tail * sizeof(CHAR16));
  text.Truncate(text.size() - count);
}

ptrdiff_t Signed(size_t value) { return static_cast<ptrdiff_t>(value); }

// The unit at `index` of the text: a byte, or a little-endian pair.
CHAR16 UnitAt(ByteView text, FileType type, size_t index) {
  if (type == FileType::kAscii) return text[index];
  return static_cast<CHAR16>(text[2 * index] | text[2 * index + 1] << 8);
}

}  // namespace

Result<EditorLine> EditorLine::CopyOf(const EditorLine& line) {
  return EditorLine{TRY(WideString::From(line.Text)), line.Ending};
}

EditorLine* TextBuffer::CurrentLine() {
  return FilePos.Row >= 1 && FilePos.Row <= Lines.size() ? &Lines[FilePos.Row - 1] : nullptr;
}

EditorLine* TextBuffer::LineAtDistance(ptrdiff_t distance) {
  const ptrdiff_t index = Signed(FilePos.Row) - 1 + distance;
  return index >= 0 && index < Signed(Lines.size()) ? &Lines[static_cast<size_t>(index)] : nullptr;
}

Result<> TextBuffer::SetBufferFileName(WideView name) {
  if (!FileNameIsAcceptable(name)) return Failure(EFI_INVALID_PARAMETER);
  FileName = TRY(WideString::From(name));
  return {};
}

void TextBuffer::ResetPositions() {
  ScreenPos = {2, 1};
  ViewOrigin = {1, 1};
  FilePos = {1, 1};
  MousePos = {2, 1};
}

Result<> TextBuffer::ReplaceLines(ByteView text, FileType type) {
  const size_t units = type == FileType::kAscii ? text.size() : text.size() / 2;
  Vector<EditorLine> lines;
  size_t start = 0;
  for (;;) {
    size_t end = start;
    while (end < units && UnitAt(text, type, end) != kLineFeed &&
           UnitAt(text, type, end) != kCarriageReturn) {
      ++end;
    }
    EditorLine line;
    TRY(line.Text.Reserve(end - start));
    for (size_t at = start; at < end; ++at) TRY(line.Text.Append(UnitAt(text, type, at)));
    size_t next = end;
    if (end < units) {
      const CHAR16 first = UnitAt(text, type, end);
      const bool pair = end + 1 < units && UnitAt(text, type, end + 1) ==
                                               (first == kLineFeed ? kCarriageReturn : kLineFeed);
      if (first == kLineFeed) {
        line.Ending = pair ? LineEnding::kLfCr : LineEnding::kLf;
      } else {
        line.Ending = pair ? LineEnding::kCrLf : LineEnding::kCr;
      }
      next = end + (pair ? 2 : 1);
    }
    TRY(lines.Append(std::move(line)));
    // Text that ends in a line ending has one more, empty, line.
    if (end >= units) break;
    start = next;
  }
  if (units == 0) lines.Clear();
  Lines = std::move(lines);
  Type = type;
  return {};
}

// --- Cursor -----------------------------------------------------------------------------------

void TextBuffer::MoveCursorTo(size_t row, size_t column) {
  // Rows: a row above the view shows at the top, one below it scrolls the view under the
  // cursor's screen row, a visible one moves the cursor on the screen.
  const size_t last_visible_row = ViewOrigin.Row + rows_ - 3;
  if (row < ViewOrigin.Row) {
    ScreenPos.Row = std::min(ScreenPos.Row, row + 1);
  } else if (row <= last_visible_row) {
    ScreenPos.Row = static_cast<size_t>(Signed(ScreenPos.Row) + Signed(row) - Signed(FilePos.Row));
  }
  FilePos.Row = row;
  ViewOrigin.Row = row + 2 - ScreenPos.Row;
  const size_t last_visible_column = ViewOrigin.Column + columns_ - 1;
  if (column < ViewOrigin.Column) {
    ScreenPos.Column = std::min(ScreenPos.Column, column);
  } else if (column > last_visible_column) {
    ScreenPos.Column = columns_;
  } else {
    ScreenPos.Column =
        static_cast<size_t>(Signed(ScreenPos.Column) + Signed(column) - Signed(FilePos.Column));
  }
  FilePos.Column = column;
  ViewOrigin.Column = column + 1 - ScreenPos.Column;
}

void TextBuffer::CursorLeft() {
  if (FilePos.Column > 1) {
    MoveCursorTo(FilePos.Row, FilePos.Column - 1);
  } else if (EditorLine* above = LineAtDistance(-1)) {
    MoveCursorTo(FilePos.Row - 1, above->Length() + 1);
  }
}

void TextBuffer::CursorRight() {
  EditorLine* line = CurrentLine();
  if (line == nullptr) return;
  if (FilePos.Column <= line->Length()) {
    MoveCursorTo(FilePos.Row, FilePos.Column + 1);
  } else if (LineAtDistance(1) != nullptr) {
    MoveCursorTo(FilePos.Row + 1, 1);
  }
}

// --- Edits ------------------------------------------------------------------------------------

void TextBuffer::TypeCharacter(CHAR16 character) {
  if (character < 0x20 || character > 0x7F) return;
  EditorLine* line = CurrentLine();
  if (line == nullptr) return;
  Redraw.CurrentLine = true;
  const size_t at = FilePos.Column - 1;
  if (InsertMode || at >= line->Length()) {
    // A character that finds no room is dropped.
    if (!InsertText(line->Text, std::min(at, line->Length()), WideView(&character, 1))) return;
  } else {
    line->Text.data()[at] = character;
  }
  Modified = true;
  CursorRight();
}

Result<> TextBuffer::BreakLine() {
  EditorLine* line = CurrentLine();
  if (line == nullptr) return {};
  Redraw.Text = true;
  Redraw.CurrentLine = false;
  const size_t at = std::min(FilePos.Column - 1, line->Length());
  EditorLine rest;
  TRY(rest.Text.Append(line->Text.View().substr(at)));
  // The line is cut only once its rest has a place: the insertion may move every line.
  TRY(Lines.Insert(FilePos.Row, std::move(rest)));
  Lines[FilePos.Row - 1].Text.Truncate(at);
  Modified = true;
  MoveCursorTo(FilePos.Row + 1, 1);
  return {};
}

Result<> TextBuffer::JoinWithNext(size_t index) {
  EditorLine& target = Lines[index];
  TRY(target.Text.Append(Lines[index + 1].Text));
  Lines.Erase(index + 1);
  return {};
}

Result<> TextBuffer::EraseBackward() {
  EditorLine* line = CurrentLine();
  if (line == nullptr || (FilePos.Column == 1 && FilePos.Row == 1)) return {};
  Modified = true;
  if (FilePos.Column == 1) {
    CursorLeft();
    Redraw.Text = true;
    return JoinWithNext(FilePos.Row - 1);
  }
  EraseText(line->Text, std::min(FilePos.Column - 2, line->Length() - 1), 1);
  CursorLeft();
  Redraw.CurrentLine = true;
  return {};
}

Result<> TextBuffer::EraseForward() {
  EditorLine* line = CurrentLine();
  if (line == nullptr) return {};
  if (FilePos.Column <= line->Length()) {
    EraseText(line->Text, FilePos.Column - 1, 1);
    Redraw.CurrentLine = true;
    Modified = true;
    return {};
  }
  if (LineAtDistance(1) == nullptr) return {};
  Modified = true;
  Redraw.Text = true;
  return JoinWithNext(FilePos.Row - 1);
}

// --- Search and replace -----------------------------------------------------------------------

EFI_STATUS TextBuffer::SearchForward(WideView text, size_t offset) {
  if (CurrentLine() == nullptr || text.empty()) return EFI_NOT_FOUND;
  for (size_t index = FilePos.Row - 1; index < Lines.size(); ++index) {
    const WideView line = Lines[index].Text.View();
    const size_t from =
        index == FilePos.Row - 1 ? std::min(FilePos.Column - 1 + offset, line.size()) : 0;
    const size_t found = line.find(text, from);
    if (found != WideView::npos) {
      MoveCursorTo(index + 1, found + 1);
      Redraw.Text = true;
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

Result<> TextBuffer::ReplaceAtCursor(WideView search, WideView replacement) {
  EditorLine* line = CurrentLine();
  if (line == nullptr) return {};
  const size_t at = std::min(FilePos.Column - 1, line->Length());
  const size_t count = std::min(search.size(), line->Length() - at);
  WideString replaced;
  TRY(replaced.Reserve(line->Length() - count + replacement.size()));
  TRY(replaced.Append(line->Text.View().substr(0, at)));
  TRY(replaced.Append(replacement));
  TRY(replaced.Append(line->Text.View().substr(at + count)));
  line->Text = std::move(replaced);
  Redraw.CurrentLine = true;
  Modified = true;
  return {};
}

Result<> TextBuffer::ReplaceAllFromCursor(WideView search, WideView replacement) {
  if (CurrentLine() == nullptr || search.empty()) return {};
  for (size_t index = FilePos.Row - 1; index < Lines.size(); ++index) {
    const WideView old_text = Lines[index].Text.View();
    size_t from = index == FilePos.Row - 1 ? std::min(FilePos.Column - 1, old_text.size()) : 0;
    if (old_text.find(search, from) == WideView::npos) continue;
    // Each match present before the replacement is replaced once, left to right.
    WideString replaced;
    TRY(replaced.Append(old_text.substr(0, from)));
    for (size_t found; (found = old_text.find(search, from)) != WideView::npos;
         from = found + search.size()) {
      TRY(replaced.Append(old_text.substr(from, found - from)));
      TRY(replaced.Append(replacement));
    }
    TRY(replaced.Append(old_text.substr(from)));
    Lines[index].Text = std::move(replaced);
  }
  Modified = true;
  Redraw.Text = true;
  return {};
}

// --- Lines and type ---------------------------------------------------------------------------

void TextBuffer::ReportReadOnly() { (void)status_.SetStatusText(kReadOnlyMessage); }

EFI_STATUS TextBuffer::CutCurrentLine(std::optional<EditorLine>& clipboard) {
  if (ReadOnly) {
    ReportReadOnly();
    clipboard.reset();
    return EFI_SUCCESS;
  }
  EditorLine* line = CurrentLine();
  if (line == nullptr) return EFI_SUCCESS;
  const bool last = FilePos.Row == Lines.size();
  if (last && line->Length() == 0) {
    (void)status_.SetStatusText(u"Nothing to Cut");
    return EFI_SUCCESS;
  }
  // The list never becomes empty.
  if (last && !Lines.Append()) return EFI_OUT_OF_RESOURCES;
  EditorLine cut = std::move(Lines[FilePos.Row - 1]);
  Lines.Erase(FilePos.Row - 1);
  clipboard.emplace(std::move(cut));
  MoveCursorTo(FilePos.Row, 1);
  Modified = true;
  Redraw.Text = true;
  return EFI_SUCCESS;
}

EFI_STATUS TextBuffer::PasteLine(const std::optional<EditorLine>& clipboard) {
  if (!clipboard) {
    (void)status_.SetStatusText(u"No Line to Paste");
    return EFI_SUCCESS;
  }
  if (ReadOnly) {
    ReportReadOnly();
    return EFI_SUCCESS;
  }
  if (CurrentLine() == nullptr) return EFI_SUCCESS;
  auto copy = EditorLine::CopyOf(*clipboard);
  if (!copy) return copy.error();
  if (!Lines.Insert(FilePos.Row - 1, std::move(*copy))) return EFI_OUT_OF_RESOURCES;
  MoveCursorTo(FilePos.Row, 1);
  Modified = true;
  Redraw.Text = true;
  return EFI_SUCCESS;
}

EFI_STATUS TextBuffer::ToggleFileType() {
  if (ReadOnly) {
    ReportReadOnly();
    return EFI_SUCCESS;
  }
  Type = Type == FileType::kUcs2 ? FileType::kAscii : FileType::kUcs2;
  Modified = true;
  return EFI_SUCCESS;
}
