// NetDiskInitiator: the software iSCSI initiator module.
#include "base/entry/module_entry.h"
#include "network/iscsi/initiator.h"

EFI_STATUS ModuleMain(EFI_HANDLE image_handle, EFI_SYSTEM_TABLE* system_table) {
  EFI_BOOT_SERVICES* boot = system_table->BootServices;
  EFI_GUID name_guid = EFI_ISCSI_INITIATOR_NAME_PROTOCOL_GUID;
  void* existing = nullptr;
  // One initiator at a time: another one already owns the initiator name.
  if (!EFI_ERROR(boot->LocateProtocol(&name_guid, nullptr, &existing))) return EFI_ACCESS_DENIED;
  return StatusOf([&]() -> Result<> {
    auto driver = TRY(Owned<iscsi::InitiatorDriver>::Make(system_table));
    TRY(driver->Install(image_handle, boot));
    EFI_HANDLE handle = image_handle;
    TRY_STATUS(boot->InstallProtocolInterface(&handle, &name_guid, EFI_NATIVE_INTERFACE,
                                              driver->NameProtocol()));
    auto finished = [&]() -> Result<> {
      TRY(driver->StartForm());
      TRY(driver->CreateDefaultAttempts());
      // Only one such protocol in the system: another driver's stays.
      EFI_GUID authentication_guid = EFI_AUTHENTICATION_INFO_PROTOCOL_GUID;
      if (EFI_ERROR(boot->LocateProtocol(&authentication_guid, nullptr, &existing))) {
        auto installed = FromStatus(boot->InstallProtocolInterface(
            &handle, &authentication_guid, EFI_NATIVE_INTERFACE, driver->AuthenticationInfo()));
        if (!installed) driver->RemoveDefaultAttempts();
        return installed;
      }
      return {};
    }();
    if (!finished) {
      boot->UninstallProtocolInterface(handle, &name_guid, driver->NameProtocol());
      driver->Uninstall();
      return finished;
    }
    driver.Release();  // drivers stay for as long as the firmware runs
    return {};
  }());
}
