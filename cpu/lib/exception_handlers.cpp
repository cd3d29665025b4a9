#include "cpu/lib/exception_handlers.h"

#include <cstring>

#include "base/hardware.h"
#include "cpu/lib/crash_dump.h"
#include "pei/lib/local_apic.h"

namespace cpu {
namespace {

void DeadLoop() {
  for (;;) hw::CpuPause();
}

}  // namespace

uint64_t Ia32Arch::ReadGate(const uint8_t* gate) {
  uint16_t low, high;
  std::memcpy(&low, gate, 2);
  std::memcpy(&high, gate + 6, 2);
  return (uint32_t{high} << 16) | low;
}

void Ia32Arch::WriteGate(uint8_t* gate, uint64_t handler, uint16_t selector) {
  const uint8_t bytes[8] = {static_cast<uint8_t>(handler),
                            static_cast<uint8_t>(handler >> 8),
                            static_cast<uint8_t>(selector),
                            static_cast<uint8_t>(selector >> 8),
                            0,
                            kInterruptGate,
                            static_cast<uint8_t>(handler >> 16),
                            static_cast<uint8_t>(handler >> 24)};
  std::memcpy(gate, bytes, sizeof(bytes));
}

uint64_t X64Arch::ReadGate(const uint8_t* gate) {
  uint16_t low, middle;
  uint32_t high;
  std::memcpy(&low, gate, 2);
  std::memcpy(&middle, gate + 6, 2);
  std::memcpy(&high, gate + 8, 4);
  return (uint64_t{high} << 32) | (uint32_t{middle} << 16) | low;
}

void X64Arch::WriteGate(uint8_t* gate, uint64_t handler, uint16_t selector) {
  Ia32Arch::WriteGate(gate, handler, selector);
  const uint32_t high = static_cast<uint32_t>(handler >> 32);
  std::memcpy(gate + 8, &high, 4);
  std::memset(gate + 12, 0, 4);
}

template <typename Arch>
Result<> ExceptionHandlers<Arch>::Initialize(const EntryStubs& stubs,
                                             std::span<const VectorHandoff> handoff) {
  stubs_ = stubs;
  for (auto& reserved : reserved_) reserved.attribute = VectorAttribute::kUnset;
  for (const auto& entry : handoff) {
    if (entry.vector < kExceptionVectorCount) reserved_[entry.vector].attribute = entry.attribute;
  }
  const hw::DescriptorTableRegister idtr = hw::ReadIdtr();
  auto* idt = static_cast<uint8_t*>(hw::PhysicalPointer(idtr.base));
  if (idt == nullptr) return Failure(EFI_UNSUPPORTED);
  // A 64-bit gate is 16 bytes: a short IDT holds half as many of them.
  uint32_t count = (uint32_t{idtr.limit} + 1) / Arch::kGateSize;
  if (count > kExceptionVectorCount) count = kExceptionVectorCount;
  const uint16_t selector = hw::ReadCs();
  for (uint32_t vector = 0; vector < count; ++vector) {
    ReservedVector& reserved = reserved_[vector];
    uint8_t* gate = idt + vector * Arch::kGateSize;
    if (reserved.attribute == VectorAttribute::kDoNotHook) continue;
    if (reserved.attribute == VectorAttribute::kHookBefore ||
        reserved.attribute == VectorAttribute::kHookAfter) {
      reserved.old_handler = Arch::ReadGate(gate);
      reserved.lock = false;
    }
    Arch::WriteGate(gate, stubs.first + vector * stubs.size, selector);
  }
  initialized_ = count;
  return {};
}

template <typename Arch>
Result<> ExceptionHandlers<Arch>::Register(uint32_t vector, EFI_CPU_INTERRUPT_HANDLER handler) {
  if (vector >= initialized_ || reserved_[vector].attribute == VectorAttribute::kDoNotHook) {
    return Failure(EFI_UNSUPPORTED);
  }
  if (handler == nullptr && handlers_[vector] == nullptr) return Failure(EFI_INVALID_PARAMETER);
  if (handler != nullptr && handlers_[vector] != nullptr) return Failure(EFI_ALREADY_STARTED);
  handlers_[vector] = handler;
  return {};
}

// First pass of a hook-after vector: the old handler runs with a frame that returns into our
// after-stub, which enters again for the second pass; that one puts the real frame back.
template <typename Arch>
bool ExceptionHandlers<Arch>::TakeHookAfter(uint32_t vector, Context& context) {
  ReservedVector& reserved = reserved_[vector];
  const uint32_t self = pei::ReadApicId();
  for (;;) {
    bool expected = false;
    if (reserved.lock.compare_exchange_strong(expected, true, std::memory_order_acquire)) {
      reserved.owner = self;
      reserved.frame = Arch::SaveFrame(context);
      Arch::SetIp(context, stubs_.after_first + vector * stubs_.after_size);
      Arch::Flags(context) &= ~static_cast<typename Arch::Word>(kFlagsInterruptEnable);
      return true;
    }
    if (reserved.owner == self) {
      Arch::RestoreFrame(context, reserved.frame);
      reserved.lock.store(false, std::memory_order_release);
      return false;
    }
    hw::CpuPause();
  }
}

template <typename Arch>
void ExceptionHandlers<Arch>::CrashDump(uint32_t vector, const Context& context) {
  bool expected = false;
  while (!dump_lock_.compare_exchange_weak(expected, true, std::memory_order_acquire)) {
    expected = false;
    hw::CpuPause();
  }
  InitializeDumpSerialPort();
  PrintContextDump<Arch>(vector, pei::ReadApicId(), context);
  PrintImageReport(
      ImageReportAddress(vector, context.ExceptionData, Arch::Ip(context), context.Cr2));
  dump_lock_.store(false, std::memory_order_release);
}

template <typename Arch>
uint64_t ExceptionHandlers<Arch>::Dispatch(uint32_t vector, Context& context) {
  if (vector == kVmmCommunicationVector && vc_handler_ != nullptr &&
      vc_handler_(vector, context).has_value()) {
    return 0;
  }
  const VectorAttribute attribute =
      vector < kExceptionVectorCount ? reserved_[vector].attribute : VectorAttribute::kUnset;
  uint64_t chain = 0;
  if (attribute == VectorAttribute::kHookAfter) {
    if (TakeHookAfter(vector, context)) return reserved_[vector].old_handler;
  } else if (attribute == VectorAttribute::kHookBefore) {
    chain = reserved_[vector].old_handler;
  } else if (attribute != VectorAttribute::kUnset) {
    (stop_ ? stop_ : DeadLoop)();
    return 0;
  }
  if (vector < kExceptionVectorCount && handlers_[vector] != nullptr) {
    EFI_SYSTEM_CONTEXT system_context;
    if constexpr (sizeof(typename Arch::Word) == 8) {
      system_context.SystemContextX64 = reinterpret_cast<EFI_SYSTEM_CONTEXT_X64*>(&context);
    } else {
      system_context.SystemContextIa32 = reinterpret_cast<EFI_SYSTEM_CONTEXT_IA32*>(&context);
    }
    handlers_[vector](static_cast<EFI_EXCEPTION_TYPE>(vector), system_context);
    return chain;
  }
  if (vector >= kExceptionVectorCount) {
    if (interrupt_handler_ != nullptr) interrupt_handler_(vector, context);
    return chain;
  }
  CrashDump(vector, context);
  if (attribute == VectorAttribute::kHookBefore) return chain;
  (stop_ ? stop_ : DeadLoop)();
  return 0;
}

template class ExceptionHandlers<Ia32Arch>;
template class ExceptionHandlers<X64Arch>;

}  // namespace cpu
