#include "platform/console/terminal/key_decoder.h"

namespace terminal {
namespace {

constexpr uint8_t kEscape = 0x1B;
constexpr uint8_t kDelete = 0x7F;
constexpr CHAR16 kBackspace = 0x08;
constexpr CHAR16 kTab = 0x09;
constexpr CHAR16 kLineFeed = 0x0A;
constexpr CHAR16 kCarriageReturn = 0x0D;
constexpr CHAR16 kReplacementCharacter = 0xFFFD;

constexpr uint8_t kControlSequenceIntroducer = '[';
constexpr uint8_t kSingleShiftThree = 'O';

// xterm's modifier parameter is 1 + (Shift 1 | Alt 2 | Ctrl 4).
constexpr uint16_t kModifierShift = 1;
constexpr uint16_t kModifierAlt = 2;
constexpr uint16_t kModifierControl = 4;

EFI_KEY_DATA MakeKey(UINT16 scan, CHAR16 character, UINT32 shift = 0) {
  EFI_KEY_DATA key{};
  key.Key.ScanCode = scan;
  key.Key.UnicodeChar = character;
  key.KeyState.KeyShiftState = EFI_SHIFT_STATE_VALID | shift;
  key.KeyState.KeyToggleState = EFI_TOGGLE_STATE_VALID;
  return key;
}

UINT32 ShiftStateOfModifier(uint16_t parameter) {
  if (parameter < 2) return 0;
  const uint16_t bits = parameter - 1;
  UINT32 shift = 0;
  if (bits & kModifierShift) shift |= EFI_LEFT_SHIFT_PRESSED;
  if (bits & kModifierAlt) shift |= EFI_LEFT_ALT_PRESSED;
  if (bits & kModifierControl) shift |= EFI_LEFT_CONTROL_PRESSED;
  return shift;
}

// The final bytes that name a key by themselves, after "ESC [" or "ESC O".
struct FinalByteKey {
  uint8_t final_byte;
  UINT16 scan;
};
constexpr FinalByteKey kFinalByteKeys[] = {
    {'A', SCAN_UP},  {'B', SCAN_DOWN}, {'C', SCAN_RIGHT}, {'D', SCAN_LEFT}, {'H', SCAN_HOME},
    {'F', SCAN_END}, {'P', SCAN_F1},   {'Q', SCAN_F2},    {'R', SCAN_F3},   {'S', SCAN_F4},
};

// "ESC [ n ~" keys, by n.
struct TildeKey {
  uint16_t number;
  UINT16 scan;
};
constexpr TildeKey kTildeKeys[] = {
    {1, SCAN_HOME},      {2, SCAN_INSERT}, {3, SCAN_DELETE}, {4, SCAN_END},  {5, SCAN_PAGE_UP},
    {6, SCAN_PAGE_DOWN}, {7, SCAN_HOME},   {8, SCAN_END},    {11, SCAN_F1},  {12, SCAN_F2},
    {13, SCAN_F3},       {14, SCAN_F4},    {15, SCAN_F5},    {17, SCAN_F6},  {18, SCAN_F7},
    {19, SCAN_F8},       {20, SCAN_F9},    {21, SCAN_F10},   {23, SCAN_F11}, {24, SCAN_F12},
};

UINT16 ScanOfFinalByte(uint8_t final_byte) {
  for (const auto& entry : kFinalByteKeys) {
    if (entry.final_byte == final_byte) return entry.scan;
  }
  return SCAN_NULL;
}

}  // namespace

void KeyDecoder::Feed(uint8_t byte, uint64_t now, KeySink& sink) {
  switch (state_) {
    case State::kGround:
      if (byte == kEscape) {
        state_ = State::kEscape;
        escape_time_ = now;
        return;
      }
      Ground(byte, sink);
      return;

    case State::kEscape:
      if (byte == kControlSequenceIntroducer) {
        state_ = State::kControlSequence;
        parameter_count_ = 0;
        parameter_overflow_ = false;
        parameters_[0] = 0;
        return;
      }
      if (byte == kSingleShiftThree) {
        state_ = State::kSingleShift;
        return;
      }
      // Esc followed by anything else: the Esc key, then that byte as typed.
      state_ = State::kGround;
      sink.Key(MakeKey(SCAN_ESC, 0));
      Feed(byte, now, sink);
      return;

    case State::kControlSequence:
      if (byte >= '0' && byte <= '9') {
        if (parameter_count_ == 0) parameter_count_ = 1;
        uint16_t& parameter = parameters_[parameter_count_ - 1];
        parameter =
            parameter > 999 ? parameter : static_cast<uint16_t>(parameter * 10 + byte - '0');
        return;
      }
      if (byte == ';') {
        if (parameter_count_ == 0) parameter_count_ = 1;
        if (parameter_count_ == kMaxParameters) {
          parameter_overflow_ = true;
          return;
        }
        parameters_[parameter_count_++] = 0;
        return;
      }
      if (byte >= 0x40 && byte <= 0x7E) {
        state_ = State::kGround;
        FinishControlSequence(byte, sink);
        return;
      }
      if (byte >= 0x20 && byte < 0x40) return;  // intermediate and private bytes: not ours
      AbandonSequence(sink);
      Feed(byte, now, sink);
      return;

    case State::kSingleShift:
      state_ = State::kGround;
      FinishSingleShift(byte, sink);
      return;

    case State::kUtf8:
      if ((byte & 0xC0) != 0x80) {
        state_ = State::kGround;
        sink.Key(MakeKey(SCAN_NULL, kReplacementCharacter));
        Feed(byte, now, sink);
        return;
      }
      code_point_ = (code_point_ << 6) | (byte & 0x3F);
      if (--continuation_bytes_left_ > 0) return;
      state_ = State::kGround;
      // Over-long forms, surrogates and what UCS-2 cannot hold become the replacement character.
      if (code_point_ < minimum_code_point_ || code_point_ > 0xFFFF ||
          (code_point_ >= 0xD800 && code_point_ <= 0xDFFF)) {
        code_point_ = kReplacementCharacter;
      }
      sink.Key(MakeKey(SCAN_NULL, static_cast<CHAR16>(code_point_)));
      return;
  }
}

void KeyDecoder::Idle(uint64_t now, KeySink& sink) {
  if (state_ == State::kGround || state_ == State::kUtf8) return;
  if (now - escape_time_ < kLoneEscapeTimeoutMicroseconds) return;
  AbandonSequence(sink);
}

void KeyDecoder::Ground(uint8_t byte, KeySink& sink) {
  if (byte == kDelete || byte == kBackspace) {
    sink.Key(MakeKey(SCAN_NULL, kBackspace));
  } else if (byte < 0x20 && byte != kTab && byte != kLineFeed && byte != kCarriageReturn) {
    sink.Key(MakeKey(SCAN_NULL, byte, EFI_LEFT_CONTROL_PRESSED));
  } else if (byte < 0x80) {  // tab, line feed and carriage return are keys of their own
    sink.Key(MakeKey(SCAN_NULL, byte));
  } else if ((byte & 0xE0) == 0xC0) {
    state_ = State::kUtf8;
    code_point_ = byte & 0x1F;
    continuation_bytes_left_ = 1;
    minimum_code_point_ = 0x80;
  } else if ((byte & 0xF0) == 0xE0) {
    state_ = State::kUtf8;
    code_point_ = byte & 0x0F;
    continuation_bytes_left_ = 2;
    minimum_code_point_ = 0x800;
  } else if ((byte & 0xF8) == 0xF0) {
    state_ = State::kUtf8;
    code_point_ = byte & 0x07;
    continuation_bytes_left_ = 3;
    minimum_code_point_ = 0x10000;
  } else {
    sink.Key(MakeKey(SCAN_NULL, kReplacementCharacter));
  }
}

void KeyDecoder::FinishControlSequence(uint8_t final_byte, KeySink& sink) {
  if (parameter_overflow_) return;
  const uint16_t modifier = parameter_count_ >= 2 ? parameters_[1] : 0;
  const UINT32 shift = ShiftStateOfModifier(modifier);
  if (final_byte == '~') {
    const uint16_t number = parameter_count_ >= 1 ? parameters_[0] : 0;
    for (const auto& entry : kTildeKeys) {
      if (entry.number == number) {
        sink.Key(MakeKey(entry.scan, 0, shift));
        return;
      }
    }
    return;
  }
  if (final_byte == 'Z') {  // Shift+Tab
    sink.Key(MakeKey(SCAN_NULL, kTab, EFI_LEFT_SHIFT_PRESSED));
    return;
  }
  const UINT16 scan = ScanOfFinalByte(final_byte);
  if (scan != SCAN_NULL) sink.Key(MakeKey(scan, 0, shift));
}

void KeyDecoder::FinishSingleShift(uint8_t final_byte, KeySink& sink) {
  const UINT16 scan = ScanOfFinalByte(final_byte);
  if (scan != SCAN_NULL) sink.Key(MakeKey(scan, 0));
}

void KeyDecoder::AbandonSequence(KeySink& sink) {
  // Only a lone Esc is worth a key; a cut-off sequence is dropped.
  if (state_ == State::kEscape) sink.Key(MakeKey(SCAN_ESC, 0));
  state_ = State::kGround;
}

bool KeyMatchesRegistration(const EFI_KEY_DATA& received, const EFI_KEY_DATA& registered) {
  if (received.Key.ScanCode != registered.Key.ScanCode) return false;
  const UINT32 registered_shift = registered.KeyState.KeyShiftState;
  const bool shift_given = (registered_shift & EFI_SHIFT_STATE_VALID) != 0;
  CHAR16 received_char = received.Key.UnicodeChar;
  CHAR16 wanted_char = registered.Key.UnicodeChar;
  const bool control = (received.KeyState.KeyShiftState &
                        (EFI_LEFT_CONTROL_PRESSED | EFI_RIGHT_CONTROL_PRESSED)) != 0;
  // A control character stands for its letter with Ctrl.
  if (control && received_char >= 1 && received_char <= 26) {
    const CHAR16 lower = static_cast<CHAR16>(u'a' + received_char - 1);
    if (wanted_char == lower || wanted_char == lower - (u'a' - u'A')) received_char = wanted_char;
  }
  if (received_char != wanted_char) return false;
  if (!shift_given) return true;
  constexpr UINT32 kControl = EFI_LEFT_CONTROL_PRESSED | EFI_RIGHT_CONTROL_PRESSED;
  constexpr UINT32 kAlt = EFI_LEFT_ALT_PRESSED | EFI_RIGHT_ALT_PRESSED;
  constexpr UINT32 kShift = EFI_LEFT_SHIFT_PRESSED | EFI_RIGHT_SHIFT_PRESSED;
  // Terminals do not tell left from right: either side of a registration matches.
  constexpr UINT32 kGroups[] = {kControl, kAlt, kShift};
  for (UINT32 group : kGroups) {
    const bool wanted = (registered_shift & group) != 0;
    const bool got = (received.KeyState.KeyShiftState & group) != 0;
    if (wanted != got) return false;
  }
  return true;
}

}  // namespace terminal
