// The DHCPv4 module: the driver that gives every network interface with a managed network the
// DHCPv4 service binding.
#include "base/entry/module_entry.h"
#include "platform/net/dhcp4.h"

EFI_STATUS ModuleMain(EFI_HANDLE image_handle, EFI_SYSTEM_TABLE* system_table) {
  return StatusOf([&]() -> Result<> {
    auto driver = TRY(Owned<net::Dhcp4Driver>::Make());
    TRY(driver->Install(image_handle, system_table->BootServices));
    driver.Release();  // drivers stay for as long as the firmware runs
    return {};
  }());
}
