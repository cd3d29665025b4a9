// The video module: the driver that gives QEMU's standard VGA device graphics output, starting
// each display in the resolution that the configuration tokens prefer (set from the saved
// platform settings before the displays are connected).
#include ZERA_CONFIG_HEADER

#include "base/entry/module_entry.h"
#include "base/services.h"
#include "pcd/lib/token.h"
#include "platform/video/vga_driver.h"

namespace {

video::Resolution PreferredResolution() {
  const auto* tokens = FindProtocol<PCD_TOKEN_PROTOCOL>(PCD_TOKEN_PROTOCOL_GUID);
  if (tokens == nullptr) return {0, 0};
  return {Get(*tokens, tokens::kVideoResolutionX), Get(*tokens, tokens::kVideoResolutionY)};
}

}  // namespace

EFI_STATUS ModuleMain(EFI_HANDLE image_handle, EFI_SYSTEM_TABLE* system_table) {
  return StatusOf([&]() -> Result<> {
    auto driver = TRY(Owned<video::VgaDriver>::Make(PreferredResolution));
    TRY(driver->Install(image_handle, system_table->BootServices));
    driver.Release();  // drivers stay for as long as the firmware runs
    return {};
  }());
}
