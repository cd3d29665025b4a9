// The interrupt descriptor table of DXE: all 256 vectors. The exceptions keep the handlers of
// the processor library, which also takes every other vector through its common entry and
// hands it here; each vector above the exceptions runs the handler registered for it, if any.
#pragma once

#include <span>

#include "base/result.h"
#include "cpu/lib/exception_entry.h"
#include "uefi/debug_support.h"

namespace cpu_dxe {

inline constexpr uint32_t kVectorCount = 256;
inline constexpr uint32_t kFirstInterruptVector = cpu::kExceptionVectorCount;

// The entry stubs of the interrupt vectors, one per vector from kFirstInterruptVector on.
struct InterruptStubs {
  uint64_t first;
  uint64_t size;
};

class InterruptTable {
 public:
  static constexpr size_t kBytes = kVectorCount * cpu::NativeArch::kGateSize;

  // Fills `table` (kBytes) with the gates of the table that is loaded now, as far as it goes,
  // and the interrupt vectors' stubs, then loads it.
  void Install(std::span<uint8_t> table, const InterruptStubs& stubs);

  // A vector above the exceptions; EFI_UNSUPPORTED for any other, EFI_ALREADY_STARTED to
  // replace a handler and EFI_INVALID_PARAMETER to remove one that is not there.
  Result<> Register(uint32_t vector, EFI_CPU_INTERRUPT_HANDLER handler);
  void Dispatch(uint32_t vector, cpu::NativeArch::Context& context);

 private:
  EFI_CPU_INTERRUPT_HANDLER handlers_[kVectorCount - kFirstInterruptVector] = {};
};

}  // namespace cpu_dxe
