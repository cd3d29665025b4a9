// The managed network and ARP services of one network interface.
#include "platform/net/managed_net.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "base/allocator.h"
#include "base/device_path/device_path.h"
#include "uefi/device_path.h"

namespace net {
namespace {

constexpr UINT16 kArpType = 0x0806;
constexpr UINT16 kIpv4Type = 0x0800;
constexpr UINT16 kArpRequest = 1, kArpReply = 2;
constexpr UINT32 kEthernetHeader = 14;
constexpr UINT16 kVlanType = 0x8100;
constexpr UINT32 kMaxFrame = 1514;
constexpr UINT32 kTagLength = 4;
constexpr UINT32 kMaxTaggedFrame = kMaxFrame + kTagLength;
constexpr UINT16 kMaxVlanId = 4094;
constexpr UINT32 kVariableAttributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;
constexpr UINT32 kArpPacket = 28;
constexpr UINT32 kArpTries = 3;
constexpr size_t kMaxPending = 64;
constexpr UINT64 kPollPeriod = 100'000;  // 10 ms
constexpr UINT64 kOneSecond = 10'000'000;

EFI_GUID* SnpGuid() { return const_cast<EFI_GUID*>(&EFI_SIMPLE_NETWORK_PROTOCOL_GUID); }

template <typename T>
T* Make(auto&&... args) {
  void* memory = CurrentAllocator().Allocate(sizeof(T));
  return memory == nullptr ? nullptr : new (memory) T(args...);
}

template <typename T>
void Free(T* object) {
  object->~T();
  CurrentAllocator().Release(object);
}

template <typename T>
bool EraseItem(Vector<T>& items, const T& item) {
  auto* found = std::find(items.begin(), items.end(), item);
  if (found == items.end()) return false;
  items.Erase(static_cast<size_t>(found - items.begin()));
  return true;
}

}  // namespace

// --- Managed network children ----------------------------------------------------------------

struct MnpChild::Pending {
  EFI_BOOT_SERVICES* boot = nullptr;
  Buffer bytes;
  UINT32 length = 0;
  bool broadcast = false;
  bool multicast = false;
  EFI_MANAGED_NETWORK_RECEIVE_DATA data{};
  EFI_EVENT recycle = nullptr;
  // Cleared by the recycle notification once the consumer is done with the frame. An orphan's
  // child has gone: it frees itself then.
  volatile bool out = false;
  volatile bool orphan = false;
};

namespace {

void FreePending(MnpChild::Pending* pending) {
  if (pending->recycle != nullptr) pending->boot->CloseEvent(pending->recycle);
  Free(pending);
}

// The consumer is done with a frame: its record is ready for another.
void EFIAPI OnRecycle(EFI_EVENT, void* context) {
  auto* pending = static_cast<MnpChild::Pending*>(context);
  if (pending->orphan) {
    FreePending(pending);
    return;
  }
  pending->out = false;
}

}  // namespace

MnpChild::~MnpChild() {
  // The recycle notifications run at notify level: none comes between the look and the mark.
  const EFI_TPL old = link_.Boot()->RaiseTPL(TPL_NOTIFY);
  for (Pending* pending : delivered_) {
    if (pending->out) {
      pending->orphan = true;
    } else {
      FreePending(pending);
    }
  }
  link_.Boot()->RestoreTPL(old);
  for (Pending* pending : pending_) FreePending(pending);
  for (Pending* pending : spare_) FreePending(pending);
}

void MnpChild::Reclaim() {
  for (size_t i = delivered_.size(); i-- > 0;) {
    Pending* pending = delivered_[i];
    if (pending->out) continue;
    delivered_.Erase(i);
    if (!spare_.Append(pending)) FreePending(pending);
  }
}

MnpChild::Pending* MnpChild::TakeSpare() {
  Reclaim();
  if (!spare_.empty()) {
    Pending* pending = spare_[spare_.size() - 1];
    spare_.PopBack();
    return pending;
  }
  auto* pending = Make<Pending>();
  if (pending == nullptr) return nullptr;
  pending->boot = link_.Boot();
  auto bytes = Buffer::Zeroed(kMaxTaggedFrame);
  if (!bytes || EFI_ERROR(link_.Boot()->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, OnRecycle,
                                                    pending, &pending->recycle))) {
    FreePending(pending);
    return nullptr;
  }
  pending->bytes = std::move(*bytes);
  return pending;
}

void MnpChild::Offer(const UINT8* frame, UINT32 length, bool broadcast, bool multicast) {
  if (!configured_ || length < kEthernetHeader || length > kMaxTaggedFrame) return;
  const UINT16 type = static_cast<UINT16>(frame[12] << 8 | frame[13]);
  if (config_.ProtocolTypeFilter != 0 && config_.ProtocolTypeFilter != type) return;
  if (!config_.EnablePromiscuousReceive) {
    if (broadcast && !config_.EnableBroadcastReceive) return;
    if (multicast && !config_.EnableMulticastReceive) return;
    if (!broadcast && !multicast && !config_.EnableUnicastReceive) return;
  }
  if (pending_.size() >= kMaxPending) {
    if (!spare_.Append(pending_[0])) FreePending(pending_[0]);
    pending_.Erase(0);
  }
  Pending* pending = TakeSpare();
  if (pending == nullptr) return;
  std::memcpy(pending->bytes.data(), frame, length);
  pending->length = length;
  pending->broadcast = broadcast;
  pending->multicast = multicast;
  if (!pending_.Append(pending)) {
    FreePending(pending);
    return;
  }
  Deliver();
}

void MnpChild::Deliver() {
  EFI_BOOT_SERVICES* boot = link_.Boot();
  while (!receives_.empty() && !pending_.empty()) {
    // Room to keep the record while the consumer holds it, so that it cannot be lost.
    if (!delivered_.Reserve(delivered_.size() + 1)) return;
    Pending* pending = pending_[0];
    pending_.Erase(0);
    EFI_MANAGED_NETWORK_RECEIVE_DATA& data = pending->data;
    data = {};
    data.RecycleEvent = pending->recycle;
    UINT8* bytes = pending->bytes.data();
    const UINT32 length = pending->length;
    data.PacketLength = length;
    data.HeaderLength = kEthernetHeader;
    data.AddressLength = 6;
    data.DataLength = length - kEthernetHeader;
    data.BroadcastFlag = pending->broadcast;
    data.MulticastFlag = pending->multicast;
    data.PromiscuousFlag = FALSE;
    data.ProtocolType = static_cast<UINT16>(bytes[12] << 8 | bytes[13]);
    data.DestinationAddress = bytes;
    data.SourceAddress = bytes + 6;
    data.MediaHeader = bytes;
    data.PacketData = bytes + kEthernetHeader;
    pending->out = true;
    (void)delivered_.Append(pending);
    EFI_MANAGED_NETWORK_COMPLETION_TOKEN* token = receives_[0];
    receives_.Erase(0);
    token->Status = EFI_SUCCESS;
    token->Packet.RxData = &data;
    boot->SignalEvent(token->Event);
  }
  link_.DispatchDeferred();
}

void MnpChild::Reset() {
  while (!receives_.empty()) {
    EFI_MANAGED_NETWORK_COMPLETION_TOKEN* token = receives_[0];
    receives_.Erase(0);
    token->Status = EFI_ABORTED;
    link_.Boot()->SignalEvent(token->Event);
  }
  link_.DispatchDeferred();
  for (Pending* pending : pending_) FreePending(pending);
  pending_ = Vector<Pending*>{};
  groups_ = Vector<EFI_MAC_ADDRESS>{};
  configured_ = false;
  link_.UpdateMulticast();
}

Result<> MnpChild::GetModeData(EFI_MANAGED_NETWORK_CONFIG_DATA* config,
                               EFI_SIMPLE_NETWORK_MODE* mode) {
  // The media state is read afresh, and the link mode is filled even for an unconfigured child.
  link_.RefreshMode();
  if (config != nullptr) *config = config_;
  if (mode != nullptr) *mode = *link_.Snp()->Mode;
  if (!configured_) return Failure(EFI_NOT_STARTED);
  return {};
}

Result<> MnpChild::Configure(EFI_MANAGED_NETWORK_CONFIG_DATA* config) {
  if (config == nullptr) {
    Reset();
    return {};
  }
  config_ = *config;
  configured_ = true;
  return {};
}

Result<> MnpChild::McastIpToMac(BOOLEAN ipv6, EFI_IP_ADDRESS* ip, EFI_MAC_ADDRESS* mac) {
  if (ip == nullptr || mac == nullptr) return Failure(EFI_INVALID_PARAMETER);
  EFI_SIMPLE_NETWORK_PROTOCOL* snp = link_.Snp();
  return FromStatus(snp->MCastIpToMac(snp, ipv6, ip, mac));
}

Result<> MnpChild::Groups(BOOLEAN join, EFI_MAC_ADDRESS* mac) {
  if (!configured_) return Failure(EFI_NOT_STARTED);
  if (join) {
    if (mac == nullptr || (mac->Addr[0] & 1) == 0) return Failure(EFI_INVALID_PARAMETER);
    if (std::find(groups_.begin(), groups_.end(), *mac) != groups_.end()) {
      return Failure(EFI_ALREADY_STARTED);
    }
    TRY(groups_.Append(*mac));
  } else if (mac == nullptr) {
    groups_ = Vector<EFI_MAC_ADDRESS>{};
  } else if (!EraseItem(groups_, *mac)) {
    return Failure(EFI_NOT_FOUND);
  }
  link_.UpdateMulticast();
  return {};
}

Result<> MnpChild::Transmit(EFI_MANAGED_NETWORK_COMPLETION_TOKEN* token) {
  if (token == nullptr || token->Event == nullptr || token->Packet.TxData == nullptr) {
    return Failure(EFI_INVALID_PARAMETER);
  }
  if (!configured_) return Failure(EFI_NOT_STARTED);
  const EFI_MANAGED_NETWORK_TRANSMIT_DATA& tx = *token->Packet.TxData;
  if (tx.HeaderLength != 0 || tx.DestinationAddress == nullptr) return Failure(EFI_UNSUPPORTED);
  Buffer frame = TRY(Buffer::Zeroed(kMaxFrame));
  UINT32 length = 0;
  for (UINT16 i = 0; i < tx.FragmentCount; ++i) {
    const EFI_MANAGED_NETWORK_FRAGMENT_DATA& fragment = tx.FragmentTable[i];
    if (fragment.FragmentBuffer == nullptr ||
        length + fragment.FragmentLength > kMaxFrame - kEthernetHeader) {
      return Failure(EFI_INVALID_PARAMETER);
    }
    std::memcpy(frame.data() + kEthernetHeader + length, fragment.FragmentBuffer,
                fragment.FragmentLength);
    length += fragment.FragmentLength;
  }
  if (length != tx.DataLength) return Failure(EFI_INVALID_PARAMETER);
  std::memcpy(frame.data(), tx.DestinationAddress->Addr, 6);
  const EFI_MAC_ADDRESS& source =
      tx.SourceAddress != nullptr ? *tx.SourceAddress : link_.Snp()->Mode->CurrentAddress;
  std::memcpy(frame.data() + 6, source.Addr, 6);
  frame[12] = static_cast<UINT8>(tx.ProtocolType >> 8);
  frame[13] = static_cast<UINT8>(tx.ProtocolType);
  const EFI_STATUS status = link_.SendFrame(*tx.DestinationAddress, tx.ProtocolType,
                                            frame.data() + kEthernetHeader, length);
  if (EFI_ERROR(status)) return Failure(status);
  token->Status = EFI_SUCCESS;
  link_.Boot()->SignalEvent(token->Event);
  link_.DispatchDeferred();
  return {};
}

Result<> MnpChild::Receive(EFI_MANAGED_NETWORK_COMPLETION_TOKEN* token) {
  if (token == nullptr || token->Event == nullptr) return Failure(EFI_INVALID_PARAMETER);
  if (!configured_) return Failure(EFI_NOT_STARTED);
  if (std::find(receives_.begin(), receives_.end(), token) != receives_.end()) {
    return Failure(EFI_ACCESS_DENIED);
  }
  TRY(receives_.Append(token));
  Deliver();
  return {};
}

Result<> MnpChild::Cancel(EFI_MANAGED_NETWORK_COMPLETION_TOKEN* token) {
  if (!configured_) return Failure(EFI_NOT_STARTED);
  bool found = false;
  for (size_t i = receives_.size(); i-- > 0;) {
    EFI_MANAGED_NETWORK_COMPLETION_TOKEN* queued = receives_[i];
    if (token != nullptr && queued != token) continue;
    receives_.Erase(i);
    queued->Status = EFI_ABORTED;
    link_.Boot()->SignalEvent(queued->Event);
    found = true;
  }
  link_.DispatchDeferred();
  // Transmits complete before Transmit returns: there is never one to cancel.
  return token == nullptr || found ? Result<>{} : Failure(EFI_NOT_FOUND);
}

Result<> MnpChild::Poll() {
  if (!configured_) return Failure(EFI_NOT_STARTED);
  link_.PollFrames();
  link_.DispatchDeferred();
  return {};
}

// --- ARP children ------------------------------------------------------------------------------

bool ArpChild::Owns(const UINT8* ip) const {
  return configured_ && std::memcmp(station_, ip, 4) == 0;
}

void ArpChild::Learnt(const UINT8* ip, const UINT8* mac) {
  for (size_t i = waiting_.size(); i-- > 0;) {
    Waiting& waiting = waiting_[i];
    if (std::memcmp(waiting.ip, ip, 4) != 0) continue;
    std::memcpy(waiting.mac, mac, 6);
    const EFI_EVENT event = waiting.event;
    waiting_.Erase(i);
    link_.Boot()->SignalEvent(event);
  }
  link_.DispatchDeferred();
}

void ArpChild::Tick() {
  for (size_t i = waiting_.size(); i-- > 0;) {
    Waiting& waiting = waiting_[i];
    if (++waiting.tries < kArpTries) {
      const UINT8 zero[6] = {};
      link_.SendArp(kArpRequest, zero, waiting.ip, station_);
      continue;
    }
    // Given up: the event comes with the address left zero.
    const EFI_EVENT event = waiting.event;
    waiting_.Erase(i);
    link_.Boot()->SignalEvent(event);
  }
  link_.DispatchDeferred();
}

void ArpChild::Reset() {
  waiting_ = Vector<Waiting>{};
  configured_ = false;
}

Result<> ArpChild::Configure(EFI_ARP_CONFIG_DATA* config) {
  if (config == nullptr) {
    Reset();
    return {};
  }
  if (config->SwAddressType != kIpv4Type || config->SwAddressLength != 4 ||
      config->StationAddress == nullptr) {
    return Failure(EFI_INVALID_PARAMETER);
  }
  std::memcpy(station_, config->StationAddress, 4);
  configured_ = true;
  return {};
}

Result<> ArpChild::Add(BOOLEAN deny, void* ip, void* mac, UINT32, BOOLEAN) {
  if (!configured_) return Failure(EFI_NOT_STARTED);
  if (deny || ip == nullptr || mac == nullptr) return Failure(EFI_INVALID_PARAMETER);
  link_.Learn(static_cast<const UINT8*>(ip), static_cast<const UINT8*>(mac));
  return {};
}

Result<> ArpChild::Find(BOOLEAN, void*, UINT32*, UINT32*, EFI_ARP_FIND_DATA**, BOOLEAN) {
  return Failure(EFI_UNSUPPORTED);
}

Result<> ArpChild::Delete(BOOLEAN, void*) { return Failure(EFI_UNSUPPORTED); }

Result<> ArpChild::Flush() { return Failure(EFI_UNSUPPORTED); }

Result<> ArpChild::Request(void* ip, EFI_EVENT event, void* mac) {
  if (ip == nullptr || mac == nullptr) return Failure(EFI_INVALID_PARAMETER);
  if (!configured_) return Failure(EFI_NOT_STARTED);
  const auto* target = static_cast<const UINT8*>(ip);
  if (const UINT8* known = link_.Lookup(target); known != nullptr) {
    std::memcpy(mac, known, 6);
    if (event != nullptr) link_.Boot()->SignalEvent(event);
    link_.DispatchDeferred();
    return {};
  }
  if (event != nullptr) {
    Waiting waiting{{}, event, static_cast<UINT8*>(mac), 0};
    std::memcpy(waiting.ip, target, 4);
    TRY(waiting_.Append(waiting));
  }
  const UINT8 zero[6] = {};
  link_.SendArp(kArpRequest, zero, target, station_);
  return Failure(EFI_NOT_READY);
}

Result<> ArpChild::CancelMember(void* ip, EFI_EVENT event) {
  bool found = false;
  for (size_t i = waiting_.size(); i-- > 0;) {
    const Waiting& waiting = waiting_[i];
    if (ip != nullptr && std::memcmp(waiting.ip, ip, 4) != 0) continue;
    if (event != nullptr && waiting.event != event) continue;
    waiting_.Erase(i);
    found = true;
  }
  return found ? Result<>{} : Failure(EFI_NOT_FOUND);
}

// --- The interface -----------------------------------------------------------------------------

Link::~Link() {
  for (EFI_EVENT* timer : {&poll_timer_, &arp_timer_}) {
    if (*timer == nullptr) continue;
    boot_->SetTimer(*timer, TimerCancel, 0);
    boot_->CloseEvent(*timer);
  }
  for (MnpChild* child : mnp_children_) {
    child->Reset();
    Free(child);
  }
  for (ArpChild* child : arp_children_) Free(child);
}

Result<> Link::Start() {
  transmit_ = TRY(Buffer::Zeroed(kMaxTaggedFrame));
  if (port_ != nullptr) {
    // A VLAN reads its frames through the port, which also reads its ARP clock.
    TRY_STATUS(boot_->CreateEvent(EVT_TIMER, TPL_CALLBACK, nullptr, nullptr, &arp_timer_));
    return FromStatus(boot_->SetTimer(arp_timer_, TimerPeriodic, kOneSecond));
  }
  frame_ = TRY(Buffer::Zeroed(kMaxTaggedFrame));
  EFI_STATUS status = snp_->Start(snp_);
  if (EFI_ERROR(status) && status != EFI_ALREADY_STARTED) return Failure(status);
  if (snp_->Mode->State != EfiSimpleNetworkInitialized) TRY_STATUS(snp_->Initialize(snp_, 0, 0));
  TRY_STATUS(snp_->ReceiveFilters(snp_,
                                  EFI_SIMPLE_NETWORK_RECEIVE_UNICAST |
                                      EFI_SIMPLE_NETWORK_RECEIVE_BROADCAST |
                                      EFI_SIMPLE_NETWORK_RECEIVE_MULTICAST,
                                  0, TRUE, 0, nullptr));
  TRY_STATUS(boot_->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, PollTick, this,
                                &poll_timer_));
  // ARP's clock is only signalled, and read on every round of polling: a caller that polls at
  // TPL_CALLBACK, where no timer notification runs, still sees its requests time out.
  TRY_STATUS(boot_->CreateEvent(EVT_TIMER, TPL_CALLBACK, nullptr, nullptr, &arp_timer_));
  TRY_STATUS(boot_->SetTimer(poll_timer_, TimerPeriodic, kPollPeriod));
  TRY_STATUS(boot_->SetTimer(arp_timer_, TimerPeriodic, kOneSecond));
  return {};
}

EFI_STATUS Link::RefreshMode() {
  UINT32 interrupts = 0;
  return snp_->GetStatus(snp_, &interrupts, nullptr);
}

void Link::PollFrames() {
  if (port_ != nullptr) {
    port_->PollFrames();
    return;
  }
  if (polling_) return;  // a child's completion that polls again waits for this round
  polling_ = true;
  const EFI_TPL old = boot_->RaiseTPL(TPL_CALLBACK);
  if (boot_->CheckEvent(arp_timer_) == EFI_SUCCESS) {
    for (ArpChild* child : arp_children_) child->Tick();
  }
  for (Link* vlan : vlans_) {
    if (boot_->CheckEvent(vlan->arp_timer_) != EFI_SUCCESS) continue;
    for (ArpChild* child : vlan->arp_children_) child->Tick();
  }
  while (true) {
    UINTN header = 0, size = frame_.size();
    EFI_MAC_ADDRESS source{}, destination{};
    UINT16 type = 0;
    if (EFI_ERROR(
            snp_->Receive(snp_, &header, &size, frame_.data(), &source, &destination, &type))) {
      break;
    }
    UINT32 length = static_cast<UINT32>(size);
    if (length < kEthernetHeader) continue;
    UINT8* frame = frame_.data();
    if (static_cast<UINT16>(frame[12] << 8 | frame[13]) != kVlanType) {
      Accept(frame, length);
      continue;
    }
    // A tagged frame goes to its VLAN without the tag, or nowhere.
    if (length < kEthernetHeader + kTagLength) continue;
    Link* vlan = VlanLink(static_cast<UINT16>((frame[14] << 8 | frame[15]) & kVlanIdMask));
    if (vlan == nullptr) continue;
    std::memmove(frame + 12, frame + 12 + kTagLength, length - 12 - kTagLength);
    length -= kTagLength;
    vlan->Accept(frame, length);
  }
  boot_->RestoreTPL(old);
  polling_ = false;
}

void Link::Accept(const UINT8* frame, UINT32 length) {
  const bool broadcast = std::all_of(frame, frame + 6, [](UINT8 byte) { return byte == 0xFF; });
  const bool multicast = !broadcast && (frame[0] & 1) != 0;
  if (static_cast<UINT16>(frame[12] << 8 | frame[13]) == kArpType) {
    HandleArp(frame + kEthernetHeader, length - kEthernetHeader);
  }
  for (MnpChild* child : mnp_children_) child->Offer(frame, length, broadcast, multicast);
}

Link* Link::VlanLink(UINT16 id) {
  for (Link* vlan : vlans_) {
    if (vlan->VlanId() == id) return vlan;
  }
  return nullptr;
}

EFI_STATUS Link::SendFrame(const EFI_MAC_ADDRESS& destination, UINT16 type, const UINT8* data,
                           UINT32 length) {
  if (length > kMaxFrame - kEthernetHeader) return EFI_BAD_BUFFER_SIZE;
  UINT8* frame = transmit_.data();
  EFI_STATUS status;
  if (port_ == nullptr) {
    std::memmove(frame + kEthernetHeader, data, length);
    EFI_MAC_ADDRESS to = destination;
    UINT16 protocol = type;
    status = snp_->Transmit(snp_, kEthernetHeader, kEthernetHeader + length, frame, nullptr, &to,
                            &protocol);
  } else {
    // The tag stands between the source address and the type.
    const UINT32 header = kEthernetHeader + kTagLength;
    std::memmove(frame + header, data, length);
    std::memcpy(frame, destination.Addr, 6);
    std::memcpy(frame + 6, snp_->Mode->CurrentAddress.Addr, 6);
    const UINT8 tag[6] = {static_cast<UINT8>(kVlanType >> 8), static_cast<UINT8>(kVlanType),
                          static_cast<UINT8>(tci_ >> 8),      static_cast<UINT8>(tci_),
                          static_cast<UINT8>(type >> 8),      static_cast<UINT8>(type)};
    std::memcpy(frame + 12, tag, sizeof(tag));
    status = snp_->Transmit(snp_, 0, header + length, frame, nullptr, nullptr, nullptr);
  }
  // The interface sends at once: collect what it has finished with.
  void* done = nullptr;
  do {
    done = nullptr;
    if (EFI_ERROR(snp_->GetStatus(snp_, nullptr, &done))) break;
  } while (done != nullptr);
  return status;
}

void Link::SendArp(UINT16 operation, const UINT8* target_mac, const UINT8* target_ip,
                   const UINT8* sender_ip) {
  UINT8 packet[kArpPacket] = {0, 1, 0x08, 0x00, 6, 4, 0, static_cast<UINT8>(operation)};
  std::memcpy(packet + 8, snp_->Mode->CurrentAddress.Addr, 6);
  std::memcpy(packet + 14, sender_ip, 4);
  std::memcpy(packet + 18, target_mac, 6);
  std::memcpy(packet + 24, target_ip, 4);
  EFI_MAC_ADDRESS destination{};
  if (operation == kArpRequest) {
    std::memset(destination.Addr, 0xFF, 6);
  } else {
    std::memcpy(destination.Addr, target_mac, 6);
  }
  (void)SendFrame(destination, kArpType, packet, sizeof(packet));
}

const UINT8* Link::Lookup(const UINT8* ip) const {
  for (const CacheEntry& entry : cache_) {
    if (std::memcmp(entry.ip, ip, 4) == 0) return entry.mac;
  }
  return nullptr;
}

void Link::Learn(const UINT8* ip, const UINT8* mac) {
  bool known = false;
  for (CacheEntry& entry : cache_) {
    if (std::memcmp(entry.ip, ip, 4) != 0) continue;
    std::memcpy(entry.mac, mac, 6);
    known = true;
  }
  if (!known) {
    CacheEntry entry{};
    std::memcpy(entry.ip, ip, 4);
    std::memcpy(entry.mac, mac, 6);
    (void)cache_.Append(entry);
  }
  for (ArpChild* child : arp_children_) child->Learnt(ip, mac);
}

void Link::HandleArp(const UINT8* packet, UINT32 length) {
  if (length < kArpPacket) return;
  const bool ethernet_ipv4 = packet[0] == 0 && packet[1] == 1 && packet[2] == 0x08 &&
                             packet[3] == 0x00 && packet[4] == 6 && packet[5] == 4;
  if (!ethernet_ipv4) return;
  const UINT16 operation = static_cast<UINT16>(packet[6] << 8 | packet[7]);
  const UINT8* sender_mac = packet + 8;
  const UINT8* sender_ip = packet + 14;
  const UINT8* target_ip = packet + 24;
  const UINT8 zero[4] = {};
  if (std::memcmp(sender_ip, zero, 4) != 0) Learn(sender_ip, sender_mac);
  if (operation != kArpRequest) return;
  for (ArpChild* child : arp_children_) {
    if (!child->Owns(target_ip)) continue;
    SendArp(kArpReply, sender_mac, sender_ip, target_ip);
    break;
  }
}

void Link::UpdateMulticast() {
  // The filter is the port's, for its own children and every VLAN's.
  if (port_ != nullptr) {
    port_->UpdateMulticast();
    return;
  }
  Vector<EFI_MAC_ADDRESS> all;
  auto collect = [&](const Link& link) {
    for (MnpChild* child : link.mnp_children_) {
      for (const EFI_MAC_ADDRESS& mac : child->JoinedGroups()) {
        if (all.size() < MAX_MCAST_FILTER_CNT &&
            std::find(all.begin(), all.end(), mac) == all.end()) {
          (void)all.Append(mac);
        }
      }
    }
  };
  collect(*this);
  for (const Link* vlan : vlans_) collect(*vlan);
  snp_->ReceiveFilters(snp_, EFI_SIMPLE_NETWORK_RECEIVE_MULTICAST, 0, TRUE, all.size(),
                       all.empty() ? nullptr : all.data());
}

void EFIAPI Link::PollTick(EFI_EVENT, void* self) { static_cast<Link*>(self)->PollFrames(); }

template <typename Child>
Result<> Link::AddChild(EFI_HANDLE* handle, const EFI_GUID& protocol, Vector<Child*>& children) {
  if (handle == nullptr) return Failure(EFI_INVALID_PARAMETER);
  auto* child = Make<Child>(*this);
  if (child == nullptr) return Failure(EFI_OUT_OF_RESOURCES);
  EFI_GUID guid = protocol;
  EFI_STATUS status =
      boot_->InstallProtocolInterface(handle, &guid, EFI_NATIVE_INTERFACE, child->Protocol());
  if (!EFI_ERROR(status) && !children.Append(child)) {
    boot_->UninstallProtocolInterface(*handle, &guid, child->Protocol());
    status = EFI_OUT_OF_RESOURCES;
  }
  if (EFI_ERROR(status)) {
    Free(child);
    return Failure(status);
  }
  child->Handle() = *handle;
  return {};
}

Result<> Link::CreateMnp(EFI_HANDLE* handle) {
  return AddChild(handle, EFI_MANAGED_NETWORK_PROTOCOL_GUID, mnp_children_);
}

Result<> Link::DestroyMnp(EFI_HANDLE handle) {
  for (MnpChild* child : mnp_children_) {
    if (child->Handle() != handle) continue;
    EFI_GUID guid = EFI_MANAGED_NETWORK_PROTOCOL_GUID;
    TRY_STATUS(boot_->UninstallProtocolInterface(handle, &guid, child->Protocol()));
    EraseItem(mnp_children_, child);
    child->Reset();
    Free(child);
    return {};
  }
  return Failure(EFI_INVALID_PARAMETER);
}

Result<> Link::CreateArp(EFI_HANDLE* handle) {
  return AddChild(handle, EFI_ARP_PROTOCOL_GUID, arp_children_);
}

Result<> Link::DestroyArp(EFI_HANDLE handle) {
  for (ArpChild* child : arp_children_) {
    if (child->Handle() != handle) continue;
    EFI_GUID guid = EFI_ARP_PROTOCOL_GUID;
    TRY_STATUS(boot_->UninstallProtocolInterface(handle, &guid, child->Protocol()));
    EraseItem(arp_children_, child);
    Free(child);
    return {};
  }
  return Failure(EFI_INVALID_PARAMETER);
}

// --- The driver --------------------------------------------------------------------------------

Result<> ManagedNetDriver::Supported(EFI_HANDLE controller, EFI_DEVICE_PATH_PROTOCOL*) {
  for (const Bound& bound : bound_) {
    if (bound.controller == controller) return Failure(EFI_ALREADY_STARTED);
  }
  return FromStatus(BootServices()->OpenProtocol(controller, SnpGuid(), nullptr, Image(),
                                                 controller, EFI_OPEN_PROTOCOL_TEST_PROTOCOL));
}

Result<> ManagedNetDriver::Start(EFI_HANDLE controller, EFI_DEVICE_PATH_PROTOCOL*) {
  EFI_BOOT_SERVICES* bs = BootServices();
  void* interface = nullptr;
  TRY_STATUS(bs->OpenProtocol(controller, SnpGuid(), &interface, Image(), controller,
                              EFI_OPEN_PROTOCOL_BY_DRIVER));
  if (dpc_ == nullptr) {
    // Without the service, completions run as their events' notifications alone.
    EFI_GUID dpc_guid = EFI_DPC_PROTOCOL_GUID;
    void* dpc = nullptr;
    if (!EFI_ERROR(bs->LocateProtocol(&dpc_guid, nullptr, &dpc))) {
      dpc_ = static_cast<EFI_DPC_PROTOCOL*>(dpc);
    }
  }
  EFI_GUID mnp = EFI_MANAGED_NETWORK_SERVICE_BINDING_PROTOCOL_GUID;
  EFI_GUID arp = EFI_ARP_SERVICE_BINDING_PROTOCOL_GUID;
  EFI_GUID vlan = EFI_VLAN_CONFIG_PROTOCOL_GUID;
  auto start = [&]() -> Result<> {
    TRY(bound_.Reserve(bound_.size() + 1));
    auto link = TRY(Owned<Link>::Make(bs, controller,
                                      static_cast<EFI_SIMPLE_NETWORK_PROTOCOL*>(interface), dpc_));
    TRY(link->Start());
    auto vlans = TRY(Owned<VlanSet>::Make(*this, *link, runtime_));
    EFI_HANDLE handle = controller;
    TRY_STATUS(bs->InstallMultipleProtocolInterfaces(&handle, &mnp, link->MnpBinding(), &arp,
                                                     link->ArpBinding(), &vlan, vlans->Protocol(),
                                                     nullptr));
    vlans->Load();
    return bound_.Append(Bound{controller, std::move(link), std::move(vlans)});
  };
  auto started = start();
  if (!started) bs->CloseProtocol(controller, SnpGuid(), Image(), controller);
  return started;
}

Result<> ManagedNetDriver::Stop(EFI_HANDLE controller, std::span<EFI_HANDLE> children) {
  for (size_t i = 0; i < bound_.size(); ++i) {
    Bound& bound = bound_[i];
    if (bound.controller != controller) continue;
    // The VLAN children go first; they stay in the variable for the next start.
    if (!bound.vlans->RemoveAll()) return Failure(EFI_DEVICE_ERROR);
    if (!children.empty()) return {};
    EFI_GUID mnp = EFI_MANAGED_NETWORK_SERVICE_BINDING_PROTOCOL_GUID;
    EFI_GUID arp = EFI_ARP_SERVICE_BINDING_PROTOCOL_GUID;
    EFI_GUID vlan = EFI_VLAN_CONFIG_PROTOCOL_GUID;
    // Taking the bindings away first stops the drivers above, which give back their children.
    TRY_STATUS(BootServices()->UninstallMultipleProtocolInterfaces(
        controller, &mnp, bound.link->MnpBinding(), &arp, bound.link->ArpBinding(), &vlan,
        bound.vlans->Protocol(), nullptr));
    if (bound.link->HasChildren()) {
      EFI_HANDLE handle = controller;
      (void)BootServices()->InstallMultipleProtocolInterfaces(
          &handle, &mnp, bound.link->MnpBinding(), &arp, bound.link->ArpBinding(), &vlan,
          bound.vlans->Protocol(), nullptr);
      return Failure(EFI_DEVICE_ERROR);
    }
    bound_.Erase(i);
    BootServices()->CloseProtocol(controller, SnpGuid(), Image(), controller);
    return {};
  }
  return Failure(EFI_DEVICE_ERROR);
}

// --- VLANs -------------------------------------------------------------------------------------

VlanSet::~VlanSet() { (void)RemoveAll(); }

bool VlanSet::Owns(EFI_HANDLE child) const {
  return std::any_of(vlans_.begin(), vlans_.end(),
                     [&](const Vlan& vlan) { return vlan.link->Handle() == child; });
}

bool VlanSet::RemoveAll() {
  while (!vlans_.empty()) {
    if (!Drop(vlans_.size() - 1)) return false;
  }
  return true;
}

Result<> VlanSet::Add(UINT16 id, UINT8 priority) {
  EFI_BOOT_SERVICES* boot = driver_.BootServices();
  TRY(vlans_.Reserve(vlans_.size() + 1));
  TRY(port_.vlans_.Reserve(port_.vlans_.size() + 1));
  // The VLAN's path: the interface's, then a VLAN node.
  EFI_GUID path_guid = EFI_DEVICE_PATH_PROTOCOL_GUID;
  void* parent = nullptr;
  size_t parent_size = 0;
  if (!EFI_ERROR(boot->HandleProtocol(port_.Controller(), &path_guid, &parent))) {
    parent_size = BoundedDevicePathSize(static_cast<EFI_DEVICE_PATH_PROTOCOL*>(parent));
  }
  const size_t prefix = parent_size >= 4 ? parent_size - 4 : 0;
  Buffer path = TRY(Buffer::Zeroed(prefix + sizeof(VLAN_DEVICE_PATH) + 4));
  if (prefix != 0) std::memcpy(path.data(), parent, prefix);
  VLAN_DEVICE_PATH node{{MESSAGING_DEVICE_PATH, MSG_VLAN_DP, {sizeof(VLAN_DEVICE_PATH), 0}}, id};
  std::memcpy(path.data() + prefix, &node, sizeof(node));
  const UINT8 end[4] = {0x7F, 0xFF, 4, 0};
  std::memcpy(path.data() + prefix + sizeof(node), end, sizeof(end));

  auto link = TRY(Owned<Link>::Make(boot, nullptr, port_.Snp(), driver_.Dpc(), &port_,
                                    static_cast<UINT16>(id | priority << 13)));
  TRY(link->Start());
  EFI_GUID mnp = EFI_MANAGED_NETWORK_SERVICE_BINDING_PROTOCOL_GUID;
  EFI_GUID arp = EFI_ARP_SERVICE_BINDING_PROTOCOL_GUID;
  EFI_HANDLE handle = nullptr;
  TRY_STATUS(boot->InstallMultipleProtocolInterfaces(&handle, &path_guid, path.data(), &mnp,
                                                     link->MnpBinding(), &arp, link->ArpBinding(),
                                                     nullptr));
  link->Handle() = handle;
  // The VLAN is a child of the interface: disconnecting the interface stops it first.
  void* snp = nullptr;
  (void)boot->OpenProtocol(port_.Controller(), SnpGuid(), &snp, driver_.Image(), handle,
                           EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
  (void)port_.vlans_.Append(link.get());
  (void)vlans_.Append(Vlan{std::move(link), std::move(path)});
  return {};
}

Result<> VlanSet::Drop(size_t index) {
  EFI_BOOT_SERVICES* boot = driver_.BootServices();
  Vlan& vlan = vlans_[index];
  Link& link = *vlan.link;
  const EFI_HANDLE handle = link.Handle();
  EFI_GUID path_guid = EFI_DEVICE_PATH_PROTOCOL_GUID;
  EFI_GUID mnp = EFI_MANAGED_NETWORK_SERVICE_BINDING_PROTOCOL_GUID;
  EFI_GUID arp = EFI_ARP_SERVICE_BINDING_PROTOCOL_GUID;
  // The bindings go first, which stops the drivers above; the path keeps the handle meanwhile.
  TRY_STATUS(boot->UninstallMultipleProtocolInterfaces(handle, &arp, link.ArpBinding(), &mnp,
                                                       link.MnpBinding(), nullptr));
  if (link.HasChildren()) {
    EFI_HANDLE again = handle;
    (void)boot->InstallMultipleProtocolInterfaces(&again, &mnp, link.MnpBinding(), &arp,
                                                  link.ArpBinding(), nullptr);
    return Failure(EFI_ACCESS_DENIED);
  }
  boot->CloseProtocol(port_.Controller(), SnpGuid(), driver_.Image(), handle);
  boot->UninstallProtocolInterface(handle, &path_guid, vlan.path.data());
  EraseItem(port_.vlans_, &link);
  vlans_.Erase(index);
  return {};
}

Result<> VlanSet::Set(UINT16 id, UINT8 priority) {
  // VLAN 0 only marks a priority: its frames are the interface's own.
  if (id == 0 || id > kMaxVlanId || priority > 7) return Failure(EFI_INVALID_PARAMETER);
  const EFI_TPL old = driver_.BootServices()->RaiseTPL(TPL_CALLBACK);
  Result<> result{};
  auto* found = std::find_if(vlans_.begin(), vlans_.end(),
                             [&](const Vlan& vlan) { return vlan.link->VlanId() == id; });
  if (found != vlans_.end()) {
    found->link->SetPriority(priority);
  } else {
    result = Add(id, priority);
  }
  if (result) Store();
  driver_.BootServices()->RestoreTPL(old);
  return result;
}

Result<> VlanSet::Find(UINT16* id, UINT16* count, EFI_VLAN_FIND_DATA** entries) {
  if (count == nullptr || entries == nullptr) return Failure(EFI_INVALID_PARAMETER);
  *count = 0;
  *entries = nullptr;
  UINT16 matching = 0;
  for (const Vlan& vlan : vlans_) {
    if (id == nullptr || vlan.link->VlanId() == *id) ++matching;
  }
  if (matching == 0) return Failure(EFI_NOT_FOUND);
  void* pool = nullptr;
  TRY_STATUS(driver_.BootServices()->AllocatePool(EfiBootServicesData,
                                                  matching * sizeof(EFI_VLAN_FIND_DATA), &pool));
  auto* list = static_cast<EFI_VLAN_FIND_DATA*>(pool);
  UINT16 at = 0;
  for (const Vlan& vlan : vlans_) {
    if (id != nullptr && vlan.link->VlanId() != *id) continue;
    list[at++] = {vlan.link->VlanId(), vlan.link->Priority()};
  }
  *count = matching;
  *entries = list;
  return {};
}

Result<> VlanSet::Remove(UINT16 id) {
  if (id > kMaxVlanId) return Failure(EFI_INVALID_PARAMETER);
  for (size_t i = 0; i < vlans_.size(); ++i) {
    if (vlans_[i].link->VlanId() != id) continue;
    TRY(Drop(i));
    Store();
    return {};
  }
  return Failure(EFI_NOT_FOUND);
}

Result<WideString> VlanSet::VariableName() const {
  constexpr CHAR16 kDigits[] = u"0123456789ABCDEF";
  const EFI_SIMPLE_NETWORK_MODE& mode = *port_.Snp()->Mode;
  WideString name;
  const UINT32 size = std::min<UINT32>(mode.HwAddressSize, sizeof(mode.CurrentAddress.Addr));
  for (UINT32 i = 0; i < size; ++i) {
    const UINT8 byte = mode.CurrentAddress.Addr[i];
    if (!name.Append(kDigits[byte >> 4]) || !name.Append(kDigits[byte & 0xF])) {
      return Failure(EFI_OUT_OF_RESOURCES);
    }
  }
  if (!name.Reserve(0)) return Failure(EFI_OUT_OF_RESOURCES);
  return name;
}

// The variable holds the tag control word (priority and id) of each VLAN, two bytes each.
void VlanSet::Store() {
  if (runtime_ == nullptr) return;
  auto name = VariableName();
  if (!name) return;
  Vector<UINT16> words;
  for (const Vlan& vlan : vlans_) {
    if (!words.Append(static_cast<UINT16>(vlan.link->VlanId() | vlan.link->Priority() << 13))) {
      return;
    }
  }
  EFI_GUID guid = EFI_VLAN_CONFIG_PROTOCOL_GUID;
  runtime_->SetVariable(const_cast<CHAR16*>(name->c_str()), &guid,
                        words.empty() ? 0 : kVariableAttributes, words.size() * sizeof(UINT16),
                        words.empty() ? nullptr : words.data());
}

void VlanSet::Load() {
  if (runtime_ == nullptr) return;
  auto name = VariableName();
  if (!name) return;
  EFI_GUID guid = EFI_VLAN_CONFIG_PROTOCOL_GUID;
  auto bytes = Buffer::Zeroed(kMaxVlanId * sizeof(UINT16));
  if (!bytes) return;
  UINTN size = bytes->size();
  UINT32 attributes = 0;
  const EFI_STATUS status = runtime_->GetVariable(const_cast<CHAR16*>(name->c_str()), &guid,
                                                  &attributes, &size, bytes->data());
  if (status == EFI_NOT_FOUND) return;
  if (EFI_ERROR(status) || size % sizeof(UINT16) != 0) {
    // A list that cannot be read is dropped: the interface starts without VLANs.
    runtime_->SetVariable(const_cast<CHAR16*>(name->c_str()), &guid, 0, 0, nullptr);
    return;
  }
  for (size_t i = 0; i < size / sizeof(UINT16); ++i) {
    const UINT16 word = LoadFrom<UINT16>(bytes->View(), i * sizeof(UINT16));
    const UINT16 id = word & Link::kVlanIdMask;
    if (id == 0 || id > kMaxVlanId) continue;
    if (std::any_of(vlans_.begin(), vlans_.end(),
                    [&](const Vlan& vlan) { return vlan.link->VlanId() == id; })) {
      continue;
    }
    (void)Add(id, static_cast<UINT8>(word >> 13));
  }
}

}  // namespace net
