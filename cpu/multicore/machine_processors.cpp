// The processors of the machine behind ProcessorHardware: interrupt commands through the local
// APIC, delays and time-outs on the ACPI timer, the registers an AP saves and reloads, the role
// exchange and the start-up code of startup_*.S, and the rest in which an AP waits.
#include "cpu/multicore/machine_processors.h"

#include <cstring>

#include "base/hardware.h"
#include "cpu/lib/exception_entry.h"
#include "cpu/lib/ghcb.h"
#include "cpu/multicore/physical.h"
#include "pei/lib/local_apic.h"
#include "pei/lib/pm_timer.h"

extern "C" {
extern const uint8_t ZeraApStartup[], ZeraApStartupEnd[];
extern const uint8_t ZeraApProtectedEntry[];
void ZeraExchangeRole(cpu::RoleExchange* own, cpu::RoleExchange* other);
#if defined(__x86_64__)
extern const uint8_t ZeraApLongEntry[], ZeraApSevEsExit[];
#endif
}

namespace cpu {
namespace {

constexpr uint32_t kTicksPerPiece = 1u << 22;
constexpr uint32_t kPieceDone = 1u << 23;
constexpr uint32_t kTimerMask = 0x00FFFFFF;
constexpr uint32_t kCpuidTopology = 0xB;
constexpr uint64_t kTssBusy = uint64_t{1} << 41;
#if defined(__x86_64__)
constexpr uint64_t kApResetHold = 0x80000004;
#endif

uintptr_t ReadDebug(int n) {
  uintptr_t value = 0;
  switch (n) {
    case 0:
      asm volatile("mov %%dr0, %0" : "=r"(value));
      break;
    case 1:
      asm volatile("mov %%dr1, %0" : "=r"(value));
      break;
    case 2:
      asm volatile("mov %%dr2, %0" : "=r"(value));
      break;
    case 3:
      asm volatile("mov %%dr3, %0" : "=r"(value));
      break;
    case 6:
      asm volatile("mov %%dr6, %0" : "=r"(value));
      break;
    default:
      asm volatile("mov %%dr7, %0" : "=r"(value));
      break;
  }
  return value;
}

void WriteDebug(int n, uintptr_t value) {
  switch (n) {
    case 0:
      asm volatile("mov %0, %%dr0" : : "r"(value));
      break;
    case 1:
      asm volatile("mov %0, %%dr1" : : "r"(value));
      break;
    case 2:
      asm volatile("mov %0, %%dr2" : : "r"(value));
      break;
    case 3:
      asm volatile("mov %0, %%dr3" : : "r"(value));
      break;
    case 6:
      asm volatile("mov %0, %%dr6" : : "r"(value));
      break;
    default:
      asm volatile("mov %0, %%dr7" : : "r"(value));
      break;
  }
}

void LoadIdtr(const DescriptorRegister& idtr) {
  struct [[gnu::packed]] {
    uint16_t limit;
    uintptr_t base;
  } value = {idtr.Limit, static_cast<uintptr_t>(idtr.Base)};
  asm volatile("lidt %0" : : "m"(value) : "memory");
}

class MachineProcessors final : public ProcessorHardware {
 public:
  void SendIpi(uint32_t apic_id, uint32_t command) override { pei::DeliverIpi(apic_id, command); }

  void Stall(uint32_t microseconds) override {
    const uint64_t ticks = uint64_t{microseconds} * kPmTimerHz / 1000000;
    WaitTicks(static_cast<uint32_t>(ticks % kTicksPerPiece));
    for (uint64_t piece = ticks / kTicksPerPiece; piece != 0; --piece) WaitTicks(kTicksPerPiece);
  }

  uint32_t ReadTimer() override { return hw::In32(TimerPort()) & kTimerMask; }

  uint32_t ApicId() override { return pei::ReadApicId(); }

  uint32_t InitialApicId() override {
    if (hw::Cpuid(0).eax >= kCpuidTopology) {
      const hw::CpuidResult topology = hw::Cpuid(kCpuidTopology, 0);
      if ((topology.ebx & 0xFFFF) != 0) return topology.edx;
    }
    return hw::Cpuid(1).ebx >> 24;
  }

  void CaptureRegisters(VolatileRegisters& registers) override {
    registers.Cr0 = hw::ReadCr0();
    registers.Cr3 = hw::ReadCr3();
    registers.Cr4 = hw::ReadCr4();
    registers.Dr0 = ReadDebug(0);
    registers.Dr1 = ReadDebug(1);
    registers.Dr2 = ReadDebug(2);
    registers.Dr3 = ReadDebug(3);
    registers.Dr6 = ReadDebug(6);
    registers.Dr7 = ReadDebug(7);
    const hw::DescriptorTableRegister gdtr = hw::ReadGdtr();
    const hw::DescriptorTableRegister idtr = hw::ReadIdtr();
    registers.Gdtr = {gdtr.limit, gdtr.base};
    registers.Idtr = {idtr.limit, idtr.base};
    uint16_t tr = 0;
    asm volatile("str %0" : "=r"(tr));
    registers.Tr = tr;
  }

  void LoadRegisters(const VolatileRegisters& registers, bool with_debug) override {
    hw::WriteCr4(static_cast<uintptr_t>(registers.Cr4));
    if (hw::ReadCr3() != registers.Cr3) hw::WriteCr3(static_cast<uintptr_t>(registers.Cr3));
    hw::WriteCr0(static_cast<uintptr_t>(registers.Cr0));
    hw::LoadGdtr({registers.Gdtr.Limit, static_cast<uintptr_t>(registers.Gdtr.Base)});
    LoadIdtr(registers.Idtr);
    if (with_debug) {
      WriteDebug(0, static_cast<uintptr_t>(registers.Dr0));
      WriteDebug(1, static_cast<uintptr_t>(registers.Dr1));
      WriteDebug(2, static_cast<uintptr_t>(registers.Dr2));
      WriteDebug(3, static_cast<uintptr_t>(registers.Dr3));
      WriteDebug(6, static_cast<uintptr_t>(registers.Dr6));
      WriteDebug(7, static_cast<uintptr_t>(registers.Dr7));
    }
    if (registers.Tr != 0 && registers.Tr + 8u <= registers.Gdtr.Limit + 1u) {
      // A task register can only be loaded from a descriptor that is not marked busy.
      const uint64_t descriptor = registers.Gdtr.Base + registers.Tr;
      hw::Write64(descriptor, hw::Read64(descriptor) & ~kTssBusy);
      const uint16_t tr = registers.Tr;
      asm volatile("ltr %0" : : "r"(tr));
    }
  }

  void ExchangeRole(RoleExchange& own, RoleExchange& other) override {
    ZeraExchangeRole(&own, &other);
  }

  void Park(MP_CORE_DATA& core, uint32_t index) override {
#if defined(__x86_64__)
    // Only a counted processor has a reset stack; any other halts for good.
    if (core.SevEsInUse && index < __atomic_load_n(&core.CpuCount, __ATOMIC_ACQUIRE)) {
      ParkInResetHold(core, index);
    }
#else
    (void)core;
    (void)index;
#endif
    for (;;) {
      hw::DisableInterrupts();
      hw::Halt();
      hw::CpuPause();
    }
  }

  StartupCode Startup() override {
    const auto at = [](const uint8_t* symbol) { return reinterpret_cast<uintptr_t>(symbol); };
    const uintptr_t start = at(ZeraApStartup);
#if defined(__x86_64__)
    const auto long_mode_entry = static_cast<UINT32>(at(ZeraApLongEntry) - start);
    const auto sev_es_exit = static_cast<UINT32>(at(ZeraApSevEsExit) - start);
#else
    // The 32-bit start-up code goes no further than protected mode.
    const UINT32 long_mode_entry = 0;
    const UINT32 sev_es_exit = 0;
#endif
    return {BytesAt(ZeraApStartup, at(ZeraApStartupEnd) - start),
            static_cast<UINT32>(at(ZeraApProtectedEntry) - start), long_mode_entry, sev_es_exit};
  }

  uint64_t ApEntry() override { return reinterpret_cast<uintptr_t>(&ZeraApEntry); }

  Result<> InstallExceptionHandlers(std::span<const VectorHandoff> handoff) override {
    return cpu::InstallExceptionHandlers(handoff);
  }

 private:
  uint16_t TimerPort() {
    if (timer_port_ == 0) timer_port_ = pei::SetUpPmTimerBase().value_or(0);
    return timer_port_;
  }

  // Spins until more than `ticks` have passed, a wrap of the 24-bit counter included.
  void WaitTicks(uint32_t ticks) {
    const uint32_t start = ReadTimer();
    while (((ticks + start - ReadTimer()) & kPieceDone) == 0) hw::CpuPause();
  }

#if defined(__x86_64__)
  // Under SEV-ES the hypervisor cannot reset an AP: it holds it until the next wake-up, and the AP
  // then starts the start-up code again from real mode by itself.
  [[noreturn]] void ParkInResetHold(MP_CORE_DATA& core, uint32_t index) {
    const uint64_t ghcb_address = hw::ReadMsr(kGhcbMsr);
    uint8_t* page = At<uint8_t>(ghcb_address);
    Ghcb ghcb(page, ghcb_address);
    for (;;) {
      hw::DisableInterrupts();
      ghcb.Clear();
      ghcb.Set(GhcbField::kExitCode, kApResetHold);
      ghcb.Set(GhcbField::kExitInfo1, 0);
      ghcb.Set(GhcbField::kExitInfo2, 0);
      hw::VmgExit();
      if (ghcb.Get(GhcbField::kExitInfo2) != 0) break;
    }
    const auto* exchange = At<AP_WAKE_EXCHANGE>(core.ApHandshakeArea);
    const uint64_t stack = core.SevEsApResetStacks - kSevEsResetStackSize * index;
    const uint64_t gdt_at = stack - kSevEsResetStackSize;
    auto* gdt = At<ResetHoldGdt>(gdt_at);
    *gdt = ResetHoldGdtFor(*exchange, gdt_at);
    using Exit = void (*)(const ResetHoldGdt* gdt, uint64_t buffer, uint64_t stack);
    const auto exit = reinterpret_cast<Exit>(
        static_cast<uintptr_t>(core.StartupVectorBase + Startup().sev_es_exit));
    exit(gdt, core.StartupVectorBase, stack);
    __builtin_unreachable();
  }
#endif

  uint16_t timer_port_ = 0;
};

constinit MachineProcessors g_processors;

}  // namespace

ProcessorHardware& TheMachineProcessors() { return g_processors; }

}  // namespace cpu

extern "C" void ZeraApEntry(const cpu::AP_WAKE_EXCHANGE* exchange, UINTN index) {
  cpu::RunApLoop(*exchange, static_cast<uint32_t>(index), cpu::TheMachineProcessors());
}
