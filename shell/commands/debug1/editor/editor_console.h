// The console an editor takes over: the screen, the keyboard and the pointer when there is one,
// with the screen's mode and attribute as they were found, to be given back when it ends.
#pragma once

#include <optional>

#include "shell/commands/debug1/editor/editor_input.h"
#include "shell/commands/debug1/editor/editor_messages.h"
#include "shell/commands/debug1/editor/editor_screen.h"

class EditorConsole {
 public:
  // The system table's console output and input, and the pointer FindPointer finds.
  EditorConsole();
  // The editor keeps references to the parts.
  EditorConsole(const EditorConsole&) = delete;
  EditorConsole& operator=(const EditorConsole&) = delete;

  EditorScreen& Screen() { return screen_; }
  EditorKeyboard& Keyboard() { return keyboard_; }
  // Null without a pointer.
  EditorMouse* Mouse() { return mouse_ ? &*mouse_ : nullptr; }
  // Without the extended text input there is nothing to read keys from.
  bool HasKeyboard() const { return keyboard_.Protocol() != nullptr; }

  // A cleared screen with the cursor shown, then the editor's message.
  void ReportStartFailure(EditorMessage message);
  // The mode and attribute as they were found, on a cleared screen.
  void Restore();

 private:
  EditorScreen screen_;
  UINTN saved_attribute_;
  INT32 saved_mode_;
  EditorKeyboard keyboard_;
  std::optional<EditorMouse> mouse_;
};
