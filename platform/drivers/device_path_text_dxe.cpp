// The device-path text module: the to-text and from-text protocols on the image's handle.
#include "base/entry/module_entry.h"
#include "platform/device_path_text/device_path_text_protocols.h"

EFI_STATUS ModuleMain(EFI_HANDLE image_handle, EFI_SYSTEM_TABLE* system_table) {
  EFI_HANDLE handle = image_handle;
  EFI_BOOT_SERVICES* bs = system_table->BootServices;
  const EFI_STATUS to_text = bs->InstallProtocolInterface(
      &handle, const_cast<EFI_GUID*>(&EFI_DEVICE_PATH_TO_TEXT_PROTOCOL_GUID), EFI_NATIVE_INTERFACE,
      const_cast<EFI_DEVICE_PATH_TO_TEXT_PROTOCOL*>(&dptext::kToTextProtocol));
  if (EFI_ERROR(to_text)) return to_text;
  return bs->InstallProtocolInterface(
      &handle, const_cast<EFI_GUID*>(&EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL_GUID),
      EFI_NATIVE_INTERFACE,
      const_cast<EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL*>(&dptext::kFromTextProtocol));
}
