// Taking over the console for an editor and giving it back.
#include "shell/commands/debug1/editor/editor_console.h"

#include "base/services.h"
#include "shell/lib/output.h"

// Notes the screen's attribute and mode before an editor changes them, takes a pointer only when
// one is found, and gives the attribute and mode back in Restore.
EditorConsole::EditorConsole()
    : screen_(TheSystemTable()->ConOut),
      saved_attribute_(screen_.Attribute()),
      saved_mode_(screen_.Mode()),
      keyboard_(ConsoleKeyInput(*TheSystemTable(), *TheBootServices())) {
  if (EFI_SIMPLE_POINTER_PROTOCOL* pointer =
          FindPointer(*TheBootServices(), TheSystemTable()->ConsoleInHandle)) {
    mouse_.emplace(pointer);
  }
}

void EditorConsole::ReportStartFailure(EditorMessage message) {
  screen_.Clear();
  screen_.ShowCursor(true);
  (void)Print(message);
}

void EditorConsole::Restore() {
  screen_.SetMode(saved_mode_);
  screen_.SetAttribute(saved_attribute_);
  // Comes last, so that the clear runs under the restored mode and attribute.
  screen_.Clear();
}
