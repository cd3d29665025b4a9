// The host machine's console.
#include "tests/host/shell_machine/console_double.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "platform/console/terminal/key_decoder.h"

namespace {

// The Enter key arrives as a carriage return, so Type turns each "\n" into this.
constexpr CHAR16 kEnter = u'\r';
// Stands in the key queue for "{snap}"; no key has this character.
constexpr CHAR16 kSnapMark = 0xFFFF;
// The shift bits count only together with the valid bit.
constexpr UINT32 kLeftControl = EFI_SHIFT_STATE_VALID | EFI_LEFT_CONTROL_PRESSED;

EFI_KEY_DATA Character(CHAR16 character, UINT32 shift = 0) {
  EFI_KEY_DATA key{};
  key.Key.UnicodeChar = character;
  key.KeyState.KeyShiftState = shift;
  return key;
}

EFI_KEY_DATA Scan(UINT16 scan) {
  EFI_KEY_DATA key{};
  key.Key.ScanCode = scan;
  return key;
}

// Built on first use and then shared. PressNow knows just these names, while Type forms {ctrl-x}
// and {f1} to {f12} by itself before it looks here; that is why a few of those keys are listed
// too.
const std::map<std::string, EFI_KEY_DATA>& NamedKeys() {
  static const std::map<std::string, EFI_KEY_DATA> keys = {
      {"up", Scan(0x01)},
      {"down", Scan(0x02)},
      {"right", Scan(0x03)},
      {"left", Scan(0x04)},
      {"home", Scan(0x05)},
      {"end", Scan(0x06)},
      {"ins", Scan(0x07)},
      {"del", Scan(0x08)},
      {"pgup", Scan(0x09)},
      {"pgdn", Scan(0x0A)},
      {"f7", Scan(0x11)},
      {"esc", Scan(0x17)},
      {"tab", Character(u'\t')},
      {"bs", Character(u'\b')},
      {"ctrl-c", Character(u'c', kLeftControl)},
      {"ctrl-s", Character(u's', kLeftControl)},
      {"enter", Character(kEnter)},
  };
  return keys;
}

std::string Utf8(const std::u16string& text) {
  std::string out;
  for (CHAR16 character : text) {
    if (character < 0x80) {
      out += static_cast<char>(character);
    } else if (character < 0x800) {
      out += static_cast<char>(0xC0 | (character >> 6));
      out += static_cast<char>(0x80 | (character & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (character >> 12));
      out += static_cast<char>(0x80 | ((character >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (character & 0x3F));
    }
  }
  return out;
}

}  // namespace

// Three protocol tables share this one object: text output, plain keys and keys with shift state.
// Both inputs draw from the same queue, so a key read through one is gone for the other. The rows
// in screen_ and the flags in continued_ go together index by index.
ConsoleDouble::ConsoleDouble(EFI_BOOT_SERVICES& services)
    : services_(services),
      screen_(kRows, std::u16string(kColumns, u' ')),
      continued_(kRows, false),
      output_(this, {.Reset = Thunk<&ConsoleDouble::Reset>{},
                     .OutputString = Thunk<&ConsoleDouble::OutputString>{},
                     .TestString = Thunk<&ConsoleDouble::TestString>{},
                     .QueryMode = Thunk<&ConsoleDouble::QueryMode>{},
                     .SetMode = Thunk<&ConsoleDouble::SetMode>{},
                     .SetAttribute = Thunk<&ConsoleDouble::SetAttribute>{},
                     .ClearScreen = Thunk<&ConsoleDouble::ClearScreen>{},
                     .SetCursorPosition = Thunk<&ConsoleDouble::SetCursorPosition>{},
                     .EnableCursor = Thunk<&ConsoleDouble::EnableCursor>{},
                     .Mode = nullptr}),
      input_(this, {.Reset = Thunk<&ConsoleDouble::InputReset>{},
                    .ReadKeyStroke = Thunk<&ConsoleDouble::ReadKeyStroke>{},
                    .WaitForKey = nullptr}),
      input_ex_(this, {.Reset = Thunk<&ConsoleDouble::InputExReset>{},
                       .ReadKeyStrokeEx = Thunk<&ConsoleDouble::ReadKeyStrokeEx>{},
                       .WaitForKeyEx = nullptr,
                       .SetState = Thunk<&ConsoleDouble::SetState>{},
                       .RegisterKeyNotify = Thunk<&ConsoleDouble::RegisterKeyNotify>{},
                       .UnregisterKeyNotify = Thunk<&ConsoleDouble::UnregisterKeyNotify>{}}) {
  mode_ = {.MaxMode = 1,
           .Mode = 0,
           .Attribute = 0x07,
           .CursorColumn = 0,
           .CursorRow = 0,
           .CursorVisible = TRUE};
  output_.table.Mode = &mode_;
  // An event of this kind runs its notify function when someone waits for it or checks it. The two
  // inputs have separate events with the same function.
  services_.CreateEvent(EVT_NOTIFY_WAIT, TPL_NOTIFY, KeyWaitNotify, this, &input_.table.WaitForKey);
  services_.CreateEvent(EVT_NOTIFY_WAIT, TPL_NOTIFY, KeyWaitNotify, this,
                        &input_ex_.table.WaitForKeyEx);
}

ConsoleDouble::~ConsoleDouble() {
  services_.CloseEvent(input_.table.WaitForKey);
  services_.CloseEvent(input_ex_.table.WaitForKeyEx);
}

// Appends to the queue, so several calls make one stream. Text in braces that names no known key
// is typed as it stands, brace first.
void ConsoleDouble::Type(const std::string& keys) {
  for (size_t at = 0; at < keys.size(); ++at) {
    const char character = keys[at];
    if (keys.compare(at, 6, "{snap}") == 0) {
      keys_.push_back(Character(kSnapMark));
      // Five here and one from the loop step over the six characters of the mark.
      at += 5;
      continue;
    }
    if (character == '{') {
      const size_t end = keys.find('}', at);
      // Without a closing brace the name is empty, matches nothing below, and the brace becomes an
      // ordinary character.
      const std::string name = end == std::string::npos ? "" : keys.substr(at + 1, end - at - 1);
      // {ctrl-x} for any letter, {f1} to {f12}.
      if (name.size() == 6 && name.compare(0, 5, "ctrl-") == 0 && name[5] >= 'a' &&
          name[5] <= 'z') {
        keys_.push_back(Character(static_cast<CHAR16>(name[5]), kLeftControl));
        at = end;
        continue;
      }
      if (name.size() >= 2 && name.size() <= 3 && name[0] == 'f' && std::isdigit(name[1])) {
        const int number = std::atoi(name.c_str() + 1);
        if (number >= 1 && number <= 12) {
          // F1 gives scan code 0x0B and F12 gives 0x16.
          keys_.push_back(Scan(static_cast<UINT16>(0x0A + number)));
          at = end;
          continue;
        }
      }
      auto named = NamedKeys().find(name);
      if (end != std::string::npos && named != NamedKeys().end()) {
        keys_.push_back(named->second);
        at = end;
        continue;
      }
    }
    keys_.push_back(Character(character == '\n' ? kEnter : static_cast<CHAR16>(character)));
  }
}

// Calls the registered functions at once and leaves the queue alone, so no reader ever receives
// this key. An unknown name does nothing.
void ConsoleDouble::PressNow(const std::string& name) {
  auto named = NamedKeys().find(name);
  if (named == NamedKeys().end()) return;
  EFI_KEY_DATA key = named->second;
  for (const auto& registration : registrations_) {
    if (terminal::KeyMatchesRegistration(key, registration->key)) registration->function(&key);
  }
}

void EFIAPI ConsoleDouble::KeyWaitNotify(EFI_EVENT event, void* context) {
  // Always ready: a read with no key queued is where the keyboard notices that it ran out.
  auto* console = static_cast<ConsoleDouble*>(context);
  console->services_.SignalEvent(event);
}

// The one place where keys leave the queue. It either returns a key or ends the program.
std::optional<EFI_KEY_DATA> ConsoleDouble::NextKey() {
  if (keys_.empty()) {
    // A session that does not end by itself is a failure of the test, not a hang.
    if (ran_out_) {
      std::fprintf(stderr, "The session does not end; its screen:\n%s", Transcript().c_str());
      std::abort();
    }
    // The first time the queue is empty, the console ends the session itself and remembers it for
    // RanOutOfKeys. The flag is set before typing, so that a session which uses up these keys as
    // well reaches the abort above.
    ran_out_ = true;
    Type("\nexit\n");
  }
  // A mark is taken when the reader asks for the key after it, so the snapshot shows the screen
  // with all earlier keys already handled. Several marks in a row each get a snapshot of the same
  // screen.
  while (!keys_.empty() && keys_.front().Key.UnicodeChar == kSnapMark) {
    snapshots_.push_back(ScreenText());
    terminal_marks_.push_back(terminal_bytes_.bytes.size());
    keys_.pop_front();
  }
  // Only marks were left. The call runs into the empty queue, which types the closing keys or
  // aborts, so it goes no deeper than once.
  if (keys_.empty()) return NextKey();
  EFI_KEY_DATA key = keys_.front();
  keys_.pop_front();
  // Registered functions hear of a key before its reader does, and the key is still delivered
  // afterwards.
  for (const auto& registration : registrations_) {
    if (terminal::KeyMatchesRegistration(key, registration->key)) registration->function(&key);
  }
  return key;
}

Result<> ConsoleDouble::ReadKeyStroke(EFI_INPUT_KEY* key) {
  auto next = NextKey();
  if (!next) return Failure(EFI_NOT_READY);
  *key = next->Key;
  // A control key reaches a plain reader as its control character, as a terminal sends it.
  const UINT32 shift = next->KeyState.KeyShiftState;
  // Ctrl-S turns from "s" into 0x13: 18 letters after "a", plus 1. ReadKeyStrokeEx leaves the
  // letter and its shift state as they are.
  if ((shift & (EFI_LEFT_CONTROL_PRESSED | EFI_RIGHT_CONTROL_PRESSED)) != 0 &&
      key->UnicodeChar >= u'a' && key->UnicodeChar <= u'z') {
    key->UnicodeChar = static_cast<CHAR16>(key->UnicodeChar - u'a' + 1);
  }
  return {};
}

Result<> ConsoleDouble::ReadKeyStrokeEx(EFI_KEY_DATA* key) {
  auto next = NextKey();
  if (!next) return Failure(EFI_NOT_READY);
  *key = *next;
  return {};
}

Result<> ConsoleDouble::InputReset(BOOLEAN) { return {}; }
Result<> ConsoleDouble::InputExReset(BOOLEAN) { return {}; }
Result<> ConsoleDouble::SetState(EFI_KEY_TOGGLE_STATE*) { return {}; }

Result<> ConsoleDouble::RegisterKeyNotify(EFI_KEY_DATA* key, EFI_KEY_NOTIFY_FUNCTION function,
                                          void** handle) {
  if (key == nullptr || function == nullptr || handle == nullptr) {
    return Failure(EFI_INVALID_PARAMETER);
  }
  // Each registration is allocated on its own, because its address is the handle: it must stay the
  // same while the list grows or loses other entries.
  registrations_.push_back(std::make_unique<Registration>(Registration{*key, function}));
  *handle = registrations_.back().get();
  return {};
}

Result<> ConsoleDouble::UnregisterKeyNotify(void* handle) {
  // Compares addresses only and never follows the handle, so an unknown one is refused without
  // being read.
  auto found = std::find_if(registrations_.begin(), registrations_.end(),
                            [&](const auto& registration) { return registration.get() == handle; });
  if (found == registrations_.end()) return Failure(EFI_INVALID_PARAMETER);
  registrations_.erase(found);
  return {};
}

// Moves down and keeps the column, since only a carriage return resets that. On the last row the
// cursor stays and the screen moves up instead: the top row goes to the transcript with its flag,
// and a blank one comes in below.
void ConsoleDouble::LineFeed() {
  if (mode_.CursorRow + 1 < static_cast<INT32>(kRows)) {
    ++mode_.CursorRow;
    return;
  }
  scrolled_.push_back(screen_.front());
  scrolled_continued_.push_back(continued_.front());
  screen_.erase(screen_.begin());
  continued_.erase(continued_.begin());
  screen_.emplace_back(kColumns, u' ');
  continued_.push_back(false);
}

void ConsoleDouble::Put(CHAR16 character) {
  switch (character) {
    case u'\r':
      mode_.CursorColumn = 0;
      return;
    case u'\n':
      LineFeed();
      return;
    case u'\b':
      // Backspace moves the cursor without erasing, and stops at the left edge instead of going
      // back a row.
      if (mode_.CursorColumn > 0) --mode_.CursorColumn;
      return;
    default:
      screen_[mode_.CursorRow][mode_.CursorColumn] = character;
      // Wraps as soon as the last column is filled, not when the next character comes, so
      // CursorColumn is always a valid index for the next write. The flag has to be set before
      // LineFeed, which may carry this row and its flag off the screen.
      if (++mode_.CursorColumn == static_cast<INT32>(kColumns)) {
        // The row goes on in the next one: the transcript joins them again.
        continued_[mode_.CursorRow] = true;
        mode_.CursorColumn = 0;
        LineFeed();
      }
  }
}

Result<> ConsoleDouble::Reset(BOOLEAN) { return ClearScreen(); }
Result<> ConsoleDouble::OutputString(CHAR16* text) {
  if (text == nullptr) return Failure(EFI_INVALID_PARAMETER);
  (void)terminal_.OutputString(text);
  // The loop moves text itself, so the terminal has to receive the whole string before it.
  for (; *text != 0; ++text) Put(*text);
  return {};
}
Result<> ConsoleDouble::TestString(CHAR16*) { return {}; }
Result<> ConsoleDouble::QueryMode(UINTN mode, UINTN* columns, UINTN* rows) {
  if (mode != 0) return Failure(EFI_UNSUPPORTED);
  *columns = kColumns;
  *rows = kRows;
  return {};
}
Result<> ConsoleDouble::SetMode(UINTN mode) {
  return mode == 0 ? Result<>{} : Failure(EFI_UNSUPPORTED);
}
Result<> ConsoleDouble::SetAttribute(UINTN attribute) {
  mode_.Attribute = static_cast<INT32>(attribute);
  (void)terminal_.SetAttribute(attribute);
  return {};
}
// Clearing keeps the transcript: what was shown moves up, as on a terminal that scrolls.
Result<> ConsoleDouble::ClearScreen() {
  // Blank rows at the bottom are not worth keeping; a screen that is blank throughout adds nothing
  // to the transcript.
  size_t used = screen_.size();
  while (used > 0 && screen_[used - 1].find_first_not_of(u' ') == std::u16string::npos) --used;
  for (size_t row = 0; row < used; ++row) {
    scrolled_.push_back(screen_[row]);
    scrolled_continued_.push_back(continued_[row]);
  }
  screen_.assign(kRows, std::u16string(kColumns, u' '));
  continued_.assign(kRows, false);
  mode_.CursorColumn = mode_.CursorRow = 0;
  (void)terminal_.ClearScreen();
  return {};
}
Result<> ConsoleDouble::SetCursorPosition(UINTN column, UINTN row) {
  // Both values are unsigned, so the upper bounds are enough. A refused position leaves the cursor
  // where it was.
  if (column >= kColumns || row >= kRows) return Failure(EFI_UNSUPPORTED);
  mode_.CursorColumn = static_cast<INT32>(column);
  mode_.CursorRow = static_cast<INT32>(row);
  (void)terminal_.SetCursorPosition(column, row);
  return {};
}
Result<> ConsoleDouble::EnableCursor(BOOLEAN visible) {
  mode_.CursorVisible = visible;
  (void)terminal_.EnableCursor(visible != 0);
  return {};
}

// Works on copies and can be called in the middle of a session, as NextKey does before it aborts.
// The rows that scrolled away come first, then the screen down to its last row with text.
std::string ConsoleDouble::Transcript() const {
  std::vector<std::u16string> lines = scrolled_;
  std::vector<bool> continued = scrolled_continued_;
  size_t used = screen_.size();
  while (used > 0 && screen_[used - 1].find_first_not_of(u' ') == std::u16string::npos) --used;
  lines.insert(lines.end(), screen_.data(), screen_.data() + used);
  continued.insert(continued.end(), continued_.begin(),
                   continued_.begin() + static_cast<std::ptrdiff_t>(used));
  std::string text;
  std::u16string joined;
  for (size_t index = 0; index < lines.size(); ++index) {
    // A row that wrapped is held back and joined with the next, so a message longer than 80
    // columns can be found as one string.
    if (continued[index]) {
      joined += lines[index];
      continue;
    }
    std::u16string line = joined + lines[index];
    joined.clear();
    // Trimmed only after joining, which keeps blanks at a wrap. For a line of blanks the search
    // gives npos, npos + 1 is 0, and the whole line is erased.
    line.erase(line.find_last_not_of(u' ') + 1);
    text += Utf8(line) + "\n";
  }
  return text;
}

// Unlike the transcript, this gives one line for each row, blank ones included and wrapped ones
// not joined, so the layout stays as the screen shows it.
std::string ConsoleDouble::ScreenText() const {
  std::string text;
  for (std::u16string line : screen_) {
    line.erase(line.find_last_not_of(u' ') + 1);
    text += Utf8(line) + "\n";
  }
  return text;
}

// Starts the shown text afresh and lets the keys run out once more. Queued keys, snapshots,
// terminal bytes and registrations stay.
void ConsoleDouble::ClearTranscript() {
  ran_out_ = false;
  scrolled_.clear();
  scrolled_continued_.clear();
  continued_.assign(kRows, false);
  screen_.assign(kRows, std::u16string(kColumns, u' '));
  mode_.CursorColumn = mode_.CursorRow = 0;
}
