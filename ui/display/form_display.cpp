#include "ui/display/form_display.h"

#include <cstring>

#include "ui/display/attributes.h"
#include "ui/display/question_editor.h"
#include "ui/display/value_text.h"

namespace {

// What a key asks of the menu.
enum class Command : UINT8 {
  kNone,
  kSelect,
  kToggle,
  kIncrease,
  kDecrease,
  kUp,
  kDown,
  kLeft,
  kRight,
  kPageUp,
  kPageDown,
  kEscape,
  kHelpDown,
  kHelpUp,
  kHotKey,
};

struct ScanBinding {
  UINT16 scan_code;
  Command command;
};
constexpr ScanBinding kScanBindings[] = {
    {SCAN_UP, Command::kUp},          {SCAN_DOWN, Command::kDown},
    {SCAN_PAGE_UP, Command::kPageUp}, {SCAN_PAGE_DOWN, Command::kPageDown},
    {SCAN_ESC, Command::kEscape},     {SCAN_LEFT, Command::kLeft},
    {SCAN_RIGHT, Command::kRight},
};

struct CharacterBinding {
  CHAR16 character;
  Command command;
};
constexpr CharacterBinding kCharacterBindings[] = {
    {u'\r', Command::kSelect},  {u' ', Command::kToggle},   {u'+', Command::kIncrease},
    {u'-', Command::kDecrease}, {u'^', Command::kUp},       {u'V', Command::kDown},
    {u'v', Command::kDown},     {u'D', Command::kHelpDown}, {u'd', Command::kHelpDown},
    {u'U', Command::kHelpUp},   {u'u', Command::kHelpUp},
};

// The texts that ask to confirm a hot key, by action bit: the first bit present gives the
// capitalised text, each later one " and " and its lower-case text.
struct ActionText {
  UINT32 action;
  EngineString first;
  EngineString later;
};
constexpr ActionText kActionTexts[] = {
    {PAINTER_ACTION_DISCARD, EngineString::kDiscardChanges, EngineString::kDiscardChanges},
    {PAINTER_ACTION_DEFAULT, EngineString::kLoadDefaults, EngineString::kLoadDefaultsLater},
    {PAINTER_ACTION_SUBMIT, EngineString::kSaveChanges, EngineString::kSaveChangesLater},
    {PAINTER_ACTION_RESET, EngineString::kReset, EngineString::kResetLater},
    {PAINTER_ACTION_EXIT, EngineString::kExit, EngineString::kExitLater},
};

bool IsEditable(const DisplayRow& row) { return !row.greyed && !row.read_only; }

}  // namespace

// One ShowForm: the rows, the model and the key loop.
class FormSession {
 public:
  FormSession(FormDisplay& display, PAINTER_FORM& form, PAINTER_USER_INPUT& input,
              const ScreenGeometry& geometry, Vector<DisplayRow> rows)
      : display_(display),
        form_(form),
        input_(input),
        g_(geometry),
        rows_(std::move(rows)),
        model_(rows_, geometry.PageLines()),
        view_(display.canvas_, display.messages_, display.strings_, form, geometry) {}

  Result<> Run();

 private:
  enum class Next : UINT8 { kStay, kLeave };
  using Handler = Result<Next> (FormSession::*)();
  struct CommandHandler {
    Command command;
    Handler handle;
  };
  static const CommandHandler kHandlers[];

  void ChooseHighlight();
  Result<Next> Render();
  Result<Next> CorrectMismatch(size_t row);
  Command Translate(const EFI_INPUT_KEY& key);
  Result<Next> Dispatch(Command command);
  Result<Next> RunEditor(Adjustment adjustment);
  Result<Next> Select();
  Result<Next> Toggle();
  Result<Next> Increase() { return Adjust(Adjustment::kIncrease); }
  Result<Next> Decrease() { return Adjust(Adjustment::kDecrease); }
  Result<Next> Adjust(Adjustment adjustment);
  Result<Next> Up() { return Moved(model_.Up()); }
  Result<Next> Down() {
    input_error_ = false;
    return Moved(model_.Down());
  }
  Result<Next> Left() { return Moved(model_.Left()); }
  Result<Next> Right() { return Moved(model_.Right()); }
  Result<Next> PageUp() {
    input_error_ = false;
    return Moved(model_.PageUp());
  }
  Result<Next> PageDown() { return Moved(model_.PageDown()); }
  Result<Next> Escape();
  Result<Next> HelpDown();
  Result<Next> HelpUp();
  Result<Next> HotKey();
  Result<Next> Moved(bool) { return Next::kStay; }

  FormDisplay& display_;
  PAINTER_FORM& form_;
  PAINTER_USER_INPUT& input_;
  const ScreenGeometry& g_;
  Vector<DisplayRow> rows_;
  MenuModel model_;
  FormView view_;
  bool input_error_ = false;
  size_t help_row_ = kNoRow;
  UINTN help_page_ = 0;
  UINTN help_pages_ = 1;
  const PAINTER_HOT_KEY* hot_key_ = nullptr;
};

const FormSession::CommandHandler FormSession::kHandlers[] = {
    {Command::kSelect, &FormSession::Select},
    {Command::kToggle, &FormSession::Toggle},
    {Command::kIncrease, &FormSession::Increase},
    {Command::kDecrease, &FormSession::Decrease},
    {Command::kUp, &FormSession::Up},
    {Command::kDown, &FormSession::Down},
    {Command::kLeft, &FormSession::Left},
    {Command::kRight, &FormSession::Right},
    {Command::kPageUp, &FormSession::PageUp},
    {Command::kPageDown, &FormSession::PageDown},
    {Command::kEscape, &FormSession::Escape},
    {Command::kHelpDown, &FormSession::HelpDown},
    {Command::kHelpUp, &FormSession::HelpUp},
    {Command::kHotKey, &FormSession::HotKey},
};

void FormSession::ChooseHighlight() {
  HighlightMemory& memory = display_.memory_;
  const std::span<const DisplayRow> rows(rows_.data(), rows_.size());
  if (memory.keep_place && memory.IsOf(form_)) {
    const size_t found = memory.FindHighlight(rows);
    if (found != kNoRow) {
      model_.HighlightAt(found, memory.FindTop(rows), memory.HiddenLines());
    } else {
      model_.HighlightFirst();
    }
    return;
  }
  if (form_.HighlightedStatement != nullptr) {
    for (size_t i = 0; i < rows_.size(); ++i) {
      if (rows_[i].statement != form_.HighlightedStatement) continue;
      if (memory.IsOf(form_) && memory.IsHighlighted(rows, i)) {
        model_.HighlightAt(memory.FindHighlight(rows), memory.FindTop(rows), memory.HiddenLines());
      } else {
        model_.HighlightAt(model_.GroupStart(i));
      }
      return;
    }
  }
  model_.HighlightFirst();
}

Result<> FormSession::Run() {
  HighlightMemory& memory = display_.memory_;
  if (display_.screen_clear_ || g_.modal) {
    view_.ClearScreen();
    display_.screen_clear_ = false;
  }
  ChooseHighlight();
  memory.keep_place = false;
  display_.canvas_.ShowCursor(false);

  for (;;) {
    const auto drawn = Render();
    if (!drawn) {
      // A value editor that already filled the input makes this no failure.
      if (memory.keep_place) return {};
      return Failure(drawn.error());
    }
    if (*drawn == Next::kLeave) return {};

    EFI_INPUT_KEY key = {};
    const auto wakeup = TRY(display_.dialogs_.WaitForKey(form_.FormRefreshEvent, &key));
    if (wakeup == DisplayConsole::Wakeup::kRefresh) {
      memory.keep_place = true;
      input_.Action = PAINTER_ACTION_NONE;
      return {};
    }
    if (wakeup != DisplayConsole::Wakeup::kKey) continue;
    if (TRY(Dispatch(Translate(key))) == Next::kLeave) return {};
  }
}

Result<FormSession::Next> FormSession::Render() {
  Canvas& canvas = display_.canvas_;
  TRY(view_.DrawFrame(display_.banner_));
  const size_t mismatch = TRY(view_.DrawMenu(model_, true));
  if (mismatch != kNoRow) return CorrectMismatch(mismatch);

  display_.memory_.Remember(form_, model_);
  const DisplayRow* row = model_.HighlightedRow();
  if (row != nullptr) input_.SelectedStatement = row->statement;
  view_.DrawKeyHelp(row, false);
  view_.DrawHotKeyHelp(true);
  if (model_.Highlight() != help_row_) {
    help_row_ = model_.Highlight();
    help_page_ = 0;
  }
  help_pages_ = TRY(view_.DrawHelp(model_, help_page_));
  view_.DrawInputError(input_error_);
  view_.DrawConfigurationChanged(form_.SettingChangedFlag != 0);
  (void)canvas;
  TRY(display_.dialogs_.Flush());
  return Next::kStay;
}

// A value that is none of its question's options: the user is told, and the browser gets the
// value the question shows instead, with the form to come back in place.
Result<FormSession::Next> FormSession::CorrectMismatch(size_t index) {
  const DisplayRow& row = rows_[index];
  PAINTER_STATEMENT& statement = *row.statement;
  TRY(display_.dialogs_.Tell(display_.messages_.Engine(EngineString::kOptionMismatch)));
  input_.SelectedStatement = &statement;
  PAINTER_VALUE& input = input_.InputValue;

  const OptionList options = Options(statement);
  if (row.opcode.OpCode() == EFI_IFR_ONE_OF_OP) {
    const TypedValue first = TypedValue::Of(**options.begin());
    input.Type = first.type;
    std::memset(&input.Value, 0, sizeof(input.Value));
    std::memcpy(&input.Value, &first.value,
                first.type <= EFI_IFR_TYPE_NUM_SIZE_64 ? size_t{1} << first.type
                                                       : IfrValueSize(first.type));
  } else {
    const ValueText text = TRY(RenderValueText(row, display_.strings_, form_.HiiHandle));
    const OrderedListLayout layout = OrderedListLayoutOf(statement);
    const UINT16 length = statement.CurrentValue.BufferLen;
    Buffer value = TRY(Buffer::Zeroed(length));
    UINTN elements = 0;
    if (text.mismatch == ValueMismatch::kElementWithoutOption) {
      for (const PAINTER_OPTION* option : options) {
        if (elements >= layout.capacity) break;
        layout.Put(value.data(), elements++, TypedValue::Of(*option).value.u64);
      }
    } else {
      // The list keeps its elements and gains the options it lacks, as far as it has room.
      while (elements < layout.capacity && layout.Element(statement.CurrentValue, elements) != 0) {
        layout.Put(value.data(), elements, layout.Element(statement.CurrentValue, elements));
        ++elements;
      }
      for (const PAINTER_OPTION* option : options) {
        if (elements >= layout.capacity) break;
        const UINT64 number = TypedValue::Of(*option).value.u64;
        bool present = false;
        for (UINTN i = 0; i < elements; ++i) {
          if (layout.Element(PAINTER_VALUE{0, value.data(), length, {}}, i) == number)
            present = true;
        }
        if (!present) layout.Put(value.data(), elements++, number);
      }
    }
    input.Type = statement.CurrentValue.Type;
    input.BufferLen = length;
    input.Buffer = value.Release();
  }
  display_.memory_.keep_place = true;
  return Next::kLeave;
}

Command FormSession::Translate(const EFI_INPUT_KEY& key) {
  hot_key_ = nullptr;
  if (key.UnicodeChar != 0) {
    for (const CharacterBinding& binding : kCharacterBindings) {
      if (binding.character == key.UnicodeChar) return binding.command;
    }
    return Command::kNone;
  }
  for (const ScanBinding& binding : kScanBindings) {
    if (binding.scan_code != key.ScanCode) continue;
    if (g_.modal && binding.command == Command::kEscape) return Command::kNone;
    return binding.command;
  }
  if (g_.modal) return Command::kNone;
  for (const PAINTER_HOT_KEY* hot_key : HotKeys(form_)) {
    if (hot_key->KeyData != nullptr && hot_key->KeyData->ScanCode == key.ScanCode) {
      hot_key_ = hot_key;
      return Command::kHotKey;
    }
  }
  return Command::kNone;
}

Result<FormSession::Next> FormSession::Dispatch(Command command) {
  // Moves need rows; Esc and hot keys work on an empty form too.
  if (model_.Empty() && command != Command::kEscape && command != Command::kHotKey &&
      command != Command::kHelpDown && command != Command::kHelpUp) {
    return Next::kStay;
  }
  for (const CommandHandler& handler : kHandlers) {
    if (handler.command == command) return (this->*handler.handle)();
  }
  return Next::kStay;
}

Result<FormSession::Next> FormSession::RunEditor(Adjustment adjustment) {
  DisplayRow& row = rows_[model_.Highlight()];
  const QuestionEditor editor = EditorFor(row.opcode.OpCode());
  if (editor == nullptr) return Next::kStay;
  if (adjustment == Adjustment::kNone && row.opcode.OpCode() != EFI_IFR_CHECKBOX_OP) {
    view_.DrawKeyHelp(&row, true);
    view_.DrawHotKeyHelp(false);
  }
  EditContext context{display_.dialogs_, display_.strings_, g_, form_, view_, row, input_,
                      adjustment,        input_error_};
  if (editor(context)) return Next::kLeave;
  return Next::kStay;
}

Result<FormSession::Next> FormSession::Select() {
  const DisplayRow* row = model_.HighlightedRow();
  if (row == nullptr || !IsEditable(*row)) return Next::kStay;
  switch (row->opcode.OpCode()) {
    case EFI_IFR_TEXT_OP:
      return Next::kStay;
    case EFI_IFR_ACTION_OP:
    case EFI_IFR_RESET_BUTTON_OP:
    case EFI_IFR_REF_OP:
      input_.SelectedStatement = row->statement;
      return Next::kLeave;
    default:
      return RunEditor(Adjustment::kNone);
  }
}

Result<FormSession::Next> FormSession::Toggle() {
  const DisplayRow* row = model_.HighlightedRow();
  if (row == nullptr || row->opcode.OpCode() != EFI_IFR_CHECKBOX_OP || !IsEditable(*row)) {
    return Next::kStay;
  }
  return RunEditor(Adjustment::kNone);
}

Result<FormSession::Next> FormSession::Adjust(Adjustment adjustment) {
  const DisplayRow* row = model_.HighlightedRow();
  if (row == nullptr || !IsEditable(*row)) return Next::kStay;
  const UINT8 op = row->opcode.OpCode();
  if (op != EFI_IFR_NUMERIC_OP && op != EFI_IFR_DATE_OP && op != EFI_IFR_TIME_OP) {
    return Next::kStay;
  }
  return RunEditor(adjustment);
}

Result<FormSession::Next> FormSession::Escape() {
  if (g_.kind == LayoutKind::kFrontPage) return Next::kStay;
  input_.Action = PAINTER_ACTION_FORM_EXIT;
  return Next::kLeave;
}

Result<FormSession::Next> FormSession::HelpDown() {
  if (help_pages_ > 1 && help_page_ + 1 < help_pages_) ++help_page_;
  return Next::kStay;
}

Result<FormSession::Next> FormSession::HelpUp() {
  if (help_pages_ > 1 && help_page_ > 0) --help_page_;
  return Next::kStay;
}

Result<FormSession::Next> FormSession::HotKey() {
  const PAINTER_HOT_KEY& key = *hot_key_;
  const UINT32 confirmed = key.Action & PAINTER_ACTION_CONFIRMED;
  if (confirmed == 0) {
    input_.Action = key.Action;
    return Next::kLeave;
  }
  const DisplayMessages& messages = display_.messages_;
  WideString question;
  for (const ActionText& text : kActionTexts) {
    if ((confirmed & text.action) == 0) continue;
    if (question.empty()) {
      TRY(question.Append(messages.Engine(text.first)));
    } else {
      TRY(question.Append(messages.Engine(EngineString::kAnd)));
      TRY(question.Append(messages.Engine(text.later)));
    }
  }
  TRY(question.Append(messages.Engine(EngineString::kQuestionMark)));

  const CHAR16 yes = messages.AnswerKey(EngineString::kYesKey);
  const CHAR16 no = messages.AnswerKey(EngineString::kNoKey);
  for (;;) {
    const EFI_INPUT_KEY answer = TRY(display_.dialogs_.Ask(
        {u"", question.View(), messages.Engine(EngineString::kConfirmPrompt), u""}));
    if (answer.ScanCode == SCAN_ESC) return Next::kStay;
    if (answer.UnicodeChar == 0) continue;
    const CHAR16 c = DisplayMessages::Lower(answer.UnicodeChar);
    if (c == yes) {
      input_.Action = key.Action;
      if ((key.Action & PAINTER_ACTION_DEFAULT) != 0) {
        input_.DefaultId = static_cast<UINT16>(key.DefaultId);
      }
      return Next::kLeave;
    }
    if (c == no) return Next::kStay;
  }
}

// --- The engine -----------------------------------------------------------------------------

Result<> FormDisplay::ShowForm(PAINTER_FORM* form, PAINTER_USER_INPUT* input) {
  if (form == nullptr || input == nullptr) return Failure(EFI_INVALID_PARAMETER);
  // Others may have drawn on the console since the last form: it is sent whole once more.
  TRY(dialogs_.Prepare(true));
  const LayoutKind kind = DetectLayout(*form, banner_);
  const ScreenGeometry geometry = TRY(ComputeGeometry(form->ScreenDimensions, canvas_.Columns(),
                                                      canvas_.Rows(), HotKeys(*form).size(), kind,
                                                      (form->Attribute & PAINTER_FORM_MODAL) != 0));
  dialogs_.SetArea({geometry.left, geometry.right, geometry.top, geometry.bottom});

  Result<> shown;
  if (form->BrowserStatus != 0) {
    const auto outcome = ShowBrowserStatus(dialogs_, *form, strings_);
    if (outcome && outcome->set_action) input->Action = outcome->action;
    shown = outcome ? Result<>() : Failure(outcome.error());
  } else {
    Vector<DisplayRow> rows = TRY(BuildDisplayRows(*form, geometry, strings_));
    FormSession session(*this, *form, *input, geometry, std::move(rows));
    shown = session.Run();
  }
  if (EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* out = console_.Output(); out != nullptr) {
    (void)canvas_.Leave(*out, kLeaveAttribute);
  }
  return shown;
}

void FormDisplay::CloseDisplay() {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* out = console_.Output();
  if (out != nullptr) {
    (void)out->SetAttribute(out, kLeaveAttribute);
    (void)out->ClearScreen(out);
  }
  canvas_.Invalidate();
  screen_clear_ = true;
}

UINT32 FormDisplay::ConfirmPendingChanges() {
  return dialogs_.ConfirmPendingChanges().value_or(PAINTER_ACTION_NONE);
}

Result<> FormDisplay::CreatePopup(UINT32 style, UINT32 type, EFI_HII_HANDLE handle,
                                  EFI_STRING_ID message, UINT32* selection) {
  if (type > EfiHiiPopupTypeYesNoCancel || handle == nullptr || message == 0) {
    return Failure(EFI_INVALID_PARAMETER);
  }
  auto text = strings_.Get(handle, message);
  if (!text) return Failure(EFI_INVALID_PARAMETER);
  return dialogs_.CreatePopup(style, type, text->View(), selection);
}
