// The security phase in C++: it runs in place in flash on the temporary RAM's stack, with the
// processor flat (IA32) or in long mode over the 4 GB identity map (x64).
#include "base/debug/serial_log.h"

extern "C" [[noreturn]] void SecStart() {
  serial_log::Initialize();
#if defined(__x86_64__)
  serial_log::Write("Zera: security phase (x64)\n");
#else
  serial_log::Write("Zera: security phase (ia32)\n");
#endif
  for (;;) asm volatile("cli; hlt");
}
