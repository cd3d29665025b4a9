// The editors' bars, questions and key dispatch.
#include "shell/commands/debug1/editor/editor_frame.h"

#include <algorithm>

#include "base/print/print_argument.h"
#include "shell/lib/file_helpers.h"
#include "shell/lib/output.h"

namespace {

// Draws the title bar on row 0, shares the bottom row between the status bar and the input bar,
// and turns keys into commands through a control-key table and a menu table. Commands leave a
// message with SetStatusText; DrawStatusBar paints it later, when new text or a redraw request is
// pending, and lowers both flags. Start installs the two tables, which are referred to and not
// copied, so they must outlive the frame's use of them.
constexpr size_t kLongestComponent = 255;
// '\' and ':' are absent because FileNameIsAcceptable takes them as separators.
constexpr WideView kRefusedCharacters = u"\"*/<>?|";
// Ctrl-Z, the last index of the 27 slots of a ControlKeyTable; DispatchControlKey lets no larger
// slot through.
constexpr CHAR16 kLastControlCode = 0x1A;
constexpr UINT32 kControlKeys = EFI_LEFT_CONTROL_PRESSED | EFI_RIGHT_CONTROL_PRESSED;
// Every modifier bit of a valid shift state but the two control keys.
constexpr UINT32 kOtherModifiers = 0x7FFFFFFF & ~kControlKeys;
constexpr WideView kOneKeyMark = u"Yes/No";
constexpr WideView kUnknownCommand = u"Unknown Command";
constexpr WideView kDiskError = u"Disk Error. Try Again";
// The save prompt "File to Save: [name]" is cut to this many characters and "...]".
constexpr size_t kLongestSavePrompt = 49;
constexpr size_t kCutSavePrompt = 46;
constexpr size_t kLongestFileName = 100;

// The title bar gives the file's base name a field of this many columns.
constexpr size_t kNameField = 20;
constexpr size_t kNameShown = 17;
// The status bar's mode field "|INS|   Help: Ctrl-E" starts this far from the right edge.
constexpr size_t kModeFieldFromRight = 21;

// The background colour of a text attribute: EFI_BACKGROUND_BLACK to EFI_BACKGROUND_LIGHTGRAY.
constexpr UINTN kBackgroundBits = 0x70;

constexpr CHAR16 kBackspace = 0x08;
constexpr CHAR16 kLineFeed = 0x0A;
constexpr CHAR16 kCarriageReturn = 0x0D;

// Text that cannot be formatted is left out: a bar may lack a part, but drawing goes on.
template <Printable... Args>
void WriteFormatted(EditorScreen& screen, const CHAR16* format, const Args&... args) {
  if (auto text = FormatText(format, PackPrintArguments(args...).View())) screen.Write(*text);
}

// The view points into a static array and is never longer than it, so a caller that may need more
// has to loop, as DrawInputBar does.
WideView Blanks(size_t count) {
  static constexpr CHAR16 kBlanks[] = u"                                        ";
  return WideView(kBlanks, std::min(count, std::size(kBlanks) - 1));
}

}  // namespace

bool FileNameIsAcceptable(WideView name) {
  const size_t separator = name.find_last_of(u"\\:");
  const WideView last = separator == WideView::npos ? name : name.substr(separator + 1);
  // A name that ends in a separator, such as "dir\", has an empty last component and is refused.
  if (last.empty() || last.size() > kLongestComponent) return false;
  return std::none_of(name.begin(), name.end(), [](CHAR16 character) {
    return (character >= 0x01 && character <= 0x1F) ||
           kRefusedCharacters.find(character) != WideView::npos;
  });
}

Result<WideString> DefaultNewFileName(WideView extension) {
  for (UINT64 number = 0;; ++number) {
    WideString name =
        TRY(FormatText(u"NewFile%ld.%s", PackPrintArguments(number, extension).View()));
    if (!FileExistsByPattern(name)) return name;
    // Tested before the increment, which would wrap to 0 after the largest number and search
    // forever.
    if (number == ~UINT64{0}) return Failure(EFI_NOT_FOUND);
  }
}

void CopyWhenChanged(WideString& copy, WideView text) {
  if (copy.View() == text) return;
  if (auto fresh = WideString::From(text)) copy = std::move(*fresh);
}

Result<> EditorFrame::Start(WideView title, const ControlKeyTable& control_keys,
                            std::span<const MenuEntry> menu, const FrameStartMessages& messages) {
  if (!SetTitleText(title)) {
    (void)Print(messages.title_failed);
    return Failure(EFI_LOAD_ERROR);
  }
  SetControlKeys(&control_keys);
  if (!LoadMenuTable(menu)) {
    (void)Print(messages.menu_failed);
    return Failure(EFI_LOAD_ERROR);
  }
  RequestStatusBar();
  // Also raises status_changed_, so the first DrawStatusBar paints an empty bar.
  if (!SetStatusText(u"")) {
    (void)Print(messages.status_failed);
    return Failure(EFI_LOAD_ERROR);
  }
  return {};
}

// --- Title bar --------------------------------------------------------------------------------

Result<> EditorFrame::SetTitleText(WideView text) {
  title_ = TRY(WideString::From(text));
  return {};
}

// Writes from column 0 rightwards, each part starting where the one before it stopped, in the
// inverse of the current attribute, which is put back at the end. A null file_name leaves out the
// name field; offset and size count only for disk and memory, read_only only for the two text
// kinds.
void EditorFrame::DrawTitleBar(const WideString* file_name, TitleKind kind, bool read_only,
                               bool modified, UINT64 offset, UINT64 size) {
  const UINTN attribute = screen_.Attribute();
  screen_.SetAttribute(EditorScreen::Inverse(attribute));
  screen_.BlankRow(0);
  screen_.MoveCursor(0, 0);
  if (!title_.empty()) WriteFormatted(screen_, u"%s ", title_);
  if (file_name != nullptr) {
    WideView base = file_name->View();
    if (const size_t separator = base.rfind(u'\\'); separator != WideView::npos) {
      base = base.substr(separator + 1);
    }
    // Both branches fill 23 columns, so what follows keeps its place: a name of 8 characters gets
    // 15 blanks, one of 30 shows 17 characters, "..." and three blanks.
    if (base.size() <= kNameField) {
      screen_.Write(base);
      screen_.Write(Blanks(3 + kNameField - base.size()));
    } else {
      screen_.Write(base.substr(0, kNameShown));
      screen_.Write(u"...   ");
    }
  }
  switch (kind) {
    case TitleKind::kAsciiText:
    case TitleKind::kUcs2Text:
      // Both labels are 15 characters and both read-only fields 11, which keeps "Modified" in one
      // column for either kind of text.
      screen_.Write(kind == TitleKind::kAsciiText ? u"     ASCII     " : u"     UNICODE   ");
      screen_.Write(read_only ? u"ReadOnly   " : Blanks(11));
      break;
    case TitleKind::kDisk:
    case TitleKind::kMemory:
      WriteFormatted(screen_, u"Offset %lX | Size %lX", offset, size);
      break;
    case TitleKind::kFile:
      break;
  }
  if (modified) screen_.Write(u"Modified");
  screen_.SetAttribute(attribute);
}

// --- Status bar -------------------------------------------------------------------------------

Result<> EditorFrame::SetStatusText(WideView text) {
  // The flag and the count are raised before the copy, so a message that could not be copied still
  // counts: the old text goes, and ReportDiskError does not put its own in place.
  status_changed_ = true;
  ++messages_set_;
  auto copy = WideString::From(text);
  if (!copy) {
    status_.Reset();
    return Failure(copy.error());
  }
  status_ = std::move(*copy);
  return {};
}

void EditorFrame::ReportDiskError(EFI_STATUS status, size_t messages) {
  // An unchanged count means the command set no message. If RunKey counted 4 and the command made
  // it 5, the command's own message stays.
  if (EFI_ERROR(status) && status != EFI_OUT_OF_RESOURCES && messages_set_ == messages) {
    (void)SetStatusText(kDiskError);
  }
}

void EditorFrame::DrawStatusBar(std::optional<ShownPosition> position, bool insert_mode) {
  // A redraw request without new text empties the message. A key raises the request and its
  // command sets "Unknown Command": both flags are up and the text is shown. The next key raises
  // only the request, and the text disappears.
  if (!status_changed_ && status_bar_needs_redraw_) {
    status_.Truncate(0);
    status_changed_ = true;
  }
  if (!status_changed_ && !status_bar_needs_redraw_) return;
  const size_t row = screen_.Rows() - 1;
  const UINTN attribute = screen_.Attribute();
  screen_.ShowCursor(false);
  screen_.SetAttribute(EditorScreen::Inverse(attribute));
  screen_.BlankRow(row);
  screen_.MoveCursor(0, row);
  if (position) {
    WriteFormatted(screen_, u" %d,%d       %s", position->row, position->column, status_);
  } else {
    WriteFormatted(screen_, u"  %s", status_);
  }
  // The test keeps the unsigned subtraction from wrapping on a narrow screen. With 80 columns the
  // 20 characters take columns 59 to 78, over the end of a long message, and leave the last column
  // free.
  if (screen_.Columns() > kModeFieldFromRight) {
    screen_.MoveCursor(screen_.Columns() - kModeFieldFromRight, row);
    WriteFormatted(screen_, u"|%s|   Help: Ctrl-E", insert_mode ? u"INS" : u"OVR");
  }
  screen_.SetAttribute(attribute);
  screen_.ShowCursor(true);
  status_changed_ = false;
  status_bar_needs_redraw_ = false;
}

// --- Input bar --------------------------------------------------------------------------------

Result<> EditorFrame::SetInputPrompt(WideView text) {
  WideString prompt = TRY(WideString::From(text));
  TRY(prompt.Append(u' '));
  // Moved in only when complete, so a failure keeps the former prompt.
  prompt_ = std::move(prompt);
  return {};
}

Result<> EditorFrame::SetInputLimit(size_t limit) {
  // ReadInputBar does not empty the answer itself, so this has to run before each question.
  input_.Reset();
  input_limit_ = limit;
  return input_.Reserve(limit);
}

void EditorFrame::DrawInputBar() {
  const size_t row = screen_.Rows() - 1;
  const size_t width = screen_.Columns() - 1;
  // One column stays free at the right, since filling the last cell of the bottom row would scroll
  // the screen. With 80 columns and a prompt of 20 the room is 59, and an answer of 70 shows its
  // last 59 characters. A prompt as wide as the row leaves room 0.
  const size_t room = width > prompt_.size() ? width - prompt_.size() : 0;
  WideView shown = input_.View();
  if (shown.size() > room) shown = shown.substr(shown.size() - room);
  screen_.ShowCursor(false);
  screen_.WriteAt(prompt_.size(), row, shown);
  // The blanks wipe out what a longer answer left behind, such as the character Backspace removed.
  for (size_t left = room - shown.size(); left > 0;) {
    const WideView blanks = Blanks(left);
    screen_.Write(blanks);
    left -= blanks.size();
  }
  screen_.ShowCursor(true);
  screen_.MoveCursor(prompt_.size() + shown.size(), row);
}

EFI_STATUS EditorFrame::ReadInputBar() {
  const UINTN attribute = screen_.Attribute();
  const size_t column = screen_.CursorColumn();
  const size_t row = screen_.CursorRow();
  const size_t bottom = screen_.Rows() - 1;
  screen_.SetAttribute(EditorScreen::Inverse(attribute));
  screen_.BlankRow(bottom);
  screen_.WriteAt(0, bottom, prompt_);
  const bool one_key = prompt_.View().find(kOneKeyMark) != WideView::npos;
  // Nothing is echoed for a one-key prompt, so the cursor and attribute go back at once. Otherwise
  // the inverse attribute stays on for DrawInputBar, and the cursor waits after the prompt.
  if (one_key) {
    screen_.MoveCursor(column, row);
    screen_.SetAttribute(attribute);
  }
  EFI_STATUS status = EFI_SUCCESS;
  for (bool done = false; !done;) {
    const EFI_KEY_DATA key = keyboard_.Wait();
    if (ModifiersHeld(key)) continue;
    const CHAR16 character = key.Key.UnicodeChar;
    if (key.Key.ScanCode == kScanEsc) {
      input_.Truncate(0);
      // Tells Esc from Enter on an empty answer, which is EFI_SUCCESS.
      status = EFI_NOT_READY;
      done = true;
    } else if (character == kCarriageReturn || character == kLineFeed) {
      done = true;
    } else if (character == kBackspace) {
      if (!input_.empty()) {
        input_.Truncate(input_.size() - 1);
        if (!one_key) DrawInputBar();
      }
    } else if (character >= 0x20 && character <= 0x7F) {
      // At the limit further characters are dropped, and the loop waits for Enter, Esc or
      // Backspace.
      if (input_.size() < input_limit_ && input_.Append(character)) {
        if (one_key) {
          done = true;
        } else {
          DrawInputBar();
        }
      }
    }
  }
  screen_.MoveCursor(column, row);
  screen_.SetAttribute(attribute);
  return status;
}

EFI_STATUS EditorFrame::Ask(WideView prompt, size_t limit) {
  EFI_STATUS status = StatusOf(SetInputPrompt(prompt));
  if (!EFI_ERROR(status)) status = StatusOf(SetInputLimit(limit));
  if (!EFI_ERROR(status)) status = ReadInputBar();
  // Runs after a failure too, because the input bar may already have covered the status bar.
  RequestStatusBar();
  return status;
}

std::optional<CHAR16> EditorFrame::AskChoice(WideView prompt, WideView choices) {
  for (;;) {
    // A prompt that could not be set up ends as null too, just like Esc.
    if (Ask(prompt, 1) != EFI_SUCCESS) return std::nullopt;
    // Enter alone succeeds with an empty answer, and input_[0] needs a character.
    if (input_.empty()) continue;
    CHAR16 answer = input_[0];
    // Only the answer is lowered, so `choices` must be in lower case to match a letter.
    if (answer >= u'A' && answer <= u'Z') answer = static_cast<CHAR16>(answer - u'A' + u'a');
    if (choices.find(answer) != WideView::npos) return answer;
  }
}

Result<std::optional<WideString>> EditorFrame::AskSaveName(WideView current) {
  WideString prompt = TRY(FormatText(u"File to Save: [%s]", PackPrintArguments(current).View()));
  // A prompt of 49 characters stays whole; one of 60 keeps 46 and gains the four of "...]", 50 in
  // all. Only the prompt is cut: an empty answer still takes the full current name.
  if (prompt.size() > kLongestSavePrompt) {
    prompt.Truncate(kCutSavePrompt);
    TRY(prompt.Append(u"...]"));
  }
  if (Ask(prompt, kLongestFileName) != EFI_SUCCESS) return std::nullopt;
  WideString name = TRY(WideString::From(input_.empty() ? current : input_.View()));
  if (!FileNameIsAcceptable(name)) {
    (void)SetStatusText(u"Invalid File Name");
    return std::nullopt;
  }
  return name;
}

// --- Commands ---------------------------------------------------------------------------------

Result<> EditorFrame::LoadMenuTable(std::span<const MenuEntry> table) {
  size_t count = 0;
  while (count < table.size() && table[count].Handler != nullptr) ++count;
  // Cut before the first null handler, so DispatchFunctionKey can call any row within the span
  // without testing it.
  menu_ = table.first(count);
  return {};
}

void EditorFrame::ShowHelpScreen(std::span<const EditorMessage> lines, UINTN colors) {
  // "%E": yellow on the editor's background.
  const UINTN highlighted = (colors & kBackgroundBits) | EFI_YELLOW;
  // Leaves the top and bottom rows alone: on 25 rows at most 23 lines are shown, on rows 1 to 23,
  // and the rest are dropped.
  for (size_t index = 0; index < lines.size() && index + 2 < screen_.Rows(); ++index) {
    screen_.SetAttribute(colors);
    screen_.BlankRow(index + 1);
    screen_.SetAttribute(highlighted);
    screen_.WriteAt(0, index + 1, ViewOf(EditorText(lines[index])));
  }
  screen_.SetAttribute(colors);
  // Other keys are read and dropped here, so they do not reach the editor afterwards.
  while (!IsControlW(keyboard_.Wait())) {
  }
}

std::optional<EFI_STATUS> EditorFrame::DispatchControlKey(const EFI_KEY_DATA& key) {
  const CHAR16 character = key.Key.UnicodeChar;
  const UINT32 shift = key.KeyState.KeyShiftState;
  size_t slot = 0;
  // No modifier is reported, so only the control code itself can tell a control key: Ctrl-E
  // arrives as 0x05 and takes slot 5, while a plain 'e' is no command.
  if (shift <= kShiftStateValid) {
    if (character > kLastControlCode) return std::nullopt;
    // Backspace (0x08) and Enter (0x0D) come this way as slots 8 and 13, and keys without a
    // character as slot 0. They reach the editor's own key handling only while those slots are
    // null.
    slot = character;
  } else {
    // Control must be held, and alone: Ctrl-Shift-E is not taken for Ctrl-E.
    if ((shift & kControlKeys) == 0 || (shift & kOtherModifiers) != 0) {
      return std::nullopt;
    }
    // A serial terminal sends the control code itself and reports the control key held.
    if (character >= 0x01 && character <= kLastControlCode) {
      slot = character;
    } else if (character >= u'A' && character <= u'Z') {
      // 'E' is 0x45 and gives slot 5, the same as 'e', 0x65 less 0x60, below.
      slot = character - 0x40;
    } else if (character >= u'a' && character <= u'z') {
      slot = character - 0x60;
    } else {
      return std::nullopt;
    }
  }
  if (control_keys_ == nullptr || (*control_keys_)[slot] == nullptr) return std::nullopt;
  return (*control_keys_)[slot](editor_);
}

EFI_STATUS EditorFrame::DispatchFunctionKey(UINT16 scan_code) {
  // F3 gives row 2. A code below F1 gives no usable row, so the next line tests the code itself
  // before the call.
  const size_t row = static_cast<size_t>(scan_code - kScanF1);
  if (scan_code >= kScanF1 && row < menu_.size()) return menu_[row].Handler(editor_);
  (void)SetStatusText(kUnknownCommand);
  return EFI_SUCCESS;
}

bool EditorFrame::RefuseUnknownKey(const EFI_KEY_DATA& key) {
  // A bound control key may have a modifier held as well, so DispatchControlKey has to see a key
  // before this does.
  if (!ModifiersHeld(key) && key.Key.ScanCode <= kScanF12) return false;
  (void)SetStatusText(kUnknownCommand);
  return true;
}
