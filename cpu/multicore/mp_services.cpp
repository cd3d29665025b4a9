#include "cpu/multicore/mp_services.h"

#include "base/hardware.h"
#include "cpu/lib/local_apic_setup.h"
#include "pei/lib/local_apic.h"
#include "pei/lib/processor_control.h"

namespace cpu {
namespace {

constexpr UINTN kProcessorIndexMask = 0x00FFFFFF;

EFI_STATUS StateError(CpuState state) {
  return state == CpuState::kDisabled ? EFI_INVALID_PARAMETER : EFI_NOT_READY;
}

}  // namespace

Result<> MpServices::RequireBsp() const {
  const auto self = core_.WhoAmI();
  if (!self.has_value() || *self != core_.Bsp()) return Failure(EFI_DEVICE_ERROR);
  return {};
}

Result<UINTN> MpServices::WhoAmI() const { return TRY(core_.WhoAmI()); }

Result<> MpServices::GetNumberOfProcessors(UINTN* count, UINTN* enabled) const {
  if (count == nullptr || enabled == nullptr) return Failure(EFI_INVALID_PARAMETER);
  TRY(RequireBsp());
  UINTN on = 0;
  for (uint32_t n = 0; n < core_.Count(); ++n) {
    if (core_.StateOf(n) != CpuState::kDisabled) ++on;
  }
  *count = core_.Count();
  *enabled = on;
  return {};
}

Result<> MpServices::GetProcessorInfo(UINTN number, EFI_PROCESSOR_INFORMATION* info) const {
  if (info == nullptr) return Failure(EFI_INVALID_PARAMETER);
  TRY(RequireBsp());
  const UINTN index = number & kProcessorIndexMask;
  if (index >= core_.Count()) return Failure(EFI_NOT_FOUND);
  const auto n = static_cast<uint32_t>(index);
  const uint32_t apic_id = core_.Info(n).ApicId;
  info->ProcessorId = apic_id;
  info->StatusFlag = 0;
  if (n == core_.Bsp()) info->StatusFlag |= PROCESSOR_AS_BSP_BIT;
  if (core_.Record(n).Healthy) info->StatusFlag |= PROCESSOR_HEALTH_STATUS_BIT;
  if (core_.StateOf(n) != CpuState::kDisabled) info->StatusFlag |= PROCESSOR_ENABLED_BIT;
  const ProcessorLocation location = LocationOf(apic_id);
  info->Location = {location.package, location.core, location.thread};
  if ((number & CPU_V2_EXTENDED_TOPOLOGY) != 0) {
    const ProcessorLocation2 extended = ExtendedLocationOf(apic_id);
    info->ExtendedInformation.Location2 = {extended.package, extended.module, extended.tile,
                                           extended.die,     extended.core,   extended.thread};
  }
  return {};
}

uint32_t MpServices::FirstWaiting() const {
  for (uint32_t n = 0; n < core_.Count(); ++n) {
    if (core_.Record(n).Waiting) return n;
  }
  return core_.Count();
}

Result<> MpServices::StartupAll(EFI_AP_PROCEDURE procedure, bool single_thread, UINTN timeout,
                                void* argument, bool exclude_bsp) {
  if (core_.Count() == 1 && exclude_bsp) return Failure(EFI_NOT_STARTED);
  if (procedure == nullptr) return Failure(EFI_INVALID_PARAMETER);
  TRY(RequireBsp());
  const uint32_t bsp = core_.Bsp();
  bool any_idle = false;
  for (uint32_t n = 0; n < core_.Count(); ++n) {
    if (n == bsp) continue;
    const CpuState state = core_.StateOf(n);
    if (state != CpuState::kIdle && state != CpuState::kDisabled) return Failure(EFI_NOT_READY);
    any_idle |= state == CpuState::kIdle;
  }
  if (exclude_bsp && !any_idle) return Failure(EFI_NOT_STARTED);

  MP_CORE_DATA& data = core_.Data();
  uint32_t running = 0;
  for (uint32_t n = 0; n < core_.Count(); ++n) {
    ApRecord& record = core_.Record(n);
    record.Waiting = n != bsp && core_.StateOf(n) == CpuState::kIdle;
    running += record.Waiting ? 1 : 0;
  }
  const auto procedure_address = reinterpret_cast<uintptr_t>(procedure);
  const auto argument_address = reinterpret_cast<uintptr_t>(argument);
  data.CurrentProcedure = procedure_address;
  data.CurrentArgument = argument_address;
  data.SingleThread = single_thread ? TRUE : FALSE;
  data.BusyCount = running;
  const uint64_t expected = MpCore::TicksFor(timeout);
  core_.StartTimer(data.TimerLastRead, data.TimerElapsed);
  data.TimerDeadline = expected;

  if (running != 0) {
    if (single_thread) {
      core_.Wake(false, FirstWaiting(), procedure_address, argument_address, false);
    } else {
      core_.Wake(true, 0, procedure_address, argument_address, false);
    }
  }
  if (!exclude_bsp) procedure(argument);

  while (running != 0) {
    for (uint32_t n = 0; n < core_.Count(); ++n) {
      ApRecord& record = core_.Record(n);
      if (!record.Waiting || core_.StateOf(n) != CpuState::kFinished) continue;
      --running;
      record.Waiting = FALSE;
      core_.SetState(n, CpuState::kIdle);
      if (single_thread && running != 0) {
        core_.Wake(false, FirstWaiting(), procedure_address, argument_address, false);
      }
    }
    data.BusyCount = running;
    if (running == 0) break;
    if (core_.Expired(expected, data.TimerLastRead, data.TimerElapsed)) {
      for (uint32_t n = 0; n < core_.Count(); ++n) {
        if (!core_.Record(n).Waiting) continue;
        core_.ResetToIdle(n);
        core_.Record(n).Waiting = FALSE;
      }
      data.BusyCount = 0;
      return Failure(EFI_TIMEOUT);
    }
    hw::CpuPause();
  }
  return {};
}

Result<> MpServices::StartupThisAP(EFI_AP_PROCEDURE procedure, UINTN number, UINTN timeout,
                                   void* argument) {
  TRY(RequireBsp());
  if (number >= core_.Count()) return Failure(EFI_NOT_FOUND);
  const auto n = static_cast<uint32_t>(number);
  if (n == core_.Bsp() || procedure == nullptr) return Failure(EFI_INVALID_PARAMETER);
  if (const CpuState state = core_.StateOf(n); state != CpuState::kIdle) {
    return Failure(StateError(state));
  }
  ApRecord& record = core_.Record(n);
  record.ExpectedTime = MpCore::TicksFor(timeout);
  core_.StartTimer(record.CurrentTime, record.TotalTime);
  core_.Wake(false, n, reinterpret_cast<uintptr_t>(procedure),
             reinterpret_cast<uintptr_t>(argument), false);
  while (core_.StateOf(n) != CpuState::kFinished) {
    if (core_.Expired(record.ExpectedTime, record.CurrentTime, record.TotalTime)) {
      core_.ResetToIdle(n);
      return Failure(EFI_TIMEOUT);
    }
    hw::CpuPause();
  }
  core_.SetState(n, CpuState::kIdle);
  return {};
}

namespace {

// What the BSP's local APIC and interrupt flag were before a switch, put back on every way out.
class QuietedBsp {
 public:
  QuietedBsp() : timer_lvt_(ReadApicRegister(kApicTimerLvt)), were_enabled_(pei::HoldInterrupts()) {
    MaskTimer();
    MaskLints();
  }
  ~QuietedBsp() {
    ProgramVirtualWire();
    pei::ReleaseInterrupts(were_enabled_);
    if ((timer_lvt_ & kApicLvtMasked) == 0) {
      WriteApicRegister(kApicTimerLvt, ReadApicRegister(kApicTimerLvt) & ~kApicLvtMasked);
    }
  }
  QuietedBsp(const QuietedBsp&) = delete;
  QuietedBsp& operator=(const QuietedBsp&) = delete;

 private:
  uint32_t timer_lvt_;
  bool were_enabled_;
};

// The procedure of the processor that becomes the BSP: its half of the role exchange.
void EFIAPI FutureBspProcedure(void* argument) {
  auto& core = *static_cast<MpCore*>(argument);
  core.Hardware().ExchangeRole(core.Data().ApExchange, core.Data().BspExchange);
}

}  // namespace

Result<> MpServices::SwitchBsp(UINTN number, bool enable_old_bsp) {
  QuietedBsp quieted;
  TRY(RequireBsp());
  if (number >= core_.Count()) return Failure(EFI_NOT_FOUND);
  const auto n = static_cast<uint32_t>(number);
  const CpuState state = core_.StateOf(n);
  if (state == CpuState::kDisabled || n == core_.Bsp()) return Failure(EFI_INVALID_PARAMETER);
  if (state == CpuState::kBusy) return Failure(EFI_NOT_READY);

  MP_CORE_DATA& data = core_.Data();
  const uint32_t old_bsp = core_.Bsp();
  data.BspExchange.State = kRoleIdle;
  data.ApExchange.State = kRoleIdle;
  data.BspSwitching = TRUE;
  data.NextBspIndex = n;
  hw::WriteMsr(pei::kApicBaseMsr, hw::ReadMsr(pei::kApicBaseMsr) & ~pei::kApicBaseBootProcessor);
  core_.Wake(false, n, reinterpret_cast<uintptr_t>(&FutureBspProcedure),
             reinterpret_cast<uintptr_t>(&core_), false);
  core_.Hardware().ExchangeRole(data.BspExchange, data.ApExchange);

  // From here on this code runs on the new BSP.
  hw::WriteMsr(pei::kApicBaseMsr, hw::ReadMsr(pei::kApicBaseMsr) | pei::kApicBaseBootProcessor);
  while (core_.StateOf(old_bsp) != CpuState::kFinished) hw::CpuPause();
  data.BspSwitching = FALSE;
  core_.SetState(old_bsp, enable_old_bsp ? CpuState::kIdle : CpuState::kDisabled);
  data.CurrentBsp = n;
  return {};
}

Result<> MpServices::EnableDisableAP(UINTN number, bool enable, const UINT32* health) {
  TRY(RequireBsp());
  if (number == core_.Bsp()) return Failure(EFI_INVALID_PARAMETER);
  if (number >= core_.Count()) return Failure(EFI_NOT_FOUND);
  const auto n = static_cast<uint32_t>(number);
  if (!enable) {
    core_.SetState(n, CpuState::kDisabled);
  } else {
    core_.ResetToIdle(n);
  }
  if (health != nullptr) core_.Record(n).Healthy = (*health & PROCESSOR_HEALTH_STATUS_BIT) != 0;
  return {};
}

UINT32 HealthIn(ByteView record, uint32_t apic_id) {
  ByteReader reader(record);
  const auto count = reader.Read<UINT32>();
  if (!count.has_value() || !reader.Skip(kPlatformInfoHeaderSize - sizeof(UINT32))) return 0;
  UINT32 health = 0;
  for (UINT32 i = 0; i < *count; ++i) {
    const auto entry = reader.Take(kPlatformInfoEntrySize);
    if (!entry.has_value()) break;
    if (LoadFrom<UINT32>(*entry, 0) == apic_id) health = LoadFrom<UINT32>(*entry, 8);
  }
  return health;
}

}  // namespace cpu
