// The shell's adapter for the decoders' text.
#include "shell/commands/debug1/shell_text_sink.h"

#include "base/services.h"
#include "shell/lib/hex_dump.h"
#include "shell/lib/output.h"
#include "shell/lib/shell_library.h"

void ShellTextSink::Print(const CHAR16* format, PrintArguments arguments) {
  (void)PrintAtV(kAtCursor, kAtCursor, format, arguments);
}

void ShellTextSink::PrintMessage(const decode::Message& message, PrintArguments arguments) {
  (void)PrintAtV(kAtCursor, kAtCursor, message.Text, arguments);
}

void ShellTextSink::PrintConsole(const CHAR16* format, PrintArguments arguments) {
  auto text = FormatText(format, arguments);
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* console = TheSystemTable()->ConOut;
  if (text && console != nullptr) {
    (void)console->OutputString(console, const_cast<CHAR16*>(text->c_str()));
  }
}

void ShellTextSink::HexDump(UINTN indent, UINTN first_offset, ByteView bytes) {
  (void)PrintHexDump(indent, first_offset, bytes);
}

bool ShellTextSink::BreakPending() { return ExecutionBreakPending(); }
