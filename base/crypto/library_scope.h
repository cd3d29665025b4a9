// What every call into libcrypto runs inside. Debian built the library for an operating system:
// on x64 its leaf functions keep data in the 128 bytes below the stack pointer (the red zone),
// which an interrupt taken on the same stack would overwrite, and both builds check a stack
// canary that they read through a segment register (FS:0x28 on x64, GS:0x14 on IA32).
//
// The scope points that segment at a block of its own whose canary is random, so the canary
// neither depends on low memory being mapped nor lies in memory that code outside SMM can
// read: on x64 through the FS base MSR, on IA32 through one more GDT descriptor for GS. On x64
// it also holds interrupts off; the library's work is short (a PKCS#7 verification takes
// milliseconds, a CHAP digest microseconds), so a timer tick waits at most that long; the
// library's heap calls put them off again (InterruptsOffAgainInScope). IA32 has no red zone. Both
// are restored when the outermost scope ends; scopes nest.
#pragma once

#include <cstdint>

namespace crypto {

class CallScope {
 public:
  CallScope();
  // The host's is empty, the firmware's is not.
  ~CallScope();  // NOLINT(performance-trivially-destructible)
  CallScope(const CallScope&) = delete;
  CallScope& operator=(const CallScope&) = delete;

 private:
  void EnterBlock();
  void LeaveBlock();

  [[maybe_unused]] bool interrupts_were_on_ = false;
  [[maybe_unused]] uint64_t saved_base_ = 0;  // x64: FS base
  // IA32: the GDT and GS selector from before.
  [[maybe_unused]] uintptr_t saved_gdt_base_ = 0;
  [[maybe_unused]] uint16_t saved_gdt_limit_ = 0;
  [[maybe_unused]] uint16_t saved_selector_ = 0;
  [[maybe_unused]] bool switched_ = false;
};

// For the firmware's services that the library calls back (its heap): they may turn interrupts
// on as they return to a lower task level, and on x64 the library's code must not run with them
// on. Inside a scope this turns them off again; outside one it does nothing.
void InterruptsOffAgainInScope();

// Also starts the library the first time, and seeds its random pool then (SeedFromTimer).
class LibraryScope : public CallScope {
 public:
  LibraryScope();
};

// Whether a LibraryScope has started the library yet (on the host it always has).
bool LibraryStarted();

}  // namespace crypto
