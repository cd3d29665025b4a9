// An interface of the IPv4 layer as the network commands see it: a handle with the IPv4 service
// binding and a configuration protocol that keeps its items in memory and records every set.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "base/protocol.h"
#include "uefi/ip4_config2.h"

// Keeps one interface's settings in plain public fields, which tests fill in beforehand and
// inspect afterwards, and serves them through the protocol table that get() returns. SetData logs
// a call before anything else, so refused sets are in the log too. GetData builds the answer as
// bytes and hands it over by the usual two-call size negotiation. For an address that completes
// late, the event registered through RegisterDataNotify is signalled through signal_, which must
// be set by then.
class FakeIp4Config {
 public:
  struct SetCall {
    UINT32 type;
    std::vector<UINT8> data;
  };

  std::u16string name = u"eth0";
  UINT32 policy = Ip4Config2PolicyStatic;
  EFI_MAC_ADDRESS mac{{0x52, 0x54, 0x00, 0x12, 0x34, 0x56}};
  EFI_IPv4_ADDRESS station{{10, 0, 2, 15}}, mask{{255, 255, 255, 0}};
  std::vector<EFI_IP4_ROUTE_TABLE> routes;
  std::vector<EFI_IPv4_ADDRESS> dns;
  std::vector<SetCall> sets;
  EFI_STATUS refuse = EFI_SUCCESS;     // what every SetData answers, when not success
  bool address_not_ready = false;      // the manual address completes through the event
  EFI_STATUS dns_fault = EFI_SUCCESS;  // what reading the DNS servers answers, when not success
  // Null whenever nobody is registered, so a test can see whether the command unregistered its
  // event.
  EFI_EVENT address_event = nullptr;

  EFI_IP4_CONFIG2_PROTOCOL* get() { return protocol_.get(); }

 private:
  Result<> SetData(EFI_IP4_CONFIG2_DATA_TYPE type, UINTN size, void* data) {
    const auto* bytes = static_cast<const UINT8*>(data);
    sets.push_back({type, std::vector<UINT8>(bytes, bytes + size)});
    if (EFI_ERROR(refuse)) return Failure(refuse);
    // Only the policy and the DNS servers are taken over into the fields. A manual address or
    // gateway is logged but leaves station, mask and routes as they were.
    if (type == Ip4Config2DataTypePolicy) std::memcpy(&policy, data, 4);
    if (type == Ip4Config2DataTypeDnsServer) {
      dns.assign(static_cast<EFI_IPv4_ADDRESS*>(data),
                 static_cast<EFI_IPv4_ADDRESS*>(data) + size / 4);
    }
    if (type == Ip4Config2DataTypeManualAddress && address_not_ready) {
      // Signalled before EFI_NOT_READY is returned, so the caller finds its event already
      // signalled when it starts to wait.
      if (address_event != nullptr) signal_(address_event);
      return Failure(EFI_NOT_READY);
    }
    return {};
  }

  Result<> GetData(EFI_IP4_CONFIG2_DATA_TYPE type, UINTN* size, void* data) {
    std::vector<UINT8> value;
    if (type == Ip4Config2DataTypeInterfaceInfo) {
      EFI_IP4_CONFIG2_INTERFACE_INFO info{};
      // Copied without a terminator; the zeroed info supplies it as long as the name is shorter
      // than the field.
      std::copy(name.begin(), name.end(), info.Name);
      info.IfType = 1;
      info.HwAddressSize = 6;
      info.HwAddress = mac;
      info.StationAddress = station;
      info.SubnetMask = mask;
      info.RouteTableSize = static_cast<UINT32>(routes.size());
      value.resize(sizeof(info) + routes.size() * sizeof(EFI_IP4_ROUTE_TABLE));
      // The table pointer must lead into the caller's own buffer, just behind the info. A sizing
      // call with null data has no such place, and the pointer stays null.
      if (data != nullptr) {
        info.RouteTable =
            reinterpret_cast<EFI_IP4_ROUTE_TABLE*>(static_cast<UINT8*>(data) + sizeof(info));
      }
      std::memcpy(value.data(), &info, sizeof(info));
      if (!routes.empty())
        std::memcpy(value.data() + sizeof(info), routes.data(), routes.size() * 12);
    } else if (type == Ip4Config2DataTypePolicy) {
      value.resize(4);
      std::memcpy(value.data(), &policy, 4);
    } else if (type == Ip4Config2DataTypeDnsServer) {
      if (EFI_ERROR(dns_fault)) return Failure(dns_fault);
      // An empty list is reported as missing, not as a value of zero bytes.
      if (dns.empty()) return Failure(EFI_NOT_FOUND);
      value.resize(dns.size() * 4);
      std::memcpy(value.data(), dns.data(), value.size());
    } else {
      return Failure(EFI_NOT_FOUND);
    }
    // Compared before the needed size overwrites the caller's value, which happens on success as
    // well as on failure.
    const bool fits = *size >= value.size();
    *size = value.size();
    if (!fits) return Failure(EFI_BUFFER_TOO_SMALL);
    std::memcpy(data, value.data(), value.size());
    return {};
  }

  Result<> RegisterDataNotify(EFI_IP4_CONFIG2_DATA_TYPE type, EFI_EVENT event) {
    if (type == Ip4Config2DataTypeManualAddress) address_event = event;
    return {};
  }
  Result<> UnregisterDataNotify(EFI_IP4_CONFIG2_DATA_TYPE type, EFI_EVENT) {
    if (type == Ip4Config2DataTypeManualAddress) address_event = nullptr;
    return {};
  }

 public:
  EFI_STATUS(EFIAPI* signal_)(EFI_EVENT) = nullptr;

 private:
  ProtocolInstance<EFI_IP4_CONFIG2_PROTOCOL> protocol_{
      this,
      {.SetData = Thunk<&FakeIp4Config::SetData>{},
       .GetData = Thunk<&FakeIp4Config::GetData>{},
       .RegisterDataNotify = Thunk<&FakeIp4Config::RegisterDataNotify>{},
       .UnregisterDataNotify = Thunk<&FakeIp4Config::UnregisterDataNotify>{}}};
};
