// The console protocols the shell puts in the system table: the scroll-back console in front of
// the real output for the whole session, and, while a command's streams are redirected, a text
// input that reads keys from a file and a text output that writes strings to one.
#pragma once

#include "base/protocol.h"
#include "base/result.h"
#include "shell/core/scrollback.h"
#include "uefi/file.h"
#include "uefi/shell.h"
#include "uefi/simple_text_input_ex.h"

// What the consoles need of the running shell.
class ConsoleHost {
 public:
  virtual EFI_BOOT_SERVICES& BootServices() = 0;
  virtual EFI_SYSTEM_TABLE& SystemTable() = 0;
  // Reads and writes files through the shell protocol, so that every kind of file works.
  virtual EFI_SHELL_PROTOCOL& ShellProtocol() = 0;
  virtual bool AsciiKeyInput() const = 0;
  virtual bool PageBreakEnabled() const = 0;
  virtual void SetPageBreak(bool enabled) = 0;
  virtual bool ConsoleOutputSuppressed() const = 0;
  // Ctrl-S sets it; output waits while it is set.
  virtual bool& HaltOutput() = 0;
  // Asks whether to go on after a screenful: true to continue.
  virtual Result<bool> AskToContinue() = 0;
  virtual void SignalBreak() = 0;

 protected:
  ~ConsoleHost() = default;
};

// EFI_SIMPLE_TEXT_INPUT_PROTOCOL over a file: each key is the next character of the file.
class FileTextInput {
 public:
  // Installs the protocol on a new handle.
  static Result<Owned<FileTextInput>> Create(ConsoleHost& host, SHELL_FILE_HANDLE file);
  FileTextInput(ConsoleHost& host, SHELL_FILE_HANDLE file);
  ~FileTextInput();

  EFI_SIMPLE_TEXT_INPUT_PROTOCOL* Protocol() { return protocol_.get(); }
  EFI_HANDLE Handle() const { return handle_; }

 private:
  Result<> Reset(BOOLEAN extended);
  Result<> ReadKeyStroke(EFI_INPUT_KEY* key);
  Result<> Install();

  ConsoleHost& host_;
  SHELL_FILE_HANDLE file_;
  EFI_HANDLE handle_ = nullptr;
  UINT64 bytes_left_ = 0;
  ProtocolInstance<EFI_SIMPLE_TEXT_INPUT_PROTOCOL> protocol_;
};

// EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL over a file: strings are written to it as they come.
class FileTextOutput {
 public:
  static Result<Owned<FileTextOutput>> Create(ConsoleHost& host, SHELL_FILE_HANDLE file,
                                              EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* replaced);
  FileTextOutput(ConsoleHost& host, SHELL_FILE_HANDLE file,
                 EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* replaced);
  ~FileTextOutput();

  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Protocol() { return protocol_.get(); }
  EFI_HANDLE Handle() const { return handle_; }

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

  ConsoleHost& host_;
  SHELL_FILE_HANDLE file_;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* replaced_;
  EFI_HANDLE handle_ = nullptr;
  SIMPLE_TEXT_OUTPUT_MODE mode_ = {};
  ProtocolInstance<EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL> protocol_;
};

// The console output of the session: every call goes on to the real console, and what the screen
// shows is kept several screens deep for paging back. While page break is on it stops after each
// screenful; while Ctrl-S holds the output it waits for a key.
class ScrollbackConsole {
 public:
  static constexpr size_t kScreens = 3;

  ScrollbackConsole(ConsoleHost& host, EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* replaced,
                    EFI_HANDLE replaced_handle);

  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Protocol() { return protocol_.get(); }
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Replaced() const { return replaced_; }
  EFI_HANDLE ReplacedHandle() const { return replaced_handle_; }
  // Goes on with another console, after the one it replaced went away.
  void Rebind(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* replaced, EFI_HANDLE replaced_handle);

  // Sizes the ring for the console's current mode; on failure calls pass straight through.
  Result<> SizeBuffers();
  // Before each prompt line: output on again, and a fresh page count.
  void Rearm() {
    output_enabled_ = true;
    line_count_ = 0;
  }
  void Scroll(bool down);
  void ReturnToLive();
  Result<> Redraw();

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

  void WaitWhileHalted();
  Result<> WriteAndRecord(WideView text);
  Result<> WritePaged(WideView text);

  ConsoleHost& host_;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* replaced_;
  EFI_HANDLE replaced_handle_;
  ScrollbackBuffer buffer_;
  bool output_enabled_ = true;
  bool cursor_visible_ = true;
  size_t line_count_ = 0;
  ProtocolInstance<EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL> protocol_;
};
