#include "platform/dxe_core/image_authority.h"

#include "storage/lib/guids.h"
#include "uefi/global_variable.h"
#include "uefi/pi/firmware_volume2_protocol.h"
#include "uefi/pi/security2_arch.h"

namespace dxe {

bool ImageAuthorityGate::FromFirmwareVolume(const EFI_DEVICE_PATH_PROTOCOL* path) {
  if (path == nullptr) return false;
  auto* rest = const_cast<EFI_DEVICE_PATH_PROTOCOL*>(path);
  EFI_HANDLE device = nullptr;
  if (!handles_.LocateDevicePath(&EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID, &rest, &device)) {
    return false;
  }
  return rest->Type == MEDIA_DEVICE_PATH && rest->SubType == MEDIA_PIWG_FW_FILE_DP;
}

bool ImageAuthorityGate::SecureBootOn() {
  EFI_RUNTIME_SERVICES* runtime = system_table_->RuntimeServices;
  if (runtime == nullptr || runtime->GetVariable == nullptr) return false;
  UINT8 value = 0;
  UINTN size = sizeof(value);
  EFI_GUID guid = EFI_GLOBAL_VARIABLE;
  const EFI_STATUS status =
      runtime->GetVariable(const_cast<CHAR16*>(u"SecureBoot"), &guid, nullptr, &size, &value);
  return status == EFI_SUCCESS && size == sizeof(value) && value == 1;
}

Result<> ImageAuthorityGate::Authorize(bool boot_policy, const EFI_DEVICE_PATH_PROTOCOL* path,
                                       ByteView file) {
  if (FromFirmwareVolume(path)) return {};
  if (!outside_announced_) {
    outside_announced_ = true;
    events_.SignalGroup(nv::kOutsideImageEventGroupGuid);
  }
  void* interface = nullptr;
  if (!handles_.LocateProtocol(&EFI_SECURITY2_ARCH_PROTOCOL_GUID, nullptr, &interface)) {
    if (SecureBootOn()) return Failure(EFI_SECURITY_VIOLATION);
    return {};
  }
  auto* security = static_cast<EFI_SECURITY2_ARCH_PROTOCOL*>(interface);
  TRY_STATUS(security->FileAuthentication(security, path, const_cast<uint8_t*>(file.data()),
                                          file.size(), boot_policy ? TRUE : FALSE));
  return {};
}

}  // namespace dxe
