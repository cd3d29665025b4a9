// Reads the file behind a device path, for LoadImage given no buffer: a file of a firmware
// volume (its PE32 or TE section), a file of a simple file system, or what a load-file protocol
// delivers. With the boot policy set, a file system given without a file path offers its
// removable-media boot file.
#pragma once

#include "platform/dxe_core/handle_database.h"
#include "platform/dxe_core/image_service.h"
#include "platform/dxe_core/memory_services.h"

namespace dxe {

class ImageFiles final : public ImageFileReader {
 public:
  ImageFiles(HandleDatabase& handles, MemoryServices& memory)
      : handles_(handles), memory_(memory) {}

  Result<Buffer> Read(bool boot_policy, const EFI_DEVICE_PATH_PROTOCOL* path) override;

 private:
  Result<Buffer> FromVolume(EFI_HANDLE device, const EFI_DEVICE_PATH_PROTOCOL* rest);
  Result<Buffer> FromFileSystem(EFI_HANDLE device, const EFI_DEVICE_PATH_PROTOCOL* rest,
                                bool boot_policy);
  Result<Buffer> FromLoadFile(void* protocol, const EFI_DEVICE_PATH_PROTOCOL* rest,
                              bool boot_policy);

  HandleDatabase& handles_;
  MemoryServices& memory_;
};

}  // namespace dxe
