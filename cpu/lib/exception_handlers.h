// Processor exceptions 0-31: each vector enters through its stub and the common entry, which
// saves the whole context and calls Dispatch. A vector runs a registered handler, or prints the
// crash dump and stops. Vectors that an earlier phase handed over keep their old handler, run
// before ours (hook before) or after it (hook after).
#pragma once

#include <atomic>
#include <span>

#include "base/result.h"
#include "cpu/lib/exception_arch.h"

namespace cpu {

inline constexpr uint32_t kExceptionVectorCount = 32;

// What the previous phase asks of each vector.
enum class VectorAttribute : uint32_t {
  kDoNotHook = 0,
  kHookBefore = 1,
  kHookAfter = 2,
  kUnset = 0xFFFFFFFF,
};
struct VectorHandoff {
  uint32_t vector;
  VectorAttribute attribute;
};

// Where the entry code's stubs are: one per vector, and a second set through which an old
// handler returns into ours.
struct EntryStubs {
  uint64_t first;
  uint64_t size;
  uint64_t after_first;
  uint64_t after_size;
};

template <typename Arch>
class ExceptionHandlers {
 public:
  using Context = typename Arch::Context;
  // Emulates the instruction behind a #VC; on failure leaves in `vector` the exception to raise.
  using VcHandler = Result<> (*)(uint32_t& vector, Context& context);
  // Where the machine stops after a dump; only a test's stand-in returns.
  using Stop = void (*)();
  // Takes the vectors above the exceptions, which only devices and software raise.
  using InterruptHandler = void (*)(uint32_t vector, Context& context);

  constexpr ExceptionHandlers() = default;

  // Points the first 32 gates of the loaded IDT (as many as it holds) at the stubs.
  Result<> Initialize(const EntryStubs& stubs, std::span<const VectorHandoff> handoff);
  // EFI_UNSUPPORTED outside the initialised vectors or for one not to be hooked;
  // EFI_INVALID_PARAMETER to remove a handler that is not there; EFI_ALREADY_STARTED to replace
  // one. A null handler removes the registered one.
  Result<> Register(uint32_t vector, EFI_CPU_INTERRUPT_HANDLER handler);
  void SetVcHandler(VcHandler handler) { vc_handler_ = handler; }
  void SetStop(Stop stop) { stop_ = stop; }
  void SetInterruptHandler(InterruptHandler handler) { interrupt_handler_ = handler; }

  // Called by the common entry. Returns the old handler that the entry jumps to with the
  // (possibly changed) frame, or 0 to return from the exception.
  uint64_t Dispatch(uint32_t vector, Context& context);

 private:
  struct ReservedVector {
    VectorAttribute attribute = VectorAttribute::kUnset;
    uint64_t old_handler = 0;
    std::atomic<bool> lock = false;
    uint32_t owner = 0;
    // The interrupted frame of a hook-after vector while its old handler runs.
    typename Arch::Frame frame = {};
  };

  bool TakeHookAfter(uint32_t vector, Context& context);
  void CrashDump(uint32_t vector, const Context& context);

  ReservedVector reserved_[kExceptionVectorCount];
  EFI_CPU_INTERRUPT_HANDLER handlers_[kExceptionVectorCount] = {};
  uint32_t initialized_ = 0;
  EntryStubs stubs_ = {};
  VcHandler vc_handler_ = nullptr;
  Stop stop_ = nullptr;
  InterruptHandler interrupt_handler_ = nullptr;
  std::atomic<bool> dump_lock_ = false;
};

}  // namespace cpu
