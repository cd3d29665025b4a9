// Where the decoders of the diagnostic commands put their text. The decoders hold no console:
// the shell's adapter sends this to the command's standard output (with the colour codes %N, %E,
// %H, %B and %V), to the console and to its hex dump, and tests collect it as text.
#pragma once

#include "base/bytes.h"
#include "base/print/print_argument.h"

namespace decode {

// A message of the diagnostic command set's string package: the id the package gives it and
// its text there.
struct Message {
  UINT16 Id;
  const CHAR16* Text;
};

class TextSink {
 public:
  // A format with the shell's colour codes, printed at the cursor.
  virtual void Print(const CHAR16* format, PrintArguments arguments) = 0;
  // A message of the string package, printed at the cursor as its format.
  virtual void PrintMessage(const Message& message, PrintArguments arguments) = 0;
  // The plain console print: the colour codes mean nothing there.
  virtual void PrintConsole(const CHAR16* format, PrintArguments arguments) = 0;
  // Rows of up to 16 bytes, each with the offset of its first byte, counted from `first_offset`.
  virtual void HexDump(UINTN indent, UINTN first_offset, ByteView bytes) = 0;
  // The user asked to stop (Ctrl-C); long output ends at the next item.
  virtual bool BreakPending() = 0;

 protected:
  ~TextSink() = default;
};

template <Printable... Args>
void Say(TextSink& sink, const CHAR16* format, const Args&... args) {
  sink.Print(format, PackPrintArguments(args...).View());
}

template <Printable... Args>
void Say(TextSink& sink, const Message& message, const Args&... args) {
  sink.PrintMessage(message, PackPrintArguments(args...).View());
}

template <Printable... Args>
void SayOnConsole(TextSink& sink, const CHAR16* format, const Args&... args) {
  sink.PrintConsole(format, PackPrintArguments(args...).View());
}

}  // namespace decode
