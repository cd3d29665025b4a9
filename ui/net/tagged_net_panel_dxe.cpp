// The VLAN configuration form module: the driver that gives every network interface with VLANs
// its form.
#include "base/allocator.h"
#include "base/entry/module_entry.h"
#include "ui/net/vlan_panel.h"

EFI_STATUS ModuleMain(EFI_HANDLE image_handle, EFI_SYSTEM_TABLE* system_table) {
  return StatusOf([&]() -> Result<> {
    auto driver = TRY(Owned<vlan_panel::VlanPanelDriver>::Make());
    TRY(driver->Install(image_handle, system_table->BootServices));
    driver.Release();  // drivers stay for as long as the firmware runs
    return {};
  }());
}
