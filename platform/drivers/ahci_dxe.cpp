// The AHCI module: the driver that gives every disk on an AHCI adapter block I/O and disk
// information.
#include "base/entry/module_entry.h"
#include "platform/ahci/ahci_driver.h"

EFI_STATUS ModuleMain(EFI_HANDLE image_handle, EFI_SYSTEM_TABLE* system_table) {
  return StatusOf([&]() -> Result<> {
    auto driver = TRY(Owned<ahci::AhciDriver>::Make());
    TRY(driver->Install(image_handle, system_table->BootServices));
    driver.Release();  // drivers stay for as long as the firmware runs
    return {};
  }());
}
