// The check LoadImage makes of every file before it loads it. Files of the firmware's own
// volumes are trusted; any other goes to the security architectural protocol 2 when a driver
// has installed it. Until one has, an image from outside is refused while SecureBoot is 1, so
// that a missing check never lets one through. Before the first such file is looked at, the core
// signals that outside code is about to run, on which custom mode ends for the boot.
#pragma once

#include "platform/dxe_core/events.h"
#include "platform/dxe_core/handle_database.h"
#include "platform/dxe_core/image_service.h"
#include "uefi/system_table.h"

namespace dxe {

class ImageAuthorityGate final : public ImageAuthority {
 public:
  ImageAuthorityGate(HandleDatabase& handles, EventService& events, EFI_SYSTEM_TABLE* system_table)
      : handles_(handles), events_(events), system_table_(system_table) {}

  Result<> Authorize(bool boot_policy, const EFI_DEVICE_PATH_PROTOCOL* path,
                     ByteView file) override;

 private:
  bool FromFirmwareVolume(const EFI_DEVICE_PATH_PROTOCOL* path);
  bool SecureBootOn();

  HandleDatabase& handles_;
  EventService& events_;
  EFI_SYSTEM_TABLE* system_table_;
  bool outside_announced_ = false;
};

}  // namespace dxe
