// edit [file]: a full-screen editor for ASCII and UCS-2 text files. The loop polls the pointer
// and the keyboard; each key changes the buffer, and the refresh compares the buffer with its
// state from before the key to draw only the bars and lines that changed.
#include "shell/commands/debug1/edit/edit.h"

#include <algorithm>
#include <optional>

#include "base/services.h"
#include "shell/commands/debug1/debug1_messages.h"
#include "shell/commands/debug1/edit/text_file.h"
#include "shell/commands/debug1/editor/editor_console.h"
#include "shell/commands/debug1/editor/editor_frame.h"
#include "shell/commands/debug1/editor/editor_messages.h"
#include "shell/lib/file_helpers.h"
#include "shell/lib/number_text.h"
#include "shell/lib/shell_library.h"

namespace {

constexpr WideView kName = u"edit";
constexpr WideView kUnknownCommand = u"Unknown Command";
constexpr WideView kReadOnlyMessage = u"Read Only File Can Not Be Modified";
constexpr WideView kSaveQuestion = u"File modified. Save (Yes/No/Cancel) ? ";
constexpr WideView kFindNext = u"Find Next (Yes/No) ?";

constexpr CHAR16 kBackspace = 0x08;
constexpr CHAR16 kTab = 0x09;
constexpr CHAR16 kLineFeed = 0x0A;
constexpr CHAR16 kCarriageReturn = 0x0D;

constexpr EditorMessage kHelpLines[] = {
    EditorMessage::kEditHelpTitle,         EditorMessage::kEditHelpBlank,
    EditorMessage::kEditHelpHeader,        EditorMessage::kEditHelpRule,
    EditorMessage::kEditHelpGoToLine,      EditorMessage::kEditHelpSaveFile,
    EditorMessage::kEditHelpExit,          EditorMessage::kEditHelpSearch,
    EditorMessage::kEditHelpSearchReplace, EditorMessage::kEditHelpCutLine,
    EditorMessage::kEditHelpPasteLine,     EditorMessage::kEditHelpOpenFile,
    EditorMessage::kEditHelpFileType,      EditorMessage::kEditHelpBlank,
    EditorMessage::kEditHelpLeave,         EditorMessage::kEditHelpBlank,
    EditorMessage::kEditHelpBlank,         EditorMessage::kEditHelpBlank,
    EditorMessage::kEditHelpBlank,         EditorMessage::kEditHelpBlank,
    EditorMessage::kEditHelpBlank,         EditorMessage::kEditHelpBlank,
    EditorMessage::kEditHelpRule,
};

// What the refresh compares with: the buffer as it was before the current key.
struct Snapshot {
  WideString FileName;
  FileType Type = FileType::kUcs2;
  TextPosition FilePos;
  TextPosition MousePos;
  TextPosition ViewOrigin;
  bool Modified = false;
  bool InsertMode = true;
  bool ReadOnly = false;
};

class TextEditor {
 public:
  TextEditor(EditorScreen& screen, EditorKeyboard& keyboard, EditorMouse* mouse,
             const TextCollation& collation)
      : screen_(screen),
        keyboard_(keyboard),
        mouse_(mouse),
        collation_(collation),
        frame_(screen, keyboard, this),
        buffer_(frame_, screen.Rows(), screen.Columns()),
        colors_(screen.Attribute() & 0x7F) {}

  EditorFrame& Frame() { return frame_; }
  TextBuffer& Buffer() { return buffer_; }
  Result<> StartFrame();
  void StartScreen();
  // The key loop; its status is what ended it.
  EFI_STATUS Run();

  // --- Commands of the tables ----------------------------------------------------------------
  EFI_STATUS GoToLine();
  EFI_STATUS SaveFile();
  EFI_STATUS Exit();
  EFI_STATUS Search();
  EFI_STATUS Replace();
  EFI_STATUS CutLine() { return buffer_.CutCurrentLine(clipboard_); }
  EFI_STATUS PasteLine() { return buffer_.PasteLine(clipboard_); }
  EFI_STATUS OpenFile();
  EFI_STATUS ToggleType() { return buffer_.ToggleFileType(); }
  EFI_STATUS ShowHelp();

 private:
  void TakeSnapshot();
  void FollowPointer();
  EFI_STATUS HandleKey(const EFI_KEY_DATA& key);
  EFI_STATUS HandleCharacter(CHAR16 character);
  void HandleMovement(UINT16 scan_code);
  // Saves with the Disk Error message when the save failed without a message of its own.
  EFI_STATUS Save(WideView name);
  // The save question of Exit and Open: 'y' saved, 'n' not, null to stay.
  std::optional<EFI_STATUS> OfferSave();

  void Refresh();
  void DrawTitle();
  void RedrawTextArea();
  void DrawTextLine(const EditorLine& line, size_t row);
  void DrawMouseCell();
  void DrawCell(TextPosition cell);
  void PlaceCursor();

  EditorScreen& screen_;
  EditorKeyboard& keyboard_;
  EditorMouse* mouse_;
  const TextCollation& collation_;
  EditorFrame frame_;
  TextBuffer buffer_;
  Snapshot snapshot_;
  std::optional<EditorLine> clipboard_;
  UINTN colors_;
  bool redraw_all_ = true;
  bool exit_requested_ = false;
  bool mouse_moved_ = false;
};

constexpr MenuEntry kMainMenu[] = {
    {EditorMessage::kMenuGoToLine, EditorMessage::kKeyF1, CommandOf<&TextEditor::GoToLine>},
    {EditorMessage::kMenuSaveFile, EditorMessage::kKeyF2, CommandOf<&TextEditor::SaveFile>},
    {EditorMessage::kMenuExit, EditorMessage::kKeyF3, CommandOf<&TextEditor::Exit>},
    {EditorMessage::kMenuSearch, EditorMessage::kKeyF4, CommandOf<&TextEditor::Search>},
    {EditorMessage::kMenuSearchReplace, EditorMessage::kKeyF5, CommandOf<&TextEditor::Replace>},
    {EditorMessage::kMenuCutLine, EditorMessage::kKeyF6, CommandOf<&TextEditor::CutLine>},
    {EditorMessage::kMenuPasteLine, EditorMessage::kKeyF7, CommandOf<&TextEditor::PasteLine>},
    {EditorMessage::kMenuOpenFile, EditorMessage::kKeyF8, CommandOf<&TextEditor::OpenFile>},
    {EditorMessage::kMenuFileType, EditorMessage::kKeyF9, CommandOf<&TextEditor::ToggleType>},
    // Labelled F11 but, found by position, run by F10.
    {EditorMessage::kMenuFileType, EditorMessage::kKeyF11, CommandOf<&TextEditor::ToggleType>},
    {},
};

constexpr ControlKeyTable MakeControlKeys() {
  ControlKeyTable table{};
  table[ControlSlot('E')] = CommandOf<&TextEditor::ShowHelp>;
  table[ControlSlot('F')] = CommandOf<&TextEditor::Search>;
  table[ControlSlot('G')] = CommandOf<&TextEditor::GoToLine>;
  table[ControlSlot('K')] = CommandOf<&TextEditor::CutLine>;
  table[ControlSlot('O')] = CommandOf<&TextEditor::OpenFile>;
  table[ControlSlot('Q')] = CommandOf<&TextEditor::Exit>;
  table[ControlSlot('R')] = CommandOf<&TextEditor::Replace>;
  table[ControlSlot('S')] = CommandOf<&TextEditor::SaveFile>;
  table[ControlSlot('T')] = CommandOf<&TextEditor::ToggleType>;
  table[ControlSlot('U')] = CommandOf<&TextEditor::PasteLine>;
  return table;
}
constexpr ControlKeyTable kControlKeys = MakeControlKeys();

// --- Start and loop -----------------------------------------------------------------------------

Result<> TextEditor::StartFrame() {
  TRY(frame_.Start(u"UEFI EDIT", kControlKeys, kMainMenu,
                   {EditorMessage::kEditTitleBarInitFailed, EditorMessage::kEditMenuInitFailed,
                    EditorMessage::kEditStatusBarInitFailed}));
  auto name = DefaultNewFileName(u"txt");
  if (!name) {
    (void)Print(EditorMessage::kEditBufferInitFailed);
    return Failure(EFI_LOAD_ERROR);
  }
  buffer_.FileName = std::move(*name);
  return {};
}

void TextEditor::StartScreen() {
  screen_.Clear();
  screen_.ShowCursor(true);
  redraw_all_ = true;
  exit_requested_ = false;
  mouse_moved_ = false;
  TakeSnapshot();
}

void TextEditor::TakeSnapshot() {
  CopyWhenChanged(snapshot_.FileName, buffer_.FileName);
  snapshot_.Type = buffer_.Type;
  snapshot_.FilePos = buffer_.FilePos;
  snapshot_.MousePos = buffer_.MousePos;
  snapshot_.ViewOrigin = buffer_.ViewOrigin;
  snapshot_.Modified = buffer_.Modified;
  snapshot_.InsertMode = buffer_.InsertMode;
  snapshot_.ReadOnly = buffer_.ReadOnly;
}

EFI_STATUS TextEditor::Run() {
  Refresh();
  for (;;) {
    mouse_moved_ = false;
    TakeSnapshot();
    if (mouse_ != nullptr) FollowPointer();
    const std::optional<EFI_KEY_DATA> key = keyboard_.Poll();
    if (!key) {
      Refresh();
      continue;
    }
    buffer_.Redraw.MouseCell = true;
    const EFI_STATUS status =
        frame_.RunKey(*key, [this](const EFI_KEY_DATA& other) { return HandleKey(other); });
    Refresh();
    if (status == EFI_OUT_OF_RESOURCES || exit_requested_) return status;
  }
}

void TextEditor::FollowPointer() {
  const std::optional<PointerMotion> motion = mouse_->Read(screen_.Columns(), screen_.Rows());
  if (!motion) return;
  const INT64 columns = static_cast<INT64>(screen_.Columns());
  const INT64 rows = static_cast<INT64>(screen_.Rows());
  if (motion->moved) {
    const INT64 column = std::clamp<INT64>(
        static_cast<INT64>(buffer_.MousePos.Column) + motion->columns, 1, columns);
    const INT64 row =
        std::clamp<INT64>(static_cast<INT64>(buffer_.MousePos.Row) + motion->rows, 2, rows - 1);
    buffer_.MousePos = {static_cast<size_t>(row), static_cast<size_t>(column)};
  }
  if (motion->left_button) {
    const size_t row = std::min(buffer_.FilePos.Row - buffer_.ScreenPos.Row + buffer_.MousePos.Row,
                                buffer_.LineCount());
    const EditorLine& line = buffer_.Lines[row - 1];
    const size_t column =
        std::min(buffer_.ViewOrigin.Column + buffer_.MousePos.Column - 1, line.Length() + 1);
    buffer_.MoveCursorTo(row, column);
    buffer_.MousePos = buffer_.ScreenPos;
  }
  if (motion->moved || motion->left_button) {
    mouse_moved_ = true;
    buffer_.Redraw.MouseCell = true;
  }
}

EFI_STATUS TextEditor::HandleKey(const EFI_KEY_DATA& key) {
  if (frame_.RefuseUnknownKey(key)) {
    buffer_.Redraw.MouseCell = false;
    return EFI_SUCCESS;
  }
  const UINT16 scan = key.Key.ScanCode;
  if (scan == 0) return HandleCharacter(key.Key.UnicodeChar);
  if (scan >= kScanF1) return frame_.DispatchFunctionKey(scan);
  HandleMovement(scan);
  return EFI_SUCCESS;
}

EFI_STATUS TextEditor::HandleCharacter(CHAR16 character) {
  if (buffer_.ReadOnly) {
    (void)frame_.SetStatusText(kReadOnlyMessage);
    return EFI_SUCCESS;
  }
  switch (character) {
    case 0:
    case kTab:
      return EFI_SUCCESS;
    case kBackspace:
      return StatusOf(buffer_.EraseBackward());
    case kLineFeed:
    case kCarriageReturn:
      return StatusOf(buffer_.BreakLine());
    default:
      break;
  }
  if (character >= 0x20 && character <= 0x7F) {
    buffer_.TypeCharacter(character);
  } else {
    (void)frame_.SetStatusText(kUnknownCommand);
  }
  return EFI_SUCCESS;
}

void TextEditor::HandleMovement(UINT16 scan_code) {
  const TextPosition at = buffer_.FilePos;
  const size_t page = buffer_.ScreenRows() - 2;
  // The column on another line, kept where that line is long enough.
  const auto move_to_line = [&](ptrdiff_t distance) {
    if (EditorLine* line = buffer_.LineAtDistance(distance)) {
      buffer_.MoveCursorTo(static_cast<size_t>(static_cast<ptrdiff_t>(at.Row) + distance),
                           std::min(at.Column, line->Length() + 1));
    }
  };
  switch (scan_code) {
    case kScanUp:
      move_to_line(-1);
      break;
    case kScanDown:
      move_to_line(1);
      break;
    case kScanRight:
      buffer_.CursorRight();
      break;
    case kScanLeft:
      buffer_.CursorLeft();
      break;
    case kScanHome:
      buffer_.MoveCursorTo(at.Row, 1);
      break;
    case kScanEnd:
      if (EditorLine* line = buffer_.CurrentLine()) {
        buffer_.MoveCursorTo(at.Row, line->Length() + 1);
      }
      break;
    case kScanInsert:
      buffer_.InsertMode = !buffer_.InsertMode;
      break;
    case kScanDelete:
      if (buffer_.ReadOnly) {
        (void)frame_.SetStatusText(kReadOnlyMessage);
      } else {
        (void)buffer_.EraseForward();
      }
      break;
    case kScanPageUp:
      move_to_line(-static_cast<ptrdiff_t>(at.Row > page ? page : at.Row - 1));
      break;
    case kScanPageDown:
      move_to_line(static_cast<ptrdiff_t>(
          buffer_.LineCount() >= at.Row + page ? page : buffer_.LineCount() - at.Row));
      break;
    default:
      break;
  }
}

// --- Questions and commands -------------------------------------------------------------------

EFI_STATUS TextEditor::Save(WideView name) {
  const size_t messages = frame_.MessagesSet();
  const EFI_STATUS status = SaveFileBuffer(buffer_, name);
  frame_.ReportDiskError(status, messages);
  return status;
}

std::optional<EFI_STATUS> TextEditor::OfferSave() {
  const std::optional<CHAR16> answer = frame_.AskChoice(kSaveQuestion, u"ync");
  if (!answer || *answer == u'c') return std::nullopt;
  if (*answer == u'n') return EFI_SUCCESS;
  auto name = WideString::From(buffer_.FileName);
  if (!name) return EFI_OUT_OF_RESOURCES;
  return Save(*name);
}

EFI_STATUS TextEditor::GoToLine() {
  if (frame_.Ask(u"Go To Line: ", 6) != EFI_SUCCESS || frame_.InputText().empty()) {
    return EFI_SUCCESS;
  }
  const UINT64 line = NumberFromText(frame_.InputText());
  if (line == 0 || line > buffer_.LineCount()) {
    (void)frame_.SetStatusText(u"No Such Line");
  } else {
    buffer_.MoveCursorTo(static_cast<size_t>(line), 1);
  }
  return EFI_SUCCESS;
}

EFI_STATUS TextEditor::Search() {
  if (frame_.Ask(u"Enter Search String: ", 40) != EFI_SUCCESS || frame_.InputText().empty()) {
    return EFI_SUCCESS;
  }
  auto text = WideString::From(frame_.InputText());
  if (!text) return EFI_OUT_OF_RESOURCES;
  for (size_t offset = 0;; offset = text->size()) {
    TakeSnapshot();
    if (buffer_.SearchForward(*text, offset) != EFI_SUCCESS) {
      (void)frame_.SetStatusText(u"Search String Not Found");
      return EFI_SUCCESS;
    }
    RedrawTextArea();
    const std::optional<CHAR16> next = frame_.AskChoice(kFindNext, u"yn");
    if (!next || *next == u'n') return EFI_SUCCESS;
  }
}

EFI_STATUS TextEditor::Replace() {
  if (frame_.Ask(u"Enter Search String: ", 40) != EFI_SUCCESS || frame_.InputText().empty()) {
    return EFI_SUCCESS;
  }
  auto search = WideString::From(frame_.InputText());
  if (!search) return EFI_OUT_OF_RESOURCES;
  if (frame_.Ask(u"Replace With: ", 40) != EFI_SUCCESS) return EFI_SUCCESS;
  auto replacement = WideString::From(frame_.InputText());
  if (!replacement) return EFI_OUT_OF_RESOURCES;
  for (size_t offset = 0;;) {
    TakeSnapshot();
    if (buffer_.SearchForward(*search, offset) != EFI_SUCCESS) {
      (void)frame_.SetStatusText(u"Search String Not Found");
      return EFI_SUCCESS;
    }
    RedrawTextArea();
    const std::optional<CHAR16> answer =
        frame_.AskChoice(u"Replace (Yes/No/All/Cancel) ?", u"ynac");
    if (!answer || *answer == u'c') return EFI_SUCCESS;
    if (*answer == u'n') {
      offset = search->size();
    } else {
      if (buffer_.ReadOnly) {
        (void)frame_.SetStatusText(kReadOnlyMessage);
        return EFI_SUCCESS;
      }
      if (*answer == u'a') {
        if (auto replaced = buffer_.ReplaceAllFromCursor(*search, *replacement); !replaced) {
          return replaced.error();
        }
        RedrawTextArea();
        return EFI_SUCCESS;
      }
      if (auto replaced = buffer_.ReplaceAtCursor(*search, *replacement); !replaced) {
        return replaced.error();
      }
      DrawTitle();
      PlaceCursor();
      RedrawTextArea();
      // An empty replacement leaves the next match at the cursor itself.
      offset = replacement->size();
    }
    const std::optional<CHAR16> next = frame_.AskChoice(kFindNext, u"yn");
    if (!next || *next == u'n') return EFI_SUCCESS;
  }
}

EFI_STATUS TextEditor::OpenFile() {
  if (buffer_.Modified) {
    const std::optional<EFI_STATUS> saved = OfferSave();
    if (!saved) return EFI_SUCCESS;
    if (EFI_ERROR(*saved)) return *saved;
    DrawTitle();
    PlaceCursor();
  }
  for (;;) {
    if (frame_.Ask(u"File Name to Open: ", 100) != EFI_SUCCESS) return EFI_SUCCESS;
    if (!frame_.InputText().empty()) break;
  }
  auto name = WideString::From(frame_.InputText());
  auto current = WideString::From(buffer_.FileName);
  if (!name || !current) return EFI_OUT_OF_RESOURCES;
  if (!FileNameIsAcceptable(*name)) {
    (void)ReadFileIntoBuffer(buffer_, *current, true);
    (void)frame_.SetStatusText(u"Invalid File Name");
    return EFI_SUCCESS;
  }
  if (ReadFileIntoBuffer(buffer_, *name, false) != EFI_SUCCESS) {
    (void)ReadFileIntoBuffer(buffer_, *current, true);
    return EFI_LOAD_ERROR;
  }
  return EFI_SUCCESS;
}

EFI_STATUS TextEditor::Exit() {
  if (buffer_.Modified) {
    const std::optional<EFI_STATUS> saved = OfferSave();
    if (!saved) return EFI_SUCCESS;
    if (EFI_ERROR(*saved)) return *saved;
  }
  exit_requested_ = true;
  return EFI_SUCCESS;
}

EFI_STATUS TextEditor::SaveFile() {
  auto asked = frame_.AskSaveName(buffer_.FileName);
  if (!asked) return asked.error();
  if (!*asked) return EFI_SUCCESS;
  const WideString& name = **asked;
  if (collation_.SameNoCase(name, buffer_.FileName)) {
    if (buffer_.ReadOnly) {
      (void)frame_.SetStatusText(u"Access Denied");
      return EFI_SUCCESS;
    }
  } else if (FileExistsByPattern(name)) {
    auto file = OpenFileByPath(name, EFI_FILE_MODE_READ, 0);
    if (!file) {
      (void)frame_.SetStatusText(u"Open Failed");
      return EFI_SUCCESS;
    }
    Pooled<EFI_FILE_INFO> info = MappedGetFileInfo(*file);
    (void)MappedCloseFile(*file);
    if (!info) {
      (void)frame_.SetStatusText(u"Access Denied");
      return EFI_SUCCESS;
    }
    if ((info->Attribute & EFI_FILE_READ_ONLY) != 0) {
      (void)frame_.SetStatusText(u"Access Denied - Read Only");
      return EFI_SUCCESS;
    }
    const std::optional<CHAR16> answer =
        frame_.AskChoice(u"File exists. Overwrite (Yes/No/Cancel) ? ", u"ync");
    if (!answer || *answer != u'y') return EFI_SUCCESS;
  }
  // An unchanged buffer is written too.
  buffer_.Modified = true;
  return Save(name);
}

EFI_STATUS TextEditor::ShowHelp() {
  frame_.ShowHelpScreen(kHelpLines, colors_);
  PlaceCursor();
  buffer_.Redraw.Text = true;
  RedrawTextArea();
  return EFI_SUCCESS;
}

// --- Drawing ----------------------------------------------------------------------------------

void TextEditor::DrawTitle() {
  frame_.DrawTitleBar(
      &buffer_.FileName,
      buffer_.Type == FileType::kAscii ? TitleKind::kAsciiText : TitleKind::kUcs2Text,
      buffer_.ReadOnly, buffer_.Modified, 0, 0);
}

void TextEditor::Refresh() {
  TheBootServices()->Stall(kRefreshPause);
  if (redraw_all_ || buffer_.FileName.View() != snapshot_.FileName.View() ||
      buffer_.Type != snapshot_.Type || buffer_.Modified != snapshot_.Modified ||
      buffer_.ReadOnly != snapshot_.ReadOnly) {
    DrawTitle();
    PlaceCursor();
  }
  if (redraw_all_ || buffer_.FilePos != snapshot_.FilePos ||
      buffer_.InsertMode != snapshot_.InsertMode || frame_.StatusBarRequested()) {
    frame_.DrawStatusBar(ShownPosition{buffer_.FilePos.Row, buffer_.FilePos.Column},
                         buffer_.InsertMode);
    PlaceCursor();
  }
  RedrawTextArea();
  redraw_all_ = false;
}

void TextEditor::RedrawTextArea() {
  RedrawRequests& redraw = buffer_.Redraw;
  const bool same_view = buffer_.ViewOrigin == snapshot_.ViewOrigin;
  if (!redraw_all_ && !redraw.Text && !redraw.CurrentLine && same_view) {
    DrawMouseCell();
    PlaceCursor();
    return;
  }
  screen_.ShowCursor(false);
  if (!redraw_all_ && !redraw.Text && redraw.CurrentLine && same_view) {
    if (const EditorLine* line = buffer_.CurrentLine()) {
      DrawTextLine(*line, buffer_.ScreenPos.Row);
    }
  } else {
    size_t index = buffer_.ViewOrigin.Row - 1;
    for (size_t row = 2; row <= screen_.Rows() - 1; ++row, ++index) {
      if (index < buffer_.LineCount()) {
        DrawTextLine(buffer_.Lines[index], row);
      } else {
        screen_.BlankRow(row - 1);
      }
    }
  }
  DrawMouseCell();
  PlaceCursor();
  redraw.Text = false;
  redraw.CurrentLine = false;
  screen_.ShowCursor(true);
}

void TextEditor::DrawTextLine(const EditorLine& line, size_t row) {
  const WideView text = line.Text.View();
  const size_t from = buffer_.ViewOrigin.Column - 1;
  const WideView shown = from < text.size()
                             ? text.substr(from, std::min(text.size() - from, screen_.Columns()))
                             : WideView();
  screen_.WriteAt(0, row - 1, shown);
  for (size_t column = shown.size(); column < screen_.Columns(); column += 8) {
    screen_.Write(WideView(u"        ", std::min<size_t>(8, screen_.Columns() - column)));
  }
}

void TextEditor::DrawCell(TextPosition cell) {
  screen_.WriteAt(cell.Column - 1, cell.Row - 1, u" ");
  const size_t row = buffer_.ViewOrigin.Row + cell.Row - 2;
  const size_t column = buffer_.ViewOrigin.Column + cell.Column - 1;
  if (row >= 1 && row <= buffer_.LineCount() && column <= buffer_.Lines[row - 1].Length()) {
    const CHAR16 character = buffer_.Lines[row - 1].Text[column - 1];
    screen_.WriteAt(cell.Column - 1, cell.Row - 1, WideView(&character, 1));
  }
}

void TextEditor::DrawMouseCell() {
  if (mouse_ == nullptr || !buffer_.Redraw.MouseCell) return;
  buffer_.Redraw.MouseCell = false;
  if (buffer_.MousePos == snapshot_.MousePos && !mouse_moved_) return;
  DrawCell(snapshot_.MousePos);
  screen_.SetAttribute(EditorScreen::Inverse(colors_));
  DrawCell(buffer_.MousePos);
  screen_.SetAttribute(colors_);
}

void TextEditor::PlaceCursor() {
  screen_.MoveCursor(buffer_.ScreenPos.Column - 1, buffer_.ScreenPos.Row - 1);
}

// --- The command ------------------------------------------------------------------------------

// Without a current directory, the first entry of "path" that begins with a mapping name gives
// one: its mapping and the root of it.
void TakeCurrentDirectoryFromPath(EFI_SHELL_PROTOCOL& shell) {
  if (shell.GetCurDir(nullptr) != nullptr) return;
  WideView path = ViewOf(shell.GetEnv(u"path"));
  while (!path.empty()) {
    const size_t end = std::min(path.find(u';'), path.size());
    const WideView entry = path.substr(0, end);
    path = end < path.size() ? path.substr(end + 1) : WideView();
    const size_t colon = entry.find(u':');
    if (colon == WideView::npos || colon == 0 ||
        entry.substr(0, colon).find(u'\\') != WideView::npos) {
      continue;
    }
    const size_t separator = entry.find(u'\\');
    auto directory =
        WideString::From(separator == WideView::npos ? entry : entry.substr(0, separator + 1));
    if (directory) shell.SetCurDir(nullptr, directory->c_str());
    return;
  }
}

SHELL_STATUS RunEdit(CommandContext& context) {
  const ParsedArguments& arguments = context.Arguments;
  if (arguments.CountPositionalValues() > 2) {
    (void)Print(Debug1::kTooManyArguments, kName);
    return SHELL_INVALID_PARAMETER;
  }
  EFI_SHELL_PROTOCOL* shell = TheShellInterfaces().shell;
  if (shell != nullptr) TakeCurrentDirectoryFromPath(*shell);

  EditorConsole console;
  if (!console.HasKeyboard()) {
    console.ReportStartFailure(EditorMessage::kEditInitFailed);
    return SHELL_SUCCESS;
  }
  auto editor = Owned<TextEditor>::Make(console.Screen(), console.Keyboard(), console.Mouse(),
                                        context.Shell.Collation());
  if (!editor || !(*editor)->StartFrame()) {
    console.ReportStartFailure(EditorMessage::kEditInitFailed);
    return SHELL_SUCCESS;
  }
  context.Shell.SetFullScreenEditor(true);
  (*editor)->StartScreen();
  TextBuffer& buffer = (*editor)->Buffer();
  if (auto name = arguments.GetPositionalValue(1)) (void)buffer.SetBufferFileName(*name);
  auto start_name = WideString::From(buffer.FileName);
  EFI_STATUS status =
      start_name ? ReadFileIntoBuffer(buffer, *start_name, false) : EFI_OUT_OF_RESOURCES;
  if (status == EFI_SUCCESS) status = (*editor)->Run();

  WideString kept;
  if (status != EFI_OUT_OF_RESOURCES) {
    if (auto copy = WideString::From((*editor)->Frame().StatusText())) kept = std::move(*copy);
  }
  editor->Reset();
  context.Shell.SetFullScreenEditor(false);
  console.Restore();
  if (EFI_ERROR(status)) {
    if (status == EFI_OUT_OF_RESOURCES) {
      (void)Print(Debug1::kOutOfMemory, kName);
    } else if (!kept.empty()) {
      (void)Print(EditorMessage::kEditExitMessage, kept);
    } else {
      (void)Print(EditorMessage::kEditUnknownError);
    }
  }
  return SHELL_SUCCESS;
}

}  // namespace

constinit const CommandSpec kEditCommand = {.Name = kName,
                                            .Options = {},
                                            .AllowNumbers = false,
                                            .UnknownOption = PrintDebug1Unknown,
                                            .ParseFailed = Debug1ParseFailed,
                                            .Run = RunEdit};
