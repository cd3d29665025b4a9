// The line editor behind the shell's console input: one line read key by key until Enter, echoed
// and redrawn by the editor itself, with a history of entered lines (Up, Down, F7), file-name
// completion with Tab, insert and overwrite modes, and PgUp and PgDn paging through the console's
// scroll-back. It knows the console only through EditorTerminal.
#pragma once

#include "base/result.h"
#include "base/vector.h"
#include "base/wide_string.h"
#include "uefi/system_table.h"

class EditorTerminal {
 public:
  // Waits for a key; EFI_NOT_READY is waited out by the caller.
  virtual Result<EFI_INPUT_KEY> ReadKey() = 0;
  // Writes at the cursor, which moves on as the console moves it.
  virtual void Write(WideView text) = 0;
  virtual void SetCursor(size_t column, size_t row) = 0;
  // Half a screen back (up) or forward through the scroll-back.
  virtual void ScrollBack(bool down) = 0;
  // The first other key after paging: the live screen again.
  virtual void ReturnToLive() = 0;
  // Waits for Enter between screenfuls of the F7 history list.
  virtual Result<> PauseForEnter() = 0;

 protected:
  ~EditorTerminal() = default;
};

class EditorCompleter {
 public:
  // The file names (not full paths) that begin with `word`, in the order the search finds them,
  // without "." and "..", and only directories when `directories_only`. Empty when none.
  virtual Result<Vector<WideString>> Complete(WideView word, bool directories_only) = 0;

 protected:
  ~EditorCompleter() = default;
};

// Earlier lines, the oldest first; at most kHistoryLimit, the oldest going first.
class LineHistory {
 public:
  static constexpr size_t kHistoryLimit = 32;

  void Add(WideView line);
  size_t size() const { return entries_.size(); }
  WideView operator[](size_t index) const { return entries_[index]; }
  void Clear() { entries_.Clear(); }

 private:
  Vector<WideString> entries_;
};

struct EditorScreen {
  size_t columns;
  size_t rows;
  size_t start_column;  // the cursor when the read began: the end of the prompt
  size_t start_row;
};

// The longest line, terminator included, for a caller's buffer of `capacity_bytes`: it never
// reaches the last screen row.
size_t EditorLineLimit(size_t capacity_bytes, const EditorScreen& screen);

class LineEditor {
 public:
  LineEditor(LineHistory& history, bool& insert_mode)
      : history_(history), insert_mode_(insert_mode) {}

  // One line of at most `limit` - 1 characters. F7 gives an empty line. A key-read error ends
  // the read with that error.
  Result<WideString> ReadLine(EditorTerminal& terminal, EditorCompleter& completer,
                              EditorScreen screen, size_t limit);

 private:
  LineHistory& history_;
  bool& insert_mode_;
};
