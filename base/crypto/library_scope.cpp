// The scope of a call into libcrypto on the machine.
#include "base/crypto/library_scope.h"

#include <openssl/crypto.h>

#include "base/hardware.h"

namespace crypto {
namespace {

#if defined(__x86_64__)
constexpr uint32_t kFsBaseMsr = 0xC0000100;
constexpr uint32_t kCpuidFeatures = 1;
constexpr uint32_t kRdrandBit = 1u << 30;  // ECX of leaf 1

// What FS points at inside a scope: the canary at offset 0x28, as the library reads it.
struct alignas(64) ThreadBlock {
  uint64_t unused[5];
  uint64_t canary;
  uint64_t more[2];
};
static_assert(__builtin_offsetof(ThreadBlock, canary) == 0x28);

constinit ThreadBlock g_block = {};
constinit bool g_block_ready = false;

uint64_t RandomCanary() {
  uint64_t value = 0;
  if (hw::Cpuid(kCpuidFeatures).ecx & kRdrandBit) {
    for (int tries = 0; tries < 10; ++tries) {
      bool done = false;
      asm volatile("rdrand %0; setc %1" : "=r"(value), "=qm"(done) : : "cc");
      if (done) break;
    }
  }
  // Without RDRAND the time-stamp counter at first use; the low byte stays 0, as C libraries
  // keep it, so that a string overflow cannot copy the canary.
  value ^= hw::ReadTsc() * 0x9E3779B97F4A7C15ull;
  return value & ~uint64_t{0xFF};
}
#endif

// The library's own start-up, without its configuration file (firmware has no files) and without
// a handler for the program's end (a module has none).
constinit bool g_library_started = false;

void StartLibrary() {
  if (g_library_started) return;
  g_library_started = true;
  OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG | OPENSSL_INIT_NO_ATEXIT, nullptr);
}

}  // namespace

LibraryScope::LibraryScope() {
#if defined(__x86_64__)
  interrupts_were_on_ = hw::InterruptsEnabled();
  hw::DisableInterrupts();
  if (!g_block_ready) {
    g_block.canary = RandomCanary();
    g_block_ready = true;
  }
  saved_fs_base_ = hw::ReadMsr(kFsBaseMsr);
  hw::WriteMsr(kFsBaseMsr, reinterpret_cast<uintptr_t>(&g_block));
#endif
  StartLibrary();
}

LibraryScope::~LibraryScope() {
#if defined(__x86_64__)
  hw::WriteMsr(kFsBaseMsr, saved_fs_base_);
  if (interrupts_were_on_) hw::EnableInterrupts();
#endif
}

}  // namespace crypto
