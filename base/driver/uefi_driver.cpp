#include "base/driver/uefi_driver.h"

namespace {

// "eng", "en" and "en-..." all ask for English; nothing else is answered.
bool IsEnglish(const CHAR8* language) {
  if (language == nullptr) return false;
  if (language[0] != 'e' || language[1] != 'n') return false;
  return language[2] == 0 || language[2] == '-' || (language[2] == 'g' && language[3] == 0);
}

}  // namespace

Result<const CHAR16*> UefiDriver::ControllerName(EFI_HANDLE, EFI_HANDLE) {
  return Failure(EFI_UNSUPPORTED);
}

Result<> UefiDriver::Install(EFI_HANDLE image, EFI_BOOT_SERVICES* boot_services) {
  boot_services_ = boot_services;
  binding_.table.ImageHandle = image;
  binding_.table.DriverBindingHandle = image;
  EFI_HANDLE handle = image;
  TRY_STATUS(boot_services->InstallMultipleProtocolInterfaces(
      &handle, &EFI_DRIVER_BINDING_PROTOCOL_GUID, binding_.get(), &EFI_COMPONENT_NAME_PROTOCOL_GUID,
      name_iso639_.get(), &EFI_COMPONENT_NAME2_PROTOCOL_GUID, name_rfc4646_.get(), nullptr));
  return {};
}

Result<> UefiDriver::InstallOnNewHandle(EFI_HANDLE image, EFI_BOOT_SERVICES* boot_services) {
  boot_services_ = boot_services;
  binding_.table.ImageHandle = image;
  EFI_HANDLE handle = nullptr;
  TRY_STATUS(boot_services->InstallMultipleProtocolInterfaces(
      &handle, &EFI_DRIVER_BINDING_PROTOCOL_GUID, binding_.get(), &EFI_COMPONENT_NAME_PROTOCOL_GUID,
      name_iso639_.get(), &EFI_COMPONENT_NAME2_PROTOCOL_GUID, name_rfc4646_.get(), nullptr));
  // Nothing reads the binding before a connection, which cannot come before this returns.
  binding_.table.DriverBindingHandle = handle;
  return {};
}

Result<> UefiDriver::Uninstall() {
  TRY_STATUS(boot_services_->UninstallMultipleProtocolInterfaces(
      Image(), &EFI_DRIVER_BINDING_PROTOCOL_GUID, binding_.get(), &EFI_COMPONENT_NAME_PROTOCOL_GUID,
      name_iso639_.get(), &EFI_COMPONENT_NAME2_PROTOCOL_GUID, name_rfc4646_.get(), nullptr));
  return {};
}

EFI_STATUS UefiDriver::SupportedEntry(EFI_HANDLE controller, EFI_DEVICE_PATH_PROTOCOL* remaining) {
  return StatusOf(Supported(controller, remaining));
}

EFI_STATUS UefiDriver::StartEntry(EFI_HANDLE controller, EFI_DEVICE_PATH_PROTOCOL* remaining) {
  return StatusOf(Start(controller, remaining));
}

EFI_STATUS UefiDriver::StopEntry(EFI_HANDLE controller, UINTN count, EFI_HANDLE* children) {
  if (count != 0 && children == nullptr) return EFI_INVALID_PARAMETER;
  return StatusOf(Stop(controller, std::span<EFI_HANDLE>(children, count)));
}

EFI_STATUS UefiDriver::DriverName(CHAR8* language, CHAR16** name) {
  if (language == nullptr || name == nullptr) return EFI_INVALID_PARAMETER;
  if (!IsEnglish(language)) return EFI_UNSUPPORTED;
  *name = const_cast<CHAR16*>(name_);
  return EFI_SUCCESS;
}

EFI_STATUS UefiDriver::ControllerNameEntry(EFI_HANDLE controller, EFI_HANDLE child, CHAR8* language,
                                           CHAR16** name) {
  if (controller == nullptr || language == nullptr || name == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (!IsEnglish(language)) return EFI_UNSUPPORTED;
  auto found = ControllerName(controller, child);
  if (!found) return found.error();
  *name = const_cast<CHAR16*>(*found);
  return EFI_SUCCESS;
}
