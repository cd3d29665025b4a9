// hexedit: a full-screen editor of the bytes of a file, of a block range of a block device or
// of a memory range. The loop polls the pointer (which also selects bytes by dragging) and the
// keyboard; the refresh compares with the state from before the key and draws what changed.
#include "shell/commands/debug1/hexedit/hexedit.h"

#include <algorithm>
#include <optional>

#include "base/print/print_argument.h"
#include "base/services.h"
#include "shell/commands/debug1/debug1_messages.h"
#include "shell/commands/debug1/editor/editor_console.h"
#include "shell/commands/debug1/editor/editor_frame.h"
#include "shell/commands/debug1/editor/editor_messages.h"
#include "shell/commands/debug1/hexedit/hex_source.h"
#include "shell/lib/file_helpers.h"
#include "shell/lib/number_text.h"
#include "shell/lib/output.h"
#include "shell/lib/shell_library.h"

namespace {

// Runs the editor from command line to restored console. RunHexEdit turns the words into a
// SourceRequest, builds a HexEditor on the console, reads the first source and enters Run. Each
// pass of Run takes a snapshot, applies the pointer and then a key, and lets Refresh draw the
// difference. Commands change the shared HexBuffer and set its Redraw flags rather than draw most
// results themselves. Commands that open another source first offer to save, then copy the old
// source's description, so that a failed read can be followed by a reload.
constexpr WideView kName = u"hexedit";
constexpr WideView kUnknownCommand = u"Unknown Command";
constexpr WideView kSaveQuestion = u"Buffer modified. Save (Yes/No/Cancel) ? ";
// The last address a range opened from inside the editor may reach; on the command line it serves
// as the mask for the start address.
constexpr UINT64 kLastAddress = 0xFFFFFFFF;
// The cells of the hex digits: byte 1's high digit to byte 16's low digit.
constexpr size_t kFirstDigitColumn = 10;
// Three cells for each of the 15 bytes before it, one more for the middle gap and one for the high
// digit: 10 + 45 + 1 + 1 = 57.
constexpr size_t kLastDigitColumn = 57;
// Counted from the first digit: eight bytes of three cells come before it, so the extra blank is
// in 1-based column 34.
constexpr size_t kMiddleGap = 24;
constexpr size_t kCharacterColumn = 59;  // 0-based

constexpr CHAR16 kBackspace = 0x08;

constexpr EditorMessage kHelpLines[] = {
    EditorMessage::kHexHelpTitle,      EditorMessage::kHexHelpBlank,
    EditorMessage::kHexHelpHeader,     EditorMessage::kHexHelpRule,
    EditorMessage::kHexHelpGoToOffset, EditorMessage::kHexHelpSaveBuffer,
    EditorMessage::kHexHelpExit,       EditorMessage::kHexHelpSelectStart,
    EditorMessage::kHexHelpSelectEnd,  EditorMessage::kHexHelpCut,
    EditorMessage::kHexHelpPaste,      EditorMessage::kHexHelpOpenFile,
    EditorMessage::kHexHelpOpenDisk,   EditorMessage::kHexHelpOpenMemory,
    EditorMessage::kHexHelpBlank,      EditorMessage::kHexHelpLeave,
    EditorMessage::kHexHelpBlank,      EditorMessage::kHexHelpBlank,
    EditorMessage::kHexHelpBlank,      EditorMessage::kHexHelpBlank,
    EditorMessage::kHexHelpBlank,      EditorMessage::kHexHelpBlank,
    EditorMessage::kHexHelpRule,
};

// The state at the start of a pass. The names are owned strings, because views would follow the
// buffer's strings when another source replaces them.
struct Snapshot {
  UINT64 SelectStart = 0;
  UINT64 SelectEnd = 0;
  HexCell MousePos;
  HexPosition BufferPos;
  // The 1-based line shown in screen row 2, the first row below the title.
  size_t TopRow = 1;
  bool OnHighNibble = true;
  bool Modified = false;
  bool ReadOnly = false;
  SourceKind Kind = SourceKind::kNone;
  WideString FileName;
  WideString DeviceName;
  UINT64 FirstBlock = 0;
  UINT64 BlockCount = 0;
  UINT64 Address = 0;
  UINT64 Size = 0;
};

// The byte (1..16, or 0 for a blank) under a 1-based screen column, and whether it is the high
// digit.
struct ByteUnder {
  size_t byte;
  bool high;
};

// Column 10 is byte 1's high digit, column 35 is byte 9's (x 25, less the gap 24, 24 / 3 + 1 = 9)
// and column 57 is byte 16's low digit. The upper end is not checked, so callers must keep the
// column inside the digit area.
ByteUnder ColumnToByte(size_t column) {
  if (column < kFirstDigitColumn) return {0, true};
  size_t x = column - kFirstDigitColumn;
  if (x == kMiddleGap) return {0, true};
  // Behind the middle gap the cells are moved back by one, so that the same groups of three fit
  // both halves.
  if (x > kMiddleGap) --x;
  if (x % 3 == 2) return {0, true};
  return {x / 3 + 1, x % 3 == 0};
}

// The source before another one is opened, with its names copied: a failed open must find them
// as they were.
class PreviousSource {
 public:
  // Either copy can fail for want of memory, so this is called before anything in the buffer is
  // changed.
  static Result<PreviousSource> Of(const HexBuffer& buffer) {
    PreviousSource previous;
    // The names in this request still point into the buffer; Request() swaps them for the copies.
    previous.request_ = CurrentSource(buffer);
    previous.file_name_ = TRY(WideString::From(buffer.File.FileName));
    previous.device_name_ = TRY(WideString::From(buffer.Disk.DeviceName));
    return previous;
  }

  // Its names are views of the copies.
  SourceRequest Request() const {
    // The result borrows from this object, which therefore has to live until the read that uses it
    // is over.
    SourceRequest request = request_;
    request.file_name = file_name_;
    request.device_name = device_name_;
    return request;
  }

 private:
  SourceRequest request_;
  WideString file_name_;
  WideString device_name_;
};

// Joins the frame (title, status, menu, questions) with the buffer (bytes, cursor, selection). Its
// public commands have the form the key and menu tables need, and return a status that Run looks
// at after the key.
class HexEditor {
 public:
  HexEditor(EditorScreen& screen, EditorKeyboard& keyboard, EditorMouse* mouse,
            const TextCollation& collation)
      : screen_(screen),
        keyboard_(keyboard),
        mouse_(mouse),
        collation_(collation),
        frame_(screen, keyboard, this),
        buffer_(frame_, screen.Rows()),
        colors_(screen.Attribute() & 0x7F) {}

  EditorFrame& Frame() { return frame_; }
  HexBuffer& Buffer() { return buffer_; }
  Result<> StartFrame();
  void StartScreen();
  EFI_STATUS Run();

  EFI_STATUS GoToOffset();
  EFI_STATUS SaveBuffer();
  EFI_STATUS Exit();
  EFI_STATUS SelectStart() { return buffer_.SelectStartCommand(); }
  EFI_STATUS SelectEnd() { return buffer_.SelectEndCommand(); }
  EFI_STATUS Cut() { return buffer_.CutCommand(); }
  EFI_STATUS Paste() { return buffer_.PasteCommand(); }
  EFI_STATUS OpenFile();
  EFI_STATUS OpenDisk();
  EFI_STATUS OpenMemory();
  EFI_STATUS ShowHelp();

 private:
  void TakeSnapshot();
  void FollowPointer();
  void ClickAt();
  void FollowSelection(bool moved, bool down);
  EFI_STATUS HandleKey(const EFI_KEY_DATA& key);
  EFI_STATUS HandleCharacter(CHAR16 character);
  void HandleMovement(UINT16 scan_code);
  void CheckLength();

  EFI_STATUS SaveTo(const SourceRequest& request);
  // The question before another source is opened: null ends the command with that status.
  std::optional<EFI_STATUS> OfferSave();
  EFI_STATUS ReloadPrevious(const PreviousSource& previous);
  // Asks until the answer is a number (with `nonzero`, not 0); null after Esc.
  std::optional<UINT64> AskNumber(WideView prompt, size_t limit, bool nonzero);

  void Refresh();
  void DrawTitle();
  void RedrawHexArea();
  void DrawHexLine(size_t line, size_t row);
  void DrawMouseCell();
  void DrawCell(HexCell cell, bool mouse);
  bool IsSelectedCell(size_t row, size_t column) const;
  void PlaceCursor();
  // The lines (1-based) of the selection's first and last byte.
  size_t LineOf(UINT64 offset) const {
    return static_cast<size_t>((offset - 1) / kBytesPerLine) + 1;
  }

  EditorScreen& screen_;
  EditorKeyboard& keyboard_;
  // Null when there is no pointer; then it is neither polled nor drawn.
  EditorMouse* mouse_;
  const TextCollation& collation_;
  // Must stay declared before buffer_, which is constructed with a reference to it; members are
  // initialised in the order of their declaration.
  EditorFrame frame_;
  HexBuffer buffer_;
  Snapshot snapshot_;
  UINTN colors_;
  // Stays set until the first Refresh is done, so everything is drawn once whatever the snapshot
  // says.
  bool redraw_all_ = true;
  bool exit_requested_ = false;
  // Set for a pass in which the pointer moved or its button was in use. Line drawing then leaves
  // out offsets and characters, which such a pass does not change.
  bool mouse_redraw_mode_ = false;
  // Keeps the length message from coming back after each key while the length stays wrong.
  bool length_warning_ = false;
  // The button in the last report. Compared with the present one it tells a press, a hold and a
  // release apart.
  bool button_was_down_ = false;
  // The button went down but the pointer has not moved since; a plain click therefore leaves the
  // selection alone.
  bool press_pending_ = false;
  bool selecting_ = false;
  // Where the button went down, and so where a drag starts the selection.
  HexPosition press_;
};

// Each of these handlers is also in kControlKeys, so a change of behaviour belongs in the handler.
// ShowHelp can be reached only by its control key.
constexpr MenuEntry kMainMenu[] = {
    {EditorMessage::kMenuGoToOffset, EditorMessage::kKeyF1, CommandOf<&HexEditor::GoToOffset>},
    {EditorMessage::kMenuSaveBuffer, EditorMessage::kKeyF2, CommandOf<&HexEditor::SaveBuffer>},
    {EditorMessage::kMenuExit, EditorMessage::kKeyF3, CommandOf<&HexEditor::Exit>},
    {EditorMessage::kMenuSelectStart, EditorMessage::kKeyF4, CommandOf<&HexEditor::SelectStart>},
    {EditorMessage::kMenuSelectEnd, EditorMessage::kKeyF5, CommandOf<&HexEditor::SelectEnd>},
    {EditorMessage::kMenuCut, EditorMessage::kKeyF6, CommandOf<&HexEditor::Cut>},
    {EditorMessage::kMenuPaste, EditorMessage::kKeyF7, CommandOf<&HexEditor::Paste>},
    {EditorMessage::kMenuOpenFileSource, EditorMessage::kKeyF8, CommandOf<&HexEditor::OpenFile>},
    {EditorMessage::kMenuOpenDisk, EditorMessage::kKeyF9, CommandOf<&HexEditor::OpenDisk>},
    {EditorMessage::kMenuOpenMemory, EditorMessage::kKeyF10, CommandOf<&HexEditor::OpenMemory>},
    {},
};

constexpr ControlKeyTable MakeControlKeys() {
  ControlKeyTable table{};
  table[ControlSlot('D')] = CommandOf<&HexEditor::SelectEnd>;
  table[ControlSlot('E')] = CommandOf<&HexEditor::ShowHelp>;
  table[ControlSlot('G')] = CommandOf<&HexEditor::GoToOffset>;
  table[ControlSlot('I')] = CommandOf<&HexEditor::OpenDisk>;    // also Tab
  table[ControlSlot('M')] = CommandOf<&HexEditor::OpenMemory>;  // also Enter
  table[ControlSlot('O')] = CommandOf<&HexEditor::OpenFile>;
  table[ControlSlot('Q')] = CommandOf<&HexEditor::Exit>;
  table[ControlSlot('S')] = CommandOf<&HexEditor::SaveBuffer>;
  table[ControlSlot('T')] = CommandOf<&HexEditor::SelectStart>;
  table[ControlSlot('V')] = CommandOf<&HexEditor::Paste>;
  table[ControlSlot('X')] = CommandOf<&HexEditor::Cut>;
  return table;
}
constexpr ControlKeyTable kControlKeys = MakeControlKeys();

// Returns an optional because 0 is a valid digit; both cases are taken, so b and B give 11.
std::optional<UINT8> HexDigitValue(CHAR16 character) {
  if (character >= u'0' && character <= u'9') return static_cast<UINT8>(character - u'0');
  if (character >= u'a' && character <= u'f') return static_cast<UINT8>(character - u'a' + 10);
  if (character >= u'A' && character <= u'F') return static_cast<UINT8>(character - u'A' + 10);
  return std::nullopt;
}

// --- Start and loop -----------------------------------------------------------------------------

Result<> HexEditor::StartFrame() {
  TRY(frame_.Start(u"UEFI HEXEDIT", kControlKeys, kMainMenu,
                   {EditorMessage::kHexTitleBarInitFailed, EditorMessage::kHexMenuInitFailed,
                    EditorMessage::kHexStatusBarInitFailed}));
  EFI_GUID cpu_io = EFI_CPU_IO2_PROTOCOL_GUID;
  void* interface = nullptr;
  // The protocol is required at the start even for editing a file, since a memory range can be
  // opened later from the menu.
  if (EFI_ERROR(TheBootServices()->LocateProtocol(&cpu_io, nullptr, &interface))) {
    (void)Print(EditorMessage::kHexBufferInitFailed);
    return Failure(EFI_LOAD_ERROR);
  }
  buffer_.Memory.CpuIo = static_cast<EFI_CPU_IO2_PROTOCOL*>(interface);
  return {};
}

void HexEditor::StartScreen() {
  screen_.Clear();
  screen_.ShowCursor(true);
  redraw_all_ = true;
  exit_requested_ = false;
  mouse_redraw_mode_ = false;
  // Gives the first Refresh a state to compare with, as that one runs before the loop takes its
  // own snapshot.
  TakeSnapshot();
}

// Called before the pointer and the key are handled, so that the changes of both show against the
// same earlier state.
void HexEditor::TakeSnapshot() {
  snapshot_.SelectStart = buffer_.SelectStart;
  snapshot_.SelectEnd = buffer_.SelectEnd;
  snapshot_.MousePos = buffer_.MousePos;
  snapshot_.BufferPos = buffer_.BufferPos;
  snapshot_.TopRow = buffer_.TopRow;
  snapshot_.OnHighNibble = buffer_.OnHighNibble;
  snapshot_.Modified = buffer_.Modified;
  snapshot_.ReadOnly = buffer_.File.ReadOnly;
  snapshot_.Kind = buffer_.Kind;
  CopyWhenChanged(snapshot_.FileName, buffer_.File.FileName);
  CopyWhenChanged(snapshot_.DeviceName, buffer_.Disk.DeviceName);
  snapshot_.FirstBlock = buffer_.Disk.FirstBlock;
  snapshot_.BlockCount = buffer_.Disk.BlockCount;
  snapshot_.Address = buffer_.Memory.Address;
  snapshot_.Size = buffer_.Memory.Size;
}

// Draws once before the first poll. After that a pass without any input still goes through
// Refresh, whose pause paces the loop.
EFI_STATUS HexEditor::Run() {
  Refresh();
  for (;;) {
    mouse_redraw_mode_ = false;
    TakeSnapshot();
    if (mouse_ != nullptr) FollowPointer();
    const std::optional<EFI_KEY_DATA> key = keyboard_.Poll();
    EFI_STATUS status = EFI_SUCCESS;
    if (key) {
      // Set before the key is handled, so that HandleKey and the movements can still take it back.
      buffer_.Redraw.MouseCell = true;
      status = frame_.RunKey(*key, [this](const EFI_KEY_DATA& other) { return HandleKey(other); });
      // Only keys can add or remove bytes, so the pointer's work needs no such check.
      CheckLength();
    }
    Refresh();
    // Other errors do not end the editor; it goes on with whatever message was set. The test comes
    // after Refresh, so the last state is still drawn.
    if (status == EFI_OUT_OF_RESOURCES || exit_requested_) return status;
  }
}

void HexEditor::CheckLength() {
  // With another kind of source the old warning means nothing, so the next wrong length is
  // reported afresh.
  if (buffer_.Kind != snapshot_.Kind) {
    length_warning_ = false;
    return;
  }
  UINT64 expected = 0;
  if (buffer_.Kind == SourceKind::kDisk) {
    // For 2 blocks of 512 bytes the buffer should hold 1024. A save cuts or pads to that size,
    // which is why a different length is worth a warning.
    expected = buffer_.Disk.BlockCount * buffer_.Disk.BlockSize;
  } else if (buffer_.Kind == SourceKind::kMemory) {
    expected = buffer_.Memory.Size;
  } else {
    return;
  }
  const bool differs = buffer_.Size() != expected;
  if (!length_warning_ && differs) {
    (void)frame_.SetStatusText(u"Disk/Mem Buffer Length should not be changed");
    length_warning_ = true;
  } else if (length_warning_) {
    // Cleared once the length fits again, so that the next change of length warns anew.
    length_warning_ = differs;
  }
}

// The order matters: the pointer is moved, a click then places the cursor, and the selection reads
// the cursor's new place.
void HexEditor::FollowPointer() {
  const std::optional<PointerMotion> motion = mouse_->Read(screen_.Columns(), screen_.Rows());
  if (!motion) return;
  if (motion->moved) {
    // The sum is made with signed numbers, since a motion to the left is negative and would wrap
    // in size_t. The clamp keeps the pointer on the digits.
    const INT64 column =
        std::clamp<INT64>(static_cast<INT64>(buffer_.MousePos.Column) + motion->columns,
                          kFirstDigitColumn, kLastDigitColumn);
    // Row 1 is the title and the last row is kept free as well: on a screen of 25 rows the pointer
    // stays in rows 2 to 24.
    const INT64 row = std::clamp<INT64>(static_cast<INT64>(buffer_.MousePos.Row) + motion->rows, 2,
                                        static_cast<INT64>(screen_.Rows()) - 1);
    buffer_.MousePos = {static_cast<size_t>(row), static_cast<size_t>(column)};
  }
  if (motion->left_button) ClickAt();
  FollowSelection(motion->moved, motion->left_button);
}

void HexEditor::ClickAt() {
  ByteUnder under = ColumnToByte(buffer_.MousePos.Column);
  if (under.byte == 0) {
    // A blank: the byte after it.
    under = ColumnToByte(buffer_.MousePos.Column + 1);
    under.high = true;
  }
  size_t line = buffer_.BufferPos.Row - buffer_.ScreenPos.Row + buffer_.MousePos.Row;
  // A click below the text goes to the last line.
  if (line > buffer_.LineCount()) {
    line = buffer_.LineCount();
    under.high = true;
  }
  const size_t count = buffer_.LineBytes(line);
  if (count < under.byte) {
    // On a line of 5 bytes, a fresh press on byte 10 goes to byte 6, the place for appending.
    // While the button is held it goes to byte 5 instead, so that a drag ends on a byte that
    // exists.
    if (!button_was_down_) {
      under = {count + 1, true};
    } else if (count == 0) {
      // The line has no bytes, so a drag ends on the last byte of the line before it, which is a
      // full one.
      if (line > 1) {
        --line;
        under = {kBytesPerLine, false};
      } else {
        under = {1, false};
      }
    } else {
      under = {count, false};
    }
  }
  buffer_.MoveHexCursor(line, under.byte, under.high);
  // The pointer snaps to the cursor, so both show the same digit after a click.
  buffer_.MousePos = buffer_.ScreenPos;
}

// A press only remembers its place, the first motion while held starts the selection there,
// further passes move its end, and the release fixes it. Selecting from byte 19 to byte 33 covers
// 15 bytes, both ends included.
void HexEditor::FollowSelection(bool moved, bool down) {
  const UINT64 start = buffer_.SelectStart;
  const UINT64 end = buffer_.SelectEnd;
  // CursorOffset counts from 0 and the selection from 1.
  const UINT64 cursor = buffer_.CursorOffset() + 1;
  if (down && !button_was_down_) {
    press_ = buffer_.BufferPos;
    press_pending_ = true;
  } else if (down) {
    if (press_pending_ && moved) {
      selecting_ = true;
      buffer_.SelectStart = (press_.Row - 1) * kBytesPerLine + press_.Byte;
      buffer_.SelectEnd = 0;
      press_pending_ = false;
    } else if (!press_pending_) {
      // While the cursor is in front of the start there is no end yet, but the start is kept, so
      // dragging forward again resumes the selection.
      buffer_.SelectEnd = buffer_.SelectStart > cursor ? 0 : cursor;
    }
  } else if (button_was_down_) {
    if (selecting_) {
      if (buffer_.Size() == 0) buffer_.SelectStart = 0;
      // Releasing in front of the start drops the selection.
      if (cursor < buffer_.SelectStart) {
        buffer_.SelectStart = buffer_.SelectEnd = 0;
      } else {
        buffer_.SelectEnd = cursor;
      }
    }
    selecting_ = press_pending_ = false;
  }
  if (buffer_.SelectStart != start || buffer_.SelectEnd != end) {
    const bool other_lines =
        (buffer_.SelectStart == 0 ? 0 : LineOf(buffer_.SelectStart)) !=
            (start == 0 ? 0 : LineOf(start)) ||
        (buffer_.SelectEnd == 0 ? 0 : LineOf(buffer_.SelectEnd)) != (end == 0 ? 0 : LineOf(end));
    (other_lines ? buffer_.Redraw.Text : buffer_.Redraw.CurrentLine) = true;
  }
  if (moved || down || button_was_down_) {
    mouse_redraw_mode_ = true;
    buffer_.Redraw.MouseCell = true;
    // Updated last, as the tests above and ClickAt need the state of the previous report.
    button_was_down_ = down;
  }
}

// Movement codes are lower than F1's, so the tests must keep this order: function keys first, then
// keys without a scan code, which are characters, and movement for the rest.
EFI_STATUS HexEditor::HandleKey(const EFI_KEY_DATA& key) {
  // A refused key moved nothing, so the pointer's cell need not be drawn again.
  if (frame_.RefuseUnknownKey(key)) {
    buffer_.Redraw.MouseCell = false;
    return EFI_SUCCESS;
  }
  const UINT16 scan = key.Key.ScanCode;
  if (scan >= kScanF1) return frame_.DispatchFunctionKey(scan);
  if (scan == 0) return HandleCharacter(key.Key.UnicodeChar);
  HandleMovement(scan);
  return EFI_SUCCESS;
}

EFI_STATUS HexEditor::HandleCharacter(CHAR16 character) {
  // The status is passed up because editing can run out of memory, the error on which Run stops.
  if (character == kBackspace) return StatusOf(buffer_.Backspace());
  if (const std::optional<UINT8> value = HexDigitValue(character)) {
    return StatusOf(buffer_.TypeHexDigit(*value));
  }
  // Printable characters that are no hex digits, such as g, do nothing without a message, as do
  // Tab and Enter. Other characters are called unknown.
  const bool ignored = character == 0x00 || character == 0x09 || character == 0x0A ||
                       character == 0x0D || (character >= 0x20 && character <= 0x7F);
  if (!ignored) (void)frame_.SetStatusText(kUnknownCommand);
  return EFI_SUCCESS;
}

void HexEditor::HandleMovement(UINT16 scan_code) {
  // The position is copied, so the cases work with where the cursor was before any move.
  const HexPosition at = buffer_.BufferPos;
  const bool high = buffer_.OnHighNibble;
  // The rows between title and bottom row: 23 on a screen of 25.
  const size_t page = screen_.Rows() - 2;
  const size_t lines = buffer_.LineCount();
  // On another line the byte stays where that line is long enough.
  const auto move_to_line = [&](size_t row) {
    const size_t count = buffer_.LineBytes(row);
    // From byte 12 to a line of 5 bytes the cursor lands on byte 6, the place after the last one,
    // at its high digit.
    if (at.Byte > count) {
      buffer_.MoveHexCursor(row, count + 1, true);
    } else {
      buffer_.MoveHexCursor(row, at.Byte, high);
    }
  };
  switch (scan_code) {
    case kScanUp:
      // A line that has another one below it is full, so the byte can stay without looking at the
      // length.
      if (at.Row > 1) buffer_.MoveHexCursor(at.Row - 1, at.Byte, high);
      break;
    case kScanDown:
      if (at.Row < lines) move_to_line(at.Row + 1);
      break;
    case kScanRight:
      buffer_.Redraw.Text = buffer_.Redraw.CurrentLine = false;
      // The cursor may stand just after the last byte, so that bytes can be appended, but not
      // further right.
      if (buffer_.CursorOffset() >= buffer_.Size()) break;
      if (at.Byte == kBytesPerLine) {
        if (at.Row < lines) buffer_.MoveHexCursor(at.Row + 1, 1, true);
      } else {
        // Left and right go by whole bytes and land on the high digit, even from a low one.
        buffer_.MoveHexCursor(at.Row, at.Byte + 1, true);
      }
      break;
    case kScanLeft:
      buffer_.Redraw.Text = buffer_.Redraw.CurrentLine = false;
      if (at.Byte > 1) {
        buffer_.MoveHexCursor(at.Row, at.Byte - 1, true);
      } else if (at.Row > 1) {
        buffer_.MoveHexCursor(at.Row - 1, kBytesPerLine, true);
      }
      break;
    case kScanHome:
      buffer_.MoveHexCursor(at.Row, 1, true);
      break;
    case kScanEnd:
      buffer_.Redraw.MouseCell = true;
      // A full line has no place after its last byte, so End stops on that byte's low digit; on a
      // shorter line it goes to the appending place.
      if (buffer_.LineBytes(at.Row) == kBytesPerLine) {
        buffer_.MoveHexCursor(at.Row, kBytesPerLine, false);
      } else {
        buffer_.MoveHexCursor(at.Row, buffer_.LineBytes(at.Row) + 1, true);
      }
      break;
    case kScanInsert:
      (void)frame_.SetStatusText(kUnknownCommand);
      break;
    case kScanDelete:
      (void)buffer_.DeleteForward();
      break;
    case kScanPageUp:
      // The step is cut so that the unsigned row cannot fall below 1: with a page of 23, row 30
      // goes to 7 and row 10 goes to 1.
      buffer_.MoveHexCursor(at.Row - (at.Row > page ? page : at.Row - 1), at.Byte, high);
      break;
    case kScanPageDown:
      // With 50 lines and a page of 23, row 40 can go only 10 further. The last line may be short,
      // hence the helper that checks its length.
      move_to_line(at.Row + (lines >= at.Row + page ? page : lines - at.Row));
      break;
    default:
      break;
  }
}

// --- Questions and commands -------------------------------------------------------------------

std::optional<UINT64> HexEditor::AskNumber(WideView prompt, size_t limit, bool nonzero) {
  for (;;) {
    if (frame_.Ask(prompt, limit) != EFI_SUCCESS) return std::nullopt;
    if (frame_.InputText().empty()) continue;
    // Input is read as hexadecimal even without a prefix, so 10 means 16.
    auto number = ParseNumberText(frame_.InputText(), {.force_hex = true});
    // Text that is no number, or a 0 where none is allowed, brings the same question again without
    // a message.
    if (number && (!nonzero || *number != 0)) return *number;
  }
}

EFI_STATUS HexEditor::SaveTo(const SourceRequest& request) {
  // Counted before the save, because the save can set messages of its own and ReportDiskError is
  // given the count to compare with.
  const size_t messages = frame_.MessagesSet();
  const EFI_STATUS status = SaveBufferImage(buffer_, request, collation_);
  frame_.ReportDiskError(status, messages);
  return status;
}

// Three outcomes: null lets the caller go on, EFI_SUCCESS ends the command because the user
// cancelled, and an error ends it because the save failed and the edits must not be lost.
std::optional<EFI_STATUS> HexEditor::OfferSave() {
  if (!buffer_.Modified) return std::nullopt;
  const std::optional<CHAR16> answer = frame_.AskChoice(kSaveQuestion, u"ync");
  if (!answer || *answer == u'c') return EFI_SUCCESS;
  if (*answer == u'n') return std::nullopt;
  const EFI_STATUS saved = SaveTo(CurrentSource(buffer_));
  if (EFI_ERROR(saved)) return saved;
  // The caller's next question comes before the loop's next Refresh, so the title would go on
  // showing the buffer as modified.
  DrawTitle();
  return std::nullopt;
}

EFI_STATUS HexEditor::ReloadPrevious(const PreviousSource& previous) {
  return ReadSource(buffer_, previous.Request(), true);
}

EFI_STATUS HexEditor::GoToOffset() {
  for (;;) {
    if (frame_.Ask(u"Go To Offset: ", 8) != EFI_SUCCESS) return EFI_SUCCESS;
    if (!frame_.InputText().empty()) break;
  }
  auto offset = ParseNumberText(frame_.InputText(), {.force_hex = true});
  // Offsets count from 0, so with 0x100 bytes FF is the highest one; an empty buffer refuses every
  // offset.
  if (!offset || *offset >= buffer_.Size()) {
    (void)frame_.SetStatusText(u"Invalid Offset");
    return EFI_SUCCESS;
  }
  buffer_.MoveToOffset(*offset, true);
  // The cursor may land on a far line, so the whole text is redrawn.
  buffer_.Redraw.Text = true;
  buffer_.Redraw.MouseCell = true;
  return EFI_SUCCESS;
}

EFI_STATUS HexEditor::SaveBuffer() {
  if (buffer_.Kind != SourceKind::kFile) {
    if (!buffer_.Modified) return EFI_SUCCESS;
    const std::optional<CHAR16> answer =
        frame_.AskChoice(u"Dangerous to save disk/mem buffer. Save (Yes/No/Cancel) ? ", u"ync");
    // Esc, no and cancel all leave the edits in the buffer, still unsaved.
    if (!answer || *answer != u'y') return EFI_SUCCESS;
    const EFI_STATUS saved = SaveTo(CurrentSource(buffer_));
    if (EFI_ERROR(saved)) (void)frame_.SetStatusText(u"BufferSave: Problems Writing");
    return saved;
  }
  // There are three results to tell apart: an error, no name because the question was given up,
  // and a name.
  auto asked = frame_.AskSaveName(buffer_.File.FileName);
  if (!asked) return asked.error();
  if (!*asked) return EFI_SUCCESS;
  const WideString& name = **asked;
  if (collation_.SameNoCase(name, buffer_.File.FileName)) {
    // For the buffer's own file the flag from the last read or save is used; another existing file
    // is asked for its attributes below.
    if (buffer_.File.ReadOnly) {
      (void)frame_.SetStatusText(u"Access Denied");
      return EFI_SUCCESS;
    }
  } else if (auto file = OpenFileByPath(name, EFI_FILE_MODE_READ, 0)) {
    Pooled<EFI_FILE_INFO> info = MappedGetFileInfo(*file);
    (void)MappedCloseFile(*file);
    // A file whose information cannot be had is refused like a read-only one, before the question
    // about overwriting.
    if (!info || (info->Attribute & EFI_FILE_READ_ONLY) != 0) {
      (void)frame_.SetStatusText(u"Access Denied");
      return EFI_SUCCESS;
    }
    const std::optional<CHAR16> answer =
        frame_.AskChoice(u"File exists. Overwrite (Yes/No/Cancel) ? ", u"ync");
    if (!answer || *answer != u'y') return EFI_SUCCESS;
  }
  SourceRequest request = CurrentSource(buffer_);
  // Borrows the name from `asked`, which lives until the save has returned.
  request.file_name = name;
  const EFI_STATUS saved = SaveTo(request);
  // Running out of memory is folded into EFI_LOAD_ERROR as well, so a failed save to a file does
  // not end Run.
  return EFI_ERROR(saved) ? EFI_LOAD_ERROR : EFI_SUCCESS;
}

EFI_STATUS HexEditor::Exit() {
  if (buffer_.Modified) {
    const std::optional<CHAR16> answer = frame_.AskChoice(kSaveQuestion, u"ync");
    if (!answer || *answer == u'c') return EFI_SUCCESS;
    if (*answer == u'y') {
      const EFI_STATUS saved = SaveTo(CurrentSource(buffer_));
      // Returns before the exit is requested, so a save that fails with an ordinary error leaves
      // the editor open with its edits.
      if (EFI_ERROR(saved)) return saved;
    }
  }
  exit_requested_ = true;
  return EFI_SUCCESS;
}

EFI_STATUS HexEditor::OpenFile() {
  if (const std::optional<EFI_STATUS> ended = OfferSave()) return *ended;
  // Copied before the read, which stores the new name over the old one in the buffer.
  auto copied = PreviousSource::Of(buffer_);
  if (!copied) return copied.error();
  const PreviousSource& previous = *copied;
  for (;;) {
    if (frame_.Ask(u"File Name to Open: ", 100) != EFI_SUCCESS) return ReloadPrevious(previous);
    if (!frame_.InputText().empty()) break;
  }
  auto name = WideString::From(frame_.InputText());
  if (!name) return EFI_OUT_OF_RESOURCES;
  if (!FileNameIsAcceptable(*name)) {
    (void)ReloadPrevious(previous);
    (void)frame_.SetStatusText(u"Invalid File Name");
    return EFI_SUCCESS;
  }
  buffer_.Kind = SourceKind::kFile;
  // The old source is read again after a failure, which brings bytes, names and kind back
  // together.
  if (ReadFileSource(buffer_, *name, false) != EFI_SUCCESS) {
    (void)ReloadPrevious(previous);
    return EFI_LOAD_ERROR;
  }
  return EFI_SUCCESS;
}

EFI_STATUS HexEditor::OpenDisk() {
  if (const std::optional<EFI_STATUS> ended = OfferSave()) return *ended;
  auto copied = PreviousSource::Of(buffer_);
  if (!copied) return copied.error();
  const PreviousSource& previous = *copied;
  for (;;) {
    if (frame_.Ask(u"Block Device to Open: ", 100) != EFI_SUCCESS) return EFI_SUCCESS;
    if (!frame_.InputText().empty()) break;
  }
  // Copied at once, because the two number questions that follow return their answers through the
  // same InputText.
  auto device = WideString::From(frame_.InputText());
  if (!device) return EFI_OUT_OF_RESOURCES;
  // Block 0 is a valid start, so zero is allowed here, but not for the count below.
  const std::optional<UINT64> first = AskNumber(u"First Block No.: ", 16, false);
  if (!first) return EFI_SUCCESS;
  const std::optional<UINT64> count = AskNumber(u"Number of Blocks: ", 8, true);
  if (!count) return EFI_SUCCESS;
  buffer_.Kind = SourceKind::kDisk;
  if (ReadDiskSource(buffer_, *device, *first, *count, false) != EFI_SUCCESS) {
    (void)ReloadPrevious(previous);
    return EFI_NOT_FOUND;
  }
  return EFI_SUCCESS;
}

EFI_STATUS HexEditor::OpenMemory() {
  if (const std::optional<EFI_STATUS> ended = OfferSave()) return *ended;
  auto copied = PreviousSource::Of(buffer_);
  if (!copied) return copied.error();
  const PreviousSource& previous = *copied;
  const std::optional<UINT64> offset = AskNumber(u"Starting Offset: ", 8, false);
  if (!offset) return EFI_SUCCESS;
  const std::optional<UINT64> size = AskNumber(u"Buffer Size: ", 8, true);
  if (!size) return EFI_SUCCESS;
  // The last byte counts, not the one after it: FFFFFFF0 with size 10, both hexadecimal, ends at
  // FFFFFFFF and passes, while size 11 is refused. The size is never 0 here, so the subtraction
  // cannot wrap.
  if (*offset + *size - 1 > kLastAddress) {
    (void)frame_.SetStatusText(u"Invalid parameter");
    return EFI_LOAD_ERROR;
  }
  buffer_.Kind = SourceKind::kMemory;
  if (ReadMemorySource(buffer_, *offset, *size, false) != EFI_SUCCESS) {
    (void)frame_.SetStatusText(u"Read Device Error!");
    (void)ReloadPrevious(previous);
    return EFI_NOT_FOUND;
  }
  return EFI_SUCCESS;
}

EFI_STATUS HexEditor::ShowHelp() {
  frame_.ShowHelpScreen(kHelpLines, colors_);
  // The help overwrites the hex area while buffer and snapshot stay equal, so only this flag gets
  // the lines drawn again.
  buffer_.Redraw.Text = true;
  RedrawHexArea();
  return EFI_SUCCESS;
}

// --- Drawing ----------------------------------------------------------------------------------

void HexEditor::DrawTitle() {
  const SourceKind kind = buffer_.Kind;
  // A memory range has no name, so the title gets null.
  const WideString* name = kind == SourceKind::kFile   ? &buffer_.File.FileName
                           : kind == SourceKind::kDisk ? &buffer_.Disk.DeviceName
                                                       : nullptr;
  const UINT64 offset =
      kind == SourceKind::kDisk ? buffer_.Disk.FirstBlock : buffer_.Memory.Address;
  const UINT64 size = kind == SourceKind::kDisk ? buffer_.Disk.BlockCount : buffer_.Memory.Size;
  // The cast relies on SourceKind and TitleKind giving the same value to the same kind; a kind
  // added to one has to be added to the other.
  frame_.DrawTitleBar(name, static_cast<TitleKind>(kind), buffer_.File.ReadOnly, buffer_.Modified,
                      offset, size);
}

void HexEditor::Refresh() {
  bool source_changed = false;
  switch (buffer_.Kind) {
    case SourceKind::kDisk:
      source_changed = buffer_.Disk.FirstBlock != snapshot_.FirstBlock ||
                       buffer_.Disk.BlockCount != snapshot_.BlockCount;
      break;
    case SourceKind::kMemory:
      source_changed =
          buffer_.Memory.Address != snapshot_.Address || buffer_.Memory.Size != snapshot_.Size;
      break;
    case SourceKind::kFile:
      source_changed = buffer_.File.FileName.View() != snapshot_.FileName.View();
      break;
    case SourceKind::kNone:
      break;
  }
  // The only pause in the loop; without it Run would poll the devices without rest.
  TheBootServices()->Stall(kRefreshPause);
  // The title shows name, range and flags, so it is redrawn when the source, the modified mark or
  // the read-only mark changed.
  if (redraw_all_ || source_changed || buffer_.Kind != snapshot_.Kind ||
      buffer_.Modified != snapshot_.Modified || buffer_.File.ReadOnly != snapshot_.ReadOnly) {
    DrawTitle();
    RedrawHexArea();
  }
  frame_.DrawStatusBar(std::nullopt, false);
  RedrawHexArea();
  redraw_all_ = false;
}

// Does the least that is enough: just the pointer's cell and the cursor, the current line, or a
// range of rows. Once the view has scrolled, every row shows another line, so the first two are
// allowed only with the same top line.
void HexEditor::RedrawHexArea() {
  HexRedraw& redraw = buffer_.Redraw;
  const bool same_top = buffer_.TopRow == snapshot_.TopRow;
  if (!redraw_all_ && !redraw.Text && !redraw.CurrentLine && same_top) {
    DrawMouseCell();
    PlaceCursor();
    return;
  }
  // Hidden while lines are written, as each write moves the cursor across the screen; shown again
  // at the end.
  screen_.ShowCursor(false);
  const size_t last_row = screen_.Rows() - 1;
  if (!redraw_all_ && !redraw.Text && redraw.CurrentLine && same_top) {
    DrawHexLine(buffer_.BufferPos.Row, buffer_.ScreenPos.Row);
  } else {
    size_t first_row = 2;
    size_t end_row = last_row;
    if (mouse_redraw_mode_ && buffer_.HasSelection()) {
      // Only the lines the selection covers, before or after this pass.
      const UINT64 start = snapshot_.SelectStart != 0
                               ? std::min(buffer_.SelectStart, snapshot_.SelectStart)
                               : buffer_.SelectStart;
      const UINT64 end = std::max(buffer_.SelectEnd, snapshot_.SelectEnd);
      const size_t top = buffer_.TopRow;
      first_row = std::max<size_t>(2, LineOf(start) >= top ? LineOf(start) - top + 2 : 2);
      // An end above the view gives row 1, which is below first_row, so the loop draws nothing.
      end_row = std::min(last_row, LineOf(end) >= top ? LineOf(end) - top + 2 : 1);
    }
    for (size_t row = first_row; row <= end_row; ++row) {
      const size_t line = buffer_.TopRow + row - 2;
      if (line <= buffer_.LineCount()) {
        DrawHexLine(line, row);
      } else {
        screen_.SetAttribute(colors_);
        // Rows behind the last line are cleared, or lines from before a cut would stay visible.
        // BlankRow counts rows from 0.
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

void HexEditor::DrawHexLine(size_t line, size_t row) {
  const size_t count = buffer_.LineBytes(line);
  // The range 1 to 0 is empty, so without a selection on this line no byte is drawn inverse.
  size_t first_selected = 1;
  size_t last_selected = 0;
  if (buffer_.HasSelection() && line >= LineOf(buffer_.SelectStart) &&
      line <= LineOf(buffer_.SelectEnd)) {
    first_selected = line == LineOf(buffer_.SelectStart)
                         ? static_cast<size_t>((buffer_.SelectStart - 1) % kBytesPerLine) + 1
                         : 1;
    last_selected = line == LineOf(buffer_.SelectEnd)
                        ? static_cast<size_t>((buffer_.SelectEnd - 1) % kBytesPerLine) + 1
                        : kBytesPerLine;
  }
  const size_t y = row - 1;
  screen_.SetAttribute(colors_);
  if (!mouse_redraw_mode_) {
    if (auto offset = FormatText(u"%8lX ", PackPrintArguments((line - 1) * kBytesPerLine).View())) {
      screen_.WriteAt(0, y, *offset);
    }
  }
  screen_.MoveCursor(HighDigitColumn(1) - 1, y);
  for (size_t byte = 1; byte <= kBytesPerLine; ++byte) {
    if (byte > count) {
      screen_.SetAttribute(colors_);
      // Missing bytes are written as blanks to erase old digits. Byte 8 takes a fourth cell, which
      // is the middle gap.
      screen_.Write(byte == 8 ? u"    " : u"   ");
      continue;
    }
    const bool selected = byte >= first_selected && byte <= last_selected;
    screen_.SetAttribute(selected ? EditorScreen::Inverse(colors_) : colors_);
    if (auto digits = FormatText(byte == 8 ? u"%02X  " : u"%02X ",
                                 PackPrintArguments(buffer_.ByteAt(line, byte)).View())) {
      screen_.Write(*digits);
    }
  }
  screen_.SetAttribute(colors_);
  if (!mouse_redraw_mode_) {
    CHAR16 characters[kBytesPerLine];
    for (size_t byte = 1; byte <= kBytesPerLine; ++byte) {
      const UINT8 value = byte <= count ? buffer_.ByteAt(line, byte) : u' ';
      // Control codes are shown as a dot: 0x41 appears as A and 0x0A as a dot.
      characters[byte - 1] = byte > count ? u' ' : value > 0x1F ? value : u'.';
    }
    screen_.WriteAt(kCharacterColumn - 1, y, u" ");
    screen_.Write(WideView(characters, kBytesPerLine));
  }
  // The blank after each byte was written in that byte's colour; the one behind the last selected
  // byte is now written again in the normal colour.
  if (last_selected >= first_selected && last_selected > 0) {
    // The inverse colour never runs on past the selection.
    const size_t after = std::min(last_selected, count);
    if (after > 0) {
      screen_.WriteAt(HighDigitColumn(after) + 1, y, after == 8 ? u"  " : u" ");
    }
  }
}

bool HexEditor::IsSelectedCell(size_t row, size_t column) const {
  if (!buffer_.HasSelection()) return false;
  const size_t line = buffer_.TopRow + row - 2;
  const size_t start_line = LineOf(buffer_.SelectStart);
  const size_t end_line = LineOf(buffer_.SelectEnd);
  if (line < start_line || line > end_line) return false;
  const size_t first =
      line == start_line ? static_cast<size_t>((buffer_.SelectStart - 1) % kBytesPerLine) + 1 : 1;
  const size_t last = line == end_line
                          ? static_cast<size_t>((buffer_.SelectEnd - 1) % kBytesPerLine) + 1
                          : kBytesPerLine;
  // The blanks between selected bytes count as selected, the one after the last byte does not, as
  // in DrawHexLine: bytes 1 and 2 cover columns 10 to 14.
  return column >= HighDigitColumn(first) && column <= HighDigitColumn(last) + 1;
}

void HexEditor::DrawCell(HexCell cell, bool mouse) {
  const bool selected = IsSelectedCell(cell.Row, cell.Column);
  const UINTN inverse = EditorScreen::Inverse(colors_);
  // The pointer turns the colours round, so on a selected byte it shows in normal colours and can
  // still be seen.
  screen_.SetAttribute(selected != mouse ? inverse : colors_);
  // Cells count from 1 and the screen from 0. The blank is what remains when there is no digit
  // under the cell.
  screen_.WriteAt(cell.Column - 1, cell.Row - 1, u" ");
  const ByteUnder under = ColumnToByte(cell.Column);
  const size_t line = buffer_.TopRow + cell.Row - 2;
  if (under.byte != 0 && line <= buffer_.LineCount() && under.byte <= buffer_.LineBytes(line)) {
    const UINT8 value = buffer_.ByteAt(line, under.byte);
    // For the byte A7 the high cell shows A and the low one 7.
    const UINT8 digit = under.high ? value >> 4 : value & 0xF;
    const CHAR16 shown = static_cast<CHAR16>(digit < 10 ? u'0' + digit : u'A' + digit - 10);
    screen_.WriteAt(cell.Column - 1, cell.Row - 1, WideView(&shown, 1));
  }
}

void HexEditor::DrawMouseCell() {
  if (mouse_ == nullptr || !buffer_.Redraw.MouseCell) return;
  // Cleared before the next test, so a request is used up even when nothing has to be drawn.
  buffer_.Redraw.MouseCell = false;
  if (buffer_.MousePos == snapshot_.MousePos && !mouse_redraw_mode_) return;
  // The old cell is restored before the new one is marked; when both are the same cell, the mark
  // wins.
  DrawCell(snapshot_.MousePos, false);
  DrawCell(buffer_.MousePos, true);
  screen_.SetAttribute(colors_);
}

void HexEditor::PlaceCursor() {
  screen_.MoveCursor(buffer_.ScreenPos.Column - 1, buffer_.ScreenPos.Row - 1);
}

// --- The command ------------------------------------------------------------------------------

struct Arguments {
  SourceRequest source;
  // Holds the text that source.file_name views when no name was given, so it has to live as long
  // as the source.
  WideString default_name;
};

// The source the words name, or the status after its message.
Result<Arguments> ParseWords(const ParsedArguments& arguments) {
  Arguments parsed;
  const size_t words = arguments.CountPositionalValues();
  const auto word = [&](size_t position) {
    // Word 0 is the command itself, so the operands start at 1 and each count below is one higher
    // than the number of operands.
    return arguments.GetPositionalValue(position).value_or(u"");
  };
  const auto too_few_or_many = [&](size_t wanted) -> Result<> {
    if (words < wanted) {
      (void)Print(Debug1::kTooFewArguments, kName);
      return Failure(EFI_INVALID_PARAMETER);
    }
    if (words > wanted) {
      (void)Print(Debug1::kTooManyArguments, kName);
      return Failure(EFI_INVALID_PARAMETER);
    }
    return {};
  };
  const auto file_word = [&](WideView name) -> Result<> {
    if (!FileNameIsAcceptable(name)) {
      (void)Print(Debug1::kInvalidArgument, kName, name);
      return Failure(EFI_INVALID_PARAMETER);
    }
    parsed.source = {.kind = SourceKind::kFile, .file_name = name};
    return {};
  };
  // The options are tested in a fixed order, so with several given -d comes before -f and -f
  // before -m.
  if (arguments.HasOption(u"-d")) {
    TRY(too_few_or_many(4));
    const UINT64 first = NumberFromText(word(2));
    const UINT64 count = NumberFromText(word(3));
    // NumberFromText reports text it cannot read as the highest 64-bit value, so that value cannot
    // be entered as a block or count.
    if (first == ~UINT64{0} || count == ~UINT64{0}) {
      (void)Print(Debug1::kMissingArgument, kName, u"-d");
      return Failure(EFI_INVALID_PARAMETER);
    }
    parsed.source = {.kind = SourceKind::kDisk,
                     .device_name = word(1),
                     .first_block = first,
                     .block_count = count};
  } else if (arguments.HasOption(u"-f")) {
    TRY(too_few_or_many(2));
    TRY(file_word(word(1)));
  } else if (arguments.HasOption(u"-m")) {
    TRY(too_few_or_many(3));
    UINT64 numbers[2] = {};
    for (size_t position = 1; position <= 2; ++position) {
      auto number = ParseNumberText(word(position), {.stop_at_space = true});
      if (!number) {
        (void)Print(Debug1::kInvalidArgument, kName, word(position));
        return Failure(EFI_INVALID_PARAMETER);
      }
      numbers[position - 1] = *number;
    }
    // The start address keeps its low 32 bits, so 0x100000010 becomes 0x10; the size is taken as
    // entered.
    parsed.source = {
        .kind = SourceKind::kMemory, .address = numbers[0] & kLastAddress, .size = numbers[1]};
  } else if (words > 1) {
    if (words > 2) {
      (void)Print(Debug1::kTooManyArguments, kName);
      return Failure(EFI_INVALID_PARAMETER);
    }
    TRY(file_word(word(1)));
  } else {
    EFI_SHELL_PROTOCOL* shell = TheShellInterfaces().shell;
    // Only this case gives EFI_NOT_FOUND, which RunHexEdit turns into SHELL_NOT_FOUND; a generated
    // name needs a current directory to go to.
    if (shell == nullptr || shell->GetCurDir(nullptr) == nullptr) {
      (void)Print(EditorMessage::kNoCurrentDirectory, kName);
      return Failure(EFI_NOT_FOUND);
    }
    parsed.default_name = TRY(DefaultNewFileName(u"bin"));
    parsed.source = {.kind = SourceKind::kFile, .file_name = parsed.default_name};
  }
  if (parsed.source.kind == SourceKind::kFile && LookupCurrentDirectory(nullptr) == nullptr) {
    (void)Print(EditorMessage::kNoCurrentDirectory, kName);
    return Failure(EFI_INVALID_PARAMETER);
  }
  return parsed;
}

// These are flags without a value of their own; the names and numbers after them stay positional
// words, which ParseWords counts.
constexpr CommandOptionSpec kHexEditOptions[] = {
    {u"-f", OptionFlag}, {u"-d", OptionFlag}, {u"-m", OptionFlag}};

SHELL_STATUS RunHexEdit(CommandContext& context) {
  // Done before the console is set up, so that complaints about the words are printed on the
  // normal screen.
  auto arguments = ParseWords(context.Arguments);
  if (!arguments) {
    if (arguments.error() == EFI_NOT_FOUND) return SHELL_NOT_FOUND;
    if (arguments.error() == EFI_OUT_OF_RESOURCES) return SHELL_OUT_OF_RESOURCES;
    return SHELL_INVALID_PARAMETER;
  }
  EditorConsole console;
  EFI_STATUS status = EFI_SUCCESS;
  WideString kept;
  auto editor = Owned<HexEditor>::Make(console.Screen(), console.Keyboard(), console.Mouse(),
                                       context.Shell.Collation());
  // The order of the tests matters: the frame is started only with a keyboard and an editor at
  // hand.
  if (!console.HasKeyboard() || !editor || !(*editor)->StartFrame()) {
    console.ReportStartFailure(EditorMessage::kHexInitFailed);
    status = EFI_LOAD_ERROR;
  } else {
    context.Shell.SetFullScreenEditor(true);
    (*editor)->StartScreen();
    const SourceRequest& source = arguments->source;
    HexBuffer& buffer = (*editor)->Buffer();
    switch (source.kind) {
      case SourceKind::kMemory:
        status = ReadMemorySource(buffer, source.address, source.size, false);
        break;
      case SourceKind::kDisk:
        status = ReadDiskSource(buffer, source.device_name, source.first_block, source.block_count,
                                false);
        break;
      default:
        status = ReadFileSource(buffer, source.file_name, false);
        break;
    }
    // If the first read failed the loop is skipped, and the message it left in the status bar is
    // printed below.
    if (status == EFI_SUCCESS) status = (*editor)->Run();
    if (status != EFI_OUT_OF_RESOURCES) {
      // Copied because the status text belongs to the editor, which is gone by the time it is
      // printed.
      auto copy = FormatText(u"%s\r\n", PackPrintArguments((*editor)->Frame().StatusText()).View());
      if (copy && !(*editor)->Frame().StatusText().empty()) kept = std::move(*copy);
    }
    context.Shell.SetFullScreenEditor(false);
  }
  // The editor holds references to the console's screen and keyboard, so it goes first. The
  // console is restored next, so that the messages below appear on the normal screen.
  if (editor) editor->Reset();
  console.Restore();
  if (!EFI_ERROR(status)) return SHELL_SUCCESS;
  if (status == EFI_OUT_OF_RESOURCES) {
    (void)Print(Debug1::kOutOfMemory, kName);
  } else if (!kept.empty()) {
    (void)PrintFormat(u"%s", kept);
  } else {
    (void)Print(EditorMessage::kHexUnknownError);
  }
  return SHELL_UNSUPPORTED;
}

}  // namespace

constinit const CommandSpec kHexEditCommand = {.Name = kName,
                                               .Options = kHexEditOptions,
                                               .AllowNumbers = false,
                                               .UnknownOption = PrintDebug1Unknown,
                                               .ParseFailed = Debug1ParseFailed,
                                               .Run = RunHexEdit};
