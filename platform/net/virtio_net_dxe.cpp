// The virtio network module: the driver that gives every virtio network function the simple
// network protocol.
#include "base/entry/module_entry.h"
#include "platform/net/virtio_net.h"

EFI_STATUS ModuleMain(EFI_HANDLE image_handle, EFI_SYSTEM_TABLE* system_table) {
  return StatusOf([&]() -> Result<> {
    auto driver = TRY(Owned<virtio::NetDriver>::Make());
    TRY(driver->Install(image_handle, system_table->BootServices));
    driver.Release();  // drivers stay for as long as the firmware runs
    return {};
  }());
}
