// The disk module: disk I/O on every block device, the partitions of each disk, and the FAT
// file systems on them. The first binding takes the image's handle, the others their own.
#include "base/entry/module_entry.h"
#include "platform/disk/disk_drivers.h"

namespace {

template <typename Driver>
Result<> InstallDriver(EFI_HANDLE image, EFI_BOOT_SERVICES* bs, bool on_image_handle) {
  auto driver = TRY(Owned<Driver>::Make());
  TRY(on_image_handle ? driver->Install(image, bs) : driver->InstallOnNewHandle(image, bs));
  driver.Release();  // drivers stay for as long as the firmware runs
  return {};
}

Result<> Install(EFI_HANDLE image, EFI_BOOT_SERVICES* bs) {
  TRY(InstallDriver<disk::DiskIoDriver>(image, bs, true));
  TRY(InstallDriver<disk::PartitionDriver>(image, bs, false));
  TRY(InstallDriver<disk::FatDriver>(image, bs, false));
  return {};
}

}  // namespace

EFI_STATUS ModuleMain(EFI_HANDLE image_handle, EFI_SYSTEM_TABLE* system_table) {
  return StatusOf(Install(image_handle, system_table->BootServices));
}
