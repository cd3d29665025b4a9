// The video module: the driver that gives QEMU's standard VGA device graphics output.
#include "base/entry/module_entry.h"
#include "platform/video/vga_driver.h"

EFI_STATUS ModuleMain(EFI_HANDLE image_handle, EFI_SYSTEM_TABLE* system_table) {
  return StatusOf([&]() -> Result<> {
    auto driver = TRY(Owned<video::VgaDriver>::Make());
    TRY(driver->Install(image_handle, system_table->BootServices));
    driver.Release();  // drivers stay for as long as the firmware runs
    return {};
  }());
}
