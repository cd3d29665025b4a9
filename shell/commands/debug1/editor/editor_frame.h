// The frame both editors share: the title bar on the top row, the status bar on the bottom row,
// the input bar that asks a question on the status bar's row, the function keys F1..F12 bound
// to the rows of a menu table, and the control characters bound to the same commands.
#pragma once

#include <array>
#include <optional>
#include <span>

#include "base/result.h"
#include "base/wide_string.h"
#include "shell/commands/debug1/editor/editor_input.h"
#include "shell/commands/debug1/editor/editor_messages.h"
#include "shell/commands/debug1/editor/editor_screen.h"
#include "shell/commands/debug1/editor/status_line.h"

// An editor command: it gets the running editor and returns an EFI status.
using EditorCommand = EFI_STATUS (*)(void* editor);

struct MenuEntry {
  EditorMessage Name;
  EditorMessage KeyLabel;
  EditorCommand Handler;  // null ends a table
};

// Handlers by control code 0x00..0x1A (0x01 is Ctrl-A); a null slot is not bound.
using ControlKeyTable = std::array<EditorCommand, 27>;

enum class TitleKind : UINT32 { kAsciiText = 1, kUcs2Text = 2, kDisk = 3, kMemory = 4, kFile = 5 };

// The 1-based file position the status bar shows, if any.
struct ShownPosition {
  size_t row;
  size_t column;
};

// A name the editors accept for a file: a last component of 1 to 255 characters after the last
// '\' or ':', and no control character or any of " * / < > ? | anywhere.
bool FileNameIsAcceptable(WideView name);

// "NewFile<n>.<extension>" with the first n for which no such file exists in the current
// directory. A look-up that fails for another reason ends the search with that name: the load
// that follows reports the real trouble.
Result<WideString> DefaultNewFileName(WideView extension);

class EditorFrame final : public StatusLine {
 public:
  EditorFrame(EditorScreen& screen, EditorKeyboard& keyboard, void* editor)
      : screen_(screen), keyboard_(keyboard), editor_(editor) {}

  EditorScreen& Screen() { return screen_; }
  EditorKeyboard& Keyboard() { return keyboard_; }

  Result<> SetTitleText(WideView text);
  void DrawTitleBar(const WideString* file_name, TitleKind kind, bool read_only, bool modified,
                    UINT64 offset, UINT64 size);

  // --- Status bar --------------------------------------------------------------------------
  Result<> SetStatusText(WideView text) override;
  WideView StatusText() const override { return status_.View(); }
  // Raised on every key and after every question: a message stays until the next key.
  void RequestStatusBar() { status_bar_needs_redraw_ = true; }
  bool StatusBarRequested() const { return status_bar_needs_redraw_; }
  void DrawStatusBar(std::optional<ShownPosition> position, bool insert_mode);
  // How many messages were set so far, so that a caller can tell whether a command set one.
  size_t MessagesSet() const { return messages_set_; }

  // --- Input bar ---------------------------------------------------------------------------
  Result<> SetInputPrompt(WideView text);
  Result<> SetInputLimit(size_t limit);
  // EFI_SUCCESS with the answer in InputText(), or EFI_NOT_READY after Esc (answer empty). A
  // prompt that contains "Yes/No" takes one printable key without echo.
  EFI_STATUS ReadInputBar();
  WideView InputText() const { return input_.View(); }
  // SetInputPrompt, SetInputLimit and ReadInputBar, then the status bar is due again.
  EFI_STATUS Ask(WideView prompt, size_t limit);
  // A one-key question: the lower-case answer among `choices`, or null after Esc.
  std::optional<CHAR16> AskChoice(WideView prompt, WideView choices);

  // --- Commands ----------------------------------------------------------------------------
  Result<> LoadMenuTable(std::span<const MenuEntry> table);
  void SetControlKeys(const ControlKeyTable* table) { control_keys_ = table; }
  // Prints the lines of a help screen highlighted from row 1 down, over the editing area, and
  // waits for Ctrl-W.
  void ShowHelpScreen(std::span<const EditorMessage> lines, UINTN colors);

  // The status of the command when the key is a bound control key.
  std::optional<EFI_STATUS> DispatchControlKey(const EFI_KEY_DATA& key);
  // The command's status, or success after "Unknown Command" for a key beyond the menu.
  EFI_STATUS DispatchFunctionKey(UINT16 scan_code);

 private:
  void DrawInputBar();

  EditorScreen& screen_;
  EditorKeyboard& keyboard_;
  void* editor_;
  WideString title_;
  WideString status_;
  bool status_changed_ = false;
  bool status_bar_needs_redraw_ = true;
  size_t messages_set_ = 0;
  WideString prompt_;
  WideString input_;
  size_t input_limit_ = 0;
  std::span<const MenuEntry> menu_;
  const ControlKeyTable* control_keys_ = nullptr;
};
