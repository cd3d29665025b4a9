#include "cpu/processor_shield/services.h"

#include <cstring>

#include "cpu/processor_shield/smm_paging.h"

namespace shield {
namespace {

EFI_STATUS EFIAPI ReadSaveState(const EFI_SMM_CPU_PROTOCOL*, UINTN width, UINT32 reg, UINTN cpu,
                                void* buffer) {
  ProcessorShield& shield = Shield();
  if (cpu >= shield.smst->NumberOfCpus || buffer == nullptr) return EFI_INVALID_PARAMETER;
  asm volatile("lfence" ::: "memory");  // no speculation past the processor check
  if (reg == EFI_SMM_SAVE_STATE_REGISTER_PROCESSOR_ID) {
    if (width != 8) return EFI_INVALID_PARAMETER;
    if (!*shield.slots[cpu].present) return EFI_NOT_FOUND;
    std::memcpy(buffer, &shield.processors[cpu].ProcessorId, 8);
    return EFI_SUCCESS;
  }
  if (!*shield.slots[cpu].present) return EFI_INVALID_PARAMETER;
  auto* state = static_cast<uint8_t*>(shield.save_states[cpu]);
  if (reg == EFI_SMM_SAVE_STATE_REGISTER_LMA) {
    if (width != 1) return EFI_INVALID_PARAMETER;
    *static_cast<uint8_t*>(buffer) = IsSaveState64(state) ? 64 : 32;
    return EFI_SUCCESS;
  }
  return ReadSaveStateRegister(state, reg, width, buffer);
}

EFI_STATUS EFIAPI WriteSaveState(const EFI_SMM_CPU_PROTOCOL*, UINTN width, UINT32 reg, UINTN cpu,
                                 const void* buffer) {
  ProcessorShield& shield = Shield();
  if (cpu >= shield.smst->NumberOfCpus || buffer == nullptr) return EFI_INVALID_PARAMETER;
  if (reg == EFI_SMM_SAVE_STATE_REGISTER_PROCESSOR_ID) return EFI_SUCCESS;
  if (!*shield.slots[cpu].present) return EFI_INVALID_PARAMETER;
  if (reg == EFI_SMM_SAVE_STATE_REGISTER_LMA) return EFI_SUCCESS;
  return WriteSaveStateRegister(static_cast<uint8_t*>(shield.save_states[cpu]), reg, width, buffer);
}

constinit EFI_SMM_CPU_PROTOCOL g_cpu = {ReadSaveState, WriteSaveState};

EFI_STATUS EFIAPI GetAttributes(SMM_MEMORY_ATTRIBUTE_PROTOCOL*, UINT64 base, UINT64 length,
                                UINT64* attributes) {
  return GetMemoryAttributes(base, length, attributes);
}
EFI_STATUS EFIAPI SetAttributes(SMM_MEMORY_ATTRIBUTE_PROTOCOL*, UINT64 base, UINT64 length,
                                UINT64 attributes) {
  return ChangeMemoryAttributes(base, length, attributes, true);
}
EFI_STATUS EFIAPI ClearAttributes(SMM_MEMORY_ATTRIBUTE_PROTOCOL*, UINT64 base, UINT64 length,
                                  UINT64 attributes) {
  return ChangeMemoryAttributes(base, length, attributes, false);
}

constinit SMM_MEMORY_ATTRIBUTE_PROTOCOL g_attributes = {GetAttributes, SetAttributes,
                                                        ClearAttributes};

}  // namespace

Result<> InstallServices(ProcessorShield& shield) {
  EFI_HANDLE handle = nullptr;
  TRY(FromStatus(shield.smst->SmmInstallProtocolInterface(
      &handle, const_cast<EFI_GUID*>(&SMM_MEMORY_ATTRIBUTE_PROTOCOL_GUID), EFI_NATIVE_INTERFACE,
      &g_attributes)));
  return FromStatus(shield.smst->SmmInstallProtocolInterface(
      &handle, const_cast<EFI_GUID*>(&EFI_SMM_CPU_PROTOCOL_GUID), EFI_NATIVE_INTERFACE, &g_cpu));
}

}  // namespace shield
