// What Debian's libzstd.a asks of its surroundings, in a phase with no heap. It decodes with a
// static context and never allocates, but its objects name the allocator and the stack-protector
// handlers (it was built with canaries, which it reads at FS:0x28 or GS:0x14: flat segments make
// that low memory, which this phase does not write).
#include <cstddef>

#include "base/debug/serial_log.h"

// NOLINTBEGIN(readability-identifier-naming): the C library's names, fixed by its standard
extern "C" {

void* malloc(size_t) { return nullptr; }
void* calloc(size_t, size_t) { return nullptr; }
void free(void*) {}

[[noreturn]] void __stack_chk_fail() {
  serial_log::Write("Zera: stack smashed in the security phase\n");
  for (;;) asm volatile("cli; hlt");
}

[[noreturn]] void __stack_chk_fail_local() { __stack_chk_fail(); }

// The library's tracing hooks are weak, and a call to an absent one cannot be linked this far
// from address 0; a context of 0 tells it that nothing traces.
unsigned long long ZSTD_trace_decompress_begin(const void*) { return 0; }
void ZSTD_trace_decompress_end(unsigned long long, const void*) {}

}  // extern "C"
// NOLINTEND(readability-identifier-naming)
