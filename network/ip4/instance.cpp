// One EFI_IP4_PROTOCOL child: its configuration, groups and routes, and its transmit and
// receive tokens.
#include <algorithm>
#include <cstring>
#include <new>

#include "base/allocator.h"
#include "network/ip4/ip4_service.h"
#include "network/lib/icmp.h"
#include "network/lib/ip4_address.h"

namespace ip4 {

struct Delivery {
  ListNode Link;
  Instance* instance;
  PACKET_BUFFER* packet;
  EFI_EVENT recycle;
  EFI_IP4_RECEIVE_DATA* data;  // behind the record, with one fragment a view
  // A one-fragment record goes back to its instance's spares when it is recycled.
  bool spare;
};

namespace {

constexpr UINT32 kMicrosecondsPerSecond = 1'000'000;

UINTN LifeOf(UINT32 timeout) {
  return timeout == 0 ? 0 : (UINTN{timeout} + kMicrosecondsPerSecond - 1) / kMicrosecondsPerSecond;
}

template <typename T>
bool Erase(Vector<T>& items, const T& item) {
  auto* found = std::find(items.begin(), items.end(), item);
  if (found == items.end()) return false;
  items.Erase(static_cast<size_t>(found - items.begin()));
  return true;
}

void FreeDelivery(Delivery* delivery, EFI_BOOT_SERVICES* boot) {
  UnlinkListNode(&delivery->Link);
  if (delivery->packet != nullptr) ReleasePacketBuffer(delivery->packet);
  boot->CloseEvent(delivery->recycle);
  CurrentAllocator().Release(delivery);
}

}  // namespace

// Runs at notify level, as do the changes of the delivered and spare lists elsewhere.
void EFIAPI OnRxDataRecycled(EFI_EVENT, void* context) {
  auto* delivery = static_cast<Delivery*>(context);
  if (!delivery->spare) {
    FreeDelivery(delivery, delivery->instance->Link()->Owner().Boot());
    return;
  }
  UnlinkListNode(&delivery->Link);
  ReleasePacketBuffer(delivery->packet);
  delivery->packet = nullptr;
  AppendListNode(&delivery->instance->spare_deliveries_, &delivery->Link);
}

namespace {}  // namespace

Instance::Instance(Service& service) : service_(service) {
  InitListHead(&received_);
  InitListHead(&delivered_);
  InitListHead(&spare_deliveries_);
}

Instance::~Instance() { (void)TearDown(); }

void Instance::Enqueue(PACKET_BUFFER* packet) {
  PACKET_BUFFER* clone = ClonePacketBuffer(packet);
  if (clone == nullptr) return;
  InfoOf(clone).Life = static_cast<UINT32>(LifeOf(config_.ReceiveTimeout));
  AppendListNode(&received_, &clone->Link);
}

EFI_STATUS Instance::Deliver() {
  EFI_BOOT_SERVICES* boot = service_.Boot();
  while (!IsEmptyList(&received_) && !rx_tokens_.empty()) {
    PACKET_BUFFER* queued = PacketOfLink(FirstListNode(&received_));
    const UINT32 header_length = (queued->NetHeader[0] & 0x0F) * 4u;
    PACKET_BUFFER* packet = queued;
    if (config_.RawData) {
      // A raw instance gets the header in front of its own copy of the data, with or without
      // options; the shared packet stays as it came for the other receivers.
      packet = DuplicatePacketBuffer(queued, header_length);
      if (packet == nullptr) return EFI_OUT_OF_RESOURCES;
      UINT8* header = ReservePacketSpace(packet, header_length, true);
      std::memcpy(header, queued->NetHeader, header_length);
      packet->NetHeader = header;
    } else if (queued->RefCount > 1 || queued->Vector->RefCount > 1) {
      packet = DuplicatePacketBuffer(queued, kIp4HeadRoom);
      if (packet == nullptr) return EFI_OUT_OF_RESOURCES;
      UINT8* header = packet->Ops[0].DataStart - header_length;
      std::memcpy(header, queued->NetHeader, header_length);
      packet->NetHeader = header;
    }
    UINT32 views = 0;
    for (UINT32 i = 0; i < packet->OpCount; ++i) views += packet->Ops[i].DataLength ? 1 : 0;
    const size_t data_size =
        sizeof(EFI_IP4_RECEIVE_DATA) + sizeof(EFI_IP4_FRAGMENT_DATA) * (views ? views - 1 : 0);
    // A datagram in one piece, as nearly all are, takes a record given back before.
    Delivery* delivery = nullptr;
    if (views <= 1) {
      const EFI_TPL old = boot->RaiseTPL(TPL_NOTIFY);
      if (!IsEmptyList(&spare_deliveries_)) {
        delivery = reinterpret_cast<Delivery*>(FirstListNode(&spare_deliveries_));
        UnlinkListNode(&delivery->Link);
      }
      boot->RestoreTPL(old);
    }
    if (delivery != nullptr) {
      std::memset(delivery->data, 0, data_size);
    } else {
      void* memory = CurrentAllocator().Allocate(sizeof(Delivery) + data_size);
      if (memory == nullptr) {
        if (packet != queued) ReleasePacketBuffer(packet);
        return EFI_OUT_OF_RESOURCES;
      }
      std::memset(memory, 0, sizeof(Delivery) + data_size);
      delivery = static_cast<Delivery*>(memory);
      delivery->instance = this;
      delivery->data = reinterpret_cast<EFI_IP4_RECEIVE_DATA*>(delivery + 1);
      delivery->spare = views <= 1;
      if (EFI_ERROR(boot->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, OnRxDataRecycled, delivery,
                                      &delivery->recycle))) {
        CurrentAllocator().Release(memory);
        if (packet != queued) ReleasePacketBuffer(packet);
        return EFI_OUT_OF_RESOURCES;
      }
    }
    UnlinkListNode(&queued->Link);
    InitListHead(&queued->Link);
    if (packet != queued) ReleasePacketBuffer(queued);
    delivery->packet = packet;
    EFI_IP4_RECEIVE_DATA& data = *delivery->data;
    data.RecycleSignal = delivery->recycle;
    if (!config_.RawData) {
      data.HeaderLength = header_length;
      data.Header = reinterpret_cast<EFI_IP4_HEADER*>(packet->NetHeader);
      data.OptionsLength = header_length - kIp4HeaderLength;
      data.Options = data.OptionsLength > 0 ? packet->NetHeader + kIp4HeaderLength : nullptr;
    }
    data.DataLength = packet->DataLength;
    UINT32 count = views;
    ExportPacketFragments(packet, reinterpret_cast<PACKET_FRAGMENT*>(data.FragmentTable), &count);
    data.FragmentCount = count;
    {
      const EFI_TPL old = boot->RaiseTPL(TPL_NOTIFY);  // the recycle signal runs at notify
      AppendListNode(&delivered_, &delivery->Link);
      boot->RestoreTPL(old);
    }
    EFI_IP4_COMPLETION_TOKEN* token = rx_tokens_[0];
    rx_tokens_.Erase(0);
    token->Status = InfoOf(packet).Status;
    token->Packet.RxData = &data;
    boot->SignalEvent(token->Event);
  }
  return EFI_SUCCESS;
}
static_assert(sizeof(PACKET_FRAGMENT) == sizeof(EFI_IP4_FRAGMENT_DATA));

bool Instance::Accepts(const RxPacketInfo& info, const HeaderRecord& head,
                       PACKET_BUFFER* packet) const {
  if (!configured_ || config_.ReceiveTimeout == 0xFFFFFFFF) return false;
  if (config_.AcceptPromiscuous) return true;
  if (!config_.AcceptAnyProtocol) {
    if (head.Protocol == kIpProtocolIcmp && config_.DefaultProtocol != kIpProtocolIcmp) {
      UINT8 message[18] = {};
      if (CopyPacketBytes(packet, 0, sizeof(message), message) < sizeof(message)) return false;
      if (IcmpClassOf(message[0]) != IcmpClass::kError || !config_.AcceptIcmpErrors) return false;
      if (message[17] != config_.DefaultProtocol) return false;
    } else if (head.Protocol != config_.DefaultProtocol) {
      return false;
    }
  }
  if (info.CastType >= kLimitedBroadcast && !config_.AcceptBroadcast) return false;
  if (info.CastType == kMulticast && (config_.UseDefaultAddress || interface_->Ip() != 0)) {
    const EFI_IPv4_ADDRESS group = NetworkOrder(head.Destination);
    if (std::find(groups_.begin(), groups_.end(), group) == groups_.end()) return false;
  }
  return true;
}

void Instance::Tick() {
  for (ListNode* node = received_.Forward; node != &received_;) {
    PACKET_BUFFER* packet = PacketOfLink(node);
    node = node->Forward;
    RxPacketInfo& info = InfoOf(packet);
    if (info.Life == 0 || --info.Life > 0) continue;
    UnlinkListNode(&packet->Link);
    InitListHead(&packet->Link);
    ReleasePacketBuffer(packet);
  }
  Vector<TransmitRecord*> expired;
  for (TransmitRecord* record : tx_tokens_) {
    if (record->life > 0 && --record->life == 0) (void)expired.Append(record);
  }
  for (TransmitRecord* record : expired) {
    if (interface_ != nullptr)
      interface_->AbortFrames(EFI_ABORTED, Interface::FrameMatch::kPacketOrContext, record);
  }
}

EFI_STATUS Instance::CancelTokens(EFI_IP4_COMPLETION_TOKEN* token) {
  bool found = false;
  Vector<TransmitRecord*> matching;
  for (TransmitRecord* record : tx_tokens_) {
    if (token == nullptr || record->token == token) (void)matching.Append(record);
  }
  for (TransmitRecord* record : matching) {
    found = true;
    if (interface_ != nullptr)
      interface_->AbortFrames(EFI_ABORTED, Interface::FrameMatch::kPacketOrContext, record);
  }
  for (size_t i = rx_tokens_.size(); i-- > 0;) {
    EFI_IP4_COMPLETION_TOKEN* rx = rx_tokens_[i];
    if (token != nullptr && rx != token) continue;
    rx_tokens_.Erase(i);
    rx->Status = EFI_ABORTED;
    rx->Packet.RxData = nullptr;
    service_.Boot()->SignalEvent(rx->Event);
    found = true;
  }
  if (token != nullptr) return found ? EFI_SUCCESS : EFI_NOT_FOUND;
  return tx_tokens_.empty() && rx_tokens_.empty() ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

EFI_STATUS Instance::TearDown() {
  EFI_BOOT_SERVICES* boot = service_.Boot();
  const EFI_STATUS cancelled = CancelTokens(nullptr);
  if (configured_) (void)InstanceGroups(service_.Igmp(), groups_, false, std::nullopt);
  groups_ = Vector<EFI_IPv4_ADDRESS>{};
  while (!IsEmptyList(&received_)) {
    PACKET_BUFFER* packet = PacketOfLink(FirstListNode(&received_));
    UnlinkListNode(&packet->Link);
    InitListHead(&packet->Link);
    ReleasePacketBuffer(packet);
  }
  while (!IsEmptyList(&delivered_)) {
    FreeDelivery(reinterpret_cast<Delivery*>(FirstListNode(&delivered_)), boot);
  }
  while (!IsEmptyList(&spare_deliveries_)) {
    FreeDelivery(reinterpret_cast<Delivery*>(FirstListNode(&spare_deliveries_)), boot);
  }
  if (interface_ != nullptr) {
    if (interface_->HasArp() && handle_ != nullptr) {
      EFI_GUID arp = EFI_ARP_PROTOCOL_GUID;
      boot->CloseProtocol(interface_->ArpHandle(), &arp, service_.Image(), handle_);
    }
    interface_->Drop(this);
    interface_ = nullptr;
  }
  if (routes_ != nullptr) ReleaseRouteTable(routes_);
  routes_ = nullptr;
  route_snapshot_ = Vector<EFI_IP4_ROUTE_TABLE>{};
  configured_ = false;
  return cancelled;
}

Result<> Instance::GetModeData(EFI_IP4_MODE_DATA* mode, EFI_MANAGED_NETWORK_CONFIG_DATA* mnp,
                               EFI_SIMPLE_NETWORK_MODE* snp) {
  const EFI_TPL old = service_.Boot()->RaiseTPL(TPL_CALLBACK);
  if (mode != nullptr) {
    *mode = {};
    mode->IsStarted = configured_;
    mode->MaxPacketSize = service_.MaxPacketSize();
    mode->ConfigData = config_;
    mode->GroupCount = static_cast<UINT32>(groups_.size());
    mode->GroupTable = groups_.empty() ? nullptr : const_cast<EFI_IPv4_ADDRESS*>(groups_.data());
    const auto icmp = SupportedIcmpTypes();
    mode->IcmpTypeCount = static_cast<UINT32>(icmp.size());
    mode->IcmpTypeList = const_cast<EFI_IP4_ICMP_TYPE*>(icmp.data());
    if (configured_) {
      mode->ConfigData.StationAddress = NetworkOrder(interface_->Ip());
      mode->ConfigData.SubnetMask = NetworkOrder(interface_->Mask());
      mode->IsConfigured = interface_->Configured();
      route_snapshot_ = Vector<EFI_IP4_ROUTE_TABLE>{};
      bool room = true;
      ForEachRouteByPrefix(routes_, true, [&](const RouteRecord& route) {
        room = room && route_snapshot_
                           .Append(EFI_IP4_ROUTE_TABLE{NetworkOrder(route.Dest & route.Netmask),
                                                       NetworkOrder(route.Netmask),
                                                       NetworkOrder(route.NextHop)})
                           .has_value();
      });
      if (!room) {
        service_.Boot()->RestoreTPL(old);
        return Failure(EFI_OUT_OF_RESOURCES);
      }
      mode->RouteCount = static_cast<UINT32>(route_snapshot_.size());
      mode->RouteTable = route_snapshot_.empty() ? nullptr : route_snapshot_.data();
    }
  }
  const EFI_STATUS status = service_.Mnp()->GetModeData(service_.Mnp(), mnp, snp);
  service_.Boot()->RestoreTPL(old);
  return FromStatus(status);
}

Result<> Instance::ConfigureFirst(const EFI_IP4_CONFIG_DATA& config) {
  routes_ = NewRouteTable();
  if (routes_ == nullptr) return Failure(EFI_OUT_OF_RESOURCES);
  auto undo = [&](EFI_STATUS status) {
    ReleaseRouteTable(routes_);
    routes_ = nullptr;
    return Failure(status);
  };
  const UINT32 ip = HostOrder(config.StationAddress), mask = HostOrder(config.SubnetMask);
  Interface* interface = nullptr;
  if (config.UseDefaultAddress) {
    if (service_.State() == ServiceState::kUnstarted &&
        service_.Config().Policy() != Ip4Config2PolicyDhcp) {
      UINT32 policy = Ip4Config2PolicyDhcp;
      EFI_IP4_CONFIG2_PROTOCOL* config2 = service_.Config().Protocol();
      const EFI_STATUS status =
          config2->SetData(config2, Ip4Config2DataTypePolicy, sizeof(policy), &policy);
      if (EFI_ERROR(status)) return undo(status);
    }
    interface = service_.DefaultInterface();
    interface->AddReference();
    ChainRouteTable(routes_, service_.DefaultRouteTable());
  } else {
    for (Interface* candidate : service_.Interfaces()) {
      if (candidate->Configured() && candidate->Ip() == ip && candidate->Mask() == mask) {
        interface = candidate;
        interface->AddReference();
        break;
      }
    }
    if (interface == nullptr) {
      interface = Interface::Make(service_);
      if (interface == nullptr) return undo(EFI_OUT_OF_RESOURCES);
      if (EFI_ERROR(interface->SetAddress(ip, mask)) || !service_.Interfaces().Append(interface)) {
        interface->Drop(nullptr);
        return undo(EFI_DEVICE_ERROR);
      }
    }
    (void)InsertRoute(routes_, ip & mask, mask, 0);
  }
  if (interface->HasArp()) {
    EFI_GUID arp = EFI_ARP_PROTOCOL_GUID;
    void* unused = nullptr;
    const EFI_STATUS status =
        service_.Boot()->OpenProtocol(interface->ArpHandle(), &arp, &unused, service_.Image(),
                                      handle_, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
    if (EFI_ERROR(status)) {
      interface->Drop(nullptr);
      return undo(status);
    }
  }
  if (!interface->Instances().Append(this)) {
    interface->Drop(nullptr);
    return undo(EFI_OUT_OF_RESOURCES);
  }
  interface_ = interface;
  config_ = config;
  configured_ = true;
  if (config.UseDefaultAddress && !interface->Configured()) return Failure(EFI_NO_MAPPING);
  return {};
}

Result<> Instance::Configure(EFI_IP4_CONFIG_DATA* config) {
  const EFI_TPL old = service_.Boot()->RaiseTPL(TPL_CALLBACK);
  Result<> result;
  if (config == nullptr) {
    (void)TearDown();
  } else {
    const UINT32 ip = HostOrder(config->StationAddress), mask = HostOrder(config->SubnetMask);
    if (!config->UseDefaultAddress && !IsValidStationAddress(ip, mask)) {
      result = Failure(EFI_INVALID_PARAMETER);
    } else if (configured_) {
      if (config->UseDefaultAddress != config_.UseDefaultAddress ||
          (!config->UseDefaultAddress && (ip != interface_->Ip() || mask != interface_->Mask()))) {
        result = Failure(EFI_ALREADY_STARTED);
      } else if (config->UseDefaultAddress && !interface_->Configured()) {
        result = Failure(EFI_NO_MAPPING);
      } else if (EFI_ERROR(CancelTokens(nullptr))) {
        result = Failure(EFI_DEVICE_ERROR);
      } else {
        config_ = *config;
      }
    } else {
      result = ConfigureFirst(*config);
    }
  }
  (void)service_.ReconfigureMnpFilter(false);
  service_.Boot()->RestoreTPL(old);
  return result;
}

Result<> Instance::Groups(BOOLEAN join, EFI_IPv4_ADDRESS* group) {
  if ((join && group == nullptr) || (group != nullptr && !IsMulticastIpv4(HostOrder(*group)))) {
    return Failure(EFI_INVALID_PARAMETER);
  }
  const EFI_TPL old = service_.Boot()->RaiseTPL(TPL_CALLBACK);
  EFI_STATUS status;
  if (!configured_) {
    status = EFI_NOT_STARTED;
  } else if (config_.UseDefaultAddress && !interface_->Configured()) {
    status = EFI_NO_MAPPING;
  } else {
    status =
        InstanceGroups(service_.Igmp(), groups_, join != FALSE,
                       group != nullptr ? std::optional<UINT32>(HostOrder(*group)) : std::nullopt);
  }
  service_.Boot()->RestoreTPL(old);
  return FromStatus(status);
}

Result<> Instance::RoutesMember(BOOLEAN remove, EFI_IPv4_ADDRESS* subnet, EFI_IPv4_ADDRESS* mask,
                                EFI_IPv4_ADDRESS* gateway) {
  if (subnet == nullptr || mask == nullptr || gateway == nullptr) {
    return Failure(EFI_INVALID_PARAMETER);
  }
  const EFI_TPL old = service_.Boot()->RaiseTPL(TPL_CALLBACK);
  auto done = [&](EFI_STATUS status) {
    service_.Boot()->RestoreTPL(old);
    return FromStatus(status);
  };
  if (!configured_) return done(EFI_NOT_STARTED);
  if (config_.UseDefaultAddress && !interface_->Configured()) return done(EFI_NO_MAPPING);
  const UINT32 dest = HostOrder(*subnet), netmask = HostOrder(*mask), hop = HostOrder(*gateway);
  if (PrefixLengthOfMask(netmask) > 32) return done(EFI_INVALID_PARAMETER);
  if (hop != 0) {
    const UINT32 own = interface_->Mask();
    const bool on_subnet = own == 0xFFFFFFFF || ((hop ^ interface_->Ip()) & own) == 0;
    const InterfaceAddress address = interface_->Address();
    if (!on_subnet || hop == (interface_->Ip() & own) || hop == address.SubnetBroadcast) {
      return done(EFI_INVALID_PARAMETER);
    }
  }
  return done(remove ? RemoveRoute(routes_, dest, netmask, hop)
                     : InsertRoute(routes_, dest, netmask, hop));
}

void Instance::PacketFreed(void* context) {
  auto* record = static_cast<TransmitRecord*>(context);
  Instance* instance = record->owner;
  Erase(instance->tx_tokens_, record);
  Service& service = instance->service_;
  const bool signal = record->sent;
  if (record->ipsec_recycle != nullptr) service.Boot()->SignalEvent(record->ipsec_recycle);
  if (signal) service.Boot()->SignalEvent(record->token->Event);
  CurrentAllocator().Release(record);
  if (signal) service.DispatchDeferred();
}

void Instance::TransmitDone(Instance*, PACKET_BUFFER* packet, EFI_STATUS status, void* context) {
  static_cast<TransmitRecord*>(context)->token->Status = status;
  ReleasePacketBuffer(packet);
}

Result<> Instance::CheckTransmit(EFI_IP4_COMPLETION_TOKEN* token, HeaderRecord& head,
                                 const UINT8*& options, UINT32& options_length, UINT32& gateway) {
  if (!configured_) return Failure(EFI_NOT_STARTED);
  if (config_.UseDefaultAddress && !interface_->Configured()) return Failure(EFI_NO_MAPPING);
  if (token == nullptr || token->Event == nullptr || token->Packet.TxData == nullptr) {
    return Failure(EFI_INVALID_PARAMETER);
  }
  const EFI_IP4_TRANSMIT_DATA& tx = *token->Packet.TxData;
  if (tx.TotalDataLength == 0 || tx.FragmentCount == 0) return Failure(EFI_INVALID_PARAMETER);
  if (tx.TotalDataLength >= 0x10000) return Failure(EFI_BAD_BUFFER_SIZE);
  UINT64 sum = 0;
  for (UINT32 i = 0; i < tx.FragmentCount; ++i) {
    if (tx.FragmentTable[i].FragmentBuffer == nullptr || tx.FragmentTable[i].FragmentLength == 0) {
      return Failure(EFI_INVALID_PARAMETER);
    }
    sum += tx.FragmentTable[i].FragmentLength;
  }
  if (sum != tx.TotalDataLength) return Failure(EFI_INVALID_PARAMETER);
  const InterfaceAddress address = interface_->Address();
  gateway = 0;
  if (!config_.RawData) {
    if (tx.OptionsLength > kIp4MaxOptionsLength ||
        (tx.OptionsLength > 0 && tx.OptionsBuffer == nullptr) ||
        (tx.OptionsLength > 0 &&
         !ValidateOptions(static_cast<const UINT8*>(tx.OptionsBuffer), tx.OptionsLength, false))) {
      return Failure(EFI_INVALID_PARAMETER);
    }
    if (tx.OverrideData != nullptr) {
      const UINT32 source = HostOrder(tx.OverrideData->SourceAddress);
      const UINT32 hop = HostOrder(tx.OverrideData->GatewayAddress);
      if (source == 0xFFFFFFFF || Ipv4AddressClass(source) > 3 ||
          (source != 0 && (source == address.SubnetBroadcast || source == address.NetBroadcast))) {
        return Failure(EFI_INVALID_PARAMETER);
      }
      if (hop != 0 &&
          (Ipv4AddressClass(hop) > 3 || ((hop ^ interface_->Ip()) & interface_->Mask()) != 0 ||
           hop == address.SubnetBroadcast)) {
        return Failure(EFI_INVALID_PARAMETER);
      }
      gateway = hop;
    }
    if (kIp4HeaderLength + ((tx.OptionsLength + 3) & ~3u) + tx.TotalDataLength >= 0x10000) {
      return Failure(EFI_BAD_BUFFER_SIZE);
    }
  }
  for (TransmitRecord* record : tx_tokens_) {
    if (record->token == token || record->token->Event == token->Event) {
      return Failure(EFI_ACCESS_DENIED);
    }
  }
  if (config_.RawData) {
    // The caller's header stands in the first fragment, which must hold all of it.
    const EFI_IP4_FRAGMENT_DATA& first = tx.FragmentTable[0];
    if (first.FragmentLength < kIp4HeaderLength) return Failure(EFI_INVALID_PARAMETER);
    EFI_IP4_HEADER header;
    std::memcpy(&header, first.FragmentBuffer, sizeof(header));
    const UINT32 header_length = header.HeaderLength() * 4u;
    if (header.HeaderLength() < 5 || first.FragmentLength < header_length) {
      return Failure(EFI_INVALID_PARAMETER);
    }
    head = HeaderRecordOf(header);
    if ((head.Fragment & kIp4DontFragment) == 0) return Failure(EFI_INVALID_PARAMETER);
    options = static_cast<const UINT8*>(first.FragmentBuffer) + kIp4HeaderLength;
    options_length = header_length - kIp4HeaderLength;
    if (tx.TotalDataLength > service_.MaxPacketSize()) return Failure(EFI_BAD_BUFFER_SIZE);
    return {};
  }
  options = static_cast<const UINT8*>(tx.OptionsBuffer);
  options_length = tx.OptionsLength;
  const EFI_IP4_OVERRIDE_DATA* override_data = tx.OverrideData;
  head = {};
  head.Source =
      override_data != nullptr ? HostOrder(override_data->SourceAddress) : interface_->Ip();
  head.Destination = HostOrder(tx.DestinationAddress);
  head.Protocol = override_data != nullptr ? override_data->Protocol : config_.DefaultProtocol;
  head.TypeOfService =
      override_data != nullptr ? override_data->TypeOfService : config_.TypeOfService;
  head.TimeToLive = override_data != nullptr ? override_data->TimeToLive : config_.TimeToLive;
  const bool dont_fragment =
      override_data != nullptr ? override_data->DoNotFragment : config_.DoNotFragment;
  head.Fragment = dont_fragment ? kIp4DontFragment : 0;
  if (dont_fragment &&
      ((options_length + 3) & ~3u) + tx.TotalDataLength > service_.MaxPacketSize()) {
    return Failure(EFI_BAD_BUFFER_SIZE);
  }
  return {};
}

Result<> Instance::Transmit(EFI_IP4_COMPLETION_TOKEN* token) {
  const EFI_TPL old = service_.Boot()->RaiseTPL(TPL_CALLBACK);
  auto done = [&](Result<> result) {
    service_.Boot()->RestoreTPL(old);
    return result;
  };
  HeaderRecord head{};
  const UINT8* options = nullptr;
  UINT32 options_length = 0, gateway = 0;
  if (auto checked = CheckTransmit(token, head, options, options_length, gateway); !checked) {
    return done(checked);
  }
  const EFI_IP4_TRANSMIT_DATA& tx = *token->Packet.TxData;
  auto* record = static_cast<TransmitRecord*>(CurrentAllocator().Allocate(sizeof(TransmitRecord)));
  if (record == nullptr) return done(Failure(EFI_OUT_OF_RESOURCES));
  *record = {this, token, nullptr, false, LifeOf(config_.TransmitTimeout), nullptr};
  Vector<PACKET_FRAGMENT> fragments;
  if (!fragments.Reserve(tx.FragmentCount) || !tx_tokens_.Append(record)) {
    Erase(tx_tokens_, record);
    CurrentAllocator().Release(record);
    return done(Failure(EFI_OUT_OF_RESOURCES));
  }
  for (UINT32 i = 0; i < tx.FragmentCount; ++i) {
    (void)fragments.Append(
        PACKET_FRAGMENT{tx.FragmentTable[i].FragmentLength,
                        static_cast<UINT8*>(tx.FragmentTable[i].FragmentBuffer)});
  }
  UINT32 count = tx.FragmentCount;
  PACKET_FRAGMENT* table = fragments.data();
  if (config_.RawData) {
    // The header is built again from what the caller gave: the data starts behind it.
    const UINT32 header_length = kIp4HeaderLength + options_length;
    table[0].Bytes += header_length;
    table[0].Length -= header_length;
    // A first fragment that held the header alone is left out: an empty view in front of the
    // data would take the place where the header is written again.
    if (table[0].Length == 0 && count > 1) {
      ++table;
      --count;
    }
  }
  PACKET_BUFFER* packet = PacketFromFragments(table, count, kIp4HeadRoom, 0, PacketFreed, record);
  if (packet == nullptr) {
    Erase(tx_tokens_, record);
    CurrentAllocator().Release(record);
    return done(Failure(EFI_OUT_OF_RESOURCES));
  }
  record->packet = packet;
  token->Status = EFI_NOT_READY;
  record->sent = true;
  const EFI_STATUS status = service_.SendDatagram(this, packet, head, options, options_length,
                                                  gateway, TransmitDone, record, record);
  if (EFI_ERROR(status)) {
    record->sent = false;
    ReleasePacketBuffer(packet);
    return done(Failure(status));
  }
  return done({});
}

Result<> Instance::Receive(EFI_IP4_COMPLETION_TOKEN* token) {
  if (token == nullptr || token->Event == nullptr) return Failure(EFI_INVALID_PARAMETER);
  const EFI_TPL old = service_.Boot()->RaiseTPL(TPL_CALLBACK);
  auto done = [&](EFI_STATUS status) {
    service_.Boot()->RestoreTPL(old);
    return FromStatus(status);
  };
  if (!configured_) return done(EFI_NOT_STARTED);
  for (EFI_IP4_COMPLETION_TOKEN* queued : rx_tokens_) {
    if (queued == token || queued->Event == token->Event) return done(EFI_ACCESS_DENIED);
  }
  if (!rx_tokens_.Append(token)) return done(EFI_OUT_OF_RESOURCES);
  const EFI_STATUS status = Deliver();
  service_.DispatchDeferred();
  return done(status);
}

Result<> Instance::Cancel(EFI_IP4_COMPLETION_TOKEN* token) {
  const EFI_TPL old = service_.Boot()->RaiseTPL(TPL_CALLBACK);
  EFI_STATUS status;
  if (!configured_) {
    status = EFI_NOT_STARTED;
  } else if (config_.UseDefaultAddress && !interface_->Configured()) {
    status = EFI_NO_MAPPING;
  } else {
    status = CancelTokens(token);
    service_.DispatchDeferred();
  }
  service_.Boot()->RestoreTPL(old);
  return FromStatus(status);
}

Result<> Instance::Poll() {
  if (!configured_) return Failure(EFI_NOT_STARTED);
  return FromStatus(service_.Mnp()->Poll(service_.Mnp()));
}

}  // namespace ip4
