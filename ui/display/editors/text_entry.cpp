// Strings and passwords: typed into a framed entry box in the middle of the menu. A password is
// shown as stars, asked for twice, and checked by the browser's callback; every copy the engine
// makes of it is cleared before its memory is given back.
#include <algorithm>
#include <cstring>

#include "ui/display/attributes.h"
#include "ui/display/question_editor.h"
#include "ui/display/text_layout.h"

namespace {

constexpr CHAR16 kEnter = u'\r';
constexpr CHAR16 kBackspace = 0x08;
constexpr CHAR16 kPasswordMask = u'*';
constexpr UINTN kBoxInnerRows = 4;

class CursorKeeper {
 public:
  explicit CursorKeeper(Canvas& canvas) : canvas_(canvas), visible_(canvas.CursorVisible()) {
    canvas_.ShowCursor(true);
  }
  ~CursorKeeper() { canvas_.ShowCursor(visible_); }

 private:
  Canvas& canvas_;
  bool visible_;
};

void DrawEntryBox(EditContext& context, WideView prompt, const SecretText& text, UINTN cursor,
                  UINTN max_length, bool password) {
  const ScreenGeometry& g = context.geometry;
  Canvas& canvas = context.canvas();
  const UINTN width = g.Width();
  const UINTN inner =
      std::min(std::max(DisplayColumns(prompt) + 1, max_length + 1), width > 2 ? width - 2 : 0);
  const UINTN left = g.left + (width - 2 - inner) / 2;
  const UINTN right = left + inner + 1;
  const UINTN first_row =
      g.menu_top + (g.menu_bottom > g.menu_top + 6 ? (g.menu_bottom - 6 - g.menu_top) / 2 : 0);
  const UINTN top = first_row - 1;
  DrawBox(canvas, left, right, top, first_row + kBoxInnerRows, kDialogAttribute);

  const UINTN prompt_columns = std::min(DisplayColumns(prompt), inner);
  canvas.SetAttribute(kDialogAttribute);
  canvas.MoveTo(left + 1 + (inner - prompt_columns) / 2, first_row + 1);
  canvas.Write(prompt, kNarrowGlyph, inner);

  // The field scrolls so that the cursor always shows.
  const UINTN field_row = first_row + 2;
  canvas.Fill(left + 1, right, field_row, field_row + 1, kInputFieldAttribute);
  const UINTN visible = inner > 1 ? inner - 1 : 1;
  const UINTN first = cursor >= visible ? cursor - visible + 1 : 0;
  canvas.MoveTo(left + 1, field_row);
  for (UINTN i = first; i < text.Length() && i < first + visible; ++i) {
    const CHAR16 shown = password ? kPasswordMask : text.View()[i];
    canvas.Write(WideView(&shown, 1));
  }
  canvas.PlaceCursor(left + 1 + (cursor - first), field_row);
}

// What the browser's check answers; a question without a check cannot be asked about.
EFI_STATUS Check(EditContext& context, const CHAR16* text) {
  const PAINTER_PASSWORD_CHECK check = context.statement().PasswordCheck;
  if (check == nullptr) return EFI_UNSUPPORTED;
  return check(const_cast<PAINTER_FORM*>(&context.form), &context.statement(),
               const_cast<CHAR16*>(text));
}

// The new text as the input's value: a copy in a buffer of the statement's length, and the id
// under which it is stored in every language of the form's package.
Result<> HandOver(EditContext& context, WideView text) {
  PAINTER_STATEMENT& statement = context.statement();
  const UINT16 length = statement.CurrentValue.BufferLen;
  Buffer copy = TRY(Buffer::Zeroed(length));
  const size_t characters = std::min<size_t>(text.size(), length / sizeof(CHAR16));
  if (characters != 0) std::memcpy(copy.data(), text.data(), characters * sizeof(CHAR16));

  SecretText terminated = TRY(SecretText::WithRoom(text.size()));
  terminated.Assign(text);
  PAINTER_VALUE& input = context.input.InputValue;
  const EFI_STRING_ID id =
      context.strings.Store(context.form.HiiHandle, input.Value.string, terminated.c_str());
  if (id == 0) {
    std::memset(copy.data(), 0, copy.size());
    return Failure(EFI_OUT_OF_RESOURCES);
  }
  input.Type = statement.CurrentValue.Type;
  input.BufferLen = length;
  input.Value.string = id;
  input.Buffer = copy.Release();
  context.input.SelectedStatement = &statement;
  return {};
}

// A buffer the user's text is edited in: room for the question's maximum, and for everything the
// statement's own buffer holds.
Result<SecretText> EntryBuffer(UINTN max_length, UINT16 buffer_length) {
  return SecretText::WithRoom(std::max<UINTN>(max_length, buffer_length / sizeof(CHAR16)) + 1);
}

}  // namespace

Result<> ReadTextEntry(EditContext& context, WideView prompt, SecretText& text, UINTN min_length,
                       UINTN max_length, bool password) {
  CursorKeeper cursor_keeper(context.canvas());
  max_length = std::min(max_length, text.Capacity());
  UINTN cursor = text.Length();
  for (;;) {
    DrawEntryBox(context, prompt, text, cursor, max_length, password);
    TRY(context.dialogs.Flush());
    const EFI_INPUT_KEY key = TRY(context.dialogs.ReadKey());
    const CHAR16 c = key.UnicodeChar;
    if (key.ScanCode == SCAN_ESC) return Failure(EFI_DEVICE_ERROR);
    if (c == kEnter) {
      if (text.Length() >= min_length) return {};
      TRY(context.dialogs.Tell(context.messages().Engine(EngineString::kTooFewCharacters)));
      return Failure(EFI_DEVICE_ERROR);
    }
    if (c == kBackspace) {
      if (cursor > 0) text.Erase(--cursor);
    } else if (key.ScanCode == SCAN_DELETE) {
      text.Erase(cursor);
    } else if (key.ScanCode == SCAN_LEFT) {
      if (cursor > 0) --cursor;
    } else if (key.ScanCode == SCAN_RIGHT) {
      if (cursor < text.Length()) ++cursor;
    } else if (c != 0 && text.Length() < max_length) {
      if (text.Insert(cursor, c)) ++cursor;
    }
  }
}

Result<> EditString(EditContext& context) {
  PAINTER_STATEMENT& statement = context.statement();
  const UINTN min_length = context.row.opcode.U8(offsetof(EFI_IFR_STRING, MinSize));
  const UINTN max_length = context.row.opcode.U8(offsetof(EFI_IFR_STRING, MaxSize));
  SecretText text = TRY(EntryBuffer(max_length, statement.CurrentValue.BufferLen));
  if (statement.CurrentValue.Buffer != nullptr) {
    const size_t characters = statement.CurrentValue.BufferLen / sizeof(CHAR16);
    for (size_t i = 0; i < characters; ++i) {
      CHAR16 c;
      std::memcpy(&c, statement.CurrentValue.Buffer + i * sizeof(CHAR16), sizeof(c));
      if (c == 0 || !text.Insert(i, c)) break;
    }
  }
  TRY(ReadTextEntry(context, context.messages().Engine(EngineString::kTypeData), text, min_length,
                    max_length, false));
  return HandOver(context, text.View());
}

Result<> EditPassword(EditContext& context) {
  const DisplayMessages& messages = context.messages();
  const UINTN min_length = context.row.opcode.U16(offsetof(EFI_IFR_PASSWORD, MinSize));
  const UINTN max_length = context.row.opcode.U16(offsetof(EFI_IFR_PASSWORD, MaxSize));
  const UINT16 buffer_length = context.statement().CurrentValue.BufferLen;
  context.input.SelectedStatement = &context.statement();

  // Is a password set at all?
  const EFI_STATUS set = Check(context, u"");
  if (set == PAINTER_PASSWORD_NOT_NEEDED) return {};
  if (set == EFI_UNSUPPORTED) {
    TRY(context.dialogs.Tell(messages.Engine(EngineString::kPasswordUnsupported)));
    return {};
  }
  if (EFI_ERROR(set)) {
    SecretText old = TRY(EntryBuffer(max_length, buffer_length));
    if (!ReadTextEntry(context, messages.Engine(EngineString::kTypePassword), old, 0, max_length,
                       true)) {
      return Failure(set);
    }
    const EFI_STATUS checked = Check(context, old.c_str());
    if (checked == EFI_NOT_READY) {
      TRY(context.dialogs.Tell(messages.Engine(EngineString::kPasswordWrong)));
      return Failure(EFI_NOT_READY);
    }
    if (EFI_ERROR(checked)) return {};
  }

  SecretText typed = TRY(EntryBuffer(max_length, buffer_length));
  if (auto entered = ReadTextEntry(context, messages.Engine(EngineString::kTypeNewPassword), typed,
                                   min_length, max_length, true);
      !entered) {
    (void)Check(context, nullptr);
    return entered;
  }
  SecretText confirmed = TRY(EntryBuffer(max_length, buffer_length));
  if (auto entered = ReadTextEntry(context, messages.Engine(EngineString::kConfirmNewPassword),
                                   confirmed, min_length, max_length, true);
      !entered) {
    (void)Check(context, nullptr);
    return entered;
  }
  if (typed.View() != confirmed.View()) {
    (void)Check(context, nullptr);
    TRY(context.dialogs.Tell(messages.Engine(EngineString::kPasswordsDiffer)));
    return Failure(EFI_INVALID_PARAMETER);
  }
  return HandOver(context, typed.View());
}
