// One editor per question kind. An editor either succeeds, after it wrote the new value and the
// statement into the user input so that ShowForm hands them to the browser, or fails (Esc, no
// change, bad input), after which the form is simply drawn again. The engine never stores a value.
#pragma once

#include "ui/display/dialogs.h"
#include "ui/display/form_view.h"

// What '+' and '-' in the menu ask of a numeric, date or time question.
enum class Adjustment : UINT8 { kNone, kIncrease, kDecrease };

struct EditContext {
  Dialogs& dialogs;
  FormStrings& strings;
  const ScreenGeometry& geometry;
  const PAINTER_FORM& form;
  FormView& view;
  DisplayRow& row;
  PAINTER_USER_INPUT& input;
  Adjustment adjustment;
  bool& input_error;  // the "!!" on the status row

  Canvas& canvas() { return dialogs.Picture(); }
  const DisplayMessages& messages() { return dialogs.Messages(); }
  PAINTER_STATEMENT& statement() { return *row.statement; }
};

using QuestionEditor = Result<> (*)(EditContext& context);

// The editor of an opcode, or null for statements that have none.
QuestionEditor EditorFor(UINT8 opcode);

Result<> ToggleCheckBox(EditContext& context);
Result<> RunSelectionPopup(EditContext& context);
Result<> ReadNumericInput(EditContext& context);
Result<> EditString(EditContext& context);
Result<> EditPassword(EditContext& context);

// A text typed by the user, cleared before its memory goes back; the engine's own copies of a
// password never outlive the editor.
class SecretText {
 public:
  static Result<SecretText> WithRoom(UINTN characters);
  SecretText(SecretText&& other) noexcept;
  SecretText& operator=(SecretText&&) = delete;
  ~SecretText();

  UINTN Capacity() const { return capacity_; }  // characters, the terminator not counted
  UINTN Length() const { return length_; }
  WideView View() const { return {text_, length_}; }
  const CHAR16* c_str() const { return text_; }
  bool Insert(UINTN at, CHAR16 c);
  void Erase(UINTN at);
  void Assign(WideView text);

 private:
  SecretText(CHAR16* text, UINTN capacity) : text_(text), capacity_(capacity) {}
  CHAR16* text_ = nullptr;
  UINTN capacity_ = 0;
  UINTN length_ = 0;
};

// The entry box of strings and passwords: the text is edited in place; success only with at
// least `min_length` characters (a shorter one is refused with a dialog).
Result<> ReadTextEntry(EditContext& context, WideView prompt, SecretText& text, UINTN min_length,
                       UINTN max_length, bool password);
