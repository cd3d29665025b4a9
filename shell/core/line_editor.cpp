// The line editor.
#include "shell/core/line_editor.h"

#include <algorithm>
#include <cstring>

#include "base/print/format.h"
#include "shell/lib/text_slice.h"

namespace {

constexpr CHAR16 kEnter = 0x0D;
constexpr CHAR16 kTab = 0x09;
constexpr CHAR16 kBackspace = 0x08;
constexpr CHAR16 kFirstPrintable = 0x20;

enum ScanCode : UINT16 {
  kScanUp = 0x01,
  kScanDown = 0x02,
  kScanRight = 0x03,
  kScanLeft = 0x04,
  kScanHome = 0x05,
  kScanEnd = 0x06,
  kScanInsert = 0x07,
  kScanDelete = 0x08,
  kScanPageUp = 0x09,
  kScanPageDown = 0x0A,
  kScanF7 = 0x11,
  kScanEscape = 0x17,
};

// The state of one read.
class EditSession {
 public:
  EditSession(EditorTerminal& terminal, EditorCompleter& completer, const EditorScreen& screen,
              size_t limit, LineHistory& history, bool& insert_mode)
      : terminal_(terminal),
        completer_(completer),
        screen_(screen),
        max_characters_(limit > 0 ? limit - 1 : 0),
        history_(history),
        insert_mode_(insert_mode),
        history_position_(history.size()) {}

  Result<WideString> Run();

 private:
  // Where the character at `index` of the line stands on the screen.
  size_t ColumnOf(size_t index) const { return (screen_.start_column + index) % screen_.columns; }
  size_t RowOf(size_t index) const {
    return screen_.start_row + (screen_.start_column + index) / screen_.columns;
  }
  void PlaceCursor() { terminal_.SetCursor(ColumnOf(position_), RowOf(position_)); }

  // Writes the line from `from` on, then `blanks` blanks over what an older, longer line left.
  Result<> Redraw(size_t from, size_t blanks);
  Result<> Replace(WideView text);

  Result<> InsertCharacter(CHAR16 character);
  Result<> Backspace();
  Result<> DeleteAtCursor();
  Result<> Recall(bool older);
  Result<> Complete();
  Result<> ListHistory();
  void EndCompletion() {
    matches_.Clear();
    completing_ = false;
  }

  EditorTerminal& terminal_;
  EditorCompleter& completer_;
  EditorScreen screen_;
  size_t max_characters_;
  LineHistory& history_;
  bool& insert_mode_;
  WideString line_;
  size_t position_ = 0;
  size_t history_position_;
  Vector<WideString> matches_;
  size_t match_ = 0;
  size_t completion_start_ = 0;
  bool completing_ = false;
  bool paging_ = false;
};

Result<> EditSession::Redraw(size_t from, size_t blanks) {
  terminal_.SetCursor(ColumnOf(from), RowOf(from));
  terminal_.Write(Slice(line_, from));
  constexpr WideView kBlanks = u"                                ";
  for (size_t left = blanks; left > 0;) {
    const size_t piece = std::min(left, kBlanks.size());
    terminal_.Write(kBlanks.substr(0, piece));
    left -= piece;
  }
  // Text that ran past the last row scrolled the screen: the line starts higher now.
  const size_t end = line_.size() + blanks;
  const size_t end_row = RowOf(end);
  if (end_row >= screen_.rows) {
    const size_t shift = std::min(screen_.start_row, end_row - (screen_.rows - 1));
    screen_.start_row -= shift;
  }
  return {};
}

Result<> EditSession::Replace(WideView text) {
  const size_t old_length = line_.size();
  line_.Truncate(0);
  TRY(line_.Append(Slice(text, 0, max_characters_)));
  position_ = line_.size();
  return Redraw(0, old_length > line_.size() ? old_length - line_.size() : 0);
}

Result<> EditSession::InsertCharacter(CHAR16 character) {
  const bool full = line_.size() >= max_characters_;
  if (insert_mode_ || position_ == line_.size()) {
    if (full) return {};
    TRY(line_.Append(character));  // within the room reserved for the whole line
    CHAR16* text = line_.data();
    std::memmove(text + position_ + 1, text + position_,
                 (line_.size() - 1 - position_) * sizeof(CHAR16));
    text[position_] = character;
  } else {
    line_.data()[position_] = character;
  }
  TRY(Redraw(position_, 0));
  ++position_;
  return {};
}

Result<> EditSession::Backspace() {
  if (position_ == 0) return {};
  --position_;
  return DeleteAtCursor();
}

Result<> EditSession::DeleteAtCursor() {
  if (position_ >= line_.size()) return {};
  CHAR16* text = line_.data();
  std::memmove(text + position_, text + position_ + 1,
               (line_.size() - position_ - 1) * sizeof(CHAR16));
  line_.Truncate(line_.size() - 1);
  return Redraw(position_, 1);
}

Result<> EditSession::Recall(bool older) {
  size_t target = 0;
  if (older) {
    if (history_position_ == 0 || history_.size() == 0) return {};
    target = history_position_ - 1;
  } else {
    if (history_position_ == history_.size()) {
      if (history_.size() == 0) return {};
      target = 0;
    } else if (history_position_ + 1 >= history_.size()) {
      return {};
    } else {
      target = history_position_ + 1;
    }
  }
  history_position_ = target;
  return Replace(history_[target]);
}

Result<> EditSession::Complete() {
  if (!completing_) {
    bool quoted = false;
    size_t word_start = 0;
    completion_start_ = 0;
    for (size_t at = 0; at < line_.size(); ++at) {
      const CHAR16 character = line_[at];
      if (character == u'"') quoted = !quoted;
      if (character == u' ' && !quoted) word_start = completion_start_ = at + 1;
      if (character == u':' || character == u'\\') completion_start_ = at + 1;
    }
    WideView trimmed = line_;
    while (!trimmed.empty() && trimmed[0] == u' ') trimmed.remove_prefix(1);
    const bool directories_only =
        trimmed.size() >= 2 && (trimmed[0] | 0x20) == u'c' && (trimmed[1] | 0x20) == u'd';
    auto found = completer_.Complete(Slice(line_, word_start), directories_only);
    if (!found || found->empty()) return {};
    matches_ = std::move(*found);
    match_ = 0;
    completing_ = true;
  } else {
    match_ = (match_ + 1) % matches_.size();
  }
  const WideView name = matches_[match_];
  const bool quote = name.find(u' ') != WideView::npos;
  const size_t old_length = line_.size();
  line_.Truncate(completion_start_);
  // The name goes in within the room reserved for the whole line, cut where that ends.
  auto add = [&](WideView text) {
    return line_.Append(Slice(text, 0, max_characters_ - std::min(max_characters_, line_.size())));
  };
  if (quote) TRY(add(u"\""));
  TRY(add(name));
  if (quote) TRY(add(u"\""));
  position_ = line_.size();
  return Redraw(completion_start_, old_length > line_.size() ? old_length - line_.size() : 0);
}

Result<> EditSession::ListHistory() {
  terminal_.Write(u"\r\n");
  size_t printed_rows = 0;
  for (size_t index = 0; index < history_.size(); ++index) {
    const WideView entry = history_[index];
    const size_t rows = (entry.size() + 5) / screen_.columns + 1;
    if (printed_rows + rows >= screen_.rows) {
      TRY(terminal_.PauseForEnter());
      printed_rows = 0;
    }
    CHAR16 number[8];
    FormatWide(number, sizeof(number), u"%2d. ", index + 1);
    terminal_.Write(ViewOf(number));
    terminal_.Write(entry);
    terminal_.Write(u"\r\n");
    printed_rows += rows;
  }
  return {};
}

Result<WideString> EditSession::Run() {
  // The room for the whole line is taken before the first key, so that no key needs memory:
  // when there is none, the read fails before it has taken a key.
  TRY(line_.Reserve(max_characters_));
  for (;;) {
    const EFI_INPUT_KEY key = TRY(terminal_.ReadKey());
    const bool paging_key =
        key.UnicodeChar == 0 && (key.ScanCode == kScanPageUp || key.ScanCode == kScanPageDown);
    if (paging_key) {
      terminal_.ScrollBack(key.ScanCode == kScanPageDown);
      paging_ = true;
      continue;
    }
    if (paging_) {
      paging_ = false;
      terminal_.ReturnToLive();
    }
    if (key.UnicodeChar != kTab && completing_) EndCompletion();

    const CHAR16 character = key.UnicodeChar;
    if (character == kEnter) {
      position_ = line_.size();
      PlaceCursor();
      terminal_.Write(u"\r\n");
      return std::move(line_);
    }
    if (character == kTab) {
      TRY(Complete());
    } else if (character == kBackspace) {
      TRY(Backspace());
    } else if (character >= kFirstPrintable) {
      TRY(InsertCharacter(character));
    } else if (character == 0) {
      switch (key.ScanCode) {
        case kScanUp:
          TRY(Recall(true));
          break;
        case kScanDown:
          TRY(Recall(false));
          break;
        case kScanRight:
          if (position_ < line_.size()) ++position_;
          break;
        case kScanLeft:
          if (position_ > 0) --position_;
          break;
        case kScanHome:
          position_ = 0;
          break;
        case kScanEnd:
          position_ = line_.size();
          break;
        case kScanInsert:
          insert_mode_ = !insert_mode_;
          break;
        case kScanDelete:
          TRY(DeleteAtCursor());
          break;
        case kScanF7:
          TRY(ListHistory());
          line_.Truncate(0);
          return std::move(line_);
        case kScanEscape:
          TRY(Replace(u""));
          position_ = 0;
          break;
        default:
          break;
      }
    }
    PlaceCursor();
  }
}

}  // namespace

void LineHistory::Add(WideView line) {
  if (line.empty()) return;
  auto copy = WideString::From(line);
  if (!copy) return;  // a line that cannot be kept is not remembered
  if (entries_.size() >= kHistoryLimit) entries_.Erase(0);
  (void)entries_.Append(std::move(*copy));
}

size_t EditorLineLimit(size_t capacity_bytes, const EditorScreen& screen) {
  const size_t screen_room = (screen.rows - 1) * screen.columns - screen.start_column;
  return std::min(capacity_bytes / sizeof(CHAR16), screen_room);
}

Result<WideString> LineEditor::ReadLine(EditorTerminal& terminal, EditorCompleter& completer,
                                        EditorScreen screen, size_t limit) {
  EditSession session(terminal, completer, screen, limit, history_, insert_mode_);
  Result<WideString> line = session.Run();
  if (line) history_.Add(*line);
  return line;
}
