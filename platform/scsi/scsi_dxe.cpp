// The SCSI module: the bus driver over every extended SCSI pass-thru, and the disk driver over
// what it finds.
#include "base/entry/module_entry.h"
#include "platform/scsi/scsi_drivers.h"

EFI_STATUS ModuleMain(EFI_HANDLE image_handle, EFI_SYSTEM_TABLE* system_table) {
  return StatusOf([&]() -> Result<> {
    auto bus = TRY(Owned<scsi::BusDriver>::Make());
    auto disk = TRY(Owned<scsi::DiskDriver>::Make());
    TRY(bus->Install(image_handle, system_table->BootServices));
    TRY(disk->InstallOnNewHandle(image_handle, system_table->BootServices));
    bus.Release();  // drivers stay for as long as the firmware runs
    disk.Release();
    return {};
  }());
}
