// The CPU architectural protocol of the boot processor: caches, the interrupt flag, handlers
// for every vector, the time-stamp counter as timer 0 with its measured tick, and memory
// attributes, which this firmware leaves as the early phase's MTRRs and page tables set them.
#pragma once

#include "base/protocol.h"
#include "platform/cpu_dxe/interrupt_table.h"
#include "uefi/pi/cpu_arch.h"

namespace cpu_dxe {

class CpuProtocol {
 public:
  CpuProtocol(InterruptTable& interrupts, UINT64 femtoseconds_per_tick);
  CpuProtocol(const CpuProtocol&) = delete;
  CpuProtocol& operator=(const CpuProtocol&) = delete;

  EFI_CPU_ARCH_PROTOCOL* Interface() { return protocol_.get(); }

  Result<> FlushDataCache(EFI_PHYSICAL_ADDRESS start, UINT64 length, EFI_CPU_FLUSH_TYPE type);
  Result<> EnableInterrupt();
  Result<> DisableInterrupt();
  Result<> GetInterruptState(BOOLEAN* state);
  Result<> Init(EFI_CPU_INIT_TYPE type);
  Result<> RegisterInterruptHandler(EFI_EXCEPTION_TYPE vector, EFI_CPU_INTERRUPT_HANDLER handler);
  Result<> GetTimerValue(UINT32 index, UINT64* value, UINT64* period);
  Result<> SetMemoryAttributes(EFI_PHYSICAL_ADDRESS base, UINT64 length, UINT64 attributes);

 private:
  InterruptTable& interrupts_;
  UINT64 femtoseconds_per_tick_;
  ProtocolInstance<EFI_CPU_ARCH_PROTOCOL> protocol_;
};

}  // namespace cpu_dxe
