// The test driver: one device, one child per started device, names, diagnostics and
// configuration, all through the boot services the image was given.
#include "tests/support/test_driver.h"

#include <cstring>

#include "uefi/component_name.h"
#include "uefi/device_path.h"
#include "uefi/driver_binding.h"
#include "uefi/driver_configuration.h"
#include "uefi/driver_diagnostics.h"
#include "uefi/loaded_image.h"

namespace {

constexpr EFI_GUID kDeviceNodeGuid = {
    0x8E1C6A20, 0x4B3D, 0x4F7E, {0x9A, 0x12, 0x5C, 0x3E, 0x70, 0x21, 0xD4, 0x10}};
constexpr EFI_GUID kChildNodeGuid = {
    0x8E1C6A20, 0x4B3D, 0x4F7E, {0x9A, 0x12, 0x5C, 0x3E, 0x70, 0x21, 0xD4, 0x11}};

struct VendorPath {
  VENDOR_DEVICE_PATH node;
  EFI_DEVICE_PATH_PROTOCOL end;
};

VendorPath MakePath(const EFI_GUID& guid) {
  VendorPath path{};
  path.node.Header.Type = HARDWARE_DEVICE_PATH;
  path.node.Header.SubType = HW_VENDOR_DP;
  path.node.Header.Length[0] = sizeof(VENDOR_DEVICE_PATH);
  path.node.Guid = guid;
  path.end.Type = END_DEVICE_PATH_TYPE;
  path.end.SubType = END_ENTIRE_DEVICE_PATH_SUBTYPE;
  path.end.Length[0] = sizeof(EFI_DEVICE_PATH_PROTOCOL);
  return path;
}

struct Driver {
  EFI_BOOT_SERVICES* boot = nullptr;
  EFI_HANDLE image = nullptr;
  EFI_HANDLE device = nullptr;
  EFI_HANDLE child = nullptr;
  VendorPath device_path = MakePath(kDeviceNodeGuid);
  VendorPath child_path = MakePath(kChildNodeGuid);
  UINT8 device_protocol = 0;  // the protocols carry no members; their presence is what counts
  UINT8 child_protocol = 0;
};
Driver g_driver;

EFI_STATUS EFIAPI Supported(EFI_DRIVER_BINDING_PROTOCOL* binding, EFI_HANDLE controller,
                            EFI_DEVICE_PATH_PROTOCOL*) {
  EFI_GUID guid = kTestDeviceProtocolGuid;
  void* interface = nullptr;
  const EFI_STATUS status =
      g_driver.boot->OpenProtocol(controller, &guid, &interface, binding->DriverBindingHandle,
                                  controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(status)) return status;
  g_driver.boot->CloseProtocol(controller, &guid, binding->DriverBindingHandle, controller);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Start(EFI_DRIVER_BINDING_PROTOCOL* binding, EFI_HANDLE controller,
                        EFI_DEVICE_PATH_PROTOCOL*) {
  EFI_GUID device = kTestDeviceProtocolGuid;
  void* interface = nullptr;
  EFI_STATUS status =
      g_driver.boot->OpenProtocol(controller, &device, &interface, binding->DriverBindingHandle,
                                  controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(status)) return status;
  EFI_GUID path = EFI_DEVICE_PATH_PROTOCOL_GUID;
  EFI_GUID child = kTestChildProtocolGuid;
  g_driver.child = nullptr;
  status = g_driver.boot->InstallMultipleProtocolInterfaces(
      &g_driver.child, &path, &g_driver.child_path, &child, &g_driver.child_protocol, nullptr);
  if (EFI_ERROR(status)) {
    g_driver.boot->CloseProtocol(controller, &device, binding->DriverBindingHandle, controller);
    return status;
  }
  return g_driver.boot->OpenProtocol(controller, &device, &interface, binding->DriverBindingHandle,
                                     g_driver.child, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
}

EFI_STATUS EFIAPI Stop(EFI_DRIVER_BINDING_PROTOCOL* binding, EFI_HANDLE controller, UINTN children,
                       EFI_HANDLE* child_handles) {
  EFI_GUID device = kTestDeviceProtocolGuid;
  if (children == 0) {
    return g_driver.boot->CloseProtocol(controller, &device, binding->DriverBindingHandle,
                                        controller);
  }
  EFI_GUID path = EFI_DEVICE_PATH_PROTOCOL_GUID;
  EFI_GUID child = kTestChildProtocolGuid;
  for (UINTN index = 0; index < children; ++index) {
    g_driver.boot->CloseProtocol(controller, &device, binding->DriverBindingHandle,
                                 child_handles[index]);
    g_driver.boot->UninstallMultipleProtocolInterfaces(child_handles[index], &path,
                                                       &g_driver.child_path, &child,
                                                       &g_driver.child_protocol, nullptr);
  }
  g_driver.child = nullptr;
  return EFI_SUCCESS;
}

EFI_DRIVER_BINDING_PROTOCOL g_binding = {Supported, Start, Stop, 0x10, nullptr, nullptr};

EFI_STATUS EFIAPI DriverName(EFI_COMPONENT_NAME_PROTOCOL*, CHAR8*, CHAR16** name) {
  *name = const_cast<CHAR16*>(u"Zera Test Driver");
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ControllerName(EFI_COMPONENT_NAME_PROTOCOL*, EFI_HANDLE controller,
                                 EFI_HANDLE child, CHAR8*, CHAR16** name) {
  if (controller != g_driver.device) return EFI_UNSUPPORTED;
  if (child != nullptr && child != g_driver.child) return EFI_UNSUPPORTED;
  *name = const_cast<CHAR16*>(child != nullptr ? u"Test Child" : u"Test Device");
  return EFI_SUCCESS;
}

EFI_COMPONENT_NAME2_PROTOCOL g_names = {DriverName, ControllerName, const_cast<CHAR8*>("en")};

EFI_STATUS EFIAPI RunDiagnostics(EFI_DRIVER_DIAGNOSTICS_PROTOCOL*, EFI_HANDLE controller,
                                 EFI_HANDLE, EFI_DRIVER_DIAGNOSTIC_TYPE type, CHAR8*,
                                 EFI_GUID** error_type, UINTN* size, CHAR16** buffer) {
  if (controller != g_driver.device || error_type == nullptr || size == nullptr ||
      buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *error_type = nullptr;
  *size = 0;
  *buffer = nullptr;
  switch (type) {
    case EfiDriverDiagnosticTypeStandard:
      return EFI_SUCCESS;
    case EfiDriverDiagnosticTypeExtended:
      return EFI_DEVICE_ERROR;
    default:
      return EFI_UNSUPPORTED;
  }
}

EFI_DRIVER_DIAGNOSTICS2_PROTOCOL g_diagnostics = {RunDiagnostics, const_cast<CHAR8*>("en")};

EFI_STATUS EFIAPI SetOptions(EFI_DRIVER_CONFIGURATION_PROTOCOL*, EFI_HANDLE, EFI_HANDLE, CHAR8*,
                             EFI_DRIVER_CONFIGURATION_ACTION_REQUIRED* action) {
  *action = EfiDriverConfigurationActionNone;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI OptionsValid(EFI_DRIVER_CONFIGURATION_PROTOCOL*, EFI_HANDLE controller,
                               EFI_HANDLE) {
  return controller == g_driver.device ? EFI_SUCCESS : EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI ForceDefaults(EFI_DRIVER_CONFIGURATION_PROTOCOL*, EFI_HANDLE, EFI_HANDLE,
                                UINT32 type, EFI_DRIVER_CONFIGURATION_ACTION_REQUIRED* action) {
  if (type > 1) return EFI_UNSUPPORTED;
  *action =
      type == 0 ? EfiDriverConfigurationActionNone : EfiDriverConfigurationActionRestartController;
  return EFI_SUCCESS;
}

EFI_DRIVER_CONFIGURATION2_PROTOCOL g_configuration = {SetOptions, OptionsValid, ForceDefaults,
                                                      const_cast<CHAR8*>("en")};

EFI_STATUS EFIAPI Unload(EFI_HANDLE image) {
  EFI_BOOT_SERVICES& boot = *g_driver.boot;
  boot.DisconnectController(g_driver.device, image, nullptr);
  EFI_GUID path = EFI_DEVICE_PATH_PROTOCOL_GUID;
  EFI_GUID device = kTestDeviceProtocolGuid;
  EFI_STATUS status = boot.UninstallMultipleProtocolInterfaces(
      g_driver.device, &path, &g_driver.device_path, &device, &g_driver.device_protocol, nullptr);
  if (EFI_ERROR(status)) return status;
  EFI_GUID binding = EFI_DRIVER_BINDING_PROTOCOL_GUID;
  EFI_GUID names = EFI_COMPONENT_NAME2_PROTOCOL_GUID;
  EFI_GUID diagnostics = EFI_DRIVER_DIAGNOSTICS2_PROTOCOL_GUID;
  EFI_GUID configuration = EFI_DRIVER_CONFIGURATION2_PROTOCOL_GUID;
  status = boot.UninstallMultipleProtocolInterfaces(image, &binding, &g_binding, &names, &g_names,
                                                    &diagnostics, &g_diagnostics, &configuration,
                                                    &g_configuration, nullptr);
  g_driver.device = nullptr;
  return status;
}

}  // namespace

EFI_STATUS EFIAPI TestDriverEntry(EFI_HANDLE image, EFI_SYSTEM_TABLE* system_table) {
  g_driver = Driver{};
  g_driver.boot = system_table->BootServices;
  g_driver.image = image;
  g_binding.ImageHandle = image;
  g_binding.DriverBindingHandle = image;
  EFI_GUID loaded_guid = EFI_LOADED_IMAGE_PROTOCOL_GUID;
  EFI_LOADED_IMAGE_PROTOCOL* loaded = nullptr;
  if (!EFI_ERROR(
          g_driver.boot->HandleProtocol(image, &loaded_guid, reinterpret_cast<void**>(&loaded)))) {
    loaded->Unload = Unload;
  }
  EFI_GUID path = EFI_DEVICE_PATH_PROTOCOL_GUID;
  EFI_GUID device = kTestDeviceProtocolGuid;
  EFI_STATUS status = g_driver.boot->InstallMultipleProtocolInterfaces(
      &g_driver.device, &path, &g_driver.device_path, &device, &g_driver.device_protocol, nullptr);
  if (EFI_ERROR(status)) return status;
  EFI_GUID binding = EFI_DRIVER_BINDING_PROTOCOL_GUID;
  EFI_GUID names = EFI_COMPONENT_NAME2_PROTOCOL_GUID;
  EFI_GUID diagnostics = EFI_DRIVER_DIAGNOSTICS2_PROTOCOL_GUID;
  EFI_GUID configuration = EFI_DRIVER_CONFIGURATION2_PROTOCOL_GUID;
  EFI_HANDLE handle = image;
  return g_driver.boot->InstallMultipleProtocolInterfaces(
      &handle, &binding, &g_binding, &names, &g_names, &diagnostics, &g_diagnostics, &configuration,
      &g_configuration, nullptr);
}
