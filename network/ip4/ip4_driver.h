// The IPv4 driver: every adapter with a managed-network and an ARP service gets an IPv4 service
// with EFI_IP4_SERVICE_BINDING_PROTOCOL and EFI_IP4_CONFIG2_PROTOCOL on its handle.
#pragma once

#include "base/driver/uefi_driver.h"
#include "base/vector.h"
#include "network/ip4/ip4_service.h"

namespace ip4 {

class Driver final : public UefiDriver {
 public:
  static constexpr UINT32 kVersion = 0x0a;
  explicit Driver(EFI_RUNTIME_SERVICES* runtime)
      : UefiDriver(kVersion, u"IP4 Network Service Driver"), runtime_(runtime) {}
  ~Driver() override;

  Result<> Supported(EFI_HANDLE controller, EFI_DEVICE_PATH_PROTOCOL* remaining) override;
  Result<> Start(EFI_HANDLE controller, EFI_DEVICE_PATH_PROTOCOL* remaining) override;
  Result<> Stop(EFI_HANDLE controller, std::span<EFI_HANDLE> children) override;
  // A child is named by its address: "IPv4 (SrcIP=a.b.c.d)", or "IPv4 (Not started)".
  Result<const CHAR16*> ControllerName(EFI_HANDLE controller, EFI_HANDLE child) override;

  Service* ServiceOf(EFI_HANDLE controller);

  // Watches for an IPsec service: once one is installed, every service offers it the datagrams
  // it sends and receives.
  Result<> WatchIpSec();

 private:
  EFI_STATUS StartService(EFI_HANDLE controller);
  static void EFIAPI IpSecInstalled(EFI_EVENT event, void* self);

  EFI_RUNTIME_SERVICES* runtime_;
  Vector<Service*> services_;
  EFI_EVENT ipsec_watch_ = nullptr;
  void* ipsec_registration_ = nullptr;
  EFI_IPSEC2_PROTOCOL* ipsec_ = nullptr;
  CHAR16 child_name_[32] = {};  // the last name asked for
};

}  // namespace ip4
