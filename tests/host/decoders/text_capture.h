// A text sink that keeps what the decoders print as one text, the way the shell would show it:
// formats are expanded by the print engine with the colour codes left in place, hex dumps are
// laid out as the shell lays them out, and messages print their package text.
#pragma once

#include <string>

#include "shell/diagnostics/decode/text_sink.h"

class TextCapture final : public decode::TextSink {
 public:
  void Print(const CHAR16* format, PrintArguments arguments) override;
  void PrintMessage(const decode::Message& message, PrintArguments arguments) override;
  void PrintConsole(const CHAR16* format, PrintArguments arguments) override;
  void HexDump(UINTN indent, UINTN first_offset, ByteView bytes) override;
  bool BreakPending() override { return polls_until_break_ >= 0 && polls_++ >= polls_until_break_; }

  // The first `polls` polls find no Ctrl-C, every later one finds it.
  void BreakAfterPolls(int polls) { polls_until_break_ = polls; }

  const std::u16string& Text() const { return text_; }
  // The text as 8-bit characters, for comparisons that print well.
  std::string Narrow() const;
  void Clear() { text_.clear(); }

 private:
  std::u16string text_;
  int polls_until_break_ = -1;
  int polls_ = 0;
};
