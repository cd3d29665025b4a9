// KnobStoreLate: serves the configuration database in DXE through PCD_TOKEN_PROTOCOL and
// EFI_PCD_PROTOCOL, with their information protocols. It takes over the early database from the
// HOB list, reads the late image from its own file, and asks VariableFreezeService, whenever one
// is installed, to make the variables that tokens mark read-only so.
#include <cstring>

#include "base/allocator.h"
#include "base/guid.h"
#include "base/hob_list.h"
#include "pcd/late/late_token_service.h"
#include "pcd/lib/token_tables.h"
#include "uefi/loaded_image.h"
#include "uefi/pi/firmware_volume2_protocol.h"
#include "uefi/pi/hob.h"
#include "uefi/pi/pcd.h"
#include "uefi/system_table.h"
#include "uefi/variable_freeze.h"

namespace {

// The section type that holds the database image in the driver's file.
constexpr EFI_SECTION_TYPE kRawSection = 0x19;

constinit EFI_BOOT_SERVICES* g_boot = nullptr;
constinit EFI_RUNTIME_SERVICES* g_runtime = nullptr;
constinit LateTokenService* g_service = nullptr;

class BootServicesPool final : public Allocator {
 public:
  void* Allocate(size_t size) override {
    void* block = nullptr;
    if (g_boot->AllocatePool(EfiBootServicesData, size, &block) != EFI_SUCCESS) return nullptr;
    return block;
  }
  void Release(void* block) override {
    if (block != nullptr) g_boot->FreePool(block);
  }
};

class RuntimeVariables final : public VariableStore {
 public:
  EFI_STATUS GetVariable(const CHAR16* name, const EFI_GUID& vendor, UINT32* attributes,
                         UINTN* size, void* data) override {
    return g_runtime->GetVariable(const_cast<CHAR16*>(name), const_cast<EFI_GUID*>(&vendor),
                                  attributes, size, data);
  }
  EFI_STATUS SetVariable(const CHAR16* name, const EFI_GUID& vendor, UINT32 attributes, UINTN size,
                         const void* data) override {
    return g_runtime->SetVariable(const_cast<CHAR16*>(name), const_cast<EFI_GUID*>(&vendor),
                                  attributes, size, const_cast<void*>(data));
  }
};

// Raised to TPL_NOTIFY while the service works on its databases.
class TplLock final : public ServiceLock {
 public:
  void Acquire() override { previous_ = g_boot->RaiseTPL(TPL_NOTIFY); }
  void Release() override { g_boot->RestoreTPL(previous_); }

 private:
  EFI_TPL previous_ = TPL_APPLICATION;
};

class FreezeService final : public VariableFreezer {
 public:
  explicit FreezeService(VARIABLE_FREEZE_SERVICE_PROTOCOL* protocol) : protocol_(protocol) {}
  void Freeze(const CHAR16* name, const EFI_GUID& vendor) override {
    protocol_->FreezeVariable(protocol_, name, &vendor);
  }

 private:
  VARIABLE_FREEZE_SERVICE_PROTOCOL* protocol_;
};

constinit BootServicesPool g_pool;
constinit RuntimeVariables g_variables;
constinit TplLock g_lock;

// The HOB list as the DXE core published it; empty when there is none.
MutableByteView HobList(const EFI_SYSTEM_TABLE& system) {
  for (UINTN index = 0; index < system.NumberOfTableEntries; ++index) {
    const EFI_CONFIGURATION_TABLE& table = system.ConfigurationTable[index];
    if (table.VendorGuid != EFI_HOB_LIST_GUID || table.VendorTable == nullptr) continue;
    EFI_HOB_HANDOFF_INFO_TABLE handoff;
    std::memcpy(&handoff, table.VendorTable, sizeof(handoff));
    const UINTN start = reinterpret_cast<UINTN>(table.VendorTable);
    const UINT64 end = handoff.EfiEndOfHobList + sizeof(EFI_HOB_GENERIC_HEADER);
    if (handoff.Header.HobType != EFI_HOB_TYPE_HANDOFF || handoff.EfiEndOfHobList < start ||
        end > UINTPTR_MAX) {
      return {};
    }
    return {static_cast<uint8_t*>(table.VendorTable), static_cast<size_t>(end - start)};
  }
  return {};
}

// The raw section of this driver's own file, from the volume it was loaded from.
Result<Buffer> ReadDatabaseSection(EFI_HANDLE image) {
  void* loaded = nullptr;
  if (g_boot->HandleProtocol(image, GuidOf(EFI_LOADED_IMAGE_PROTOCOL_GUID), &loaded) !=
          EFI_SUCCESS ||
      static_cast<EFI_LOADED_IMAGE_PROTOCOL*>(loaded)->DeviceHandle == nullptr) {
    return Failure(EFI_NOT_FOUND);
  }
  void* volume = nullptr;
  if (g_boot->HandleProtocol(static_cast<EFI_LOADED_IMAGE_PROTOCOL*>(loaded)->DeviceHandle,
                             GuidOf(EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID), &volume) != EFI_SUCCESS) {
    return Failure(EFI_NOT_FOUND);
  }
  auto* fv = static_cast<EFI_FIRMWARE_VOLUME2_PROTOCOL*>(volume);
  void* data = nullptr;
  UINTN size = 0;
  UINT32 authentication = 0;
  TRY_STATUS(
      fv->ReadSection(fv, &kLateDatabaseFileGuid, kRawSection, 0, &data, &size, &authentication));
  auto copy = Buffer::CopyOf(BytesAt(data, size));
  g_boot->FreePool(data);
  return copy;
}

struct ReachService {
  template <typename Work>
  static auto With(Work work) {
    return work(*g_service);
  }
};

using Tables = TokenTables<ReachService>;

void EFIAPI OnVariableFreezeService(EFI_EVENT, void*) {
  void* protocol = nullptr;
  if (g_boot->LocateProtocol(GuidOf(VARIABLE_FREEZE_SERVICE_PROTOCOL_GUID), nullptr, &protocol) !=
      EFI_SUCCESS) {
    return;
  }
  FreezeService freezer(static_cast<VARIABLE_FREEZE_SERVICE_PROTOCOL*>(protocol));
  g_service->FreezeReadOnlyVariables(freezer);
}

// --- The protocols ---------------------------------------------------------------------------

constinit PCD_TOKEN_PROTOCOL g_token_protocol = Tables::kTokens;
constinit EFI_PCD_PROTOCOL g_pcd_protocol = Tables::kPcd;
constinit PCD_TOKEN_INFO_PROTOCOL g_token_info_protocol = Tables::kTokenInfo;
constinit EFI_GET_PCD_INFO_PROTOCOL g_pcd_info_protocol = Tables::kPcdInfo;

Result<> Start(EFI_HANDLE image, EFI_SYSTEM_TABLE& system) {
  Buffer late_image = TRY(ReadDatabaseSection(image));
  const MutableByteView list = HobList(system);
  MutableByteView early;
  ByteView early_image;
  if (const auto hob = FindGuidHob(list, kPcdDatabaseHobGuid); hob.has_value() && *hob) {
    early = WritableData(list, **hob);
    if (const auto whole = FindGuidHob(list, kPcdDatabaseHobGuid, 1); whole.has_value() && *whole) {
      early_image = (*whole)->data;
    }
  }
  LateTokenService created =
      TRY(LateTokenService::Create(early, early_image, std::move(late_image), g_variables, g_lock));
  auto service = TRY(Owned<LateTokenService>::Make(std::move(created)));
  g_service = service.Release();

  EFI_HANDLE handle = nullptr;
  TRY_STATUS(g_boot->InstallMultipleProtocolInterfaces(
      &handle, GuidOf(PCD_TOKEN_PROTOCOL_GUID), &g_token_protocol, GuidOf(EFI_PCD_PROTOCOL_GUID),
      &g_pcd_protocol, nullptr));
  const EFI_STATUS installed = g_boot->InstallMultipleProtocolInterfaces(
      &handle, GuidOf(PCD_TOKEN_INFO_PROTOCOL_GUID), &g_token_info_protocol,
      GuidOf(EFI_GET_PCD_INFO_PROTOCOL_GUID), &g_pcd_info_protocol, nullptr);

  // Every installation of the freeze service, and one that is already there, gets the requests.
  EFI_EVENT event = nullptr;
  void* registration = nullptr;
  if (g_boot->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnVariableFreezeService, nullptr,
                          &event) == EFI_SUCCESS) {
    g_boot->RegisterProtocolNotify(GuidOf(VARIABLE_FREEZE_SERVICE_PROTOCOL_GUID), event,
                                   &registration);
    g_boot->SignalEvent(event);
  }
  return FromStatus(installed);
}

}  // namespace

extern "C" EFI_STATUS EFIAPI ZeraModuleEntry(EFI_HANDLE image, EFI_SYSTEM_TABLE* system) {
  g_boot = system->BootServices;
  g_runtime = system->RuntimeServices;
  InstallAllocator(g_pool);
  return StatusOf(Start(image, *system));
}
