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

template <class>
struct CommandOwner;
template <class Editor>
struct CommandOwner<EFI_STATUS (Editor::*)()> {
  using Type = Editor;
};

// The command that runs a member of the editor: `CommandOf<&TextEditor::GoToLine>`.
template <auto kMember>
EFI_STATUS CommandOf(void* editor) {
  return (static_cast<typename CommandOwner<decltype(kMember)>::Type*>(editor)->*kMember)();
}

// How long the editors' loops rest between two passes, in microseconds.
inline constexpr UINTN kRefreshPause = 50;

struct MenuEntry {
  EditorMessage Name;
  EditorMessage KeyLabel;
  EditorCommand Handler;  // null ends a table
};

// Handlers by control code 0x00..0x1A (0x01 is Ctrl-A); a null slot is not bound.
using ControlKeyTable = std::array<EditorCommand, 27>;
// The slot of Ctrl and a capital letter.
constexpr size_t ControlSlot(char letter) { return static_cast<size_t>(letter - 'A' + 1); }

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

// Keeps `copy` equal to `text`, copying only when they differ: the loops take a snapshot on
// every pass. A copy that fails keeps the old one.
void CopyWhenChanged(WideString& copy, WideView text);

// What an editor prints when a part of its frame cannot be made.
struct FrameStartMessages {
  EditorMessage title_failed;
  EditorMessage menu_failed;
  EditorMessage status_failed;
};

class EditorFrame final : public StatusLine {
 public:
  EditorFrame(EditorScreen& screen, EditorKeyboard& keyboard, void* editor)
      : screen_(screen), keyboard_(keyboard), editor_(editor) {}

  EditorScreen& Screen() { return screen_; }
  EditorKeyboard& Keyboard() { return keyboard_; }

  // Takes the title, the control keys and the menu, and starts with an empty status. A part
  // that fails prints its message and ends the start with EFI_LOAD_ERROR.
  Result<> Start(WideView title, const ControlKeyTable& control_keys,
                 std::span<const MenuEntry> menu, const FrameStartMessages& messages);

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
  // "Disk Error. Try Again" for a failure that set no message since `messages` was counted,
  // unless memory ran out.
  void ReportDiskError(EFI_STATUS status, size_t messages);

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
  // The name to save to, asked with the current one shown and taken when the answer is empty;
  // null after Esc or after "Invalid File Name".
  Result<std::optional<WideString>> AskSaveName(WideView current);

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
  // "Unknown Command" for a key with a modifier held or a scan code beyond F12: true when the
  // key is such.
  bool RefuseUnknownKey(const EFI_KEY_DATA& key);

  // Runs a key's command: the control key's when it is bound, else what `other` makes of it,
  // with ReportDiskError after. The loop goes on with success after a control key, whatever
  // its command returned.
  template <class KeyHandler>
  EFI_STATUS RunKey(const EFI_KEY_DATA& key, KeyHandler&& other) {
    RequestStatusBar();
    const size_t messages = messages_set_;
    const std::optional<EFI_STATUS> control = DispatchControlKey(key);
    const EFI_STATUS command = control ? *control : other(key);
    ReportDiskError(command, messages);
    return control ? EFI_SUCCESS : command;
  }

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
