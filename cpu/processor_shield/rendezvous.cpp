// What every processor does in every SMI: it reports its arrival, one of them becomes the SMI's
// boot processor (the BSP) and runs the SMM core while the others wait for procedures, and all
// of them leave SMM together after three exchanges on the BSP's run semaphore.
#include "base/hardware.h"
#include "cpu/lib/local_apic_setup.h"
#include "cpu/processor_shield/lock_down.h"
#include "cpu/processor_shield/processor_shield.h"
#include "pei/lib/local_apic.h"

namespace shield {
namespace {

constexpr UINT32 kLocked = 0xFFFFFFFF;
constexpr UINT32 kReleased = 1;
constexpr UINT32 kAcquired = 2;
constexpr uint64_t kApicBaseBsp = 1u << 8;

// The machine-check registers of a local machine check.
constexpr uint32_t kMcgCapabilities = 0x179;
constexpr uint64_t kLocalMachineCheckOffered = UINT64{1} << 27;
constexpr uint32_t kFeatureControl = 0x3A;
constexpr uint64_t kFeatureControlLocalMachineCheck = UINT64{1} << 20;
constexpr uint32_t kMcgExtendedControl = 0x4D0;
constexpr uint64_t kLocalMachineCheckEnable = UINT64{1} << 0;
constexpr uint32_t kMcgStatus = 0x17A;
constexpr uint64_t kLocalMachineCheckSignalled = UINT64{1} << 3;

bool IsEmpty(const EFI_PROCESSOR_INFORMATION& processor) {
  return processor.ProcessorId == ~UINT64{0};
}

UINT32 ApicIdOf(UINT32 slot) { return static_cast<UINT32>(Shield().processors[slot].ProcessorId); }

// Every processor that should come is in: as many as are present, or every slot either in this
// SMI or empty.
bool AllArrived(ProcessorShield& shield) {
  if (*shield.sync.arrival == shield.present_count) return true;
  for (UINT32 slot = 0; slot < shield.slot_count; ++slot) {
    if (!*shield.slots[slot].present && !IsEmpty(shield.processors[slot])) return false;
  }
  return true;
}

// A local machine check, which the platform may deliver to this processor alone: while it is
// signalled no other processor is coming. Each register is read only once the one before says
// that the next exists.
bool LocalMachineCheckEnabled(const ProcessorShield& shield) {
  return shield.machine_check && (hw::ReadMsr(kMcgCapabilities) & kLocalMachineCheckOffered) != 0 &&
         (hw::ReadMsr(kFeatureControl) & kFeatureControlLocalMachineCheck) != 0 &&
         (hw::ReadMsr(kMcgExtendedControl) & kLocalMachineCheckEnable) != 0;
}

bool LocalMachineCheckSignalled() {
  return (hw::ReadMsr(kMcgStatus) & kLocalMachineCheckSignalled) != 0;
}

void WaitForArrivals(ProcessorShield& shield) {
  const bool local_machine_check = LocalMachineCheckEnabled(shield);
  const auto wait = [&] {
    const UINT32 start = ReadPmTimer();
    while (!AllArrived(shield) && !Expired(start, shield.timeout_ticks) &&
           !(local_machine_check && LocalMachineCheckSignalled())) {
      hw::CpuPause();
    }
  };
  wait();
  if (*shield.sync.arrival >= shield.present_count) return;
  // Whoever is missing gets an SMI of its own.
  for (UINT32 slot = 0; slot < shield.slot_count; ++slot) {
    if (!*shield.slots[slot].present && !IsEmpty(shield.processors[slot])) {
      pei::DeliverIpi(ApicIdOf(slot), cpu::kIpiSmi);
    }
  }
  wait();
}

UINT32 CloseDoor(ProcessorShield& shield) {
  *shield.sync.everyone_arrived = true;
  const UINT32 arrived = __atomic_exchange_n(shield.sync.arrival, kLocked, __ATOMIC_SEQ_CST);
  return arrived - 1;
}

void WaitFor(ProcessorShield& shield, UINT32 bsp, UINT32 count) {
  for (UINT32 n = 0; n < count; ++n) WaitSemaphore(*shield.slots[bsp].run);
}

void ReleaseAllAps(ProcessorShield& shield, UINT32 bsp) {
  for (UINT32 slot = 0; slot < shield.slot_count; ++slot) {
    if (slot != bsp && *shield.slots[slot].present) ReleaseSemaphore(*shield.slots[slot].run);
  }
}

// The processor operations asked for during the SMI take effect as it ends.
void ApplyPendingOperations(ProcessorShield& shield) {
  for (UINT32 slot = 0; slot < shield.slot_count; ++slot) {
    switch (shield.pending[slot]) {
      case kBecomeBsp:
        shield.sync.switch_bsp = true;
        shield.wants_bsp[slot] = true;
        break;
      case kAdd:
        ++shield.present_count;
        break;
      case kRemove:
        --shield.present_count;
        break;
      default:
        break;
    }
    shield.pending[slot] = kNone;
  }
}

void BspHandler(ProcessorShield& shield, UINT32 bsp) {
  const bool traditional = shield.sync.policy == 0;
  *shield.sync.in_smi = true;
  *shield.slots[bsp].present = true;
  shield.entry_context.CurrentlyExecutingCpu = bsp;
  UINT32 ap_count = 0;
  if (traditional) {
    WaitForArrivals(shield);
    ap_count = CloseDoor(shield);
    WaitFor(shield, bsp, ap_count);
  }
  AcquireLock(*shield.slots[bsp].busy);
  if (shield.restore_after_s3) {
    EFI_SMM_SYSTEM_TABLE2& smst = *shield.smst;
    const EFI_SMM_ENTRY_CONTEXT& context = shield.entry_context;
    smst.SmmStartupThisAp = context.SmmStartupThisAp;
    smst.CurrentlyExecutingCpu = context.CurrentlyExecutingCpu;
    smst.NumberOfCpus = context.NumberOfCpus;
    smst.CpuSaveStateSize = context.CpuSaveStateSize;
    smst.CpuSaveState = context.CpuSaveState;
    shield.restore_after_s3 = false;
  }
  if (shield.core_entry != nullptr) shield.core_entry(&shield.entry_context);
  for (UINT32 slot = 0; slot < shield.slot_count; ++slot) {
    if (slot != bsp && *shield.slots[slot].present) {
      AcquireLock(*shield.slots[slot].busy);
      ReleaseLock(*shield.slots[slot].busy);
    }
  }
  LockDownIfDue(shield);
  if (!traditional) {
    ap_count = CloseDoor(shield);
    for (;;) {
      UINT32 present = 0;
      for (UINT32 slot = 0; slot < shield.slot_count; ++slot)
        present += *shield.slots[slot].present;
      if (present > ap_count) break;
      hw::CpuPause();
    }
  }
  *shield.sync.in_smi = false;
  ReleaseAllAps(shield, bsp);
  WaitFor(shield, bsp, ap_count);
  ReleaseAllAps(shield, bsp);
  ApplyPendingOperations(shield);
  *shield.slots[bsp].present = false;
  WaitFor(shield, bsp, ap_count);
  // Tokens are good for the SMI that gave them out.
  shield.first_free_token = shield.tokens;
  ReleaseLock(*shield.slots[bsp].busy);
  shield.sync.bsp_index = kNoProcessor;
  *shield.sync.arrival = 0;
  __atomic_store_n(shield.sync.everyone_arrived, false, __ATOMIC_SEQ_CST);
}

bool WaitForBsp(ProcessorShield& shield) {
  const UINT32 start = ReadPmTimer();
  while (!*shield.sync.in_smi && !Expired(start, shield.timeout_ticks)) hw::CpuPause();
  return *shield.sync.in_smi;
}

void ApHandler(ProcessorShield& shield, UINT32 slot) {
  if (!WaitForBsp(shield)) {
    const UINT32 bsp = shield.sync.bsp_index;
    if (bsp == kNoProcessor) {
      WaitSemaphore(*shield.sync.arrival);
      return;
    }
    pei::DeliverIpi(ApicIdOf(bsp), cpu::kIpiSmi);
    if (!WaitForBsp(shield)) {
      WaitSemaphore(*shield.sync.arrival);
      return;
    }
  }
  const UINT32 bsp = shield.sync.bsp_index;
  SyncSlot& own = shield.slots[slot];
  *own.present = true;
  if (shield.sync.policy == 0) ReleaseSemaphore(*shield.slots[bsp].run);
  for (;;) {
    WaitSemaphore(*own.run);
    if (!*shield.sync.in_smi) break;
    EFI_STATUS status = EFI_SUCCESS;
    if (own.procedure2 != nullptr) {
      status = own.procedure2(own.parameter);
    } else {
      own.procedure(own.parameter);
    }
    if (own.status_out != nullptr) *own.status_out = status;
    if (ProcedureToken* token = own.token; token != nullptr) {
      own.token = nullptr;
      if (__atomic_sub_fetch(&token->running, 1, __ATOMIC_SEQ_CST) == 0) ReleaseLock(*token->lock);
    }
    own.procedure2 = nullptr;
    ReleaseLock(*own.busy);
  }
  ReleaseSemaphore(*shield.slots[bsp].run);
  WaitSemaphore(*own.run);
  *own.present = false;
  ReleaseSemaphore(*shield.slots[bsp].run);
}

}  // namespace

UINT32 ReleaseSemaphore(volatile UINT32& semaphore) {
  UINT32 value = __atomic_load_n(&semaphore, __ATOMIC_SEQ_CST);
  for (;;) {
    if (value == kLocked) return 0;
    if (__atomic_compare_exchange_n(&semaphore, &value, value + 1, false, __ATOMIC_SEQ_CST,
                                    __ATOMIC_SEQ_CST)) {
      return value + 1;
    }
  }
}

void WaitSemaphore(volatile UINT32& semaphore) {
  for (;;) {
    UINT32 value = __atomic_load_n(&semaphore, __ATOMIC_SEQ_CST);
    if (value != 0 && __atomic_compare_exchange_n(&semaphore, &value, value - 1, false,
                                                  __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) {
      return;
    }
    hw::CpuPause();
  }
}

bool TryAcquireLock(volatile UINT32& lock) {
  UINT32 expected = kReleased;
  return __atomic_compare_exchange_n(&lock, &expected, kAcquired, false, __ATOMIC_SEQ_CST,
                                     __ATOMIC_SEQ_CST);
}

void AcquireLock(volatile UINT32& lock) {
  while (!TryAcquireLock(lock)) hw::CpuPause();
}

void ReleaseLock(volatile UINT32& lock) { __atomic_store_n(&lock, kReleased, __ATOMIC_SEQ_CST); }

UINT32 ReadPmTimer() { return hw::In32(Shield().pm_timer_port) & 0x00FFFFFF; }

bool Expired(UINT32 start, UINT64 ticks) { return ((ReadPmTimer() - start) & 0x00FFFFFF) >= ticks; }

bool IsWaitingAp(UINTN slot) {
  ProcessorShield& shield = Shield();
  return slot < shield.slot_count && slot != shield.entry_context.CurrentlyExecutingCpu &&
         !IsEmpty(shield.processors[slot]) && *shield.slots[slot].present &&
         shield.pending[slot] != kRemove;
}

void StartOnAp(UINTN slot, EFI_AP_PROCEDURE2 procedure, void* argument, EFI_STATUS* status,
               ProcedureToken* token) {
  SyncSlot& target = Shield().slots[slot];
  target.procedure = nullptr;
  target.procedure2 = procedure;
  target.parameter = argument;
  target.status_out = status;
  target.token = token;
  if (status != nullptr) *status = EFI_NOT_READY;
  ReleaseSemaphore(*target.run);
}

EFI_STATUS DispatchToAp(EFI_AP_PROCEDURE procedure, UINTN slot, void* argument, bool wait,
                        EFI_STATUS* status) {
  ProcessorShield& shield = Shield();
  if (!IsWaitingAp(slot) || procedure == nullptr) return EFI_INVALID_PARAMETER;
  SyncSlot& target = shield.slots[slot];
  AcquireLock(*target.busy);
  target.procedure = procedure;
  target.procedure2 = nullptr;
  target.parameter = argument;
  target.status_out = status;
  target.token = nullptr;
  if (status != nullptr) *status = EFI_NOT_READY;
  ReleaseSemaphore(*target.run);
  if (wait) {
    AcquireLock(*target.busy);
    ReleaseLock(*target.busy);
  }
  return EFI_SUCCESS;
}

extern "C" void EFIAPI ZeraSmiCpuEntry(UINT32 slot) {
  ProcessorShield& shield = Shield();
  ProgramSmrr(shield.smrr_registers);
  if (shield.sync.startup_procedure != nullptr) {
    shield.sync.startup_procedure(shield.sync.startup_arguments);
  }
  const bool late = *shield.sync.in_smi;
  if (ReleaseSemaphore(*shield.sync.arrival) == 0) {
    while (*shield.sync.everyone_arrived) hw::CpuPause();
    return;
  }
  *shield.slots[slot].busy = kReleased;
  if (late) {
    ApHandler(shield, slot);
  } else {
    // While a switch is pending only its candidate may become BSP, with or without the APIC's
    // flag, which the candidate need not carry; the compare-exchange admits one BSP only.
    const bool switching = shield.sync.switch_bsp;
    const bool candidate =
        switching ? shield.wants_bsp[slot] : (hw::ReadMsr(pei::kApicBaseMsr) & kApicBaseBsp) != 0;
    if (candidate) {
      UINT32 none = kNoProcessor;
      __atomic_compare_exchange_n(&shield.sync.bsp_index, &none, slot, false, __ATOMIC_SEQ_CST,
                                  __ATOMIC_SEQ_CST);
    }
    if (shield.sync.bsp_index == slot) {
      if (switching) {
        shield.sync.switch_bsp = false;
        for (UINT32 n = 0; n < shield.slot_count; ++n) shield.wants_bsp[n] = false;
      }
      BspHandler(shield, slot);
    } else {
      ApHandler(shield, slot);
    }
  }
  while (*shield.sync.everyone_arrived) hw::CpuPause();
}

}  // namespace shield
