// PacketLayerV4: the IPv4 driver module.
#include "base/entry/module_entry.h"
#include "network/ip4/ip4_driver.h"

EFI_STATUS ModuleMain(EFI_HANDLE image_handle, EFI_SYSTEM_TABLE* system_table) {
  return StatusOf([&]() -> Result<> {
    auto driver = TRY(Owned<ip4::Driver>::Make(system_table->RuntimeServices));
    TRY(driver->Install(image_handle, system_table->BootServices));
    TRY(driver->WatchIpSec());
    driver.Release();  // drivers stay for as long as the firmware runs
    return {};
  }());
}
