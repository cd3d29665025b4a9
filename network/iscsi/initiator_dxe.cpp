// NetDiskInitiator: the software iSCSI initiator module.
#include "base/entry/module_entry.h"
#include "base/services.h"
#include "network/iscsi/initiator.h"
#include "uefi/loaded_image.h"

namespace {

iscsi::InitiatorDriver* g_driver = nullptr;

EFI_STATUS EFIAPI Unload(EFI_HANDLE) {
  if (g_driver == nullptr) return EFI_NOT_STARTED;
  const EFI_STATUS status = StatusOf(g_driver->Unload());
  if (EFI_ERROR(status)) return status;
  Owned<iscsi::InitiatorDriver>::Adopt(g_driver).Reset();
  g_driver = nullptr;
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS ModuleMain(EFI_HANDLE image_handle, EFI_SYSTEM_TABLE* system_table) {
  return StatusOf([&]() -> Result<> {
    auto driver = TRY(Owned<iscsi::InitiatorDriver>::Make(system_table));
    TRY(driver->Enter(image_handle));
    g_driver = driver.Release();
    void* loaded = nullptr;
    EFI_GUID loaded_guid = EFI_LOADED_IMAGE_PROTOCOL_GUID;
    if (!EFI_ERROR(
            system_table->BootServices->HandleProtocol(image_handle, &loaded_guid, &loaded))) {
      static_cast<EFI_LOADED_IMAGE_PROTOCOL*>(loaded)->Unload = Unload;
    }
    return {};
  }());
}
