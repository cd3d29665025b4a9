// The console of the host machine: a screen of 80 x 25 cells that keeps what scrolled off its
// top, so that a whole session reads back as text, and a keyboard that types what a test queued,
// with the key notifications of the extended input protocol. When the queued keys run out the
// keyboard types "exit" and remembers it, so that a session never waits for ever.
#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/protocol.h"
#include "platform/console/terminal/screen_writer.h"
#include "uefi/simple_text_input_ex.h"
#include "uefi/system_table.h"

class ConsoleDouble {
 public:
  static constexpr UINTN kColumns = 80;
  static constexpr UINTN kRows = 25;

  explicit ConsoleDouble(EFI_BOOT_SERVICES& services);
  ~ConsoleDouble();

  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Output() { return output_.get(); }
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL* Input() { return input_.get(); }
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL* InputEx() { return input_ex_.get(); }

  // Queues the keys of a text: characters as they are, "{name}" for the others (see
  // console_double.cpp; also "{ctrl-q}" for any letter and "{f1}" to "{f12}"), and "\n" as
  // Enter.
  void Type(const std::string& keys);
  bool RanOutOfKeys() const { return ran_out_; }
  // The key notifications of a named key ("ctrl-c") run now, as when it is pressed in the middle
  // of a command; the key itself is not queued.
  void PressNow(const std::string& name);
  // The screen as it was each time the keyboard reached a "{snap}" in the queued keys.
  const std::vector<std::string>& Snapshots() const { return snapshots_; }

  // What a serial terminal would have received for the same output calls: the platform's
  // terminal writer turns each into escape sequences and UTF-8. TerminalMarks() holds its length
  // at each "{snap}", so that a terminal emulator can show the same screens.
  const std::string& TerminalBytes() const { return terminal_bytes_.bytes; }
  const std::vector<size_t>& TerminalMarks() const { return terminal_marks_; }

  // Everything that was shown, line by line, without blanks at the ends of lines and without
  // the empty lines below the last one written.
  std::string Transcript() const;
  void ClearTranscript();
  const SIMPLE_TEXT_OUTPUT_MODE& Mode() const { return mode_; }

 private:
  Result<> Reset(BOOLEAN extended);
  Result<> OutputString(CHAR16* text);
  Result<> TestString(CHAR16* text);
  Result<> QueryMode(UINTN mode, UINTN* columns, UINTN* rows);
  Result<> SetMode(UINTN mode);
  Result<> SetAttribute(UINTN attribute);
  Result<> ClearScreen();
  Result<> SetCursorPosition(UINTN column, UINTN row);
  Result<> EnableCursor(BOOLEAN visible);
  Result<> InputReset(BOOLEAN extended);
  Result<> ReadKeyStroke(EFI_INPUT_KEY* key);
  Result<> InputExReset(BOOLEAN extended);
  Result<> ReadKeyStrokeEx(EFI_KEY_DATA* key);
  Result<> SetState(EFI_KEY_TOGGLE_STATE* state);
  Result<> RegisterKeyNotify(EFI_KEY_DATA* key, EFI_KEY_NOTIFY_FUNCTION function, void** handle);
  Result<> UnregisterKeyNotify(void* handle);

  static void EFIAPI KeyWaitNotify(EFI_EVENT event, void* context);
  void Put(CHAR16 character);
  void LineFeed();
  std::optional<EFI_KEY_DATA> NextKey();

  EFI_BOOT_SERVICES& services_;
  std::vector<std::u16string> scrolled_;
  std::vector<std::u16string> screen_;
  // Rows whose text runs on into the next row.
  std::vector<bool> scrolled_continued_;
  std::vector<bool> continued_;
  SIMPLE_TEXT_OUTPUT_MODE mode_{};
  std::deque<EFI_KEY_DATA> keys_;
  bool ran_out_ = false;
  std::vector<std::string> snapshots_;
  struct TerminalBytes final : terminal::ByteSink {
    void Send(std::span<const uint8_t> sent) override { bytes.append(sent.begin(), sent.end()); }
    std::string bytes;
  } terminal_bytes_;
  terminal::ScreenWriter terminal_{terminal_bytes_};
  std::vector<size_t> terminal_marks_;
  std::string ScreenText() const;
  struct Registration {
    EFI_KEY_DATA key;
    EFI_KEY_NOTIFY_FUNCTION function;
  };
  std::vector<std::unique_ptr<Registration>> registrations_;
  ProtocolInstance<EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL> output_;
  ProtocolInstance<EFI_SIMPLE_TEXT_INPUT_PROTOCOL> input_;
  ProtocolInstance<EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL> input_ex_;
};
