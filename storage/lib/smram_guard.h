// The rule every SMI handler applies to a buffer that the world outside SMM hands in, and to
// every address a request asks it to read or write, before touching it.
#pragma once

#include "base/vector.h"
#include "uefi/system_table.h"

namespace nv {

class SmramGuard {
 public:
  virtual bool IsOutsideSmram(UINT64 address, UINT64 length) const = 0;

  bool IsOutsideSmram(const void* address, UINT64 length) const {
    return IsOutsideSmram(reinterpret_cast<UINTN>(address), length);
  }

 protected:
  ~SmramGuard() = default;
};

// Keeps the processor from running ahead with a value a check has not yet passed.
inline void SpeculationBarrier() { asm volatile("lfence" ::: "memory"); }

struct MemoryRange {
  UINT64 start;
  UINT64 size;
};

// The guard of an SMM driver: the SMRAM ranges and the address width from start, then, once the
// firmware is ready to lock, the memory map captured at the end of DXE.
class SmramBufferGuard final : public SmramGuard {
 public:
  // `address_bits` is capped at 48.
  Result<> Start(std::span<const MemoryRange> smram, UINT8 address_bits);
  Result<> CaptureMemoryMap(std::span<const MemoryRange> kept_entries,
                            std::span<const MemoryRange> untested,
                            std::span<const MemoryRange> read_only_runtime);
  void NoteReadyToLock() { ready_to_lock_ = true; }

  bool IsOutsideSmram(UINT64 address, UINT64 length) const override;
  using SmramGuard::IsOutsideSmram;

 private:
  Vector<MemoryRange> smram_;
  Vector<MemoryRange> memory_map_;
  Vector<MemoryRange> untested_;
  Vector<MemoryRange> read_only_;
  UINT64 maximum_address_ = 0;
  bool ready_to_lock_ = false;
};

}  // namespace nv
