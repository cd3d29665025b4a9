// The virtio block module: the driver that gives every modern virtio block function block I/O.
#include "base/entry/module_entry.h"
#include "platform/virtio/virtio_blk_driver.h"

EFI_STATUS ModuleMain(EFI_HANDLE image_handle, EFI_SYSTEM_TABLE* system_table) {
  return StatusOf([&]() -> Result<> {
    auto driver = TRY(Owned<virtio::BlockDriver>::Make());
    TRY(driver->Install(image_handle, system_table->BootServices));
    driver.Release();  // drivers stay for as long as the firmware runs
    return {};
  }());
}
