// The device-path module: installs the utilities protocol on a handle of its own.
#include "base/device_path/device_path.h"
#include "base/entry/module_entry.h"
#include "platform/device_path/device_path_utilities.h"

EFI_STATUS ModuleMain(EFI_HANDLE, EFI_SYSTEM_TABLE* system_table) {
  EFI_HANDLE handle = nullptr;
  const EFI_STATUS status = system_table->BootServices->InstallProtocolInterface(
      &handle, const_cast<EFI_GUID*>(&EFI_DEVICE_PATH_UTILITIES_PROTOCOL_GUID),
      EFI_NATIVE_INTERFACE,
      const_cast<EFI_DEVICE_PATH_UTILITIES_PROTOCOL*>(&device_path::UtilitiesProtocol()));
  // This image's own library looked before the protocol was there.
  if (!EFI_ERROR(status)) LocateDevicePathUtilities();
  return status;
}
