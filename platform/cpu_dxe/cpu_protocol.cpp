#include "platform/cpu_dxe/cpu_protocol.h"

#include "base/hardware.h"

namespace cpu_dxe {
namespace {

// The largest data cache line of the machines this firmware runs on.
constexpr UINT32 kDmaBufferAlignment = 64;

}  // namespace

CpuProtocol::CpuProtocol(InterruptTable& interrupts, UINT64 femtoseconds_per_tick)
    : interrupts_(interrupts),
      femtoseconds_per_tick_(femtoseconds_per_tick),
      protocol_(this,
                {
                    .FlushDataCache = Thunk<&CpuProtocol::FlushDataCache>{},
                    .EnableInterrupt = Thunk<&CpuProtocol::EnableInterrupt>{},
                    .DisableInterrupt = Thunk<&CpuProtocol::DisableInterrupt>{},
                    .GetInterruptState = Thunk<&CpuProtocol::GetInterruptState>{},
                    .Init = Thunk<&CpuProtocol::Init>{},
                    .RegisterInterruptHandler = Thunk<&CpuProtocol::RegisterInterruptHandler>{},
                    .GetTimerValue = Thunk<&CpuProtocol::GetTimerValue>{},
                    .SetMemoryAttributes = Thunk<&CpuProtocol::SetMemoryAttributes>{},
                    .NumberOfTimers = 1,
                    .DmaBufferAlignment = kDmaBufferAlignment,
                }) {}

// The processor writes back and invalidates its caches as a whole. An invalidation alone would
// throw away what others wrote and not yet stored, so it writes back too.
Result<> CpuProtocol::FlushDataCache(EFI_PHYSICAL_ADDRESS, UINT64, EFI_CPU_FLUSH_TYPE type) {
  if (type >= EfiCpuMaxFlushType) return Failure(EFI_INVALID_PARAMETER);
  hw::WriteBackInvalidateCaches();
  return {};
}

Result<> CpuProtocol::EnableInterrupt() {
  hw::EnableInterrupts();
  return {};
}

Result<> CpuProtocol::DisableInterrupt() {
  hw::DisableInterrupts();
  return {};
}

Result<> CpuProtocol::GetInterruptState(BOOLEAN* state) {
  if (state == nullptr) return Failure(EFI_INVALID_PARAMETER);
  *state = hw::InterruptsEnabled() ? TRUE : FALSE;
  return {};
}

// An INIT of the processor that runs the firmware would end the boot.
Result<> CpuProtocol::Init(EFI_CPU_INIT_TYPE) { return Failure(EFI_UNSUPPORTED); }

Result<> CpuProtocol::RegisterInterruptHandler(EFI_EXCEPTION_TYPE vector,
                                               EFI_CPU_INTERRUPT_HANDLER handler) {
  if (vector < 0 || vector >= static_cast<EFI_EXCEPTION_TYPE>(kVectorCount)) {
    return Failure(EFI_UNSUPPORTED);
  }
  const auto number = static_cast<uint32_t>(vector);
  if (number < kFirstInterruptVector) {
    return cpu::TheExceptionHandlers().Register(number, handler);
  }
  return interrupts_.Register(number, handler);
}

Result<> CpuProtocol::GetTimerValue(UINT32 index, UINT64* value, UINT64* period) {
  if (index != 0 || value == nullptr) return Failure(EFI_INVALID_PARAMETER);
  *value = hw::ReadTsc();
  if (period != nullptr) *period = femtoseconds_per_tick_;
  return {};
}

// Caching comes from the early phase's MTRRs and protection from its page tables; neither is
// changed here, and a caller is told so rather than led to believe it happened.
Result<> CpuProtocol::SetMemoryAttributes(EFI_PHYSICAL_ADDRESS, UINT64 length, UINT64) {
  if (length == 0) return Failure(EFI_INVALID_PARAMETER);
  return Failure(EFI_UNSUPPORTED);
}

}  // namespace cpu_dxe
