// StreamLinkV4: the TCPv4 driver module.
#include "base/entry/module_entry.h"
#include "network/tcp/tcp4_service.h"

EFI_STATUS ModuleMain(EFI_HANDLE image_handle, EFI_SYSTEM_TABLE* system_table) {
  return StatusOf([&]() -> Result<> {
    auto driver = TRY(Owned<tcp::Driver>::Make());
    TRY(driver->Install(image_handle, system_table->BootServices));
    driver.Release();  // drivers stay for as long as the firmware runs
    return {};
  }());
}
