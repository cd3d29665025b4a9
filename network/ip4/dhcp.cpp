// The IPv4 service's side of DHCP: one DHCPv4 child for the length of one exchange, made through
// the adapter's DHCPv4 service binding, or a watch for that binding while it is missing.
#include <cstring>

#include "network/ip4/ip4_service.h"
#include "network/lib/ip4_address.h"

namespace ip4 {
namespace {

constexpr UINT8 kParameterList = 55, kSubnetMask = 1, kRouter = 3, kDnsServers = 6;

EFI_GUID* DhcpBindingGuid() {
  return const_cast<EFI_GUID*>(&EFI_DHCP4_SERVICE_BINDING_PROTOCOL_GUID);
}
EFI_GUID* DhcpGuid() { return const_cast<EFI_GUID*>(&EFI_DHCP4_PROTOCOL_GUID); }

// The data of the first DNS-server option of the reply, empty when there is none.
ByteView DnsServersOf(EFI_DHCP4_PROTOCOL* dhcp, EFI_DHCP4_PACKET* reply) {
  if (reply == nullptr) return {};
  UINT32 count = 0;
  if (dhcp->Parse(dhcp, reply, &count, nullptr) != EFI_BUFFER_TOO_SMALL || count == 0) return {};
  auto options = Buffer::Zeroed(count * sizeof(EFI_DHCP4_PACKET_OPTION*));
  if (!options) return {};
  auto** list = reinterpret_cast<EFI_DHCP4_PACKET_OPTION**>(options->data());
  if (EFI_ERROR(dhcp->Parse(dhcp, reply, &count, list))) return {};
  for (UINT32 i = 0; i < count; ++i) {
    if (list[i]->OpCode == kDnsServers) return BytesAt(list[i]->Data, list[i]->Length);
  }
  return {};
}

}  // namespace

EFI_STATUS Service::WatchForDhcpService() {
  if (dhcp_watch_ != nullptr) return EFI_SUCCESS;
  EFI_STATUS status =
      boot_->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, DhcpServiceInstalled, this, &dhcp_watch_);
  if (EFI_ERROR(status)) return status;
  status = boot_->RegisterProtocolNotify(DhcpBindingGuid(), dhcp_watch_, &dhcp_watch_registration_);
  if (EFI_ERROR(status)) {
    boot_->CloseEvent(dhcp_watch_);
    dhcp_watch_ = nullptr;
  }
  return status;
}

void EFIAPI Service::DhcpServiceInstalled(EFI_EVENT, void* self) {
  auto* service = static_cast<Service*>(self);
  if (service->dhcp_child_ == nullptr && service->config2_ &&
      service->config2_->Policy() == Ip4Config2PolicyDhcp) {
    (void)service->StartDhcp();
  }
}

EFI_STATUS Service::StartDhcp() {
  if (state_ != ServiceState::kUnstarted || dhcp_child_ != nullptr) return EFI_SUCCESS;
  void* binding = nullptr;
  EFI_STATUS status = boot_->OpenProtocol(controller_, DhcpBindingGuid(), &binding, image_,
                                          controller_, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  if (EFI_ERROR(status)) {
    (void)WatchForDhcpService();
    return EFI_UNSUPPORTED;
  }
  if (dhcp_watch_ != nullptr) {
    boot_->CloseEvent(dhcp_watch_);
    dhcp_watch_ = nullptr;
  }
  auto* dhcp_binding = static_cast<EFI_SERVICE_BINDING_PROTOCOL*>(binding);
  status = dhcp_binding->CreateChild(dhcp_binding, &dhcp_child_);
  if (EFI_ERROR(status)) {
    dhcp_child_ = nullptr;
    return status;
  }
  void* dhcp = nullptr;
  status = boot_->OpenProtocol(dhcp_child_, DhcpGuid(), &dhcp, image_, controller_,
                               EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(status)) {
    StopDhcp();
    return status;
  }
  dhcp_ = static_cast<EFI_DHCP4_PROTOCOL*>(dhcp);

  EFI_DHCP4_MODE_DATA mode{};
  if (!EFI_ERROR(dhcp_->GetModeData(dhcp_, &mode)) && mode.State == Dhcp4Bound) {
    DhcpDone(nullptr, this);
    return EFI_SUCCESS;
  }
  struct {
    UINT8 OpCode, Length, Data[3];
  } request_list = {kParameterList, 3, {kSubnetMask, kRouter, kDnsServers}};
  auto* option = reinterpret_cast<EFI_DHCP4_PACKET_OPTION*>(&request_list);
  EFI_DHCP4_CONFIG_DATA config{};
  config.OptionCount = 1;
  config.OptionList = &option;
  status = dhcp_->Configure(dhcp_, &config);
  if (!EFI_ERROR(status)) {
    status = boot_->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, DhcpDone, this, &dhcp_done_);
  }
  if (!EFI_ERROR(status)) status = dhcp_->Start(dhcp_, dhcp_done_);
  if (EFI_ERROR(status)) {
    StopDhcp();
    return status;
  }
  state_ = ServiceState::kStarted;
  DispatchDeferred();
  return EFI_SUCCESS;
}

void EFIAPI Service::DhcpDone(EFI_EVENT, void* self) {
  auto* service = static_cast<Service*>(self);
  EFI_DHCP4_PROTOCOL* dhcp = service->dhcp_;
  if (dhcp == nullptr) return;
  EFI_DHCP4_MODE_DATA mode{};
  const bool bound = !EFI_ERROR(dhcp->GetModeData(dhcp, &mode)) && mode.State == Dhcp4Bound;
  // Without a lease the service is no longer waiting for one.
  if (service->state_ == ServiceState::kStarted) service->state_ = ServiceState::kUnstarted;
  if (!bound) {
    service->config2_->OnDhcpDone(nullptr);
    return;
  }
  const DhcpLease lease{HostOrder(mode.ClientAddress), HostOrder(mode.SubnetMask),
                        HostOrder(mode.RouterAddress), DnsServersOf(dhcp, mode.ReplyPacket)};
  // The lease is read before the configuration releases the child that holds it.
  service->config2_->OnDhcpDone(&lease);
}

void Service::StopDhcp() { ReleaseDhcpChild(true); }

void Service::ReleaseDhcpChild(bool destroy) {
  if (dhcp_child_ != nullptr) {
    if (dhcp_ != nullptr) {
      dhcp_->Stop(dhcp_);
      dhcp_->Configure(dhcp_, nullptr);
      boot_->CloseProtocol(dhcp_child_, DhcpGuid(), image_, controller_);
      dhcp_ = nullptr;
    }
    void* binding = nullptr;
    if (destroy && !EFI_ERROR(boot_->OpenProtocol(controller_, DhcpBindingGuid(), &binding, image_,
                                                  controller_, EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
      auto* dhcp_binding = static_cast<EFI_SERVICE_BINDING_PROTOCOL*>(binding);
      dhcp_binding->DestroyChild(dhcp_binding, dhcp_child_);
    }
    dhcp_child_ = nullptr;
  }
  if (dhcp_done_ != nullptr) {
    boot_->CloseEvent(dhcp_done_);
    dhcp_done_ = nullptr;
  }
  if (state_ == ServiceState::kStarted) state_ = ServiceState::kUnstarted;
  DispatchDeferred();
}

}  // namespace ip4
