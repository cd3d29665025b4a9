// Diagnostic text on the first serial port, for the phases before a console exists and for
// messages that must get out whatever state the machine is in.
#pragma once

#include <string_view>

#include "base/print/format.h"

namespace serial_log {

// Programs COM1 for 115200 baud, 8 data bits, no parity, one stop bit. Harmless to repeat.
void Initialize();
void Write(std::string_view text);

// A line in the print engine's format, of up to 160 characters. The engine ends a line with
// CR LF and Write adds the CR itself, so the engine's is left out.
template <Printable... Args>
void Print(const char* format, const Args&... args) {
  char line[160];
  const UINTN length = FormatAscii(line, sizeof(line), format, args...);
  for (UINTN at = 0; at < length; ++at) {
    if (line[at] != '\r') Write({&line[at], 1});
  }
}

}  // namespace serial_log
