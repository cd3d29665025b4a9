// What every call into libcrypto runs inside. Debian built the library for an operating system:
// on x64 its leaf functions keep data in the 128 bytes below the stack pointer (the red zone),
// which an interrupt taken on the same stack would overwrite, and both builds check a stack
// canary that they read through a segment register (FS:0x28 on x64, GS:0x14 on IA32).
//
// On x64 the scope therefore holds interrupts off and points FS at a block of its own whose
// canary is random, restoring both when it ends. The library's work is short (a PKCS#7
// verification takes milliseconds, a CHAP digest microseconds), so a timer tick waits at most
// that long. IA32 has no red zone; its canary is the word at linear 0x14 through the flat GS,
// constant while firmware runs, and SMM runs with interrupts off anyway. Scopes nest.
#pragma once

#include <cstdint>

namespace crypto {

class LibraryScope {
 public:
  LibraryScope();
  ~LibraryScope();
  LibraryScope(const LibraryScope&) = delete;
  LibraryScope& operator=(const LibraryScope&) = delete;

 private:
  [[maybe_unused]] bool interrupts_were_on_ = false;
  [[maybe_unused]] uint64_t saved_fs_base_ = 0;
};

}  // namespace crypto
