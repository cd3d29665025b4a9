// A text sink for the fuzzers: every format is expanded and every dumped byte is read, so that
// the sanitizers see each argument and view the decoders hand out, and the text is dropped.
#pragma once

#include "base/print/format.h"
#include "shell/diagnostics/decode/text_sink.h"

class FormattingSink final : public decode::TextSink {
 public:
  void Print(const CHAR16* format, PrintArguments arguments) override {
    CHAR16 buffer[4096];
    (void)FormatWideV(buffer, sizeof(buffer), format, arguments);
  }
  void PrintMessage(const decode::Message& message, PrintArguments arguments) override {
    Print(message.Text, arguments);
  }
  void PrintConsole(const CHAR16* format, PrintArguments arguments) override {
    Print(format, arguments);
  }
  void HexDump(UINTN, UINTN, ByteView bytes) override {
    for (uint8_t byte : bytes) checksum_ += byte;
  }
  bool BreakPending() override { return false; }

 private:
  uint8_t checksum_ = 0;
};
