// The consoles of the session and of redirected commands.
#include "shell/app/console.h"

#include <algorithm>

namespace {

// WaitWhileHalted compares the whole shift state with these, so the valid bit has to be part of
// them, and Ctrl held together with Shift does not match.
constexpr UINT32 kLeftControl = EFI_SHIFT_STATE_VALID | EFI_LEFT_CONTROL_PRESSED;
constexpr UINT32 kRightControl = EFI_SHIFT_STATE_VALID | EFI_RIGHT_CONTROL_PRESSED;
// The control code of a letter is its low five bits: S is 0x53, and 0x53 & 0x1F is 0x13.
constexpr CHAR16 kControlS = 0x13;

// A wait on this event returns at once: a file always has its next key ready.
void EFIAPI SignalSelf(EFI_EVENT event, void* context) {
  // The firmware calls this when someone checks or waits on the event while it is not signalled.
  // The context must be the boot services table, as Install passes it.
  static_cast<EFI_BOOT_SERVICES*>(context)->SignalEvent(event);
}

// With handle null on entry the firmware creates a handle and stores it back, where the destructor
// later finds it for Uninstall. The GUID is copied because the service takes a pointer to a
// non-const one.
EFI_STATUS InstallOnNewHandle(EFI_BOOT_SERVICES& services, EFI_HANDLE& handle, const EFI_GUID& guid,
                              void* interface) {
  EFI_GUID copy = guid;
  return services.InstallProtocolInterface(&handle, &copy, EFI_NATIVE_INTERFACE, interface);
}

void Uninstall(EFI_BOOT_SERVICES& services, EFI_HANDLE handle, const EFI_GUID& guid,
               void* interface) {
  // A null handle means that installation never happened, so a destructor may call this after a
  // Create that failed halfway.
  if (handle == nullptr) return;
  EFI_GUID copy = guid;
  services.UninstallProtocolInterface(handle, &copy, interface);
}

}  // namespace

// --- FileTextInput ------------------------------------------------------------------------

FileTextInput::FileTextInput(ConsoleHost& host, SHELL_FILE_HANDLE file)
    : host_(host),
      file_(file),
      protocol_(this, {.Reset = Thunk<&FileTextInput::Reset>{},
                       .ReadKeyStroke = Thunk<&FileTextInput::ReadKeyStroke>{},
                       .WaitForKey = nullptr}) {}

FileTextInput::~FileTextInput() {
  EFI_BOOT_SERVICES& services = host_.BootServices();
  if (protocol_.table.WaitForKey != nullptr) services.CloseEvent(protocol_.table.WaitForKey);
  Uninstall(services, handle_, EFI_SIMPLE_TEXT_INPUT_PROTOCOL_GUID, protocol_.get());
}

Result<Owned<FileTextInput>> FileTextInput::Create(ConsoleHost& host, SHELL_FILE_HANDLE file) {
  // The object must be in its final place before Install, because the protocol published there
  // points into it. If Install fails, input goes out of scope and its destructor undoes what was
  // done.
  Owned<FileTextInput> input = TRY(Owned<FileTextInput>::Make(host, file));
  TRY(input->Install());
  return input;
}

Result<> FileTextInput::Install() {
  EFI_SHELL_PROTOCOL& shell = host_.ShellProtocol();
  UINT64 size = 0;
  UINT64 position = 0;
  if (!EFI_ERROR(shell.GetFileSize(file_, &size)) &&
      !EFI_ERROR(shell.GetFilePosition(file_, &position))) {
    // Reading starts at the current position: a file of 10 bytes at position 4 leaves 6. A
    // position past the end gives 0 instead of wrapping to a huge count.
    bytes_left_ = size > position ? size - position : 0;
  } else {
    // Files without a size (NUL, a variable) say how much a read would give.
    UINTN needed = 0;
    bytes_left_ = shell.ReadFile(file_, &needed, nullptr) == EFI_BUFFER_TOO_SMALL ? needed : 0;
  }
  EFI_BOOT_SERVICES& services = host_.BootServices();
  TRY_STATUS(services.CreateEvent(EVT_NOTIFY_WAIT, TPL_NOTIFY, SignalSelf, &services,
                                  &protocol_.table.WaitForKey));
  return FromStatus(
      InstallOnNewHandle(services, handle_, EFI_SIMPLE_TEXT_INPUT_PROTOCOL_GUID, protocol_.get()));
}

Result<> FileTextInput::Reset(BOOLEAN) { return {}; }

Result<> FileTextInput::ReadKeyStroke(EFI_INPUT_KEY* key) {
  if (key == nullptr) return Failure(EFI_INVALID_PARAMETER);
  if (bytes_left_ == 0) return Failure(EFI_NOT_READY);
  const UINT64 step = host_.AsciiKeyInput() ? 1 : 2;
  // A file of odd length can leave 1 byte against a step of 2; the count then goes to 0 instead of
  // wrapping.
  bytes_left_ = bytes_left_ > step ? bytes_left_ - step : 0;
  key->ScanCode = SCAN_NULL;
  // Cleared first, so that a read that stores only one byte leaves the upper half of the character
  // zero.
  key->UnicodeChar = 0;
  UINTN size = sizeof(CHAR16);
  return FromStatus(host_.ShellProtocol().ReadFile(file_, &size, &key->UnicodeChar));
}

// --- FileTextOutput -----------------------------------------------------------------------

FileTextOutput::FileTextOutput(ConsoleHost& host, SHELL_FILE_HANDLE file,
                               EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* replaced)
    : host_(host),
      file_(file),
      replaced_(replaced),
      protocol_(this, {.Reset = Thunk<&FileTextOutput::Reset>{},
                       .OutputString = Thunk<&FileTextOutput::OutputString>{},
                       .TestString = Thunk<&FileTextOutput::TestString>{},
                       .QueryMode = Thunk<&FileTextOutput::QueryMode>{},
                       .SetMode = Thunk<&FileTextOutput::SetMode>{},
                       .SetAttribute = Thunk<&FileTextOutput::SetAttribute>{},
                       .ClearScreen = Thunk<&FileTextOutput::ClearScreen>{},
                       .SetCursorPosition = Thunk<&FileTextOutput::SetCursorPosition>{},
                       .EnableCursor = Thunk<&FileTextOutput::EnableCursor>{},
                       .Mode = nullptr}) {
  // The mode is a snapshot: programs that read it see the values the screen had when this object
  // was made, and later changes on the screen do not show.
  if (replaced != nullptr && replaced->Mode != nullptr) mode_ = *replaced->Mode;
  protocol_.table.Mode = &mode_;
}

FileTextOutput::~FileTextOutput() {
  Uninstall(host_.BootServices(), handle_, EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID, protocol_.get());
}

Result<Owned<FileTextOutput>> FileTextOutput::Create(ConsoleHost& host, SHELL_FILE_HANDLE file,
                                                     EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* replaced) {
  Owned<FileTextOutput> output = TRY(Owned<FileTextOutput>::Make(host, file, replaced));
  TRY_STATUS(InstallOnNewHandle(host.BootServices(), output->handle_,
                                EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID, output->Protocol()));
  return output;
}

Result<> FileTextOutput::Reset(BOOLEAN) { return {}; }
Result<> FileTextOutput::OutputString(CHAR16* text) {
  if (text == nullptr) return Failure(EFI_INVALID_PARAMETER);
  UINTN size = ViewOf(text).size() * sizeof(CHAR16);
  return FromStatus(host_.ShellProtocol().WriteFile(file_, &size, text));
}
Result<> FileTextOutput::TestString(CHAR16*) { return {}; }
Result<> FileTextOutput::QueryMode(UINTN mode, UINTN* columns, UINTN* rows) {
  if (replaced_ == nullptr) return Failure(EFI_UNSUPPORTED);
  return FromStatus(replaced_->QueryMode(replaced_, mode, columns, rows));
}
// Refused, while the calls below succeed without doing anything: a program that sets colours or
// moves the cursor carries on, and only its text reaches the file.
Result<> FileTextOutput::SetMode(UINTN) { return Failure(EFI_UNSUPPORTED); }
Result<> FileTextOutput::SetAttribute(UINTN) { return {}; }
Result<> FileTextOutput::ClearScreen() { return {}; }
Result<> FileTextOutput::SetCursorPosition(UINTN, UINTN) { return {}; }
Result<> FileTextOutput::EnableCursor(BOOLEAN) { return {}; }

// --- ScrollbackConsole --------------------------------------------------------------------

ScrollbackConsole::ScrollbackConsole(ConsoleHost& host, EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* replaced,
                                     EFI_HANDLE replaced_handle)
    : host_(host),
      replaced_(replaced),
      replaced_handle_(replaced_handle),
      protocol_(this, {.Reset = Thunk<&ScrollbackConsole::Reset>{},
                       .OutputString = Thunk<&ScrollbackConsole::OutputString>{},
                       .TestString = Thunk<&ScrollbackConsole::TestString>{},
                       .QueryMode = Thunk<&ScrollbackConsole::QueryMode>{},
                       .SetMode = Thunk<&ScrollbackConsole::SetMode>{},
                       .SetAttribute = Thunk<&ScrollbackConsole::SetAttribute>{},
                       .ClearScreen = Thunk<&ScrollbackConsole::ClearScreen>{},
                       .SetCursorPosition = Thunk<&ScrollbackConsole::SetCursorPosition>{},
                       .EnableCursor = Thunk<&ScrollbackConsole::EnableCursor>{},
                       .Mode = replaced->Mode}) {}

// Swaps the console underneath while callers keep the same protocol pointer. The table's Mode must
// follow, or they would go on reading the old console's state. replaced must not be null.
void ScrollbackConsole::Rebind(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* replaced,
                               EFI_HANDLE replaced_handle) {
  replaced_ = replaced;
  replaced_handle_ = replaced_handle;
  protocol_.table.Mode = replaced->Mode;
  // Without buffers for the new console's mode, calls pass straight through.
  (void)SizeBuffers();
}

// Gives the buffer the dimensions of the current mode and takes over the console's colour and
// cursor, so that recording goes on from where the screen stands. When the mode cannot be queried
// the buffer is resized to nothing, so that old dimensions are not used for a new mode.
Result<> ScrollbackConsole::SizeBuffers() {
  UINTN columns = 0;
  UINTN rows = 0;
  const INT32 mode = replaced_->Mode != nullptr ? replaced_->Mode->Mode : 0;
  if (auto queried = FromStatus(replaced_->QueryMode(replaced_, mode, &columns, &rows)); !queried) {
    (void)buffer_.Resize(0, 0, 0);
    return queried;
  }
  TRY(buffer_.Resize(columns, rows, kScreens));
  if (replaced_->Mode != nullptr) {
    buffer_.SetAttribute(static_cast<UINT32>(replaced_->Mode->Attribute));
    buffer_.SetCursor(replaced_->Mode->CursorColumn, replaced_->Mode->CursorRow);
    cursor_visible_ = replaced_->Mode->CursorVisible;
  }
  return {};
}

Result<> ScrollbackConsole::Reset(BOOLEAN extended) {
  TRY_STATUS(replaced_->Reset(replaced_, extended));
  (void)SizeBuffers();  // without buffers the console passes calls on and records nothing
  return {};
}

// Holds output while the halt flag is up. The flag is lowered before each wait, so a key lets
// output go on unless it is Ctrl-S again or the flag was raised anew in the meantime. Without an
// extended input protocol there is no key to wait for, and output is not held.
void ScrollbackConsole::WaitWhileHalted() {
  EFI_SYSTEM_TABLE& table = host_.SystemTable();
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL* input = nullptr;
  EFI_GUID guid = EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL_GUID;
  if (table.ConsoleInHandle == nullptr ||
      EFI_ERROR(host_.BootServices().HandleProtocol(table.ConsoleInHandle, &guid,
                                                    reinterpret_cast<void**>(&input)))) {
    return;
  }
  bool& halted = host_.HaltOutput();
  while (halted) {
    halted = false;
    UINTN index = 0;
    host_.BootServices().WaitForEvent(1, &input->WaitForKeyEx, &index);
    EFI_KEY_DATA key{};
    if (EFI_ERROR(input->ReadKeyStrokeEx(input, &key))) break;
    // The Ctrl-S that set the flag may still be queued as 0x13; it holds the output too.
    const UINT32 shift = key.KeyState.KeyShiftState;
    // Ctrl-S can arrive as the control code or as a plain s with one Ctrl key in the shift state;
    // both are accepted.
    const bool control_s = key.Key.UnicodeChar == kControlS ||
                           (key.Key.UnicodeChar == u's' && key.Key.ScanCode == SCAN_NULL &&
                            (shift == kLeftControl || shift == kRightControl));
    if (control_s) halted = true;
  }
}

Result<> ScrollbackConsole::WriteAndRecord(WideView text) {
  // A piece cut from a longer string has no terminator of its own, which OutputString needs, hence
  // the copy.
  WideString terminated = TRY(WideString::From(text));
  TRY_STATUS(replaced_->OutputString(replaced_, terminated.data()));
  // Recorded only once the console took the text, so a failed write leaves no trace in the
  // history.
  buffer_.Record(text);
  return {};
}

// Writes text a line at a time and asks before a screenful scrolls away. flushed marks the start
// of what has not been written yet: each finished line goes out through WriteAndRecord, and a
// remainder without a line end goes out after the loop. line_count_ is a member, so the count
// carries over from one call to the next.
Result<> ScrollbackConsole::WritePaged(WideView text) {
  // The cursor is counted on a copy: the real console moves its own as it writes.
  size_t column = replaced_->Mode != nullptr ? replaced_->Mode->CursorColumn : 0;
  UINTN columns = 80;
  UINTN rows = 25;
  replaced_->QueryMode(replaced_, replaced_->Mode != nullptr ? replaced_->Mode->Mode : 0, &columns,
                       &rows);
  size_t flushed = 0;
  for (size_t at = 0; at < text.size(); ++at) {
    const CHAR16 character = text[at];
    bool line_done = character == u'\n';
    if (character == u'\r') {
      column = 0;
    } else if (character == u'\b') {
      if (column > 0) --column;
    } else if (!line_done) {
      line_done = ++column + 1 >= columns;
    }
    if (line_done) {
      TRY(WriteAndRecord(text.substr(flushed, at + 1 - flushed)));
      flushed = at + 1;
      column = 0;
      ++line_count_;
    }
    // On 25 rows the question comes after 24 lines, which leaves the last row for it.
    if (line_count_ + 1 >= rows) {
      // Paging is off during the question, because text written for it through this console would
      // otherwise be counted and could ask again from within. It is turned back on before the
      // answer is looked at, so every way out restores it.
      host_.SetPageBreak(false);
      auto go_on = host_.AskToContinue();
      host_.SetPageBreak(true);
      if (!go_on) return Failure(EFI_DEVICE_ERROR);
      if (!*go_on) {
        // A refusal shuts the output: this call fails, and later ones do too for as long as
        // output_enabled_ is false.
        output_enabled_ = false;
        host_.SignalBreak();
        return Failure(EFI_DEVICE_ERROR);
      }
      line_count_ = 0;
    }
  }
  if (flushed < text.size()) TRY(WriteAndRecord(text.substr(flushed)));
  return {};
}

Result<> ScrollbackConsole::OutputString(CHAR16* text) {
  if (host_.ConsoleOutputSuppressed()) return Failure(EFI_UNSUPPORTED);
  if (text == nullptr) return Failure(EFI_INVALID_PARAMETER);
  WaitWhileHalted();
  if (!output_enabled_) return Failure(EFI_DEVICE_ERROR);
  if (!host_.PageBreakEnabled()) {
    TRY_STATUS(replaced_->OutputString(replaced_, text));
    buffer_.Record(ViewOf(text));
    return {};
  }
  return WritePaged(ViewOf(text));
}

Result<> ScrollbackConsole::TestString(CHAR16* text) {
  return FromStatus(replaced_->TestString(replaced_, text));
}

Result<> ScrollbackConsole::QueryMode(UINTN mode, UINTN* columns, UINTN* rows) {
  return FromStatus(replaced_->QueryMode(replaced_, mode, columns, rows));
}

Result<> ScrollbackConsole::SetMode(UINTN mode) {
  TRY_STATUS(replaced_->SetMode(replaced_, mode));
  protocol_.table.Mode = replaced_->Mode;
  (void)SizeBuffers();
  (void)ClearScreen();
  return {};
}

Result<> ScrollbackConsole::SetAttribute(UINTN attribute) {
  TRY_STATUS(replaced_->SetAttribute(replaced_, attribute));
  // The buffer tracks the colour as well, since Redraw paints cells with the attribute they were
  // recorded with.
  buffer_.SetAttribute(static_cast<UINT32>(attribute));
  return {};
}

Result<> ScrollbackConsole::ClearScreen() {
  if (host_.ConsoleOutputSuppressed()) return Failure(EFI_UNSUPPORTED);
  TRY_STATUS(replaced_->ClearScreen(replaced_));
  const UINT32 attribute = replaced_->Mode != nullptr ? replaced_->Mode->Attribute : 0x07;
  buffer_.ClearLive(attribute);
  return {};
}

Result<> ScrollbackConsole::SetCursorPosition(UINTN column, UINTN row) {
  if (host_.ConsoleOutputSuppressed()) return Failure(EFI_UNSUPPORTED);
  TRY_STATUS(replaced_->SetCursorPosition(replaced_, column, row));
  buffer_.SetCursor(column, row);
  return {};
}

Result<> ScrollbackConsole::EnableCursor(BOOLEAN visible) {
  TRY_STATUS(replaced_->EnableCursor(replaced_, visible));
  // Remembered for Redraw, which hides the cursor and afterwards restores what the caller last
  // asked for.
  cursor_visible_ = visible != FALSE;
  return {};
}

void ScrollbackConsole::Scroll(bool down) {
  if (!buffer_.Scroll(down)) return;
  // The screen must be cleared first, because Redraw skips empty cells and would leave old text
  // standing in them.
  replaced_->ClearScreen(replaced_);
  (void)Redraw();
}

void ScrollbackConsole::ReturnToLive() {
  if (buffer_.AtLive()) return;
  replaced_->ClearScreen(replaced_);
  buffer_.ReturnToLive();
  (void)Redraw();
}

// Paints the buffer's current view by calling the replaced console directly; going through this
// class's own OutputString would record the text a second time. Neighbouring cells of one colour
// go out as one run. An output error is remembered, but the rest is still drawn.
Result<> ScrollbackConsole::Redraw() {
  if (!buffer_.HasLines()) return {};
  const UINTN attribute = replaced_->Mode != nullptr ? replaced_->Mode->Attribute : 0x07;
  replaced_->EnableCursor(replaced_, FALSE);
  Result<> status;
  const size_t columns = buffer_.Columns();
  for (size_t row = 0; row < buffer_.Rows(); ++row) {
    const size_t line = buffer_.ViewTop() + row;
    // The last cell of the screen stays empty so that the console does not scroll.
    const size_t end = row + 1 == buffer_.Rows() ? columns - 1 : columns;
    size_t column = 0;
    while (column < end) {
      const ScrollbackBuffer::Cell& first = buffer_.At(line, column);
      if (first.character == 0) {
        ++column;
        continue;
      }
      WideString run;
      size_t stop = column;
      while (stop < end && buffer_.At(line, stop).character != 0 &&
             buffer_.At(line, stop).attribute == first.attribute) {
        if (!run.Append(buffer_.At(line, stop).character)) break;
        ++stop;
      }
      replaced_->SetAttribute(replaced_, first.attribute);
      replaced_->SetCursorPosition(replaced_, column, row);
      if (EFI_ERROR(replaced_->OutputString(replaced_, run.data())))
        status = Failure(EFI_DEVICE_ERROR);
      // If not one character could be added to the run, stop still equals column; moving on by one
      // keeps the loop from spinning.
      column = stop > column ? stop : column + 1;
    }
  }
  replaced_->SetAttribute(replaced_, attribute);
  // While the view is scrolled back the cursor stays hidden, as its position belongs to the live
  // screen.
  if (buffer_.AtLive()) {
    replaced_->SetCursorPosition(replaced_, buffer_.CursorColumn(), buffer_.CursorRow());
    replaced_->EnableCursor(replaced_, cursor_visible_);
  }
  return status;
}
