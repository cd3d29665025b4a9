// The IPv4 configuration of one adapter: the five data items of EFI_IP4_CONFIG2_PROTOCOL
// (interface information, policy, manual address, gateways, DNS servers), applied to the
// service's default interface and route table, watched by registered events and kept in the
// adapter's configuration variable. The service below is reached through Ip4ConfigService.
#pragma once

#include "base/buffer.h"
#include "base/protocol.h"
#include "base/vector.h"
#include "network/lib/route_table.h"
#include "uefi/ip4_config2.h"

// What the configuration needs of the IPv4 service it configures. Addresses in host order.
class Ip4ConfigService {
 public:
  struct DefaultAddress {
    UINT32 ip;
    UINT32 mask;
    bool configured;
  };
  virtual DefaultAddress Default() = 0;
  virtual RouteTable* DefaultRoutes() = 0;
  // Replaces the default interface and its route table by new, unconfigured ones, empties the
  // reassembly table, starts receiving and takes a started or configured service back to
  // unstarted. EFI_OUT_OF_RESOURCES when they cannot be made.
  virtual EFI_STATUS RebuildDefaultInterface() = 0;
  // Gives the default interface its address (and its instances the ARP child).
  virtual EFI_STATUS SetDefaultAddress(UINT32 ip, UINT32 mask) = 0;
  virtual void SetConfigured(bool configured) = 0;
  // Whether a DHCP exchange runs now.
  virtual bool DhcpRunning() = 0;
  virtual EFI_STATUS StartDhcp() = 0;
  virtual void StopDhcp() = 0;
  virtual Result<Buffer> ReadVariable() = 0;
  virtual EFI_STATUS WriteVariable(ByteView bytes) = 0;
  virtual void DeleteVariable() = 0;
  virtual void Signal(EFI_EVENT event) = 0;
  // The members run at the callback priority.
  virtual EFI_TPL RaiseToCallback() = 0;
  virtual void RestorePriority(EFI_TPL old) = 0;

 protected:
  ~Ip4ConfigService() = default;
};

// What a finished DHCP exchange offers, in host order.
struct DhcpLease {
  UINT32 ClientAddress;
  UINT32 SubnetMask;
  UINT32 Router;
  ByteView DnsServers;  // option 6, network order
};

class Ip4Config2 {
 public:
  // The interface record starts with "eth<index>" and the adapter's hardware address.
  Ip4Config2(Ip4ConfigService& service, UINT16 if_index, const EFI_SIMPLE_NETWORK_MODE& mode);
  Ip4Config2(const Ip4Config2&) = delete;
  Ip4Config2& operator=(const Ip4Config2&) = delete;

  EFI_IP4_CONFIG2_PROTOCOL* Protocol() { return protocol_.get(); }

  // Loads the stored items (a damaged variable is deleted and the defaults stored), then applies
  // them in type order; an applied DHCP policy leaves the later items alone.
  void LoadAndApply();

  // The DHCP exchange ended; without a lease the interface stays unconfigured.
  void OnDhcpDone(const DhcpLease* lease);
  // The link came back: under DHCP a new exchange starts.
  void OnMediaUp();

  UINT32 Policy() const { return policy_; }
  bool DhcpApplied() const { return dhcp_applied_; }

  Result<> SetData(EFI_IP4_CONFIG2_DATA_TYPE type, UINTN size, void* data);
  Result<> GetData(EFI_IP4_CONFIG2_DATA_TYPE type, UINTN* size, void* data);
  Result<> RegisterDataNotify(EFI_IP4_CONFIG2_DATA_TYPE type, EFI_EVENT event);
  Result<> UnregisterDataNotify(EFI_IP4_CONFIG2_DATA_TYPE type, EFI_EVENT event);

 private:
  static constexpr UINT8 kFixedSize = 0x1;
  static constexpr UINT8 kNotPersisted = 0x2;

  struct Item {
    EFI_STATUS Status = EFI_NOT_FOUND;
    UINT8 Attribute = 0;
    Vector<EFI_EVENT> Events;
    Buffer Data;  // the value of a item that is not of fixed size
  };

  Result<> ApplyPolicy(ByteView value);
  Result<> ApplyManualAddress(ByteView value);
  Result<> ApplyGateways(ByteView value);
  Result<> ApplyDns(ByteView value);
  Result<> StoreDnsList(ByteView value);
  Result<> AssignDefaultAddress(UINT32 ip, UINT32 mask);
  Result<> ReadInterfaceItem(UINTN* size, void* data);
  Result<> Dispatch(UINT32 type, ByteView value);
  void EmptyItem(UINT32 type);
  void SignalItem(UINT32 type);
  void WriteVariable();
  ByteView ValueOf(UINT32 type) const;

  Ip4ConfigService& service_;
  EFI_IP4_CONFIG2_INTERFACE_INFO info_{};
  UINT32 policy_ = Ip4Config2PolicyStatic;
  Item items_[Ip4Config2DataTypeMaximum];
  bool dhcp_applied_ = false;
  bool reconfig_pending_ = false;
  ProtocolInstance<EFI_IP4_CONFIG2_PROTOCOL> protocol_{
      this,
      {.SetData = Thunk<&Ip4Config2::SetData>{},
       .GetData = Thunk<&Ip4Config2::GetData>{},
       .RegisterDataNotify = Thunk<&Ip4Config2::RegisterDataNotify>{},
       .UnregisterDataNotify = Thunk<&Ip4Config2::UnregisterDataNotify>{}}};
};
