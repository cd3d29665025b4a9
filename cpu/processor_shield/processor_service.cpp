#include "cpu/processor_shield/processor_service.h"

#include <cstring>

#include "base/hardware.h"
#include "cpu/lib/exception_entry.h"
#include "cpu/lib/smm_resume_state.h"
#include "cpu/lib/topology.h"
#include "pei/lib/local_apic.h"

namespace shield {
namespace {

constinit UINT64 g_table = 0;

bool IsEmpty(const EFI_PROCESSOR_INFORMATION& processor) {
  return processor.ProcessorId == ~UINT64{0};
}

Result<smm::HotplugCpuTable> Table() {
  const size_t bytes = smm::HotplugCpuTable::SizeFor(Shield().slot_count);
  return smm::HotplugCpuTable::Open({static_cast<uint8_t*>(hw::PhysicalPointer(g_table)), bytes},
                                    static_cast<UINT32>(g_table));
}

EFI_STATUS EFIAPI QueryCpuInfo(const SMM_PROCESSOR_SERVICE_PROTOCOL*, UINTN index,
                               EFI_PROCESSOR_INFORMATION* buffer) {
  ProcessorShield& shield = Shield();
  if (index >= shield.slot_count || buffer == nullptr) return EFI_INVALID_PARAMETER;
  if (IsEmpty(shield.processors[index])) return EFI_NOT_FOUND;
  *buffer = shield.processors[index];
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI RequestBspSwitch(const SMM_PROCESSOR_SERVICE_PROTOCOL*, UINTN index) {
  ProcessorShield& shield = Shield();
  if (index >= shield.slot_count) return EFI_INVALID_PARAMETER;
  if (IsEmpty(shield.processors[index])) return EFI_NOT_FOUND;
  if (shield.pending[index] != kNone || index == shield.entry_context.CurrentlyExecutingCpu) {
    return EFI_UNSUPPORTED;
  }
  shield.pending[index] = kBecomeBsp;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI RegisterHotAddedCpu(const SMM_PROCESSOR_SERVICE_PROTOCOL*, UINT64 apic_id,
                                      UINTN* index) {
  ProcessorShield& shield = Shield();
  if (index == nullptr || apic_id == ~UINT64{0}) return EFI_INVALID_PARAMETER;
  for (UINT32 slot = 0; slot < shield.slot_count; ++slot) {
    if (shield.processors[slot].ProcessorId == apic_id) return EFI_ALREADY_STARTED;
  }
  const auto table = Table();
  if (!table) return EFI_INVALID_PARAMETER;
  const auto slot = table->SlotOf(apic_id);
  if (!slot || !IsEmpty(shield.processors[*slot])) return EFI_INVALID_PARAMETER;
  EFI_PROCESSOR_INFORMATION& record = shield.processors[*slot];
  record = {};
  record.ProcessorId = apic_id;
  const cpu::ProcessorLocation location = cpu::LocationOf(static_cast<uint32_t>(apic_id));
  record.Location = {location.package, location.core, location.thread};
  shield.pending[*slot] = kAdd;
  *index = *slot;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI UnregisterCpu(const SMM_PROCESSOR_SERVICE_PROTOCOL*, UINTN index) {
  ProcessorShield& shield = Shield();
  if (index >= shield.slot_count || IsEmpty(shield.processors[index])) {
    return EFI_INVALID_PARAMETER;
  }
  if (index == shield.entry_context.CurrentlyExecutingCpu || shield.pending[index] != kNone) {
    return EFI_UNSUPPORTED;
  }
  shield.processors[index].ProcessorId = ~UINT64{0};
  if (auto table = Table()) table->FreeSlot(static_cast<UINT32>(index));
  shield.pending[index] = kRemove;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI IdentifyCurrentCpu(const SMM_PROCESSOR_SERVICE_PROTOCOL*, UINTN* index) {
  if (index == nullptr) return EFI_INVALID_PARAMETER;
  ProcessorShield& shield = Shield();
  const UINT64 apic_id = pei::ReadApicId();
  for (UINT32 slot = 0; slot < shield.slot_count; ++slot) {
    if (shield.processors[slot].ProcessorId == apic_id) {
      *index = slot;
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

// For the exceptions of SMM's IDT, the page fault aside: that one is the fault task's.
EFI_STATUS EFIAPI HookCpuException(const SMM_PROCESSOR_SERVICE_PROTOCOL*, UINT32 vector,
                                   void* handler) {
  return StatusOf(cpu::TheExceptionHandlers().Register(
      vector, reinterpret_cast<EFI_CPU_INTERRUPT_HANDLER>(handler)));
}

constinit SMM_PROCESSOR_SERVICE_PROTOCOL g_service = {QueryCpuInfo,        RequestBspSwitch,
                                                      RegisterHotAddedCpu, UnregisterCpu,
                                                      IdentifyCurrentCpu,  HookCpuException};

}  // namespace

Result<> InstallProcessorService(ProcessorShield& shield, UINT64 hotplug_table) {
  g_table = hotplug_table;
  EFI_HANDLE handle = nullptr;
  return FromStatus(shield.smst->SmmInstallProtocolInterface(
      &handle, const_cast<EFI_GUID*>(&SMM_PROCESSOR_SERVICE_PROTOCOL_GUID), EFI_NATIVE_INTERFACE,
      &g_service));
}

}  // namespace shield
