// The firmware volume protocol over a volume that lies in memory: how drivers read files and
// sections of the volume they were loaded from. The volume is read-only here; every read goes
// through the bounds-checked volume reader.
#pragma once

#include "base/formats/firmware_volume.h"
#include "base/protocol.h"
#include "platform/dxe_core/memory_services.h"
#include "uefi/pi/firmware_volume2_protocol.h"

namespace dxe {

class VolumeProtocol {
 public:
  VolumeProtocol(const FirmwareVolume& volume, MemoryServices& memory, EFI_HANDLE parent);
  VolumeProtocol(const VolumeProtocol&) = delete;
  VolumeProtocol& operator=(const VolumeProtocol&) = delete;

  EFI_FIRMWARE_VOLUME2_PROTOCOL* Interface() { return protocol_.get(); }

  Result<> GetVolumeAttributes(EFI_FV_ATTRIBUTES* attributes);
  Result<> SetVolumeAttributes(EFI_FV_ATTRIBUTES* attributes);
  // Both may answer EFI_WARN_BUFFER_TOO_SMALL: the caller's buffer holds the start of the data.
  EFI_STATUS ReadFile(const EFI_GUID* name, void** buffer, UINTN* size, EFI_FV_FILETYPE* type,
                      EFI_FV_FILE_ATTRIBUTES* attributes, UINT32* authentication);
  EFI_STATUS ReadSection(const EFI_GUID* name, EFI_SECTION_TYPE type, UINTN instance, void** buffer,
                         UINTN* size, UINT32* authentication);
  Result<> WriteFile(UINT32 count, EFI_FV_WRITE_POLICY policy, EFI_FV_WRITE_FILE_DATA* files);
  Result<> GetNextFile(void* key, EFI_FV_FILETYPE* type, EFI_GUID* name,
                       EFI_FV_FILE_ATTRIBUTES* attributes, UINTN* size);
  Result<> GetInfo(const EFI_GUID* information, UINTN* size, void* buffer);
  Result<> SetInfo(const EFI_GUID* information, UINTN size, const void* buffer);

 private:
  EFI_STATUS Deliver(ByteView data, void** buffer, UINTN* size);

  FirmwareVolume volume_;
  MemoryServices& memory_;
  ProtocolInstance<EFI_FIRMWARE_VOLUME2_PROTOCOL> protocol_;
};

}  // namespace dxe
