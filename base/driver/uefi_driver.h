// A driver of the UEFI driver model. A driver derives from UefiDriver, gives its name, and
// implements Supported, Start and Stop with typed results; the base installs the driver-binding
// protocol and both component-name protocols on the image handle and answers the name queries.
//
//   class DiskIoDriver final : public UefiDriver {
//    public:
//     DiskIoDriver() : UefiDriver(kVersion, u"Disk I/O") {}
//     Result<> Supported(EFI_HANDLE controller, EFI_DEVICE_PATH_PROTOCOL*) override;
//     ...
//   };
#pragma once

#include <span>

#include "base/protocol.h"
#include "uefi/component_name.h"
#include "uefi/driver_binding.h"

class UefiDriver {
 public:
  UefiDriver(UINT32 version, const CHAR16* name) : name_(name) { binding_.table.Version = version; }
  virtual ~UefiDriver() = default;
  UefiDriver(const UefiDriver&) = delete;
  UefiDriver& operator=(const UefiDriver&) = delete;

  virtual Result<> Supported(EFI_HANDLE controller, EFI_DEVICE_PATH_PROTOCOL* remaining) = 0;
  virtual Result<> Start(EFI_HANDLE controller, EFI_DEVICE_PATH_PROTOCOL* remaining) = 0;
  virtual Result<> Stop(EFI_HANDLE controller, std::span<EFI_HANDLE> children) = 0;
  // The name of a controller (or of one of its children) this driver manages; EFI_UNSUPPORTED
  // for any other.
  virtual Result<const CHAR16*> ControllerName(EFI_HANDLE controller, EFI_HANDLE child);

  // Installs the binding and the names on `image`, which is also the binding's handle.
  Result<> Install(EFI_HANDLE image, EFI_BOOT_SERVICES* boot_services);
  // The same on a handle of the driver's own, for an image that carries several drivers.
  Result<> InstallOnNewHandle(EFI_HANDLE image, EFI_BOOT_SERVICES* boot_services);
  Result<> Uninstall();

  // The handle the driver opens protocols as: its binding's, which is the image's unless the
  // image carries several drivers.
  EFI_HANDLE Image() const { return binding_.table.DriverBindingHandle; }
  EFI_BOOT_SERVICES* BootServices() const { return boot_services_; }
  EFI_DRIVER_BINDING_PROTOCOL* Binding() { return binding_.get(); }

 private:
  EFI_STATUS SupportedEntry(EFI_HANDLE controller, EFI_DEVICE_PATH_PROTOCOL* remaining);
  EFI_STATUS StartEntry(EFI_HANDLE controller, EFI_DEVICE_PATH_PROTOCOL* remaining);
  EFI_STATUS StopEntry(EFI_HANDLE controller, UINTN count, EFI_HANDLE* children);
  EFI_STATUS DriverName(CHAR8* language, CHAR16** name);
  EFI_STATUS ControllerNameEntry(EFI_HANDLE controller, EFI_HANDLE child, CHAR8* language,
                                 CHAR16** name);

  const CHAR16* name_;
  EFI_BOOT_SERVICES* boot_services_ = nullptr;
  ProtocolInstance<EFI_DRIVER_BINDING_PROTOCOL> binding_{
      this,
      {.Supported = Thunk<&UefiDriver::SupportedEntry>{},
       .Start = Thunk<&UefiDriver::StartEntry>{},
       .Stop = Thunk<&UefiDriver::StopEntry>{}}};
  // Names are given in English only: "eng" for the first protocol, "en" for the second.
  ProtocolInstance<EFI_COMPONENT_NAME_PROTOCOL> name_iso639_{
      this,
      {.GetDriverName = Thunk<&UefiDriver::DriverName>{},
       .GetControllerName = Thunk<&UefiDriver::ControllerNameEntry>{},
       .SupportedLanguages = const_cast<CHAR8*>("eng")}};
  ProtocolInstance<EFI_COMPONENT_NAME2_PROTOCOL> name_rfc4646_{
      this,
      {.GetDriverName = Thunk<&UefiDriver::DriverName>{},
       .GetControllerName = Thunk<&UefiDriver::ControllerNameEntry>{},
       .SupportedLanguages = const_cast<CHAR8*>("en")}};
};
