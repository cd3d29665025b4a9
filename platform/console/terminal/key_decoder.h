// Turns the bytes that a terminal emulator sends into UEFI keys: UTF-8 text, control characters
// as Ctrl with a letter, and the escape sequences that xterm sends for arrows, paging, editing
// and function keys, with their Shift, Alt and Ctrl modifiers. A lone Esc is told from the start
// of a sequence by time: it is a key of its own when nothing follows within kLoneEscapeTimeout.
#pragma once

#include "uefi/simple_text_input_ex.h"

namespace terminal {

// Receives each decoded key in the order typed.
class KeySink {
 public:
  virtual void Key(const EFI_KEY_DATA& key) = 0;

 protected:
  ~KeySink() = default;
};

class KeyDecoder {
 public:
  static constexpr uint64_t kLoneEscapeTimeoutMicroseconds = 50'000;

  // One received byte, at a time in microseconds from any fixed start.
  void Feed(uint8_t byte, uint64_t now, KeySink& sink);
  // Called when no byte is waiting: ends a lone Esc (or a cut-off sequence) once it is old enough.
  void Idle(uint64_t now, KeySink& sink);

 private:
  enum class State : uint8_t { kGround, kEscape, kControlSequence, kSingleShift, kUtf8 };

  void Ground(uint8_t byte, KeySink& sink);
  void FinishControlSequence(uint8_t final_byte, KeySink& sink);
  void FinishSingleShift(uint8_t final_byte, KeySink& sink);
  void AbandonSequence(KeySink& sink);

  State state_ = State::kGround;
  uint64_t escape_time_ = 0;
  // Parameters of a control sequence: "ESC [ p0 ; p1 final".
  static constexpr int kMaxParameters = 4;
  uint16_t parameters_[kMaxParameters] = {};
  int parameter_count_ = 0;
  bool parameter_overflow_ = false;
  // A UTF-8 sequence in progress.
  uint32_t code_point_ = 0;
  int continuation_bytes_left_ = 0;
  uint32_t minimum_code_point_ = 0;
};

// Whether a key that arrived matches a key-notification registration: scan code and character
// equal, and the shift state equal where the registration gives one. A control character
// matches its letter with Ctrl, in either case, so that a registration for Ctrl+C sees 0x03.
bool KeyMatchesRegistration(const EFI_KEY_DATA& received, const EFI_KEY_DATA& registered);

}  // namespace terminal
