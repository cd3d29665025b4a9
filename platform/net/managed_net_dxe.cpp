// The managed network module: the driver that gives every network interface the managed
// network and ARP services.
#include "base/entry/module_entry.h"
#include "platform/net/managed_net.h"

EFI_STATUS ModuleMain(EFI_HANDLE image_handle, EFI_SYSTEM_TABLE* system_table) {
  return StatusOf([&]() -> Result<> {
    auto driver = TRY(Owned<net::ManagedNetDriver>::Make(system_table->RuntimeServices));
    TRY(driver->Install(image_handle, system_table->BootServices));
    driver.Release();  // drivers stay for as long as the firmware runs
    return {};
  }());
}
