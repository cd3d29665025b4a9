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
    driver.Release();  // drivers stay for as long as the firmware runs
    return {};
  }());
}
