// The decoders' text sent to the running command's standard output, with the shell's colour
// codes, its hex dump and its execution break.
#pragma once

#include "shell/diagnostics/decode/text_sink.h"

class ShellTextSink final : public decode::TextSink {
 public:
  void Print(const CHAR16* format, PrintArguments arguments) override;
  void PrintMessage(const decode::Message& message, PrintArguments arguments) override;
  void PrintConsole(const CHAR16* format, PrintArguments arguments) override;
  void HexDump(UINTN indent, UINTN first_offset, ByteView bytes) override;
  bool BreakPending() override;
};
