#include "platform/cpu_dxe/interrupt_table.h"

#include <algorithm>
#include <cstring>

#include "base/hardware.h"

namespace cpu_dxe {

void InterruptTable::Install(std::span<uint8_t> table, const InterruptStubs& stubs) {
  constexpr size_t kGate = cpu::NativeArch::kGateSize;
  std::memset(table.data(), 0, kBytes);
  // Gates the earlier phase set stay, so that the exceptions it hands over can chain to them.
  const hw::DescriptorTableRegister old = hw::ReadIdtr();
  if (const auto* from = static_cast<const uint8_t*>(hw::PhysicalPointer(old.base))) {
    std::memcpy(table.data(), from, std::min<size_t>(size_t{old.limit} + 1, kBytes));
  }
  const uint16_t selector = hw::ReadCs();
  for (uint32_t vector = kFirstInterruptVector; vector < kVectorCount; ++vector) {
    cpu::NativeArch::WriteGate(table.data() + vector * kGate,
                               stubs.first + (vector - kFirstInterruptVector) * stubs.size,
                               selector);
  }
  hw::LoadIdtr({static_cast<uint16_t>(kBytes - 1),
                static_cast<uintptr_t>(hw::PhysicalAddressOf(table.data()))});
}

Result<> InterruptTable::Register(uint32_t vector, EFI_CPU_INTERRUPT_HANDLER handler) {
  if (vector < kFirstInterruptVector || vector >= kVectorCount) return Failure(EFI_UNSUPPORTED);
  EFI_CPU_INTERRUPT_HANDLER& slot = handlers_[vector - kFirstInterruptVector];
  if (handler == nullptr && slot == nullptr) return Failure(EFI_INVALID_PARAMETER);
  if (handler != nullptr && slot != nullptr) return Failure(EFI_ALREADY_STARTED);
  slot = handler;
  return {};
}

// A vector nobody registered is a spurious interrupt or a device nobody drives; it is left
// alone, without an end of interrupt, which a spurious one must not get.
void InterruptTable::Dispatch(uint32_t vector, cpu::NativeArch::Context& context) {
  if (vector < kFirstInterruptVector || vector >= kVectorCount) return;
  const EFI_CPU_INTERRUPT_HANDLER handler = handlers_[vector - kFirstInterruptVector];
  if (handler == nullptr) return;
  EFI_SYSTEM_CONTEXT system_context;
#if defined(__x86_64__)
  system_context.SystemContextX64 = &context;
#else
  system_context.SystemContextIa32 = &context;
#endif
  handler(static_cast<EFI_EXCEPTION_TYPE>(vector), system_context);
}

}  // namespace cpu_dxe
