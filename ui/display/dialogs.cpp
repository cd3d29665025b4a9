#include "ui/display/dialogs.h"

#include <algorithm>

#include "base/print/format.h"
#include "ui/display/attributes.h"
#include "ui/display/form_view.h"
#include "ui/display/painter_records.h"
#include "ui/display/text_layout.h"
#include "ui/display/value_text.h"

namespace {

constexpr CHAR16 kBlank = u' ';
constexpr CHAR16 kEnter = u'\r';
constexpr WideView kEllipsis = u"...";
constexpr WideView kMoreLines = u"......";

UINTN Clamp(INT64 value) { return value < 0 ? 0 : static_cast<UINTN>(value); }

// Restores the console's attribute, cursor place and visibility as they were when it was made.
class ConsoleStateKeeper {
 public:
  explicit ConsoleStateKeeper(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* console) : console_(console) {
    if (console_ != nullptr && console_->Mode != nullptr) saved_ = *console_->Mode;
  }
  ~ConsoleStateKeeper() {
    if (console_ == nullptr || console_->Mode == nullptr) return;
    (void)console_->SetAttribute(console_, static_cast<UINTN>(saved_.Attribute));
    (void)console_->SetCursorPosition(console_, static_cast<UINTN>(saved_.CursorColumn),
                                      static_cast<UINTN>(saved_.CursorRow));
    (void)console_->EnableCursor(console_, saved_.CursorVisible);
  }

 private:
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* console_;
  SIMPLE_TEXT_OUTPUT_MODE saved_ = {};
};

// The ticks of a count-down stop however the count-down ends.
class TickGuard {
 public:
  explicit TickGuard(DisplayConsole& console) : console_(console) {}
  ~TickGuard() { console_.StopTicks(); }

 private:
  DisplayConsole& console_;
};

}  // namespace

ScreenArea Dialogs::EffectiveArea() const {
  if (!area_.Empty()) return area_;
  return ScreenArea{0, canvas_.Columns(), 0, canvas_.Rows()};
}

Result<> Dialogs::Prepare(bool fresh) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* out = console_.Output();
  if (out == nullptr) return Failure(EFI_UNSUPPORTED);
  UINTN columns = 0;
  UINTN rows = 0;
  const UINTN mode = out->Mode != nullptr ? static_cast<UINTN>(out->Mode->Mode) : 0;
  TRY_STATUS(out->QueryMode(out, mode, &columns, &rows));
  TRY(canvas_.Resize(columns, rows));
  if (fresh) canvas_.Invalidate();
  return {};
}

Result<> Dialogs::Draw(std::span<const WideView> lines) {
  const ScreenArea area = EffectiveArea();
  const UINTN area_width = area.right - area.left;
  UINTN widest = 0;
  for (WideView line : lines) widest = std::max(widest, DisplayColumns(line));
  const UINTN width = std::min(widest + 1, area_width > 2 ? area_width - 2 : 0);
  const UINTN count = lines.size();
  const UINTN left = area.left + Clamp(static_cast<INT64>(area_width) - 2 - INT64(width)) / 2 + 1;
  const UINTN right = left + width + 1;
  const INT64 top_offset =
      (static_cast<INT64>(area.bottom) - 2 - INT64(area.top) - INT64(count)) / 2;
  const UINTN top = Clamp(static_cast<INT64>(area.top) + std::max<INT64>(top_offset, 0) - 1);

  canvas_.ShowCursor(false);
  canvas_.SetAttribute(kDialogAttribute);
  DrawHorizontalBorder(canvas_, left, right, top, kBoxDownRight, kBoxDownLeft);
  for (UINTN i = 0; i < count; ++i) {
    const UINTN row = top + 1 + i;
    canvas_.Fill(left, right + 1, row, row + 1, kDialogAttribute);
    canvas_.WriteAt(left, row, WideView(&kBoxVertical, 1));
    canvas_.WriteAt(right, row, WideView(&kBoxVertical, 1));
    WideView text = lines[i];
    if (text.empty()) continue;
    if (text[0] == kBlank) {
      canvas_.Fill(left + 1, right, row, row + 1, kInputFieldAttribute);
      text = text.substr(1);
    }
    const UINTN columns = std::min(DisplayColumns(text), width);
    const UINTN column = area.left + (area_width - columns) / 2 + 1;
    canvas_.MoveTo(std::max(column, left + 1), row);
    canvas_.Write(text, kNarrowGlyph, width);
    canvas_.SetAttribute(kDialogAttribute);
  }
  DrawHorizontalBorder(canvas_, left, right, top + count + 1, kBoxUpRight, kBoxUpLeft);
  return {};
}

Result<> Dialogs::Flush() {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* out = console_.Output();
  if (out == nullptr) return Failure(EFI_UNSUPPORTED);
  return canvas_.Flush(*out);
}

Result<EFI_INPUT_KEY> Dialogs::ReadKey() {
  EFI_INPUT_KEY key = {};
  while (TRY(WaitForKey(nullptr, &key)) != DisplayConsole::Wakeup::kKey) {
  }
  return key;
}

Result<DisplayConsole::Wakeup> Dialogs::WaitForKey(EFI_EVENT refresh_event, EFI_INPUT_KEY* key) {
  for (;;) {
    const auto ready = console_.ReadKey();
    if (ready) {
      *key = *ready;
      return DisplayConsole::Wakeup::kKey;
    }
    // Errors other than "nothing yet" are tried again at once.
    if (ready.error() != EFI_NOT_READY) continue;
    const auto wakeup = console_.Wait(refresh_event);
    if (wakeup != DisplayConsole::Wakeup::kKey) return wakeup;
  }
}

Result<EFI_INPUT_KEY> Dialogs::Ask(std::span<const WideView> lines) {
  const bool cursor = canvas_.CursorVisible();
  TRY(Draw(lines));
  TRY(Flush());
  const auto key = ReadKey();
  canvas_.ShowCursor(cursor);
  return key;
}

Result<> Dialogs::Tell(WideView message) {
  for (;;) {
    const EFI_INPUT_KEY key =
        TRY(Ask({u"", message, messages_.Engine(EngineString::kPressEnter), u""}));
    if (key.UnicodeChar == kEnter) return {};
  }
}

Result<UINT32> Dialogs::ConfirmPendingChanges() {
  TRY(Prepare(true));
  (void)console_.ReadKey();  // a key already waiting is no answer
  const CHAR16 yes = messages_.AnswerKey(LibraryString::kYesKey);
  const CHAR16 no = messages_.AnswerKey(LibraryString::kNoKey);
  for (;;) {
    const EFI_INPUT_KEY key =
        TRY(Ask({u"", messages_.Library(LibraryString::kUnsavedChanges),
                 messages_.Library(LibraryString::kSaveDiscardCancelPrompt), u""}));
    if (key.ScanCode == SCAN_ESC) return PAINTER_ACTION_NONE;
    if (key.UnicodeChar == 0) continue;
    const CHAR16 answer = DisplayMessages::Lower(key.UnicodeChar);
    if (answer == yes) return PAINTER_ACTION_SUBMIT;
    if (answer == no) return PAINTER_ACTION_DISCARD;
  }
}

Result<> Dialogs::CountDown(WideView message, UINTN seconds) {
  TRY(console_.StartTicks());
  TickGuard ticks(console_);
  for (UINTN left = seconds; left > 0;) {
    CHAR16 count[24];
    FormatWide(count, sizeof(count), u"%d", left);
    const WideView lines[] = {u"", message, messages_.Engine(EngineString::kPressEnter), u"",
                              count};
    TRY(Draw(lines));
    TRY(Flush());
    EFI_INPUT_KEY key = {};
    const auto wakeup = TRY(WaitForKey(nullptr, &key));
    if (wakeup == DisplayConsole::Wakeup::kTick) {
      --left;
    } else if (wakeup == DisplayConsole::Wakeup::kKey && key.UnicodeChar == kEnter) {
      return {};
    }
  }
  return {};
}

// --- The HII pop-up -------------------------------------------------------------------------

namespace {

struct PopupButton {
  EngineString label;
  UINT32 selection;
};

struct PopupButtons {
  PopupButton buttons[3];
  UINTN count;
};

PopupButtons ButtonsOf(UINT32 type) {
  switch (type) {
    case EfiHiiPopupTypeOk:
      return {{{EngineString::kOkButton, EfiHiiPopupSelectionOk}}, 1};
    case EfiHiiPopupTypeOkCancel:
      return {{{EngineString::kOkButton, EfiHiiPopupSelectionOk},
               {EngineString::kCancelButton, EfiHiiPopupSelectionCancel}},
              2};
    case EfiHiiPopupTypeYesNo:
      return {{{EngineString::kYesButton, EfiHiiPopupSelectionYes},
               {EngineString::kNoButton, EfiHiiPopupSelectionNo}},
              2};
    default:
      return {{{EngineString::kYesButton, EfiHiiPopupSelectionYes},
               {EngineString::kNoButton, EfiHiiPopupSelectionNo},
               {EngineString::kCancelButton, EfiHiiPopupSelectionCancel}},
              3};
  }
}

// The lines of a message, cut at CR and LF; a CR LF pair is one break.
Result<Vector<WideView>> MessageLines(WideView message) {
  Vector<WideView> lines;
  size_t start = 0;
  for (size_t i = 0; i <= message.size(); ++i) {
    if (i < message.size() && message[i] != u'\r' && message[i] != u'\n') continue;
    TRY(lines.Append(message.substr(start, i - start)));
    if (i + 1 < message.size() && message[i] == u'\r' && message[i + 1] == u'\n') ++i;
    start = i + 1;
  }
  return lines;
}

}  // namespace

Result<> Dialogs::CreatePopup(UINT32 style, UINT32 type, WideView message, UINT32* selection) {
  if (type > EfiHiiPopupTypeYesNoCancel) return Failure(EFI_INVALID_PARAMETER);
  ConsoleStateKeeper keeper(console_.Output());
  TRY(Prepare(true));
  const UINTN columns = canvas_.Columns();
  const UINTN rows = canvas_.Rows();

  const Vector<WideView> lines = TRY(MessageLines(message));
  UINTN widest = 0;
  for (WideView line : lines) widest = std::max(widest, DisplayColumns(line));
  const PopupButtons buttons = ButtonsOf(type);
  UINTN buttons_width = 0;
  for (UINTN i = 0; i < buttons.count; ++i) {
    buttons_width += messages_.Engine(buttons.buttons[i].label).size();
  }
  buttons_width += buttons.count == 1 ? 4 : 2 * buttons.count + 2;
  const UINTN width = std::min(std::max(widest, buttons_width), columns > 2 ? columns - 2 : 0);
  const UINTN shown = std::min<UINTN>(lines.size(), rows > 7 ? rows - 7 : 0);
  const UINTN left = Clamp(INT64(columns) - 2 - INT64(width)) / 2;
  const UINTN right = left + width + 1;
  const UINTN top = Clamp(INT64(rows) - 7 - INT64(shown)) / 2;
  const UINTN bottom = top + shown + 5;

  canvas_.ShowCursor(false);
  DrawBox(canvas_, left, right, top, bottom, kDialogAttribute);
  auto centred = [&](UINTN row, WideView text) {
    canvas_.SetAttribute(kDialogAttribute);
    const UINTN text_columns = std::min(DisplayColumns(text), width);
    canvas_.MoveTo(left + 1 + (width - text_columns) / 2, row);
    canvas_.Write(text, kNarrowGlyph, width);
  };
  const EngineString title = style == EfiHiiPopupStyleError     ? EngineString::kErrorTitle
                             : style == EfiHiiPopupStyleWarning ? EngineString::kWarningTitle
                                                                : EngineString::kInfoTitle;
  centred(top + 1, messages_.Engine(title));
  canvas_.SetAttribute(kDialogAttribute);
  canvas_.MoveTo(left + 1, top + 2);
  for (UINTN column = left + 1; column < right; ++column) canvas_.WriteChar(kBoxHorizontal);
  for (UINTN i = 0; i < shown; ++i) {
    const WideView line = lines[i];
    if (DisplayColumns(line) <= width) {
      centred(top + 3 + i, line);
      continue;
    }
    canvas_.SetAttribute(kDialogAttribute);
    canvas_.MoveTo(left + 1, top + 3 + i);
    canvas_.Write(line, kNarrowGlyph, width > 3 ? width - 3 : 0);
    canvas_.Write(kEllipsis);
  }
  if (lines.size() > shown) centred(top + 3 + shown, kMoreLines);

  // The buttons, spread over the button row; the first is selected.
  const UINTN box_width = right - left + 1;
  UINTN starts[3] = {};
  const auto length = [&](UINTN i) { return messages_.Engine(buttons.buttons[i].label).size(); };
  if (buttons.count == 1) {
    starts[0] = left + Clamp(INT64(box_width) - INT64(length(0))) / 2;
  } else {
    UINTN used = 0;
    for (UINTN i = 0; i < buttons.count; ++i) used += length(i);
    const UINTN gap = Clamp(INT64(box_width) - INT64(used)) / (buttons.count + 1);
    starts[0] = left + gap;
    const UINTN last = buttons.count - 1;
    starts[last] = Clamp(INT64(right) + 1 - INT64(gap) - INT64(length(last)));
    if (buttons.count == 3) starts[1] = left + Clamp(INT64(box_width) - INT64(length(1))) / 2;
  }
  const UINTN button_row = bottom - 1;
  UINTN selected = 0;
  auto draw_buttons = [&] {
    for (UINTN i = 0; i < buttons.count; ++i) {
      canvas_.SetAttribute(i == selected ? kHighlightAttribute : kDialogAttribute);
      canvas_.WriteAt(starts[i], button_row, messages_.Engine(buttons.buttons[i].label));
    }
  };
  draw_buttons();
  TRY(Flush());
  if (selection == nullptr) return {};

  const bool yes_no = type == EfiHiiPopupTypeYesNo || type == EfiHiiPopupTypeYesNoCancel;
  const bool ok = type == EfiHiiPopupTypeOk || type == EfiHiiPopupTypeOkCancel;
  const bool cancel = type == EfiHiiPopupTypeOkCancel || type == EfiHiiPopupTypeYesNoCancel;
  for (;;) {
    const EFI_INPUT_KEY key = TRY(ReadKey());
    if (key.UnicodeChar == kEnter) {
      *selection = buttons.buttons[selected].selection;
      return {};
    }
    if (key.ScanCode == SCAN_RIGHT || key.ScanCode == SCAN_LEFT) {
      selected = key.ScanCode == SCAN_RIGHT ? (selected + 1) % buttons.count
                                            : (selected + buttons.count - 1) % buttons.count;
      draw_buttons();
      TRY(Flush());
      continue;
    }
    if (key.UnicodeChar == 0) continue;
    const CHAR16 answer = DisplayMessages::Lower(key.UnicodeChar);
    if (yes_no && answer == messages_.AnswerKey(EngineString::kYesKey)) {
      *selection = EfiHiiPopupSelectionYes;
      return {};
    }
    if (yes_no && answer == messages_.AnswerKey(EngineString::kNoKey)) {
      *selection = EfiHiiPopupSelectionNo;
      return {};
    }
    if (ok && answer == messages_.AnswerKey(EngineString::kOkKey)) {
      *selection = EfiHiiPopupSelectionOk;
      return {};
    }
    if (cancel && answer == messages_.AnswerKey(EngineString::kCancelKey)) {
      *selection = EfiHiiPopupSelectionCancel;
      return {};
    }
  }
}

// --- Browser statuses -----------------------------------------------------------------------

namespace {

enum class StatusText : UINT8 { kStandard, kNoSubmitIf, kInconsistentIf, kWarning };

struct StatusDialog {
  UINT32 status;
  EngineString text;
  StatusText source;
  bool choice;
  EngineString prompt;       // choices only; the others say "Press ENTER to continue"
  EngineString accept_key;   // PAINTER_ACTION_GOTO
  EngineString discard_key;  // PAINTER_ACTION_DISCARD
};

constexpr StatusDialog kStatusDialogs[] = {
    {PAINTER_STATUS_SUBMIT_FAIL, EngineString::kSaveFailed, StatusText::kStandard, true,
     EngineString::kDiscardOrGoPrompt, EngineString::kGoKey, EngineString::kDiscardKey},
    {PAINTER_STATUS_NO_SUBMIT_IF, EngineString::kBrowserError, StatusText::kNoSubmitIf, false},
    {PAINTER_STATUS_FORM_NOT_FOUND, EngineString::kFormNotFound, StatusText::kStandard, false},
    {PAINTER_STATUS_FORM_SUPPRESSED, EngineString::kFormSuppressed, StatusText::kStandard, false},
    {PAINTER_STATUS_PROCESS_ERROR, EngineString::kDevicePathFailed, StatusText::kStandard, false},
    {PAINTER_STATUS_INCONSISTENT_IF, EngineString::kBrowserError, StatusText::kInconsistentIf,
     false},
    {PAINTER_STATUS_WARNING_IF, EngineString::kBrowserError, StatusText::kWarning, false},
    {PAINTER_STATUS_SUBMIT_FAIL_NO_SUBMIT_IF, EngineString::kNoSubmitIfFailed,
     StatusText::kStandard, true, EngineString::kDiscardOrCheckPrompt, EngineString::kCheckKey,
     EngineString::kDiscardKey},
    {PAINTER_STATUS_RECONNECT_REQUIRED, EngineString::kReconnectRequired, StatusText::kStandard,
     false},
    {PAINTER_STATUS_RECONNECT_FAILED, EngineString::kReconnectFailed, StatusText::kStandard, false},
    {PAINTER_STATUS_RECONNECT_CONFIRM, EngineString::kReconnectConfirm, StatusText::kStandard, true,
     EngineString::kSaveOrDiscardPrompt, EngineString::kYesKey, EngineString::kNoKey},
};
constexpr StatusDialog kOtherStatus = {0, EngineString::kBrowserError, StatusText::kStandard,
                                       false};

constexpr UINT8 kOpCodeOfStatusText[] = {0, EFI_IFR_NO_SUBMIT_IF_OP, EFI_IFR_INCONSISTENT_IF_OP,
                                         EFI_IFR_WARNING_IF_OP};

}  // namespace

Result<BrowserStatusOutcome> ShowBrowserStatus(Dialogs& dialogs, const PAINTER_FORM& form,
                                               FormStrings& strings) {
  const StatusDialog* dialog = &kOtherStatus;
  for (const StatusDialog& candidate : kStatusDialogs) {
    if (candidate.status == form.BrowserStatus) dialog = &candidate;
  }
  const DisplayMessages& messages = dialogs.Messages();

  // The message: from the highlighted opcode when the status names one, else the form's error
  // text, else the status's own.
  WideString message;
  UINTN timeout = 0;
  bool from_opcode = false;
  if (dialog->source != StatusText::kStandard && form.HighlightedStatement != nullptr) {
    const IfrOpView opcode = OpCodeOf(*form.HighlightedStatement);
    if (opcode.OpCode() == kOpCodeOfStatusText[static_cast<size_t>(dialog->source)]) {
      message = TRY(FormText(strings, form.HiiHandle, opcode.U16(2)));
      if (dialog->source == StatusText::kWarning) {
        timeout = opcode.U8(offsetof(EFI_IFR_WARNING_IF, TimeOut));
      }
      from_opcode = true;
    }
  }
  if (!from_opcode) {
    message = TRY(WideString::From(form.ErrorString != nullptr ? ViewOf(form.ErrorString)
                                                               : messages.Engine(dialog->text)));
  }

  if (dialog->choice) {
    const CHAR16 accept = messages.AnswerKey(dialog->accept_key);
    const CHAR16 discard = messages.AnswerKey(dialog->discard_key);
    for (;;) {
      const EFI_INPUT_KEY key =
          TRY(dialogs.Ask({u"", message.View(), messages.Engine(dialog->prompt), u""}));
      if (key.UnicodeChar == 0) continue;
      const CHAR16 answer = DisplayMessages::Lower(key.UnicodeChar);
      if (answer == accept) return BrowserStatusOutcome{true, PAINTER_ACTION_GOTO};
      if (answer == discard) return BrowserStatusOutcome{true, PAINTER_ACTION_DISCARD};
    }
  }
  if (timeout != 0) {
    TRY(dialogs.CountDown(message, timeout));
  } else {
    TRY(dialogs.Tell(message));
  }
  return BrowserStatusOutcome{};
}
