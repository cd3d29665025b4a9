// Interrupt, cache and ordering control for the early phase, over the hardware seam.
#pragma once

#include <atomic>

#include "base/hardware.h"

namespace pei {

// Clears the interrupt flag and returns whether it was set; ReleaseInterrupts puts it back.
bool HoldInterrupts();
void ReleaseInterrupts(bool were_enabled);

// Interrupts are held for the life of this object.
class HeldInterrupts {
 public:
  HeldInterrupts() : were_enabled_(HoldInterrupts()) {}
  ~HeldInterrupts() { ReleaseInterrupts(were_enabled_); }
  HeldInterrupts(const HeldInterrupts&) = delete;
  HeldInterrupts& operator=(const HeldInterrupts&) = delete;

 private:
  bool were_enabled_;
};

inline constexpr uintptr_t kCr0CacheDisable = uintptr_t{1} << 30;
inline constexpr uintptr_t kCr0NotWriteThrough = uintptr_t{1} << 29;
inline constexpr uintptr_t kCr4GlobalPages = uintptr_t{1} << 7;

// CR0.CD set, CR0.NW clear, then write back and invalidate every cache.
void StopCaching();
// Write back and invalidate, then CR0.CD and CR0.NW clear.
void ResumeCaching();
// Writing CR3 with its own value drops every non-global TLB entry.
void ReloadCr3();
// Flushes the cache lines of [address, address + length) with CLFLUSH where the processor has
// it, and every cache otherwise.
void FlushCacheRange(uint64_t address, uint64_t length);

// Keeps memory accesses in program order for the compiler; x86 itself does not reorder the
// accesses to device memory that this guards.
inline void MemoryFence() { std::atomic_signal_fence(std::memory_order_seq_cst); }

}  // namespace pei
