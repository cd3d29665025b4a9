// Diagnostic text on the first serial port, for the phases before a console exists and for
// messages that must get out whatever state the machine is in.
#pragma once

#include <string_view>

namespace serial_log {

// Programs COM1 for 115200 baud, 8 data bits, no parity, one stop bit. Harmless to repeat.
void Initialize();
void Write(std::string_view text);

}  // namespace serial_log
