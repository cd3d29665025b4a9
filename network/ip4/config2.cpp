// The IPv4 configuration protocol of one adapter.
#include "network/ip4/config2.h"

#include <algorithm>
#include <cstring>

#include "network/lib/ip4_address.h"
#include "network/lib/ip4_config_variable.h"

namespace {

UINT32 HostOrderAt(ByteView bytes, size_t offset) {
  return HostOrder(LoadFrom<EFI_IPv4_ADDRESS>(bytes, offset));
}

class PriorityGuard {
 public:
  explicit PriorityGuard(Ip4ConfigService& service)
      : service_(service), old_(service.RaiseToCallback()) {}
  PriorityGuard(const PriorityGuard&) = delete;
  PriorityGuard& operator=(const PriorityGuard&) = delete;
  ~PriorityGuard() { service_.RestorePriority(old_); }

 private:
  Ip4ConfigService& service_;
  EFI_TPL old_;
};

}  // namespace

Ip4Config2::Ip4Config2(Ip4ConfigService& service, UINT16 if_index,
                       const EFI_SIMPLE_NETWORK_MODE& mode)
    : service_(service) {
  CHAR16* name = info_.Name;
  const CHAR16 prefix[] = u"eth";
  std::copy(std::begin(prefix), std::end(prefix) - 1, name);
  CHAR16 digits[6];
  size_t count = 0;
  UINT32 value = if_index;
  do {
    digits[count++] = static_cast<CHAR16>(u'0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (size_t i = 0; i < count; ++i) name[3 + i] = digits[count - 1 - i];
  info_.IfType = mode.IfType;
  info_.HwAddressSize = mode.HwAddressSize;
  info_.HwAddress = mode.CurrentAddress;
  items_[Ip4Config2DataTypeInterfaceInfo].Attribute = kFixedSize | kNotPersisted;
  items_[Ip4Config2DataTypeInterfaceInfo].Status = EFI_SUCCESS;
  items_[Ip4Config2DataTypePolicy].Attribute = kFixedSize;
  items_[Ip4Config2DataTypePolicy].Status = EFI_SUCCESS;
}

ByteView Ip4Config2::ValueOf(UINT32 type) const {
  if (type == Ip4Config2DataTypePolicy) return BytesOf(policy_);
  return items_[type].Data.View();
}

void Ip4Config2::SignalItem(UINT32 type) {
  for (EFI_EVENT event : items_[type].Events) service_.Signal(event);
}

void Ip4Config2::EmptyItem(UINT32 type) {
  items_[type].Data.Reset();
  items_[type].Status = EFI_NOT_FOUND;
}

void Ip4Config2::WriteVariable() {
  StoredConfigItem stored[Ip4Config2DataTypeMaximum];
  size_t count = 0;
  for (UINT32 type = 0; type < Ip4Config2DataTypeMaximum; ++type) {
    const Item& item = items_[type];
    if ((item.Attribute & kNotPersisted) != 0 || item.Status != EFI_SUCCESS) continue;
    stored[count++] = {type, ValueOf(type)};
  }
  auto bytes = EncodeConfigVariable({stored, count});
  if (bytes) service_.WriteVariable(*bytes);
}

void Ip4Config2::LoadAndApply() {
  bool loaded = false;
  if (auto bytes = service_.ReadVariable(); bytes) {
    if (auto stored = DecodeConfigVariable(*bytes); stored) {
      loaded = true;
      for (const StoredConfigItem& entry : *stored) {
        Item& item = items_[entry.DataType];
        if (entry.DataType == Ip4Config2DataTypeInterfaceInfo) continue;
        if (entry.DataType == Ip4Config2DataTypePolicy) {
          if (entry.Data.size() != sizeof(policy_)) continue;
          std::memcpy(&policy_, entry.Data.data(), sizeof(policy_));
        } else {
          auto copy = Buffer::CopyOf(entry.Data);
          if (!copy) continue;
          item.Data = std::move(*copy);
        }
        item.Status = EFI_SUCCESS;
      }
    } else {
      service_.DeleteVariable();
    }
  }
  // A stored policy other than static or DHCP is not taken.
  if (policy_ > Ip4Config2PolicyDhcp) policy_ = Ip4Config2PolicyStatic;
  if (!loaded) WriteVariable();

  for (UINT32 type = Ip4Config2DataTypePolicy; type < Ip4Config2DataTypeMaximum; ++type) {
    if (items_[type].Status != EFI_SUCCESS) continue;
    if (type == Ip4Config2DataTypePolicy) {
      const UINT32 policy = policy_;
      (void)ApplyPolicy(BytesOf(policy));
      if (policy_ == Ip4Config2PolicyDhcp) break;
      continue;
    }
    // The setter takes its own copy and compares with the current value: start from empty.
    Buffer value = std::move(items_[type].Data);
    EmptyItem(type);
    (void)Dispatch(type, value.View());
  }
}

Result<> Ip4Config2::Dispatch(UINT32 type, ByteView value) {
  switch (type) {
    case Ip4Config2DataTypePolicy:
      return ApplyPolicy(value);
    case Ip4Config2DataTypeManualAddress:
      return ApplyManualAddress(value);
    case Ip4Config2DataTypeGateway:
      return ApplyGateways(value);
    default:
      return ApplyDns(value);
  }
}

Result<> Ip4Config2::SetData(EFI_IP4_CONFIG2_DATA_TYPE type, UINTN size, void* data) {
  if ((data == nullptr) != (size == 0)) return Failure(EFI_INVALID_PARAMETER);
  if (type >= Ip4Config2DataTypeMaximum) return Failure(EFI_UNSUPPORTED);
  PriorityGuard guard(service_);
  if (items_[type].Status == EFI_NOT_READY) return Failure(EFI_ACCESS_DENIED);
  if (type == Ip4Config2DataTypeInterfaceInfo) return Failure(EFI_WRITE_PROTECTED);
  const Result<> result = Dispatch(type, {static_cast<const UINT8*>(data), size});
  if (!result && result.error() != EFI_ABORTED) return result;
  SignalItem(type);
  if (result) WriteVariable();
  return {};
}

Result<> Ip4Config2::GetData(EFI_IP4_CONFIG2_DATA_TYPE type, UINTN* size, void* data) {
  if (size == nullptr || (*size != 0 && data == nullptr)) return Failure(EFI_INVALID_PARAMETER);
  if (type >= Ip4Config2DataTypeMaximum) return Failure(EFI_NOT_FOUND);
  PriorityGuard guard(service_);
  if (EFI_ERROR(items_[type].Status)) return Failure(items_[type].Status);
  if (type == Ip4Config2DataTypeInterfaceInfo) return ReadInterfaceItem(size, data);
  const ByteView value = ValueOf(type);
  const bool fits = *size >= value.size();
  *size = value.size();
  if (!fits) return Failure(EFI_BUFFER_TOO_SMALL);
  if (!value.empty()) std::memcpy(data, value.data(), value.size());
  return {};
}

Result<> Ip4Config2::RegisterDataNotify(EFI_IP4_CONFIG2_DATA_TYPE type, EFI_EVENT event) {
  if (event == nullptr) return Failure(EFI_INVALID_PARAMETER);
  if (type >= Ip4Config2DataTypeMaximum) return Failure(EFI_UNSUPPORTED);
  PriorityGuard guard(service_);
  Vector<EFI_EVENT>& events = items_[type].Events;
  if (std::find(events.begin(), events.end(), event) != events.end()) {
    return Failure(EFI_ACCESS_DENIED);
  }
  return events.Append(event);
}

Result<> Ip4Config2::UnregisterDataNotify(EFI_IP4_CONFIG2_DATA_TYPE type, EFI_EVENT event) {
  if (event == nullptr) return Failure(EFI_INVALID_PARAMETER);
  if (type >= Ip4Config2DataTypeMaximum) return Failure(EFI_NOT_FOUND);
  PriorityGuard guard(service_);
  Vector<EFI_EVENT>& events = items_[type].Events;
  auto* found = std::find(events.begin(), events.end(), event);
  if (found == events.end()) return Failure(EFI_NOT_FOUND);
  events.Erase(static_cast<size_t>(found - events.begin()));
  return {};
}

Result<> Ip4Config2::ReadInterfaceItem(UINTN* size, void* data) {
  RouteTable* routes = service_.DefaultRoutes();
  const UINT32 count = routes != nullptr ? CountRoutes(routes, false) : 0;
  const UINTN needed = sizeof(info_) + count * sizeof(EFI_IP4_ROUTE_TABLE);
  const bool fits = *size >= needed;
  *size = needed;
  if (!fits) return Failure(EFI_BUFFER_TOO_SMALL);
  EFI_IP4_CONFIG2_INTERFACE_INFO info = info_;
  const Ip4ConfigService::DefaultAddress address = service_.Default();
  info.StationAddress = NetworkOrder(address.ip);
  info.SubnetMask = NetworkOrder(address.mask);
  auto* table = reinterpret_cast<EFI_IP4_ROUTE_TABLE*>(static_cast<UINT8*>(data) + sizeof(info));
  if (routes != nullptr) {
    info.RouteTableSize = count;
    info.RouteTable = table;
    UINT32 index = 0;
    ForEachRouteByPrefix(routes, false, [&](const RouteRecord& route) {
      const EFI_IP4_ROUTE_TABLE entry{NetworkOrder(route.Dest & route.Netmask),
                                      NetworkOrder(route.Netmask), NetworkOrder(route.NextHop)};
      std::memcpy(table + index++, &entry, sizeof(entry));
    });
  }
  std::memcpy(data, &info, sizeof(info));
  return {};
}

Result<> Ip4Config2::ApplyPolicy(ByteView value) {
  if (value.size() != sizeof(UINT32)) return Failure(EFI_BAD_BUFFER_SIZE);
  const UINT32 policy = LoadFrom<UINT32>(value);
  if (policy > Ip4Config2PolicyDhcp) return Failure(EFI_INVALID_PARAMETER);
  if (policy == policy_) {
    if (policy == Ip4Config2PolicyStatic || dhcp_applied_) return Failure(EFI_ABORTED);
    // A DHCP exchange that runs goes on; only a failed or missing one starts again.
    if (service_.DhcpRunning()) return Failure(EFI_ABORTED);
  } else {
    for (UINT32 type : {Ip4Config2DataTypeManualAddress, Ip4Config2DataTypeGateway,
                        Ip4Config2DataTypeDnsServer}) {
      EmptyItem(type);
      SignalItem(type);
    }
    // A lease belongs to the policy it came with.
    dhcp_applied_ = false;
    if (policy == Ip4Config2PolicyStatic) {
      service_.StopDhcp();
    } else {
      items_[Ip4Config2DataTypeDnsServer].Attribute |= kNotPersisted;
    }
  }
  (void)service_.RebuildDefaultInterface();
  policy_ = policy;
  if (policy == Ip4Config2PolicyDhcp) (void)service_.StartDhcp();
  return {};
}

Result<> Ip4Config2::AssignDefaultAddress(UINT32 ip, UINT32 mask) {
  const Ip4ConfigService::DefaultAddress current = service_.Default();
  if (current.configured && current.ip == ip && current.mask == mask) {
    service_.SetConfigured(true);
    return {};
  }
  if (reconfig_pending_) TRY_STATUS(service_.RebuildDefaultInterface());
  service_.SetConfigured(false);
  TRY_STATUS(service_.SetDefaultAddress(ip, mask));
  const EFI_STATUS route = InsertRoute(service_.DefaultRoutes(), ip & mask, mask, 0);
  if (EFI_ERROR(route) && route != EFI_ACCESS_DENIED) return Failure(route);
  service_.SetConfigured(true);
  reconfig_pending_ = false;
  return {};
}

Result<> Ip4Config2::ApplyManualAddress(ByteView value) {
  if (value.size() % sizeof(EFI_IP4_CONFIG2_MANUAL_ADDRESS) != 0) {
    return Failure(EFI_BAD_BUFFER_SIZE);
  }
  if (policy_ != Ip4Config2PolicyStatic) return Failure(EFI_WRITE_PROTECTED);
  Item& item = items_[Ip4Config2DataTypeManualAddress];
  if (value.empty()) {
    EmptyItem(Ip4Config2DataTypeManualAddress);
    TRY_STATUS(service_.RebuildDefaultInterface());
    return {};
  }
  const UINT32 ip = HostOrderAt(value, 0), mask = HostOrderAt(value, 4);
  if (!IsValidStationAddress(ip, mask)) return Failure(EFI_INVALID_PARAMETER);
  item.Data = TRY(Buffer::CopyOf(value));
  reconfig_pending_ = true;
  item.Status = EFI_NOT_READY;
  const Result<> assigned = AssignDefaultAddress(ip, mask);
  item.Status = StatusOf(assigned);
  if (!assigned) item.Data.Reset();
  return assigned;
}

Result<> Ip4Config2::ApplyGateways(ByteView value) {
  if (value.size() % sizeof(EFI_IPv4_ADDRESS) != 0) return Failure(EFI_BAD_BUFFER_SIZE);
  if (policy_ != Ip4Config2PolicyStatic) return Failure(EFI_WRITE_PROTECTED);
  // The new list is checked before any route of the old one goes, so a refused list leaves the
  // gateways as they were.
  const UINT32 mask = service_.Default().mask;
  const size_t count = value.size() / 4;
  for (size_t i = 0; i < count; ++i) {
    const UINT32 gateway = HostOrderAt(value, i * 4);
    if (mask != 0 && !IsUsableIpv4Address(gateway, mask)) return Failure(EFI_INVALID_PARAMETER);
    for (size_t j = 0; j < i; ++j) {
      if (HostOrderAt(value, j * 4) == gateway) return Failure(EFI_INVALID_PARAMETER);
    }
  }
  Item& item = items_[Ip4Config2DataTypeGateway];
  RouteTable* routes = service_.DefaultRoutes();
  bool changed = false;
  for (size_t at = 0; at + 4 <= item.Data.size(); at += 4) {
    if (routes != nullptr &&
        RemoveRoute(routes, 0, 0, HostOrderAt(item.Data.View(), at)) == EFI_SUCCESS) {
      changed = true;
    }
  }
  if (value.empty()) {
    EmptyItem(Ip4Config2DataTypeGateway);
    return {};
  }
  auto copy = Buffer::CopyOf(value);
  if (!copy) return Failure(EFI_OUT_OF_RESOURCES);
  for (size_t i = 0; i < count && routes != nullptr; ++i) {
    if (InsertRoute(routes, 0, 0, HostOrderAt(value, i * 4)) == EFI_SUCCESS) changed = true;
  }
  item.Data = std::move(*copy);
  item.Status = EFI_SUCCESS;
  if (!changed) return Failure(EFI_ABORTED);
  return {};
}

Result<> Ip4Config2::StoreDnsList(ByteView value) {
  if (value.empty() || value.size() % 4 != 0) return Failure(EFI_BAD_BUFFER_SIZE);
  for (size_t at = 0; at < value.size(); at += 4) {
    const UINT32 address = HostOrderAt(value, at);
    if (address == 0 || address == ~UINT32{0}) return Failure(EFI_INVALID_PARAMETER);
  }
  Item& item = items_[Ip4Config2DataTypeDnsServer];
  // Only the very same list is no change: the same addresses in another order or repeated are.
  const bool same = item.Status == EFI_SUCCESS && item.Data.size() == value.size() &&
                    std::memcmp(item.Data.data(), value.data(), value.size()) == 0;
  if (same) return Failure(EFI_ABORTED);
  item.Data = TRY(Buffer::CopyOf(value));
  item.Status = EFI_SUCCESS;
  return {};
}

Result<> Ip4Config2::ApplyDns(ByteView value) {
  if (policy_ != Ip4Config2PolicyStatic) return Failure(EFI_WRITE_PROTECTED);
  items_[Ip4Config2DataTypeDnsServer].Attribute &= static_cast<UINT8>(~kNotPersisted);
  if (value.empty()) {
    EmptyItem(Ip4Config2DataTypeDnsServer);
    return {};
  }
  return StoreDnsList(value);
}

void Ip4Config2::OnDhcpDone(const DhcpLease* lease) {
  PriorityGuard guard(service_);
  if (lease != nullptr && IsValidStationAddress(lease->ClientAddress, lease->SubnetMask) &&
      AssignDefaultAddress(lease->ClientAddress, lease->SubnetMask)) {
    if (lease->Router != 0) (void)InsertRoute(service_.DefaultRoutes(), 0, 0, lease->Router);
    if (!lease->DnsServers.empty() && lease->DnsServers.size() % 4 == 0) {
      (void)StoreDnsList(lease->DnsServers);
    }
    dhcp_applied_ = true;
  }
  service_.StopDhcp();
}

void Ip4Config2::OnMediaUp() {
  PriorityGuard guard(service_);
  if (policy_ != Ip4Config2PolicyDhcp) return;
  service_.SetConfigured(false);
  reconfig_pending_ = true;
  (void)service_.StartDhcp();
}
