// The DHCPv4 client of one network interface.
#include "platform/net/dhcp4.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "base/allocator.h"

namespace net {
namespace {

constexpr UINT16 kIpv4Type = 0x0800;
constexpr UINT8 kEthernet = 1;
// Boot services timers count in units of 100 nanoseconds.
constexpr UINT64 kOneSecond = 10'000'000;
// Without the caller's choice: four tries, waiting 4, 8, 16 and 32 seconds for the answer.
constexpr UINT32 kDefaultTimeouts[] = {4, 8, 16, 32};
constexpr EFI_IPv4_ADDRESS kAnyAddress = {{0, 0, 0, 0}};
constexpr EFI_IPv4_ADDRESS kBroadcast = {{255, 255, 255, 255}};

// Boot services take a non-const GUID pointer, hence the cast.
EFI_GUID* MnpGuid() { return const_cast<EFI_GUID*>(&EFI_MANAGED_NETWORK_PROTOCOL_GUID); }
EFI_GUID* DhcpGuid() { return const_cast<EFI_GUID*>(&EFI_DHCP4_PROTOCOL_GUID); }

// Counterpart of the placement new in Dhcp4Service::CreateChild: the memory came from
// CurrentAllocator, so it must go back there and not through delete.
template <typename T>
void Free(T* object) {
  object->~T();
  CurrentAllocator().Release(object);
}

// The zero address stands for "none" in this client: no wanted address, no server id, no offered
// address.
bool IsZero(const EFI_IPv4_ADDRESS& address) {
  return std::all_of(std::begin(address.Addr), std::end(address.Addr),
                     [](UINT8 byte) { return byte == 0; });
}

EFI_IPv4_ADDRESS AddressIn(ByteView data) {
  EFI_IPv4_ADDRESS address{};
  // Missing or short data gives the zero address. A longer option, such as a list of several
  // routers, gives its first address.
  if (data.size() >= 4) std::memcpy(address.Addr, data.data(), 4);
  return address;
}

// An empty buffer gives null, which is how Notify reports an event that has no packet.
EFI_DHCP4_PACKET* PacketOf(Buffer& buffer) {
  return buffer.empty() ? nullptr : reinterpret_cast<EFI_DHCP4_PACKET*>(buffer.data());
}

// The message of a packet this client built or copied: its sizes are its own.
ByteView MessageIn(const Buffer& packet) { return packet.View().subspan(dhcp::kPacketPrefix); }

// A received message as an EFI_DHCP4_PACKET of its own.
Result<Buffer> PacketFrom(ByteView message) {
  // A copy is needed because the received bytes belong to the link, and OnReceive gives them back
  // as soon as the frame has been handled.
  Buffer packet = TRY(Buffer::Zeroed(dhcp::kPacketPrefix + message.size()));
  const UINT32 sizes[2] = {static_cast<UINT32>(message.size()),
                           static_cast<UINT32>(message.size())};
  std::memcpy(packet.data(), sizes, sizeof(sizes));
  std::memcpy(packet.data() + dhcp::kPacketPrefix, message.data(), message.size());
  return packet;
}

}  // namespace

// --- One child ---------------------------------------------------------------------------------

Dhcp4Child::~Dhcp4Child() {
  EFI_BOOT_SERVICES* boot = service_.Boot();
  // OnTick and OnReceive run at TPL_CALLBACK, so neither can start while the child is being taken
  // apart.
  const EFI_TPL old = boot->RaiseTPL(TPL_CALLBACK);
  if (service_.Active() == this) service_.Active() = nullptr;
  // The link must give up the receive before its event is closed below.
  StopLink();
  for (EFI_EVENT* event : {&timer_, &receive_.Event, &transmit_token_.Event}) {
    if (*event == nullptr) continue;
    boot->CloseEvent(*event);
    *event = nullptr;
  }
  // The null tests here and above let this destructor clean up after an Open that failed halfway.
  // The protocol is closed before the child it was opened on is destroyed.
  if (mnp_ != nullptr) boot->CloseProtocol(mnp_child_, MnpGuid(), service_.Image(), handle_);
  if (mnp_child_ != nullptr) {
    EFI_SERVICE_BINDING_PROTOCOL* binding = service_.MnpBinding();
    binding->DestroyChild(binding, mnp_child_);
  }
  boot->RestoreTPL(old);
}

// On failure nothing is undone here; CreateChild frees the child and the destructor releases
// whatever was already made.
Result<> Dhcp4Child::Open(EFI_HANDLE handle) {
  handle_ = handle;
  EFI_BOOT_SERVICES* boot = service_.Boot();
  EFI_SERVICE_BINDING_PROTOCOL* binding = service_.MnpBinding();
  TRY_STATUS(binding->CreateChild(binding, &mnp_child_));
  void* mnp = nullptr;
  // Opening by child controller records that the DHCP handle uses this managed network child.
  TRY_STATUS(boot->OpenProtocol(mnp_child_, MnpGuid(), &mnp, service_.Image(), handle_,
                                EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER));
  mnp_ = static_cast<EFI_MANAGED_NETWORK_PROTOCOL*>(mnp);
  TRY_STATUS(boot->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnReceive, this, &receive_.Event));
  TRY_STATUS(boot->CreateEvent(0, TPL_CALLBACK, nullptr, nullptr, &transmit_token_.Event));
  TRY_STATUS(boot->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnTick, this, &timer_));
  return {};
}

Result<> Dhcp4Child::StartLink() {
  // The filter selects IPv4 by Ethernet type only, so other IPv4 traffic arrives as well and
  // HandleFrame has to sort it out. Unicast and broadcast are both on because a server may answer
  // either way.
  EFI_MANAGED_NETWORK_CONFIG_DATA config{.ReceivedQueueTimeoutValue = 0,
                                         .TransmitQueueTimeoutValue = 0,
                                         .ProtocolTypeFilter = kIpv4Type,
                                         .EnableUnicastReceive = TRUE,
                                         .EnableMulticastReceive = FALSE,
                                         .EnableBroadcastReceive = TRUE,
                                         .EnablePromiscuousReceive = FALSE,
                                         .FlushQueuesOnReset = TRUE,
                                         .EnableReceiveTimestamps = FALSE,
                                         .DisableBackgroundPolling = FALSE};
  TRY_STATUS(mnp_->Configure(mnp_, &config));
  receiving_ = true;
  const EFI_STATUS status = mnp_->Receive(mnp_, &receive_);
  if (EFI_ERROR(status)) {
    receiving_ = false;
    // Without a posted receive no answer could arrive, so the link is unconfigured again before
    // the failure is returned.
    mnp_->Configure(mnp_, nullptr);
    return Failure(status);
  }
  // One tick per second drives the retries, and the timeouts are counted in these ticks.
  return FromStatus(service_.Boot()->SetTimer(timer_, TimerPeriodic, kOneSecond));
}

void Dhcp4Child::StopLink() {
  if (timer_ != nullptr) service_.Boot()->SetTimer(timer_, TimerCancel, 0);
  if (mnp_ == nullptr || !receiving_) return;
  // Cleared before the link is reset, because the returned receive runs OnReceive, which must not
  // post it again.
  receiving_ = false;
  mnp_->Configure(mnp_, nullptr);  // gives back the receive
}

// Makes a deep copy of the caller's configuration. Everything is built in local vectors first, so
// a failed allocation leaves the old configuration whole, and a configuration obtained from
// GetModeData, whose pointers lead into the old vectors, can be passed in again.
Result<> Dhcp4Child::StoreConfig(const EFI_DHCP4_CONFIG_DATA& config) {
  Vector<UINT32> discover, request;
  Vector<Buffer> options;
  Vector<EFI_DHCP4_PACKET_OPTION*> list;
  auto copy_timeouts = [](Vector<UINT32>& to, UINT32 count, const UINT32* given) -> Result<> {
    for (UINT32 i = 0; i < count; ++i) TRY(to.Append(given[i]));
    return {};
  };
  if (config.DiscoverTryCount != 0) {
    TRY(copy_timeouts(discover, config.DiscoverTryCount, config.DiscoverTimeout));
  } else {
    TRY(copy_timeouts(discover, 4, kDefaultTimeouts));
  }
  if (config.RequestTryCount != 0) {
    TRY(copy_timeouts(request, config.RequestTryCount, config.RequestTimeout));
  } else {
    TRY(copy_timeouts(request, 4, kDefaultTimeouts));
  }
  for (UINT32 i = 0; i < config.OptionCount; ++i) {
    const EFI_DHCP4_PACKET_OPTION* option = config.OptionList[i];
    // The length byte counts the data alone; code and length add two bytes, so an option with four
    // data bytes is copied as six.
    auto bytes = TRY(Buffer::CopyOf(BytesAt(option, 2 + size_t{option->Length})));
    TRY(options.Append(std::move(bytes)));
  }
  // The list points to the bytes of each buffer, not to the Buffer objects, and relies on those
  // bytes staying put when the vectors are moved into the members below.
  for (Buffer& option : options) {
    TRY(list.Append(reinterpret_cast<EFI_DHCP4_PACKET_OPTION*>(option.data())));
  }
  discover_timeouts_ = std::move(discover);
  request_timeouts_ = std::move(request);
  options_ = std::move(options);
  option_list_ = std::move(list);
  config_ = config;
  // The plain assignment above also copied the caller's pointers; from here on they are replaced
  // by pointers to the child's own copies, with the defaults filled in.
  config_.DiscoverTryCount = static_cast<UINT32>(discover_timeouts_.size());
  config_.DiscoverTimeout = discover_timeouts_.data();
  config_.RequestTryCount = static_cast<UINT32>(request_timeouts_.size());
  config_.RequestTimeout = request_timeouts_.data();
  config_.OptionCount = static_cast<UINT32>(option_list_.size());
  config_.OptionList = option_list_.empty() ? nullptr : option_list_.data();
  return {};
}

void Dhcp4Child::ForgetConfig() {
  config_ = {};
  discover_timeouts_ = Vector<UINT32>{};
  request_timeouts_ = Vector<UINT32>{};
  options_ = Vector<Buffer>{};
  option_list_ = Vector<EFI_DHCP4_PACKET_OPTION*>{};
  configured_ = false;
}

Result<> Dhcp4Child::GetModeData(EFI_DHCP4_MODE_DATA* mode) {
  if (mode == nullptr) return Failure(EFI_INVALID_PARAMETER);
  // Keeps a tick or a received frame from changing the lease while it is being copied.
  const EFI_TPL old = service_.Boot()->RaiseTPL(TPL_CALLBACK);
  *mode = {};
  mode->State = state_;
  // A shallow copy: the timeout and option pointers still lead into this child, as ReplyPacket
  // does below. The caller borrows them, and a new configuration or reply replaces what they point
  // to.
  mode->ConfigData = config_;
  mode->ClientAddress = client_;
  EFI_SIMPLE_NETWORK_MODE snp{};
  (void)mnp_->GetModeData(mnp_, nullptr, &snp);
  mode->ClientMacAddress = snp.CurrentAddress;
  mode->ServerAddress = server_;
  mode->RouterAddress = router_;
  mode->SubnetMask = mask_;
  mode->LeaseTime = lease_time_;
  mode->ReplyPacket = PacketOf(reply_);
  service_.Boot()->RestoreTPL(old);
  return {};
}

Result<> Dhcp4Child::Configure(EFI_DHCP4_CONFIG_DATA* config) {
  const bool settled = state_ == Dhcp4Stopped || state_ == Dhcp4Init || state_ == Dhcp4InitReboot ||
                       state_ == Dhcp4Bound;
  if (config == nullptr) {
    // A null configuration is refused while an exchange is under way, but accepted in the bound
    // state, where a new configuration is not.
    if (!settled) return Failure(EFI_ACCESS_DENIED);
    const EFI_TPL old = service_.Boot()->RaiseTPL(TPL_CALLBACK);
    StopLink();
    ForgetConfig();
    state_ = Dhcp4Stopped;
    if (service_.Active() == this) service_.Active() = nullptr;
    service_.Boot()->RestoreTPL(old);
    return {};
  }
  if (state_ != Dhcp4Stopped && state_ != Dhcp4Init && state_ != Dhcp4InitReboot) {
    return Failure(EFI_ACCESS_DENIED);
  }
  if ((config->DiscoverTryCount != 0 && config->DiscoverTimeout == nullptr) ||
      (config->RequestTryCount != 0 && config->RequestTimeout == nullptr) ||
      (config->OptionCount != 0 && config->OptionList == nullptr)) {
    return Failure(EFI_INVALID_PARAMETER);
  }
  for (UINT32 i = 0; i < config->OptionCount; ++i) {
    if (config->OptionList[i] == nullptr) return Failure(EFI_INVALID_PARAMETER);
  }
  const UINT8 first = config->ClientAddress.Addr[0];
  // Multicast and higher addresses, from 224 up, and the loopback net 127 cannot be asked for as a
  // host address. Zero passes and means no preference.
  if (first >= 224 || first == 127) return Failure(EFI_INVALID_PARAMETER);
  // One child at a time may be configured on an interface; the others are refused until the active
  // one is reset or destroyed.
  if (service_.Active() != nullptr && service_.Active() != this) {
    return Failure(EFI_ACCESS_DENIED);
  }
  const EFI_TPL old = service_.Boot()->RaiseTPL(TPL_CALLBACK);
  const Result<> stored = StoreConfig(*config);
  if (stored) {
    configured_ = true;
    service_.Active() = this;
    // The state records whether an address was asked for. Start takes both states through a
    // discover, and SendMessage adds the wanted address to it.
    state_ = IsZero(config->ClientAddress) ? Dhcp4Init : Dhcp4InitReboot;
  }
  service_.Boot()->RestoreTPL(old);
  return stored;
}

// With a completion event the caller returns at once and is signalled by Finish. Without one this
// polls the link until running_ is cleared, and returns the result that Finish stored.
EFI_STATUS Dhcp4Child::Await(EFI_EVENT completion) {
  if (completion != nullptr) return EFI_SUCCESS;
  // The answers and the retries come from the link's and this child's timers.
  while (running_) mnp_->Poll(mnp_);
  return result_;
}

Result<> Dhcp4Child::Start(EFI_EVENT completion) {
  if (!configured_) return Failure(EFI_NOT_STARTED);
  if (state_ != Dhcp4Init && state_ != Dhcp4InitReboot) return Failure(EFI_ALREADY_STARTED);
  const EFI_TPL old = service_.Boot()->RaiseTPL(TPL_CALLBACK);
  const Result<> link = StartLink();
  if (link) {
    completion_ = completion;
    running_ = true;
    // Set before the first message, because a callback that aborts it ends the exchange inside
    // BeginDiscover and stores its own result here.
    result_ = EFI_SUCCESS;
    BeginDiscover();
  }
  service_.Boot()->RestoreTPL(old);
  TRY(link);
  return FromStatus(Await(completion));
}

Result<> Dhcp4Child::RenewRebind(BOOLEAN rebind, EFI_EVENT completion) {
  if (!configured_) return Failure(EFI_NOT_STARTED);
  if (state_ != Dhcp4Bound) return Failure(EFI_ACCESS_DENIED);
  const EFI_TPL old = service_.Boot()->RaiseTPL(TPL_CALLBACK);
  Result<> link{};
  // Finish leaves the link up in the bound state, so it normally still receives; it is started
  // again if a receive failed in the meantime.
  if (!receiving_) link = StartLink();
  if (link) {
    completion_ = completion;
    running_ = true;
    result_ = EFI_SUCCESS;
    // Must be set before sending: SendMessage and Transmit choose addresses and destination by the
    // state. Renewing goes to the known server, rebinding is broadcast.
    state_ = rebind ? Dhcp4Rebinding : Dhcp4Renewing;
    tries_ = 0;
    // A new transaction id makes late answers to the previous exchange fail the test in
    // HandleFrame.
    ++xid_;
    (void)SendMessage(dhcp::MessageType::kRequest);
    ArmRetry();
  }
  service_.Boot()->RestoreTPL(old);
  TRY(link);
  return FromStatus(Await(completion));
}

Result<> Dhcp4Child::Release() {
  if (!configured_) return Failure(EFI_NOT_STARTED);
  if (state_ != Dhcp4Bound && state_ != Dhcp4Renewing && state_ != Dhcp4Rebinding) {
    return Failure(EFI_ACCESS_DENIED);
  }
  const EFI_TPL old = service_.Boot()->RaiseTPL(TPL_CALLBACK);
  // Sent first, since the message needs the client and server addresses and the link that are
  // dropped below. The child goes back to the initial state whatever the send returned, and that
  // status is the answer.
  const EFI_STATUS sent = SendMessage(dhcp::MessageType::kRelease);
  StopLink();
  running_ = false;
  completion_ = nullptr;
  reply_.Reset();
  client_ = server_ = router_ = mask_ = kAnyAddress;
  lease_time_ = 0;
  state_ = Dhcp4Init;
  service_.Boot()->RestoreTPL(old);
  return FromStatus(sent);
}

Result<> Dhcp4Child::Stop() {
  const EFI_TPL old = service_.Boot()->RaiseTPL(TPL_CALLBACK);
  // The lease is kept: the mode data still tells it, and the server is not told anything.
  StopLink();
  running_ = false;
  completion_ = nullptr;
  state_ = Dhcp4Stopped;
  service_.Boot()->RestoreTPL(old);
  return {};
}

Result<> Dhcp4Child::Build(EFI_DHCP4_PACKET* seed, UINT32 delete_count, UINT8* delete_list,
                           UINT32 append_count, EFI_DHCP4_PACKET_OPTION** append_list,
                           EFI_DHCP4_PACKET** new_packet) {
  if (seed == nullptr || new_packet == nullptr || (delete_count != 0 && delete_list == nullptr) ||
      (append_count != 0 && append_list == nullptr)) {
    return Failure(EFI_INVALID_PARAMETER);
  }
  const ByteView message = TRY(dhcp::MessageOf(*seed));
  Vector<ByteView> append;
  for (UINT32 i = 0; i < append_count; ++i) {
    if (append_list[i] == nullptr) return Failure(EFI_INVALID_PARAMETER);
    // As in StoreConfig, two bytes of code and length come on top of the data length.
    TRY(append.Append(BytesAt(append_list[i], 2 + size_t{append_list[i]->Length})));
  }
  // The views in append still point to the caller's options, which are read here while the new
  // packet is put together.
  const Buffer built = TRY(dhcp::RebuildPacket(message, {delete_list, delete_count}, append));
  void* pool = nullptr;
  // The caller gets the packet as pool memory of its own, so the built bytes are copied out of the
  // Buffer, which is released on return.
  TRY_STATUS(service_.Boot()->AllocatePool(EfiBootServicesData, built.size(), &pool));
  std::memcpy(pool, built.data(), built.size());
  *new_packet = static_cast<EFI_DHCP4_PACKET*>(pool);
  return {};
}

Result<> Dhcp4Child::TransmitReceive(EFI_DHCP4_TRANSMIT_RECEIVE_TOKEN* token) {
  if (token == nullptr || token->Packet == nullptr) return Failure(EFI_INVALID_PARAMETER);
  // Relaying messages for others needs a UDP service, which this firmware does not have.
  return Failure(EFI_UNSUPPORTED);
}

Result<> Dhcp4Child::Parse(EFI_DHCP4_PACKET* packet, UINT32* count,
                           EFI_DHCP4_PACKET_OPTION** list) {
  if (packet == nullptr || count == nullptr || (*count != 0 && list == nullptr)) {
    return Failure(EFI_INVALID_PARAMETER);
  }
  const ByteView message = TRY(dhcp::MessageOf(*packet));
  const Vector<dhcp::Option> options = TRY(dhcp::ReadOptions(message));
  const UINT32 found = static_cast<UINT32>(options.size());
  // On entry the count is the room in the list, on return the number of options found. With room
  // for 3 and 5 options present, the caller gets 5 and EFI_BUFFER_TOO_SMALL, and can call again
  // with a larger list.
  const bool fits = *count >= found;
  *count = found;
  if (!fits) return Failure(EFI_BUFFER_TOO_SMALL);
  auto* base = reinterpret_cast<UINT8*>(&packet->Dhcp4);
  for (UINT32 i = 0; i < found; ++i) {
    // The entries point into the caller's own packet and are valid as long as it is.
    list[i] = reinterpret_cast<EFI_DHCP4_PACKET_OPTION*>(base + options[i].Offset);
  }
  return {};
}

// --- The exchange ------------------------------------------------------------------------------

void Dhcp4Child::BeginDiscover() {
  UINT64 count = 0;
  service_.Boot()->GetNextMonotonicCount(&count);
  EFI_SIMPLE_NETWORK_MODE snp{};
  (void)mnp_->GetModeData(mnp_, nullptr, &snp);
  // Mixing in the hardware address makes machines whose counters agree likely to pick different
  // ids. The sum may wrap; only its spread matters.
  UINT32 mac_sum = 0;
  for (UINT8 byte : snp.CurrentAddress.Addr) mac_sum = mac_sum * 31 + byte;
  xid_ = static_cast<UINT32>(count) ^ static_cast<UINT32>(count >> 32) ^ mac_sum;
  state_ = Dhcp4Selecting;
  // What an earlier round left is dropped, since HandleNak comes here again in the middle of an
  // exchange.
  offered_ = false;
  offer_.Reset();
  tries_ = 0;
  seconds_ = 0;
  (void)SendMessage(dhcp::MessageType::kDiscover);
  ArmRetry();
}

void Dhcp4Child::ArmRetry() {
  const Vector<UINT32>& timeouts =
      state_ == Dhcp4Selecting ? discover_timeouts_ : request_timeouts_;
  // At least 1, because Tick decrements the value before comparing it with zero. An index past the
  // table also waits one second.
  seconds_left_ = tries_ < timeouts.size() ? std::max<UINT32>(timeouts[tries_], 1) : 1;
}

// Tells the caller's callback about an event and returns its verdict; without a callback the
// verdict is success. The last argument is null, so the callback has no way to put another packet
// in place.
EFI_STATUS Dhcp4Child::Notify(EFI_DHCP4_EVENT event, Buffer& packet) {
  if (config_.Dhcp4Callback == nullptr) return EFI_SUCCESS;
  return config_.Dhcp4Callback(protocol_.get(), config_.CallbackContext, state_, event,
                               PacketOf(packet), nullptr);
}

EFI_STATUS Dhcp4Child::SendMessage(dhcp::MessageType type) {
  EFI_SIMPLE_NETWORK_MODE snp{};
  (void)mnp_->GetModeData(mnp_, nullptr, &snp);
  EFI_DHCP4_HEADER header{};
  header.OpCode = dhcp::kBootRequest;
  header.HwType = kEthernet;
  header.HwAddrLen = 6;
  // The id is copied without a byte swap: the server echoes it unchanged, and HandleFrame compares
  // it in the same form.
  header.Xid = xid_;
  // The field is in network order, so 5 seconds are stored as 0x0500.
  header.Seconds = static_cast<UINT16>(seconds_ >> 8 | seconds_ << 8);
  std::memcpy(header.ClientHwAddr, snp.CurrentAddress.Addr, 6);
  const bool holds_lease = state_ == Dhcp4Bound || state_ == Dhcp4Renewing ||
                           state_ == Dhcp4Rebinding || type == dhcp::MessageType::kRelease;
  // A client that holds an address names it in the header; otherwise the field stays zero and the
  // address goes into an option.
  if (holds_lease) header.ClientAddr = client_;

  const UINT8 kind[3] = {dhcp::kMessageType, 1, static_cast<UINT8>(type)};
  UINT8 requested[6] = {dhcp::kRequestedAddress, 4};
  UINT8 server_id[6] = {dhcp::kServerId, 4};
  Vector<ByteView> options;
  if (!options.Append(ByteView(kind))) return EFI_OUT_OF_RESOURCES;
  EFI_IPv4_ADDRESS wanted = config_.ClientAddress;
  // Accepting an offer names the chosen server and the address it offered, which also tells other
  // servers that they were not chosen. HandleOffer has stored both before it sends.
  if (type == dhcp::MessageType::kRequest && state_ == Dhcp4Requesting) {
    wanted = LoadFrom<EFI_DHCP4_HEADER>(MessageIn(offer_)).YourAddr;
    std::memcpy(server_id + 2, server_.Addr, 4);
    if (!options.Append(ByteView(server_id))) return EFI_OUT_OF_RESOURCES;
  }
  if (type == dhcp::MessageType::kRelease) {
    std::memcpy(server_id + 2, server_.Addr, 4);
    if (!options.Append(ByteView(server_id))) return EFI_OUT_OF_RESOURCES;
  } else if (!holds_lease && !IsZero(wanted)) {
    std::memcpy(requested + 2, wanted.Addr, 4);
    if (!options.Append(ByteView(requested))) return EFI_OUT_OF_RESOURCES;
  }
  if (type != dhcp::MessageType::kRelease) {
    for (const Buffer& option : options_) {
      const UINT8 code = option[0];
      // These three options are written by this function itself; a copy from the configuration
      // would contradict or repeat them.
      if (code == dhcp::kMessageType || code == dhcp::kServerId ||
          code == dhcp::kRequestedAddress) {
        continue;
      }
      if (!options.Append(option.View())) return EFI_OUT_OF_RESOURCES;
    }
  }
  auto packet = dhcp::MakePacket(header, options);
  if (!packet) return packet.error();
  if (type == dhcp::MessageType::kDiscover || type == dhcp::MessageType::kRequest) {
    const EFI_STATUS verdict = Notify(
        type == dhcp::MessageType::kDiscover ? Dhcp4SendDiscover : Dhcp4SendRequest, *packet);
    // The exchange is ended here already, so callers that get EFI_ABORTED return without arming
    // another retry.
    if (verdict == EFI_ABORTED) {
      Fail(EFI_ABORTED);
      return EFI_ABORTED;
    }
  }
  // Renewing talks to the server that gave the lease; everything else is broadcast.
  const bool unicast = state_ == Dhcp4Renewing || type == dhcp::MessageType::kRelease;
  return Transmit(MessageIn(*packet), !unicast);
}

EFI_STATUS Dhcp4Child::Transmit(ByteView message, bool broadcast) {
  // Before a lease is granted there is no address to send from. A rebinding client still holds its
  // address and uses it even though it broadcasts.
  const EFI_IPv4_ADDRESS source = broadcast && state_ != Dhcp4Rebinding ? kAnyAddress : client_;
  auto datagram = dhcp::MakeDatagram(message, source, broadcast ? kBroadcast : server_);
  if (!datagram) return datagram.error();
  // A previous frame that the link still holds is taken back before its bytes are reused.
  if (!transmit_bytes_.empty() && transmit_token_.Status == EFI_NOT_READY) {
    mnp_->Cancel(mnp_, &transmit_token_);
  }
  // The bytes, the destination and the descriptor are members because the link reads them after
  // this function has returned, until the token completes.
  transmit_bytes_ = std::move(*datagram);
  destination_ = {};
  if (broadcast) {
    std::memset(destination_.Addr, 0xFF, 6);
  } else {
    // No address resolution is needed: unicast is used while renewing and for a release, and both
    // follow an acknowledgement, from whose frame HandleAck took this hardware address.
    std::memcpy(destination_.Addr, server_mac_, 6);
  }
  transmit_data_ = {};
  transmit_data_.DestinationAddress = &destination_;
  transmit_data_.ProtocolType = kIpv4Type;
  transmit_data_.DataLength = static_cast<UINT32>(transmit_bytes_.size());
  transmit_data_.FragmentCount = 1;
  transmit_data_.FragmentTable[0] = {static_cast<UINT32>(transmit_bytes_.size()),
                                     transmit_bytes_.data()};
  // Marks the frame as in flight; the link overwrites the status on completion, and the test above
  // reads it before the next send.
  transmit_token_.Status = EFI_NOT_READY;
  transmit_token_.Packet.TxData = &transmit_data_;
  return mnp_->Transmit(mnp_, &transmit_token_);
}

void Dhcp4Child::Finish(EFI_STATUS status) {
  running_ = false;
  result_ = status;
  // A bound child keeps its link open for a later renewal; in the other states the link is closed.
  if (state_ != Dhcp4Bound) StopLink();
  // The event is taken out of the child before it is signalled, so one exchange signals it once.
  const EFI_EVENT completion = completion_;
  completion_ = nullptr;
  if (completion != nullptr) service_.Boot()->SignalEvent(completion);
}

void Dhcp4Child::Fail(EFI_STATUS status) {
  // The callback is told before the state changes, so it sees the state in which the exchange
  // failed.
  Buffer none;
  (void)Notify(Dhcp4Fail, none);
  // A renewal that nobody answered leaves the lease as it was.
  if (state_ == Dhcp4Renewing || state_ == Dhcp4Rebinding) {
    state_ = Dhcp4Bound;
  } else {
    state_ = Dhcp4Init;
  }
  Finish(status);
}

void Dhcp4Child::Tick() {
  // In the bound state the timer goes on running between exchanges; those ticks end here.
  if (!running_) return;
  ++seconds_;
  if (--seconds_left_ > 0) return;
  const UINT32 tries = static_cast<UINT32>(
      (state_ == Dhcp4Selecting ? discover_timeouts_ : request_timeouts_).size());
  // The default timeouts 4, 8, 16 and 32 give sends at 0, 4, 12 and 28 seconds. At 60 seconds the
  // fourth wait is over, the count reaches 4 and the exchange fails.
  if (++tries_ >= tries) {
    Fail(state_ == Dhcp4Selecting ? EFI_NO_RESPONSE : EFI_TIMEOUT);
    return;
  }
  const dhcp::MessageType type =
      state_ == Dhcp4Selecting ? dhcp::MessageType::kDiscover : dhcp::MessageType::kRequest;
  if (SendMessage(type) == EFI_ABORTED) return;
  ArmRetry();
}

// The first offer the callback does not turn down is taken at once; offers arriving after that are
// ignored, because the state is no longer selecting.
void Dhcp4Child::HandleOffer(ByteView message) {
  auto packet = PacketFrom(message);
  if (!packet) return;
  // The caller may turn an offer down; the next one is waited for.
  if (EFI_ERROR(Notify(Dhcp4RcvdOffer, *packet))) return;
  const EFI_STATUS selected = Notify(Dhcp4SelectOffer, *packet);
  if (selected == EFI_ABORTED) {
    Fail(EFI_ABORTED);
    return;
  }
  server_ = AddressIn(dhcp::FindOption(message, dhcp::kServerId).value_or(ByteView{}));
  // Without a server id option, the server address in the message header is used.
  if (IsZero(server_)) server_ = LoadFrom<EFI_DHCP4_HEADER>(message).ServerAddr;
  offer_ = std::move(*packet);
  offered_ = true;
  // The offer, the server and the state must be in place before the request is sent, as
  // SendMessage reads all three. The try count restarts because requests have their own timeouts.
  state_ = Dhcp4Requesting;
  tries_ = 0;
  if (SendMessage(dhcp::MessageType::kRequest) == EFI_ABORTED) return;
  ArmRetry();
}

void Dhcp4Child::HandleAck(ByteView message, const UINT8* server_mac) {
  auto packet = PacketFrom(message);
  if (!packet) return;
  const EFI_DHCP4_HEADER header = LoadFrom<EFI_DHCP4_HEADER>(message);
  // A first acknowledgement brings the address in its header; when a lease is extended, the
  // address already held is kept.
  const EFI_IPv4_ADDRESS address = state_ == Dhcp4Requesting ? header.YourAddr : client_;
  if (IsZero(address)) return;
  // Asked before anything is taken over, so an aborted renewal leaves the old lease data as it
  // was.
  if (Notify(Dhcp4RcvdAck, *packet) == EFI_ABORTED) {
    Fail(EFI_ABORTED);
    return;
  }
  client_ = address;
  // The message is still the link's frame, which stays valid until OnReceive recycles it, so
  // reading options from it here is in order. A missing mask or router becomes the zero address.
  mask_ = AddressIn(dhcp::FindOption(message, dhcp::kSubnetMask).value_or(ByteView{}));
  router_ = AddressIn(dhcp::FindOption(message, dhcp::kRouter).value_or(ByteView{}));
  const EFI_IPv4_ADDRESS server =
      AddressIn(dhcp::FindOption(message, dhcp::kServerId).value_or(ByteView{}));
  if (!IsZero(server)) server_ = server;
  const ByteView lease = dhcp::FindOption(message, dhcp::kLeaseTime).value_or(ByteView{});
  // Four bytes in network order: 00 01 51 80 is 86400 seconds, one day. Without a usable option
  // the value is 0xFFFFFFFF, which DHCP defines as an unlimited lease.
  lease_time_ =
      lease.size() == 4
          ? static_cast<UINT32>(lease[0] << 24 | lease[1] << 16 | lease[2] << 8 | lease[3])
          : 0xFFFFFFFF;
  // The sender of the frame, the server or a relay on this link, is where later unicast messages
  // are sent.
  std::memcpy(server_mac_, server_mac, 6);
  reply_ = std::move(*packet);
  offer_.Reset();
  state_ = Dhcp4Bound;
  (void)Notify(Dhcp4BoundCompleted, reply_);
  Finish(EFI_SUCCESS);
}

void Dhcp4Child::HandleNak() {
  Buffer none;
  (void)Notify(Dhcp4RcvdNak, none);
  if (state_ == Dhcp4Renewing || state_ == Dhcp4Rebinding) {
    // The server took the lease back.
    (void)Notify(Dhcp4AddressLost, none);
    reply_.Reset();
    client_ = router_ = mask_ = kAnyAddress;
    state_ = Dhcp4Init;
    // The state is no longer bound, so Finish also closes the link.
    Finish(EFI_ABORTED);
    return;
  }
  // A refused first request does not end the exchange: it starts over with a new transaction id
  // and a fresh count of tries, and the caller keeps waiting.
  BeginDiscover();
}

void Dhcp4Child::HandleFrame(const EFI_MANAGED_NETWORK_RECEIVE_DATA& data) {
  if (!running_ || data.PacketData == nullptr || data.SourceAddress == nullptr) return;
  const auto message = dhcp::MessageOfDatagram(BytesAt(data.PacketData, data.DataLength));
  // The header and the start of the options must be present before the header is loaded and
  // HandleOffer or HandleAck read from it.
  if (!message || message->size() < dhcp::kOptionsOffset) return;
  const EFI_DHCP4_HEADER header = LoadFrom<EFI_DHCP4_HEADER>(*message);
  EFI_SIMPLE_NETWORK_MODE snp{};
  (void)mnp_->GetModeData(mnp_, nullptr, &snp);
  // The link passes on other IPv4 traffic too, including DHCP replies to other clients. Accepted
  // is a reply with the id of the current exchange and this interface's hardware address.
  if (header.OpCode != dhcp::kBootReply || header.Xid != xid_ ||
      std::memcmp(header.ClientHwAddr, snp.CurrentAddress.Addr, 6) != 0) {
    return;
  }
  const auto type = static_cast<dhcp::MessageType>(dhcp::MessageTypeOf(*message));
  const auto* source = static_cast<const UINT8*>(data.SourceAddress);
  if (state_ == Dhcp4Selecting && type == dhcp::MessageType::kOffer) {
    if (!IsZero(header.YourAddr)) HandleOffer(*message);
  } else if (state_ == Dhcp4Requesting || state_ == Dhcp4Renewing || state_ == Dhcp4Rebinding) {
    if (type == dhcp::MessageType::kAck) HandleAck(*message, source);
    if (type == dhcp::MessageType::kNak) HandleNak();
  }
}

void EFIAPI Dhcp4Child::OnReceive(EFI_EVENT, void* self) {
  auto* child = static_cast<Dhcp4Child*>(self);
  EFI_MANAGED_NETWORK_COMPLETION_TOKEN& token = child->receive_;
  if (EFI_ERROR(token.Status) || token.Packet.RxData == nullptr) {
    // The link took the receive back; it is posted again with the next exchange.
    child->receiving_ = false;
    return;
  }
  EFI_MANAGED_NETWORK_RECEIVE_DATA* data = token.Packet.RxData;
  child->HandleFrame(*data);
  // Gives the frame back to the link, so no view of it may be kept beyond HandleFrame; what has to
  // last is copied by PacketFrom.
  child->service_.Boot()->SignalEvent(data->RecycleEvent);
  // Handling the frame may have ended the exchange and stopped the link, in which case the receive
  // must not be posted again.
  if (!child->receiving_) return;
  if (EFI_ERROR(child->mnp_->Receive(child->mnp_, &token))) child->receiving_ = false;
}

void EFIAPI Dhcp4Child::OnTick(EFI_EVENT, void* self) { static_cast<Dhcp4Child*>(self)->Tick(); }

// --- The service of one interface --------------------------------------------------------------

Dhcp4Service::~Dhcp4Service() {
  // The children use the service in their own destructors, so they have to go while it is still
  // whole.
  while (!children_.empty()) {
    Dhcp4Child* child = children_.back();
    children_.Erase(children_.size() - 1);
    Free(child);
  }
}

Result<> Dhcp4Service::CreateChild(EFI_HANDLE* handle) {
  if (handle == nullptr) return Failure(EFI_INVALID_PARAMETER);
  void* memory = CurrentAllocator().Allocate(sizeof(Dhcp4Child));
  if (memory == nullptr) return Failure(EFI_OUT_OF_RESOURCES);
  auto* child = new (memory) Dhcp4Child(*this);
  // Installing comes first because a null handle is filled in here, and Open needs the final
  // handle to open the managed network for it.
  EFI_STATUS status =
      boot_->InstallProtocolInterface(handle, DhcpGuid(), EFI_NATIVE_INTERFACE, child->Protocol());
  if (EFI_ERROR(status)) {
    Free(child);
    return Failure(status);
  }
  const Result<> opened = child->Open(*handle);
  // A child that cannot be listed could not be found by DestroyChild later, so a failed append is
  // undone just like a failed Open.
  if (!opened || !children_.Append(child)) {
    boot_->UninstallProtocolInterface(*handle, DhcpGuid(), child->Protocol());
    Free(child);
    return opened ? Failure(EFI_OUT_OF_RESOURCES) : opened;
  }
  return {};
}

Result<> Dhcp4Service::DestroyChild(EFI_HANDLE handle) {
  if (handle == nullptr) return Failure(EFI_INVALID_PARAMETER);
  for (size_t i = 0; i < children_.size(); ++i) {
    Dhcp4Child* child = children_[i];
    if (child->Handle() != handle) continue;
    // If a user of the protocol does not let go, the uninstall fails and the child stays listed
    // and working.
    TRY_STATUS(boot_->UninstallProtocolInterface(handle, DhcpGuid(), child->Protocol()));
    children_.Erase(i);
    Free(child);
    return {};
  }
  // Tells that the handle is no child of this service; Dhcp4Driver::Stop relies on this status to
  // pass over foreign handles.
  return Failure(EFI_UNSUPPORTED);
}

// --- The driver --------------------------------------------------------------------------------

Result<> Dhcp4Driver::Supported(EFI_HANDLE controller, EFI_DEVICE_PATH_PROTOCOL*) {
  for (const Bound& bound : bound_) {
    if (bound.controller == controller) return Failure(EFI_ALREADY_STARTED);
  }
  EFI_GUID binding = EFI_MANAGED_NETWORK_SERVICE_BINDING_PROTOCOL_GUID;
  // A test open checks that the protocol is there without keeping it open, so nothing has to be
  // closed.
  return FromStatus(BootServices()->OpenProtocol(controller, &binding, nullptr, Image(), controller,
                                                 EFI_OPEN_PROTOCOL_TEST_PROTOCOL));
}

Result<> Dhcp4Driver::Start(EFI_HANDLE controller, EFI_DEVICE_PATH_PROTOCOL*) {
  EFI_BOOT_SERVICES* bs = BootServices();
  EFI_GUID mnp_binding = EFI_MANAGED_NETWORK_SERVICE_BINDING_PROTOCOL_GUID;
  void* binding = nullptr;
  // Opened by driver, so that the managed network stops this service before it goes.
  TRY_STATUS(bs->OpenProtocol(controller, &mnp_binding, &binding, Image(), controller,
                              EFI_OPEN_PROTOCOL_BY_DRIVER));
  auto start = [&]() -> Result<> {
    // Room is made before the protocol is installed, so the append at the end needs no further
    // memory and cannot leave an installed protocol without its record.
    TRY(bound_.Reserve(bound_.size() + 1));
    auto service = TRY(Owned<Dhcp4Service>::Make(
        bs, Image(), controller, static_cast<EFI_SERVICE_BINDING_PROTOCOL*>(binding)));
    EFI_GUID dhcp_binding = EFI_DHCP4_SERVICE_BINDING_PROTOCOL_GUID;
    EFI_HANDLE handle = controller;
    TRY_STATUS(bs->InstallProtocolInterface(&handle, &dhcp_binding, EFI_NATIVE_INTERFACE,
                                            service->Binding()));
    return bound_.Append(Bound{controller, std::move(service)});
  };
  auto started = start();
  // Whichever step failed, the open by driver is given back, or the controller would stay claimed.
  if (!started) bs->CloseProtocol(controller, &mnp_binding, Image(), controller);
  return started;
}

Result<> Dhcp4Driver::Stop(EFI_HANDLE controller, std::span<EFI_HANDLE> children) {
  for (size_t i = 0; i < bound_.size(); ++i) {
    Bound& bound = bound_[i];
    if (bound.controller != controller) continue;
    Dhcp4Service& service = *bound.service;
    // With a list of children just those are destroyed and the service stays; the boot services
    // call again with an empty list to stop the controller itself.
    if (!children.empty()) {
      EFI_STATUS first = EFI_SUCCESS;
      for (EFI_HANDLE child : children) {
        const Result<> destroyed = service.DestroyChild(child);
        // The first real error is remembered, and the remaining children are still tried.
        if (!destroyed && destroyed.error() != EFI_UNSUPPORTED && !EFI_ERROR(first)) {
          first = destroyed.error();
        }
      }
      return FromStatus(first);
    }
    // Every child still open goes with the service; their users are asked to let go first.
    while (!service.Children().empty()) {
      TRY(service.DestroyChild(service.Children().back()->Handle()));
    }
    EFI_GUID dhcp_binding = EFI_DHCP4_SERVICE_BINDING_PROTOCOL_GUID;
    // The service protocol goes after the children and before the record, because erasing the
    // record destroys the service that owns the interface.
    TRY_STATUS(
        BootServices()->UninstallProtocolInterface(controller, &dhcp_binding, service.Binding()));
    bound_.Erase(i);
    EFI_GUID mnp_binding = EFI_MANAGED_NETWORK_SERVICE_BINDING_PROTOCOL_GUID;
    // Closed last, since destroying the children still uses the managed network's binding.
    BootServices()->CloseProtocol(controller, &mnp_binding, Image(), controller);
    return {};
  }
  return Failure(EFI_DEVICE_ERROR);
}

}  // namespace net
