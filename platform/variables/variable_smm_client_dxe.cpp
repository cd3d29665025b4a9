// The client of the SMM variable service: GetVariable, GetNextVariableName, SetVariable and
// QueryVariableInfo in the runtime services table, VariableFreezeService and, until the end of
// DXE, the variable policy's client, as requests to NvramKeeper through SMM communication;
// GetVariable and GetNextVariableName read the runtime cache. The configuration
// with SMM takes it in place of the runtime variable driver once the SMM core dispatches
// NvramKeeper, which announces the service that this driver's dependency expression waits for.
//
// Like the runtime variable driver it keeps everything in one run of runtime memory, allocated
// at start (before the end of DXE), and moves every address when the addresses change. It
// serves callers up to TPL_NOTIFY: each call holds TPL_NOTIFY while it uses the buffer.
#include "base/entry/module_entry.h"
#include "base/services.h"
#include "platform/variables/exclusive.h"
#include "platform/variables/variable_info.h"
#include "storage/lib/guids.h"
#include "storage/lib/runtime_arena.h"
#include "storage/lib/variable_client.h"
#include "storage/lib/variable_policy_client.h"
#include "uefi/event_groups.h"
#include "uefi/pi/runtime_arch.h"
#include "uefi/pi/smm_communication.h"
#include "uefi/variable_freeze.h"

namespace {

// The communication buffer and the copies of the three stores.
constexpr UINTN kArenaPages = 0xA0;

// SMM reads the buffer at its physical address, which after SetVirtualAddressMap is no longer
// the one this driver uses: the buffer lies in the arena, whose physical base stays known.
class PiCommunicator final : public nv::SmmCommunicator {
 public:
  PiCommunicator(EFI_SMM_COMMUNICATION_PROTOCOL* protocol, nv::RuntimeArena& arena,
                 UINT64 physical_base)
      : protocol_(protocol), arena_(&arena), physical_base_(physical_base) {}
  Result<> Communicate(MutableByteView buffer) override {
    UINTN size = buffer.size();
    const UINT64 physical = physical_base_ + static_cast<UINT64>(buffer.data() - arena_->Base());
    return FromStatus(protocol_->Communicate(
        protocol_, reinterpret_cast<void*>(static_cast<uintptr_t>(physical)), &size));
  }
  void MoveAddresses(const nv::AddressMover& move) {
    move.Vtable(*this);
    move(protocol_);
    move(arena_);
  }

 private:
  EFI_SMM_COMMUNICATION_PROTOCOL* protocol_;
  nv::RuntimeArena* arena_;
  UINT64 physical_base_;
};

constinit nv::RuntimeArena g_arena;
constinit EFI_BOOT_SERVICES* g_boot = nullptr;  // until boot services end
constinit EFI_RUNTIME_SERVICES* g_runtime = nullptr;
constinit PiCommunicator* g_communicator = nullptr;
constinit nv::VariableClient* g_client = nullptr;
constinit nv::VariablePolicyClient* g_policy = nullptr;  // boot services only

EFI_STATUS EFIAPI GetVariable(CHAR16* name, EFI_GUID* vendor, UINT32* attributes, UINTN* size,
                              void* data) {
  if (name == nullptr || vendor == nullptr || size == nullptr) return EFI_INVALID_PARAMETER;
  if (name[0] == 0) return EFI_NOT_FOUND;
  Exclusive exclusive(g_boot);
  return StatusOf(g_client->GetVariable(name, *vendor, attributes, *size, data));
}

EFI_STATUS EFIAPI GetNextVariableName(UINTN* size, CHAR16* name, EFI_GUID* vendor) {
  if (size == nullptr || name == nullptr || vendor == nullptr) return EFI_INVALID_PARAMETER;
  Exclusive exclusive(g_boot);
  return StatusOf(g_client->GetNextVariableName(*size, name, *vendor));
}

EFI_STATUS EFIAPI SetVariable(CHAR16* name, EFI_GUID* vendor, UINT32 attributes, UINTN size,
                              void* data) {
  if (name == nullptr || vendor == nullptr || name[0] == 0) return EFI_INVALID_PARAMETER;
  Exclusive exclusive(g_boot);
  return StatusOf(g_client->SetVariable(name, *vendor, attributes, size, data));
}

EFI_STATUS EFIAPI QueryVariableInfo(UINT32 attributes, UINT64* maximum_storage, UINT64* remaining,
                                    UINT64* maximum_variable) {
  return AnswerVariableInfo(*g_client, g_boot, attributes, maximum_storage, remaining,
                            maximum_variable);
}

EFI_STATUS EFIAPI FreezeVariable(VARIABLE_FREEZE_SERVICE_PROTOCOL*, const CHAR16* name,
                                 const EFI_GUID* vendor) {
  if (name == nullptr || vendor == nullptr || name[0] == 0) return EFI_INVALID_PARAMETER;
  Exclusive exclusive(g_boot);
  return StatusOf(g_client->Freeze(name, *vendor));
}

constinit VARIABLE_FREEZE_SERVICE_PROTOCOL g_freeze = {FreezeVariable};

EFI_STATUS EFIAPI DisablePolicy(VAR_RULE_CLIENT_PROTOCOL*) {
  Exclusive exclusive(g_boot);
  return StatusOf(g_policy->Disable());
}

EFI_STATUS EFIAPI IsPolicyEnabled(VAR_RULE_CLIENT_PROTOCOL*, BOOLEAN* state) {
  if (state == nullptr) return EFI_INVALID_PARAMETER;
  Exclusive exclusive(g_boot);
  const auto enabled = g_policy->IsEnabled();
  if (!enabled) return enabled.error();
  *state = *enabled ? TRUE : FALSE;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI RegisterPolicy(VAR_RULE_CLIENT_PROTOCOL*, const void* entry) {
  if (entry == nullptr) return EFI_INVALID_PARAMETER;
  // The entry says how long it is.
  const UINT16 size = LoadFrom<nv::VarRuleEntry>(BytesAt(entry, sizeof(nv::VarRuleEntry))).Size;
  if (size < sizeof(nv::VarRuleEntry)) return EFI_INVALID_PARAMETER;
  Exclusive exclusive(g_boot);
  return StatusOf(g_policy->Register(BytesAt(entry, size)));
}

EFI_STATUS EFIAPI DumpPolicy(VAR_RULE_CLIENT_PROTOCOL*, UINT8* table, UINT32* size) {
  if (size == nullptr || (*size != 0 && table == nullptr)) return EFI_INVALID_PARAMETER;
  Exclusive exclusive(g_boot);
  size_t table_size = 0;
  const auto dumped = g_policy->Dump({table, *size}, table_size);
  if (dumped || dumped.error() == EFI_BUFFER_TOO_SMALL) *size = static_cast<UINT32>(table_size);
  return StatusOf(dumped);
}

EFI_STATUS EFIAPI LockPolicy(VAR_RULE_CLIENT_PROTOCOL*) {
  Exclusive exclusive(g_boot);
  return StatusOf(g_policy->Lock());
}

constinit VAR_RULE_CLIENT_PROTOCOL g_policy_protocol = {
    kVarRuleClientRevision, DisablePolicy, IsPolicyEnabled, RegisterPolicy, DumpPolicy, LockPolicy};

void EFIAPI BeforeOutsideImage(EFI_EVENT, void*) {
  Exclusive exclusive(g_boot);
  (void)g_client->CloseCustomMode();
}

void EFIAPI AtExitBootServices(EFI_EVENT, void*) {
  g_client->SetAtRuntime();
  g_boot = nullptr;
}

class RuntimeMover final : public nv::AddressMover {
 public:
  void* Moved(void* address) const override {
    (void)g_runtime->ConvertPointer(EFI_OPTIONAL_PTR, &address);
    return address;
  }
};

void EFIAPI AtVirtualAddressChange(EFI_EVENT, void*) {
  const RuntimeMover move;
  g_client->MoveAddresses(move);
  move(g_client);
  g_communicator->MoveAddresses(move);
  move(g_communicator);
  g_arena.MoveAddresses(move);
  nv::RuntimeArena* arena = &g_arena;
  move(arena);
  InstallAllocator(*arena);
  move(g_runtime);
}

Result<> CreateEvent(EFI_EVENT_NOTIFY notify, const EFI_GUID& group) {
  EFI_EVENT event = nullptr;
  return FromStatus(
      g_boot->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, notify, nullptr, &group, &event));
}

Result<> Start(EFI_SYSTEM_TABLE& system) {
  g_boot = system.BootServices;
  g_runtime = system.RuntimeServices;
  auto* protocol =
      FindProtocol<EFI_SMM_COMMUNICATION_PROTOCOL>(EFI_SMM_COMMUNICATION_PROTOCOL_GUID);
  if (protocol == nullptr) return Failure(EFI_NOT_FOUND);
  EFI_PHYSICAL_ADDRESS arena = 0;
  TRY(FromStatus(
      g_boot->AllocatePages(AllocateAnyPages, EfiRuntimeServicesData, kArenaPages, &arena)));
  g_arena.Assign(
      {reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(arena)), kArenaPages * EFI_PAGE_SIZE});
  InstallAllocator(g_arena);
  auto communicator = TRY(Owned<PiCommunicator>::Make(protocol, g_arena, arena));
  auto client = TRY(nv::VariableClient::Create(*communicator));
  // Without the cache every read is an SMI, which is slower but the same.
  (void)client->EnableCache();
  auto policy = TRY(nv::VariablePolicyClient::Create(*communicator));
  g_communicator = communicator.Release();
  g_client = client.Release();
  g_policy = policy.Release();

  TRY(CreateEvent(BeforeOutsideImage, nv::kOutsideImageEventGroupGuid));
  TRY(CreateEvent(AtExitBootServices, EFI_EVENT_GROUP_EXIT_BOOT_SERVICES));
  TRY(CreateEvent(AtVirtualAddressChange, EFI_EVENT_GROUP_VIRTUAL_ADDRESS_CHANGE));
  EFI_RUNTIME_SERVICES& services = *system.RuntimeServices;
  services.GetVariable = GetVariable;
  services.GetNextVariableName = GetNextVariableName;
  services.SetVariable = SetVariable;
  services.QueryVariableInfo = QueryVariableInfo;
  services.Hdr.CRC32 = 0;
  TRY(FromStatus(g_boot->CalculateCrc32(&services, services.Hdr.HeaderSize, &services.Hdr.CRC32)));
  EFI_HANDLE handle = nullptr;
  return FromStatus(g_boot->InstallMultipleProtocolInterfaces(
      &handle, &EFI_VARIABLE_ARCH_PROTOCOL_GUID, nullptr, &EFI_VARIABLE_WRITE_ARCH_PROTOCOL_GUID,
      nullptr, &VARIABLE_FREEZE_SERVICE_PROTOCOL_GUID, &g_freeze, &VAR_RULE_CLIENT_PROTOCOL_GUID,
      &g_policy_protocol, nullptr));
}

}  // namespace

EFI_STATUS ModuleMain(EFI_HANDLE, EFI_SYSTEM_TABLE* system_table) {
  return StatusOf(Start(*system_table));
}
