// The graphics output module: the driver of QEMU's standard VGA device, which sets the
// resolution the configuration tokens name as it binds a device.
#include ZERA_CONFIG_HEADER

#include "base/entry/module_entry.h"
#include "pcd/lib/token.h"
#include "platform/video/graphics_output_driver.h"

namespace {

Result<> Install(EFI_HANDLE image, EFI_BOOT_SERVICES* bs) {
  void* interface = nullptr;
  TRY_STATUS(
      bs->LocateProtocol(const_cast<EFI_GUID*>(&PCD_TOKEN_PROTOCOL_GUID), nullptr, &interface));
  const auto& tokens = *static_cast<PCD_TOKEN_PROTOCOL*>(interface);
  auto driver = TRY(Owned<video::GraphicsOutputDriver>::Make(
      Get(tokens, tokens::kVideoResolutionX), Get(tokens, tokens::kVideoResolutionY)));
  TRY(driver->Install(image, bs));
  driver.Release();
  return {};
}

}  // namespace

EFI_STATUS ModuleMain(EFI_HANDLE image_handle, EFI_SYSTEM_TABLE* system_table) {
  return StatusOf(Install(image_handle, system_table->BootServices));
}
