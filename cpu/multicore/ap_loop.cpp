// The loop of an application processor, from the start-up code's call to the rest in which it
// waits for the next request. With the HLT loop of this module every request begins with
// INIT-SIPI-SIPI, so the loop runs once per wake-up and the processor then halts.
#include <cstring>

#include "base/hardware.h"
#include "cpu/lib/local_apic_setup.h"
#include "cpu/multicore/mp_core.h"
#include "cpu/multicore/physical.h"
#include "pei/lib/local_apic.h"
#include "pei/lib/mtrr.h"
#include "pei/lib/processor_control.h"
#include "uefi/pi/mp_services.h"

namespace cpu {
namespace {

void SetRecordState(ApRecord& record, CpuState state) {
  while (__atomic_exchange_n(&record.Lock, 0, __ATOMIC_ACQUIRE) == 0) hw::CpuPause();
  __atomic_store_n(reinterpret_cast<UINT32*>(&record.State), static_cast<UINT32>(state),
                   __ATOMIC_RELEASE);
  __atomic_store_n(&record.Lock, 1, __ATOMIC_RELEASE);
}

CpuState RecordState(const ApRecord& record) {
  return static_cast<CpuState>(
      __atomic_load_n(reinterpret_cast<const UINT32*>(&record.State), __ATOMIC_ACQUIRE));
}

// The number whose record names this processor, or the count when none does.
uint32_t FindOwnNumber(const MP_CORE_DATA& core, const CpuInfoRecord* info, uint32_t apic_id) {
  const uint32_t count = __atomic_load_n(&core.CpuCount, __ATOMIC_ACQUIRE);
  for (uint32_t n = 0; n < count; ++n) {
    if (info[n].InitialApicId == apic_id) return n;
  }
  return count;
}

// INIT keeps the MTRRs on real processors, but some emulators clear them, and every wake-up in
// the HLT loop begins with INIT. An AP that finds its MTRRs switched off while the BSP's table has
// them on takes the table again, as the synchronisation gave it at start-up.
void RestoreMtrrsAfterInit(const MP_CORE_DATA& core) {
  if ((core.Mtrrs.DefaultType & pei::kMtrrEnable) == 0 || !pei::HasMtrrSupport()) return;
  if ((hw::ReadMsr(pei::kMtrrDefaultTypeMsr) & pei::kMtrrEnable) != 0) return;
  pei::WriteMtrrSnapshot(core.Mtrrs);
}

}  // namespace

void RunApLoop(const AP_WAKE_EXCHANGE& exchange, uint32_t index, ProcessorHardware& hardware) {
  MP_CORE_DATA& core = *At<MP_CORE_DATA>(exchange.CoreData);
  auto* info = At<CpuInfoRecord>(core.CpuInfo);
  auto* records = At<ApRecord>(core.CpuData);
  auto* handshake = At<AP_WAKE_EXCHANGE>(core.ApHandshakeArea);
  const bool sev_es = core.SevEsInUse != 0;
  // Nothing more is read of the wake-up buffer, which the BSP may now give back. Under SEV-ES the
  // processor comes back to it from its reset hold, so it stays.
  if (!sev_es) __atomic_fetch_sub(ExecutingCountOf(handshake), 1, __ATOMIC_RELEASE);

  ProgramVirtualWire();
  MaskLints();
  RecreateTimer(core.Timer);
  const pei::ApicMode mode = pei::ReadApicMode();
  const bool halt_mode = core.ParkMode == ApParkMode::kHalt;

  for (;;) {
    bool finished = false;
    ApRecord* record = nullptr;
    if (core.Phase == StartupPhase::kFirstEnumeration) {
      __atomic_fetch_add(&core.CpuCount, 1, __ATOMIC_ACQ_REL);
      const uint64_t top = core.ApStackBase + (uint64_t{index} + 1) * core.ApStackSize;
      UINT32 bist = 0;
      if (const auto* pushed = At<UINT32>(top - 8)) bist = *pushed;
      hardware.LoadRegisters(records[0].Registers, false);
      info[index] = {hardware.InitialApicId(), hardware.ApicId(), bist, top};
      record = &records[index];
      record->Waiting = FALSE;
      record->Healthy = bist == 0;
      const ProcessorIdentity identity = ReadProcessorIdentity();
      record->ProcessorSignature = identity.signature;
      record->PlatformId = identity.platform_id;
      record->Lock = 1;
      if (halt_mode) hardware.CaptureRegisters(record->Registers);
      SetRecordState(*record, CpuState::kIdle);
    } else {
      index = FindOwnNumber(core, info, hardware.InitialApicId());
      // A processor the enumeration did not count has no record and no work.
      if (index >= __atomic_load_n(&core.CpuCount, __ATOMIC_ACQUIRE)) {
        hardware.Park(core, index);
        return;
      }
      record = &records[index];
      UINT32 signal = kWakeUpSignal;
      __atomic_compare_exchange_n(At<UINT32>(record->SignalWord), &signal, 0, false,
                                  __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
      if (core.Phase == StartupPhase::kReinitialize) {
        hardware.LoadRegisters(records[0].Registers, false);
      } else if (halt_mode) {
        hardware.LoadRegisters(record->Registers, true);
        RestoreMtrrsAfterInit(core);
      } else {
        pei::ReloadCr3();
      }
      if (RecordState(*record) == CpuState::kReady) {
        if (record->Procedure != 0) {
          SetRecordState(*record, CpuState::kBusy);
          const auto procedure =
              reinterpret_cast<EFI_AP_PROCEDURE>(static_cast<uintptr_t>(record->Procedure));
          procedure(reinterpret_cast<void*>(static_cast<uintptr_t>(record->Argument)));
          if (core.BspSwitching) {
            // The role exchange left this processor in the place of the old BSP.
            index = FindOwnNumber(core, info, hardware.InitialApicId());
            record = &records[index];
            record->Procedure = 0;
            record->Argument = 0;
            info[index].StackTop = info[core.NextBspIndex].StackTop;
          } else if (pei::ReadApicMode() == mode) {
            const uint32_t apic_id = hardware.ApicId();
            const uint32_t initial = hardware.InitialApicId();
            if (info[index].ApicId != apic_id || info[index].InitialApicId != initial) {
              info[index].ApicId = apic_id;
              info[index].InitialApicId = initial;
            }
          } else if (pei::ReadApicMode() != pei::ApicMode::kX2Apic) {
            // Only the switch to x2APIC may change the mode under a procedure.
            hardware.Park(core, index);
            return;
          }
        }
        finished = true;
      }
      // The registers are saved before the BSP can learn that this processor is done: the
      // next INIT may follow at once.
      if (halt_mode) hardware.CaptureRegisters(record->Registers);
      if (finished) SetRecordState(*record, CpuState::kFinished);
    }
    __atomic_fetch_add(&core.DoneCount, 1, __ATOMIC_ACQ_REL);

    if (halt_mode) {
      if (sev_es) __atomic_fetch_sub(ExecutingCountOf(handshake), 1, __ATOMIC_RELEASE);
      hardware.Park(core, index);
      return;
    }
    // The MWAIT and run loops, which this module does not choose, both wait for the signal.
    const UINT32* signal = At<UINT32>(records[index].SignalWord);
    while (__atomic_load_n(signal, __ATOMIC_ACQUIRE) != kWakeUpSignal) hw::CpuPause();
  }
}

}  // namespace cpu
