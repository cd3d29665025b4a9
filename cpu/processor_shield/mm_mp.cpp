#include "cpu/processor_shield/mm_mp.h"

#include <cstring>

#include "base/hardware.h"

namespace shield {
namespace {

constexpr UINT32 kReleased = 1;

// Appends 64 tokens to the list, each lock released, and answers the first of them; null when
// SMRAM has no room for them.
ProcedureToken* MakeTokens(ProcessorShield& shield) {
  void* records = nullptr;
  if (shield.smst->SmmAllocatePool(EfiRuntimeServicesData,
                                   kTokensMadeAtOnce * sizeof(ProcedureToken),
                                   &records) != EFI_SUCCESS) {
    return nullptr;
  }
  const UINT64 bytes = UINT64{kTokensMadeAtOnce} * shield.lock_slot_size;
  EFI_PHYSICAL_ADDRESS locks = 0;
  if (shield.smst->SmmAllocatePages(AllocateAnyPages, EfiRuntimeServicesData,
                                    (bytes + EFI_PAGE_SIZE - 1) / EFI_PAGE_SIZE,
                                    &locks) != EFI_SUCCESS) {
    shield.smst->SmmFreePool(records);
    return nullptr;
  }
  std::memset(hw::PhysicalPointer(locks), 0, bytes);
  auto* tokens = static_cast<ProcedureToken*>(records);
  for (size_t index = 0; index < kTokensMadeAtOnce; ++index) {
    ProcedureToken& token = tokens[index];
    token.signature = kProcedureTokenSignature;
    token.next = index + 1 < kTokensMadeAtOnce ? &tokens[index + 1] : nullptr;
    token.lock = static_cast<volatile UINT32*>(
        hw::PhysicalPointer(locks + index * UINT64{shield.lock_slot_size}));
    *token.lock = kReleased;
    token.running = 0;
  }
  if (shield.last_token != nullptr) {
    shield.last_token->next = tokens;
  } else {
    shield.tokens = tokens;
  }
  shield.last_token = &tokens[kTokensMadeAtOnce - 1];
  return tokens;
}

// A free token of this SMI, acquired, with `running` procedures to go; null when SMRAM has no
// room for more.
ProcedureToken* TakeToken(ProcessorShield& shield, UINT32 running) {
  if (shield.first_free_token == nullptr) shield.first_free_token = MakeTokens(shield);
  ProcedureToken* token = shield.first_free_token;
  if (token == nullptr) return nullptr;
  shield.first_free_token = token->next;
  *token->lock = kReleased;
  AcquireLock(*token->lock);
  token->running = running;
  return token;
}

EFI_STATUS EFIAPI GetNumberOfProcessors(const EFI_MM_MP_PROTOCOL*, UINTN* count) {
  if (count == nullptr) return EFI_INVALID_PARAMETER;
  *count = Shield().slot_count;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI DispatchProcedure(const EFI_MM_MP_PROTOCOL*, EFI_AP_PROCEDURE2 procedure,
                                    UINTN cpu, UINTN timeout, void* argument,
                                    MM_COMPLETION* token_out, EFI_STATUS* status) {
  ProcessorShield& shield = Shield();
  if (!IsWaitingAp(cpu) || timeout != 0 || procedure == nullptr) return EFI_INVALID_PARAMETER;
  SyncSlot& target = shield.slots[cpu];
  AcquireLock(*target.busy);
  ProcedureToken* token = nullptr;
  if (token_out != nullptr) {
    token = TakeToken(shield, 1);
    if (token == nullptr) {
      ReleaseLock(*target.busy);
      return EFI_OUT_OF_RESOURCES;
    }
    *token_out = const_cast<UINT32*>(token->lock);
  }
  StartOnAp(cpu, procedure, argument, status, token);
  if (token_out == nullptr) {
    AcquireLock(*target.busy);
    ReleaseLock(*target.busy);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI BroadcastProcedure(const EFI_MM_MP_PROTOCOL*, EFI_AP_PROCEDURE2 procedure,
                                     UINTN timeout, void* argument, MM_COMPLETION* token_out,
                                     EFI_STATUS* statuses) {
  ProcessorShield& shield = Shield();
  if (timeout != 0 || procedure == nullptr) return EFI_INVALID_PARAMETER;
  UINT32 aps = 0;
  for (UINT32 slot = 0; slot < shield.slot_count; ++slot) {
    if (!IsWaitingAp(slot)) {
      if (shield.pending[slot] == kRemove && *shield.slots[slot].present) {
        return EFI_INVALID_PARAMETER;
      }
      continue;
    }
    if (!TryAcquireLock(*shield.slots[slot].busy)) return EFI_NOT_READY;
    ReleaseLock(*shield.slots[slot].busy);
    ++aps;
  }
  if (aps == 0) return EFI_NOT_STARTED;
  ProcedureToken* token = nullptr;
  if (token_out != nullptr) {
    token = TakeToken(shield, aps);
    if (token == nullptr) return EFI_OUT_OF_RESOURCES;
    *token_out = const_cast<UINT32*>(token->lock);
  }
  for (UINT32 slot = 0; slot < shield.slot_count; ++slot) {
    if (IsWaitingAp(slot)) {
      AcquireLock(*shield.slots[slot].busy);
      StartOnAp(slot, procedure, argument, statuses != nullptr ? &statuses[slot] : nullptr, token);
    } else if (statuses != nullptr) {
      statuses[slot] = EFI_NOT_STARTED;
    }
  }
  if (token_out == nullptr) {
    for (UINT32 slot = 0; slot < shield.slot_count; ++slot) {
      if (!IsWaitingAp(slot)) continue;
      AcquireLock(*shield.slots[slot].busy);
      ReleaseLock(*shield.slots[slot].busy);
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetStartupProcedure(const EFI_MM_MP_PROTOCOL*, EFI_AP_PROCEDURE procedure,
                                      void* argument) {
  if (procedure == nullptr && argument != nullptr) return EFI_INVALID_PARAMETER;
  ProcessorShield& shield = Shield();
  shield.sync.startup_procedure = procedure;
  shield.sync.startup_arguments = argument;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI CheckForProcedure(const EFI_MM_MP_PROTOCOL*, MM_COMPLETION completion) {
  if (completion == nullptr) return EFI_INVALID_PARAMETER;
  ProcessorShield& shield = Shield();
  for (ProcedureToken* token = shield.tokens; token != shield.first_free_token;
       token = token->next) {
    if (completion != token->lock) continue;
    if (!TryAcquireLock(*token->lock)) return EFI_NOT_READY;
    ReleaseLock(*token->lock);
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI WaitForProcedure(const EFI_MM_MP_PROTOCOL* protocol, MM_COMPLETION completion) {
  EFI_STATUS status;
  while ((status = CheckForProcedure(protocol, completion)) == EFI_NOT_READY) hw::CpuPause();
  return status;
}

constinit EFI_MM_MP_PROTOCOL g_mm_mp = {0,
                                        0,
                                        GetNumberOfProcessors,
                                        DispatchProcedure,
                                        BroadcastProcedure,
                                        SetStartupProcedure,
                                        CheckForProcedure,
                                        WaitForProcedure};

}  // namespace

Result<> InstallMmMp(ProcessorShield& shield) {
  shield.first_free_token = MakeTokens(shield);
  if (shield.first_free_token == nullptr) return Failure(EFI_OUT_OF_RESOURCES);
  EFI_HANDLE handle = nullptr;
  return FromStatus(shield.smst->SmmInstallProtocolInterface(
      &handle, const_cast<EFI_GUID*>(&EFI_MM_MP_PROTOCOL_GUID), EFI_NATIVE_INTERFACE, &g_mm_mp));
}

}  // namespace shield
