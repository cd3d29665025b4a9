// Between the two halves of libcrypto's C runtime: what it offers and what stops the machine.
#pragma once

namespace crypto {

// Reports on the serial port that the library asked for `what`, which firmware does not give
// it, and stops the processor.
[[noreturn]] void StopForLibrary(const char* what);

}  // namespace crypto
