// One EFI_TCP4_PROTOCOL child: its configuration, its IPv4 child, its tokens and its clock. The
// clock is a timer the firmware signals whatever the caller's priority, so a caller that polls
// at TPL_CALLBACK still sees its connection time out and retransmit.
#include <algorithm>
#include <cstring>

#include "base/allocator.h"
#include "network/lib/ip4_address.h"
#include "network/tcp/tcp4_service.h"
#include "uefi/device_path.h"

namespace tcp {

// Carries one TCP connection over an IPv4 child of the firmware and turns its progress into
// completed caller tokens. Datagrams pass through Received and TakeDatagram into the connection,
// whose segments come back through SendSegment, each kept in a record until the IPv4 layer gives
// it back. Protocol calls queue tokens, and Progress completes those that the connection's state
// and buffers allow. Notifications run at TPL_CALLBACK and protocol calls raise to the same level,
// so one does not interrupt the other. ConfigureWith sets up the address, connection, path and
// timers, and Unconfigure takes them down again.
struct TransmitRecord {
  Instance* owner;
  EFI_IP4_COMPLETION_TOKEN token;
  EFI_IP4_TRANSMIT_DATA data;
  Buffer bytes;
};

namespace {

constexpr UINT64 kTickPeriod = UINT64{kTickMilliseconds} * 10'000;  // 100-ns units
constexpr UINT32 kTicksPerSecond = 1000 / kTickMilliseconds;
// Segments handed to the IPv4 layer and not yet given back; more are counted as lost, so that a
// link that cannot send does not gather memory without bound.
constexpr size_t kMostTransmitsInFlight = 128;
// An IPv4 header without options.
constexpr UINT32 kIpHeaderSize = 20;

// The result tells whether the item was listed; TransmitDone uses it to leave alone a record that
// is no longer in transmits_. The order of the remaining items matters for the token lists, which
// are served from the front.
template <typename T>
bool Erase(Vector<T>& items, const T& item) {
  auto* found = std::find(items.begin(), items.end(), item);
  if (found == items.end()) return false;
  items.Erase(static_cast<size_t>(found - items.begin()));
  return true;
}

EFI_TCP4_CONNECTION_STATE UefiState(const std::optional<Connection>& connection) {
  // Before Configure and after Unconfigure there is no connection object, and the state reads as
  // closed.
  if (!connection) return Tcp4StateClosed;
  switch (connection->CurrentState()) {
    case State::kClosed:
      return Tcp4StateClosed;
    case State::kSynSent:
      return Tcp4StateSynSent;
    case State::kEstablished:
      return Tcp4StateEstablished;
    case State::kFinWait1:
      return Tcp4StateFinWait1;
    case State::kFinWait2:
      return Tcp4StateFinWait2;
    case State::kClosing:
      return Tcp4StateClosing;
    case State::kTimeWait:
      return Tcp4StateTimeWait;
    case State::kCloseWait:
      return Tcp4StateCloseWait;
    case State::kLastAck:
      return Tcp4StateLastAck;
  }
  return Tcp4StateClosed;
}

void EFIAPI TransmitCompleted(EFI_EVENT, void* context) {
  auto* record = static_cast<TransmitRecord*>(context);
  record->owner->TransmitDone(record);
}

// Transmit and Receive check the caller's table here before queueing a token, because FeedTransmit
// and FillReceive later walk it without further checks. An empty fragment may have a null buffer.
bool ValidFragments(UINT32 length, UINT32 count, const EFI_TCP4_FRAGMENT_DATA* fragments) {
  if (count == 0) return false;
  // The sum is 64 bits wide so that it cannot wrap to a matching length: fragments of 0x80000000,
  // 0x80000000 and 10 bytes would add up to 10 in 32 bits.
  UINT64 total = 0;
  for (UINT32 i = 0; i < count; ++i) {
    if (fragments[i].FragmentLength != 0 && fragments[i].FragmentBuffer == nullptr) return false;
    total += fragments[i].FragmentLength;
  }
  return total == length;
}

// Raises to TPL_CALLBACK for the length of a protocol call.
class CallbackLevel {
 public:
  // The events of this code notify at TPL_CALLBACK, so none of their notifications can run while
  // such an object lives. The destructor restores the old level on every return path. The caller
  // must not be above TPL_CALLBACK, since RaiseTPL cannot lower the level.
  explicit CallbackLevel(EFI_BOOT_SERVICES* boot)
      : boot_(boot), old_(boot->RaiseTPL(TPL_CALLBACK)) {}
  ~CallbackLevel() { boot_->RestoreTPL(old_); }
  CallbackLevel(const CallbackLevel&) = delete;
  CallbackLevel& operator=(const CallbackLevel&) = delete;

 private:
  EFI_BOOT_SERVICES* boot_;
  EFI_TPL old_;
};

}  // namespace

Instance::~Instance() { Release(); }

// Each result goes into a member as soon as it exists, and Release frees only what is not null, so
// an Open that stops halfway can be undone by Release. The child must exist before its protocol
// can be opened, and ip4_ must be set before anything is configured.
Result<> Instance::Open(EFI_HANDLE handle) {
  handle_ = handle;
  EFI_BOOT_SERVICES* boot = service_.Boot();
  EFI_GUID binding_guid = EFI_IP4_SERVICE_BINDING_PROTOCOL_GUID;
  void* binding_interface = nullptr;
  TRY_STATUS(boot->OpenProtocol(service_.Controller(), &binding_guid, &binding_interface,
                                service_.Image(), service_.Controller(),
                                EFI_OPEN_PROTOCOL_GET_PROTOCOL));
  auto* binding = static_cast<EFI_SERVICE_BINDING_PROTOCOL*>(binding_interface);
  TRY_STATUS(binding->CreateChild(binding, &ip4_child_));
  EFI_GUID ip4_guid = EFI_IP4_PROTOCOL_GUID;
  void* ip4 = nullptr;
  TRY_STATUS(boot->OpenProtocol(ip4_child_, &ip4_guid, &ip4, service_.Image(),
                                service_.Controller(), EFI_OPEN_PROTOCOL_BY_DRIVER));
  ip4_ = static_cast<EFI_IP4_PROTOCOL*>(ip4);
  // The same protocol is opened a second time on behalf of our own child handle, which records in
  // the handle database that this handle depends on the IPv4 child. Release closes both opens.
  TRY_STATUS(boot->OpenProtocol(ip4_child_, &ip4_guid, &ip4, service_.Image(), handle_,
                                EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER));
  TRY_STATUS(boot->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Received, this, &receive_.Event));
  // clock_ has no notification, so RunClock can test and clear it with CheckEvent. CheckEvent
  // refuses an EVT_NOTIFY_SIGNAL event, which is why the ticker is a separate event with the same
  // period.
  TRY_STATUS(boot->CreateEvent(EVT_TIMER, TPL_CALLBACK, nullptr, nullptr, &clock_));
  TRY_STATUS(
      boot->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Ticked, this, &ticker_));
  return {};
}

void Instance::Release() {
  // This comes first because it still uses ip4_ and the timers, and because it makes
  // receive_.Event anew, which the loop below then closes.
  Unconfigure();
  EFI_BOOT_SERVICES* boot = service_.Boot();
  for (EFI_EVENT* event : {&receive_.Event, &clock_, &ticker_}) {
    if (*event != nullptr) boot->CloseEvent(std::exchange(*event, nullptr));
  }
  // A null child means that Open did not get that far or that Release has already run, so a second
  // call does nothing more.
  if (ip4_child_ == nullptr) return;
  EFI_GUID ip4_guid = EFI_IP4_PROTOCOL_GUID;
  if (ip4_ != nullptr) {
    // Both opens are closed before the child is destroyed, since a protocol still held open can
    // keep the child from going away.
    boot->CloseProtocol(ip4_child_, &ip4_guid, service_.Image(), handle_);
    boot->CloseProtocol(ip4_child_, &ip4_guid, service_.Image(), service_.Controller());
    ip4_ = nullptr;
  }
  EFI_GUID binding_guid = EFI_IP4_SERVICE_BINDING_PROTOCOL_GUID;
  void* binding_interface = nullptr;
  if (!EFI_ERROR(boot->OpenProtocol(service_.Controller(), &binding_guid, &binding_interface,
                                    service_.Image(), service_.Controller(),
                                    EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
    auto* binding = static_cast<EFI_SERVICE_BINDING_PROTOCOL*>(binding_interface);
    binding->DestroyChild(binding, ip4_child_);
  }
  ip4_child_ = nullptr;
}

void Instance::Unconfigure() {
  if (!configured_) return;
  EFI_BOOT_SERVICES* boot = service_.Boot();
  // The reset leaves through SendSegment, so the IPv4 child must still be configured at this
  // point.
  if (connection_) connection_->Abort();
  AbortTokens(EFI_ABORTED);
  boot->SetTimer(ticker_, TimerCancel, 0);
  boot->SetTimer(clock_, TimerCancel, 0);
  // The IPv4 child gives back every token it holds; their notifications must not run after
  // this, so the records go here and the receive's notification finds nothing posted.
  ip4_->Cancel(ip4_, nullptr);
  ip4_->Configure(ip4_, nullptr);
  receive_posted_ = false;
  for (TransmitRecord* record : transmits_) {
    // The event goes before the record, because the record is the context its notification would
    // use.
    boot->CloseEvent(record->token.Event);
    record->~TransmitRecord();
    CurrentAllocator().Release(record);
  }
  transmits_.Clear();
  // A receive whose notification was queued: the event is made anew so that it is forgotten.
  boot->CloseEvent(receive_.Event);
  receive_.Event = nullptr;
  boot->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Received, this, &receive_.Event);
  RemovePath();
  connection_.reset();
  // Cleared last; from here on Configure is accepted again, and protocol calls that need a
  // connection return EFI_NOT_STARTED.
  configured_ = false;
}

// --- members -----------------------------------------------------------------------------------

Result<> Instance::GetModeData(EFI_TCP4_CONNECTION_STATE* state, EFI_TCP4_CONFIG_DATA* config,
                               EFI_IP4_MODE_DATA* ip4, EFI_MANAGED_NETWORK_CONFIG_DATA* mnp,
                               EFI_SIMPLE_NETWORK_MODE* snp) {
  CallbackLevel level(service_.Boot());
  if (state != nullptr) *state = UefiState(connection_);
  if (config != nullptr) {
    if (!configured_) return Failure(EFI_NOT_STARTED);
    // The caller's option pointer is saved across the copy, because config_ holds a null pointer
    // in its place.
    EFI_TCP4_OPTION* option = config->ControlOption;
    *config = config_;
    config->ControlOption = option;
    if (option != nullptr) *option = option_;
  }
  if (ip4 != nullptr || mnp != nullptr || snp != nullptr) {
    const EFI_STATUS status = ip4_->GetModeData(ip4_, ip4, mnp, snp);
    // EFI_NOT_STARTED from the IPv4 child is let through, so that the mode data can be asked for
    // before Configure.
    if (EFI_ERROR(status) && status != EFI_NOT_STARTED) return Failure(status);
  }
  return {};
}

Result<> Instance::Configure(EFI_TCP4_CONFIG_DATA* config) {
  CallbackLevel level(service_.Boot());
  if (config == nullptr) {
    Unconfigure();
    return {};
  }
  // A configured instance has to be reset with a null configuration first; its connection and
  // tokens are not replaced underneath the caller.
  if (configured_) return Failure(EFI_ACCESS_DENIED);
  const EFI_TCP4_ACCESS_POINT& point = config->AccessPoint;
  // Only the active side is offered: the firmware's users connect out.
  if (!point.ActiveFlag) return Failure(EFI_UNSUPPORTED);
  // With the default address there is nothing to check: the address and mask come from the IPv4
  // child and are read back in ConfigureWith.
  if (!point.UseDefaultAddress) {
    const UINT32 station = HostOrder(point.StationAddress);
    const UINT32 mask = HostOrder(point.SubnetMask);
    if (PrefixLengthOfMask(mask) > 32 || !IsValidStationAddress(station, mask)) {
      return Failure(EFI_INVALID_PARAMETER);
    }
  }
  const UINT32 remote = HostOrder(point.RemoteAddress);
  if (point.RemotePort == 0 || remote == 0 || IsMulticastIpv4(remote) || remote == 0xFFFFFFFF) {
    return Failure(EFI_INVALID_PARAMETER);
  }
  const EFI_STATUS status = StatusOf(ConfigureWith(*config));
  // configured_ is not set yet, so Unconfigure would return at once. The IPv4 configuration, the
  // device path and the connection are therefore dropped here, which leaves the instance open to
  // another Configure.
  if (EFI_ERROR(status)) {
    ip4_->Configure(ip4_, nullptr);
    RemovePath();
    connection_.reset();
    return Failure(status);
  }
  return {};
}

// The order matters: the IPv4 child supplies the station address, the address and port make up
// ends_, and the connection and the device path are built from those. configured_ is set only when
// every step has succeeded.
Result<> Instance::ConfigureWith(const EFI_TCP4_CONFIG_DATA& config) {
  const EFI_TCP4_ACCESS_POINT& point = config.AccessPoint;
  EFI_IP4_CONFIG_DATA ip{};
  ip.DefaultProtocol = kProtocolNumber;
  ip.UseDefaultAddress = point.UseDefaultAddress;
  ip.StationAddress = point.StationAddress;
  ip.SubnetMask = point.SubnetMask;
  ip.TypeOfService = config.TypeOfService;
  ip.TimeToLive = config.TimeToLive;
  // Segments are sized to the link's packet size below, so they do not need to be fragmented on
  // the way out.
  ip.DoNotFragment = TRUE;
  TRY_STATUS(ip4_->Configure(ip4_, &ip));
  // The address and mask are read back rather than copied from the caller, whose fields carry no
  // address when the default one is used.
  EFI_IP4_MODE_DATA mode{};
  TRY_STATUS(ip4_->GetModeData(ip4_, &mode, nullptr, nullptr));
  config_ = config;
  // The caller's option structure may be gone after this call, so its contents are copied to
  // option_ and the pointer is not kept.
  config_.ControlOption = nullptr;
  has_option_ = config.ControlOption != nullptr;
  if (has_option_) option_ = *config.ControlOption;
  config_.AccessPoint.StationAddress = mode.ConfigData.StationAddress;
  config_.AccessPoint.SubnetMask = mode.ConfigData.SubnetMask;
  // Port zero asks for any free port. It has to be chosen before ends_ is filled, because the
  // initial sequence number and the device path use it as well.
  if (config_.AccessPoint.StationPort == 0) {
    config_.AccessPoint.StationPort = service_.EphemeralPort();
  }
  ends_ = {HostOrder(config_.AccessPoint.StationAddress), HostOrder(point.RemoteAddress),
           config_.AccessPoint.StationPort, point.RemotePort};
  Settings settings = SettingsFrom(config);
  // The test keeps the unsigned subtraction from wrapping on a packet size that is too small; the
  // default mss stays in that case. The upper limit matches the arrays in which the connection
  // builds its segments.
  if (mode.MaxPacketSize > kIpHeaderSize + kHeaderSize) {
    settings.mss = static_cast<UINT16>(
        std::min<UINT32>(mode.MaxPacketSize - kIpHeaderSize - kHeaderSize, kLargestMss));
  }
  // The connection must exist before a receive is posted, since arriving datagrams are passed
  // straight to it.
  connection_.emplace(*this, ends_, settings, service_.InitialSequence(ends_));
  TRY(InstallPath());
  TRY(PostReceive());
  EFI_BOOT_SERVICES* boot = service_.Boot();
  // Both timers run at the same period: the ticker calls RunClock, and clock_ tells RunClock
  // whether a period has really passed.
  TRY_STATUS(boot->SetTimer(clock_, TimerPeriodic, kTickPeriod));
  TRY_STATUS(boot->SetTimer(ticker_, TimerPeriodic, kTickPeriod));
  configured_ = true;
  return {};
}

// A zero in an option field means that the default in Settings stays, as it does for all fields
// when there is no option structure. Window scaling has no such default: the caller's flag is
// taken as it is.
Settings Instance::SettingsFrom(const EFI_TCP4_CONFIG_DATA& config) const {
  Settings settings;
  const EFI_TCP4_OPTION* option = config.ControlOption;
  if (option == nullptr) return settings;
  if (option->ReceiveBufferSize != 0) settings.receive_buffer = option->ReceiveBufferSize;
  if (option->SendBufferSize != 0) settings.send_buffer = option->SendBufferSize;
  if (option->ConnectionTimeout != 0) {
    // Timeouts come in seconds and are counted in ticks, so 5 seconds become 50 ticks. The limit
    // of one hour keeps the product small: 3600 seconds are 36000 ticks, while an unlimited value
    // could overflow 32 bits.
    settings.connect_ticks = std::min<UINT32>(option->ConnectionTimeout, 3600) * kTicksPerSecond;
  }
  if (option->DataRetries != 0) settings.data_retries = option->DataRetries;
  settings.window_scaling = option->EnableWindowScaling != FALSE;
  if (option->FinTimeout != 0) {
    settings.fin_wait_ticks = std::min<UINT32>(option->FinTimeout, 3600) * kTicksPerSecond;
  }
  if (option->TimeWaitTimeout != 0) {
    settings.time_wait_ticks = std::min<UINT32>(option->TimeWaitTimeout, 3600) * kTicksPerSecond;
  }
  return settings;
}

Result<> Instance::Routes(BOOLEAN remove, EFI_IPv4_ADDRESS* subnet, EFI_IPv4_ADDRESS* mask,
                          EFI_IPv4_ADDRESS* gateway) {
  CallbackLevel level(service_.Boot());
  if (!configured_) return Failure(EFI_NOT_STARTED);
  return FromStatus(ip4_->Routes(ip4_, remove, subnet, mask, gateway));
}

Result<> Instance::Connect(EFI_TCP4_CONNECTION_TOKEN* token) {
  if (token == nullptr || token->CompletionToken.Event == nullptr) {
    return Failure(EFI_INVALID_PARAMETER);
  }
  CallbackLevel level(service_.Boot());
  if (!configured_) return Failure(EFI_NOT_STARTED);
  // A connection that failed keeps its error, so a new attempt after a timeout or a refusal needs
  // a fresh Configure, which makes a new connection.
  if (connection_->CurrentState() != State::kClosed || connection_->Error() != EFI_SUCCESS ||
      connect_token_ != nullptr) {
    return Failure(EFI_ACCESS_DENIED);
  }
  TRY(connection_->Connect());
  // The token is kept only once Connect has succeeded; when it fails, the error is returned
  // directly and the event is not signalled.
  connect_token_ = token;
  Progress();
  return {};
}

Result<> Instance::Accept(EFI_TCP4_LISTEN_TOKEN* token) {
  if (token == nullptr || token->CompletionToken.Event == nullptr) {
    return Failure(EFI_INVALID_PARAMETER);
  }
  CallbackLevel level(service_.Boot());
  if (!configured_) return Failure(EFI_NOT_STARTED);
  return Failure(EFI_ACCESS_DENIED);  // never a passive instance
}

Result<> Instance::Transmit(EFI_TCP4_IO_TOKEN* token) {
  if (token == nullptr || token->CompletionToken.Event == nullptr ||
      token->Packet.TxData == nullptr) {
    return Failure(EFI_INVALID_PARAMETER);
  }
  const EFI_TCP4_TRANSMIT_DATA& data = *token->Packet.TxData;
  if (!ValidFragments(data.DataLength, data.FragmentCount, data.FragmentTable)) {
    return Failure(EFI_INVALID_PARAMETER);
  }
  CallbackLevel level(service_.Boot());
  if (!configured_) return Failure(EFI_NOT_STARTED);
  const State state = connection_->CurrentState();
  // A reset is reported as such. After any other failure the call is only refused, as it is in a
  // state that cannot send.
  if (state == State::kClosed && connection_->Error() != EFI_SUCCESS) {
    return Failure(connection_->Error() == EFI_CONNECTION_RESET ? EFI_CONNECTION_RESET
                                                                : EFI_ACCESS_DENIED);
  }
  if ((state != State::kEstablished && state != State::kCloseWait) || close_token_ != nullptr) {
    return Failure(EFI_ACCESS_DENIED);
  }
  // A token may be queued once only: it would otherwise be completed twice, and Cancel could not
  // tell the two entries apart.
  if (std::find(transmit_tokens_.begin(), transmit_tokens_.end(), token) !=
      transmit_tokens_.end()) {
    return Failure(EFI_ACCESS_DENIED);
  }
  TRY(transmit_tokens_.Append(token));
  // A token that fits into the send buffer completes within this call. Completion means that the
  // connection has copied the bytes, not that the peer has acknowledged them.
  Progress();
  return {};
}

Result<> Instance::Receive(EFI_TCP4_IO_TOKEN* token) {
  if (token == nullptr || token->CompletionToken.Event == nullptr ||
      token->Packet.RxData == nullptr) {
    return Failure(EFI_INVALID_PARAMETER);
  }
  const EFI_TCP4_RECEIVE_DATA& data = *token->Packet.RxData;
  if (data.DataLength == 0 ||
      !ValidFragments(data.DataLength, data.FragmentCount, data.FragmentTable)) {
    return Failure(EFI_INVALID_PARAMETER);
  }
  CallbackLevel level(service_.Boot());
  if (!configured_) return Failure(EFI_NOT_STARTED);
  if (std::find(receive_tokens_.begin(), receive_tokens_.end(), token) != receive_tokens_.end()) {
    return Failure(EFI_ACCESS_DENIED);
  }
  // Bytes already received are handed out even after the connection has ended; only an empty
  // buffer makes the call fail with the reason for the end.
  if (connection_->Readable() == 0) {
    if (connection_->PeerFinished()) return Failure(EFI_CONNECTION_FIN);
    if (connection_->CurrentState() == State::kClosed) return Failure(ClosedStatus());
  }
  TRY(receive_tokens_.Append(token));
  Progress();
  return {};
}

Result<> Instance::Close(EFI_TCP4_CLOSE_TOKEN* token) {
  if (token == nullptr || token->CompletionToken.Event == nullptr) {
    return Failure(EFI_INVALID_PARAMETER);
  }
  CallbackLevel level(service_.Boot());
  if (!configured_) return Failure(EFI_NOT_STARTED);
  if (close_token_ != nullptr) return Failure(EFI_ACCESS_DENIED);
  // An abort needs no waiting: the reset is sent, the queued tokens end with EFI_ABORTED, and the
  // close token itself succeeds at once, without ever being stored.
  if (token->AbortOnClose) {
    connection_->Abort();
    AbortTokens(EFI_ABORTED);
    Complete(&token->CompletionToken, EFI_SUCCESS);
    return {};
  }
  // Once this is set, Transmit refuses new tokens and Progress aborts those still queued. Bytes
  // the connection has already taken are sent before its FIN.
  close_token_ = token;
  connection_->Close();
  Progress();
  return {};
}

Result<> Instance::Cancel(EFI_TCP4_COMPLETION_TOKEN* token) {
  CallbackLevel level(service_.Boot());
  if (!configured_) return Failure(EFI_NOT_STARTED);
  bool found = false;
  // A null token matches every candidate, so all pending tokens are given back.
  auto matches = [&](EFI_TCP4_COMPLETION_TOKEN* candidate) {
    return token == nullptr || candidate == token;
  };
  if (connect_token_ != nullptr && matches(&connect_token_->CompletionToken)) {
    Complete(&std::exchange(connect_token_, nullptr)->CompletionToken, EFI_ABORTED);
    found = true;
  }
  if (close_token_ != nullptr && matches(&close_token_->CompletionToken)) {
    Complete(&std::exchange(close_token_, nullptr)->CompletionToken, EFI_ABORTED);
    found = true;
  }
  for (Vector<EFI_TCP4_IO_TOKEN*>* list : {&transmit_tokens_, &receive_tokens_}) {
    // The index moves on only past a token that stays, because Erase shifts the next one into the
    // freed place.
    for (size_t i = 0; i < list->size();) {
      EFI_TCP4_IO_TOKEN* candidate = (*list)[i];
      if (!matches(&candidate->CompletionToken)) {
        ++i;
        continue;
      }
      // Bytes of a transmit already queued still go: the connection has taken them.
      if (list == &transmit_tokens_ && i == 0) transmit_offset_ = 0;
      list->Erase(i);
      Complete(&candidate->CompletionToken, EFI_ABORTED);
      found = true;
    }
  }
  return found ? Result<>{} : Failure(EFI_NOT_FOUND);
}

Result<> Instance::Poll() {
  CallbackLevel level(service_.Boot());
  if (!configured_) return Failure(EFI_NOT_STARTED);
  const EFI_STATUS status = ip4_->Poll(ip4_);
  // A caller that stays at TPL_CALLBACK keeps the ticker's notification from running, so the tick
  // is taken here. When the notification does run, RunClock finds clock_ cleared and does not
  // count the period again.
  RunClock();
  // EFI_NOT_READY only says that nothing had arrived, which is the usual result of a poll.
  if (EFI_ERROR(status) && status != EFI_NOT_READY) return Failure(status);
  return {};
}

// --- the IPv4 side -----------------------------------------------------------------------------

Result<> Instance::PostReceive() {
  // There is one receive token for the whole instance, so it must not be handed to the IPv4 layer
  // again while that layer still holds it.
  if (receive_posted_) return {};
  receive_.Status = EFI_NOT_READY;
  // TakeDatagram returns early on a null pointer, so a completion that brings no datagram is
  // ignored.
  receive_.Packet.RxData = nullptr;
  TRY_STATUS(ip4_->Receive(ip4_, &receive_));
  receive_posted_ = true;
  return {};
}

void EFIAPI Instance::Received(EFI_EVENT, void* self) {
  auto* instance = static_cast<Instance*>(self);
  if (!instance->receive_posted_) return;
  instance->receive_posted_ = false;
  // The datagram must be taken before the receive is posted again: PostReceive clears the RxData
  // pointer, and with it the way to the recycle event.
  instance->TakeDatagram();
  // A receive that cannot be posted again now is tried again on the next tick.
  if (instance->configured_ && instance->receive_.Status != EFI_ABORTED) {
    (void)instance->PostReceive();
  }
  instance->Progress();
}

void Instance::TakeDatagram() {
  EFI_IP4_RECEIVE_DATA* data = receive_.Packet.RxData;
  if (data == nullptr) return;
  // The connection sees only ports, so the addresses are compared here. A datagram from another
  // host, or to another address, is recycled unread.
  const bool ours = !EFI_ERROR(receive_.Status) && data->Header != nullptr &&
                    HostOrder(data->Header->SourceAddress) == ends_.remote_address &&
                    HostOrder(data->Header->DestinationAddress) == ends_.local_address;
  ByteView bytes;
  // A single fragment is parsed in place, without a copy. The shorter of the two lengths bounds
  // the view.
  if (ours && data->FragmentCount == 1) {
    bytes = ByteView(static_cast<const UINT8*>(data->FragmentTable[0].FragmentBuffer),
                     std::min(data->FragmentTable[0].FragmentLength, data->DataLength));
  } else if (ours && data->DataLength <= 0xFFFF) {
    // The buffer for joining fragments is allocated when first needed and then kept. At 0x10000
    // bytes it holds any length that passes the test above. If the allocation fails it stays
    // empty, the loop does not run, and the datagram is dropped like a lost one.
    if (gather_.size() < data->DataLength) {
      if (auto buffer = Buffer::Allocate(0x10000)) gather_ = std::move(*buffer);
    }
    size_t used = 0;
    for (UINT32 i = 0; i < data->FragmentCount && gather_.size() != 0; ++i) {
      const EFI_IP4_FRAGMENT_DATA& fragment = data->FragmentTable[i];
      // Each copy is limited to what is left of DataLength, so the fragments together cannot run
      // past the buffer even if their lengths add up to more.
      const size_t count = std::min<size_t>(fragment.FragmentLength, data->DataLength - used);
      std::memcpy(gather_.data() + used, fragment.FragmentBuffer, count);
      used += count;
    }
    bytes = ByteView(gather_.data(), used);
  }
  if (!bytes.empty() && connection_) {
    if (auto segment = ParseSegment(bytes, ends_.remote_address, ends_.local_address)) {
      connection_->Input(*segment);
    }
  }
  // Signalled last, because the bytes and the parsed segment may still point into the IPv4 layer's
  // buffer until Input has copied them. Foreign and broken datagrams are recycled too, or the
  // layer would not get its buffer back.
  if (data->RecycleSignal != nullptr) service_.Boot()->SignalEvent(data->RecycleSignal);
}

// Nothing is reported to the connection when a step fails: its timer repeats whatever is not
// acknowledged.
void Instance::SendSegment(ByteView segment) {
  if (transmits_.size() >= kMostTransmitsInFlight) return;
  void* memory = CurrentAllocator().Allocate(sizeof(TransmitRecord));
  if (memory == nullptr) return;
  // The token points to data and data points to bytes inside the same record, so the record must
  // stay at its address until the IPv4 layer has finished with it.
  auto* record = new (memory) TransmitRecord{this, {}, {}, {}};
  auto discard = [&] {
    record->~TransmitRecord();
    CurrentAllocator().Release(memory);
  };
  auto bytes = Buffer::CopyOf(segment);
  // Listed before the transmit starts, so that TransmitDone and Unconfigure can find it. The error
  // paths below can use PopBack because this record is the last one added.
  if (!bytes || !transmits_.Append(record)) return discard();
  record->bytes = std::move(*bytes);
  record->data.DestinationAddress = NetworkOrder(ends_.remote_address);
  record->data.TotalDataLength = static_cast<UINT32>(segment.size());
  record->data.FragmentCount = 1;
  record->data.FragmentTable[0] = {static_cast<UINT32>(segment.size()), record->bytes.data()};
  record->token.Packet.TxData = &record->data;
  EFI_BOOT_SERVICES* boot = service_.Boot();
  if (EFI_ERROR(boot->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, TransmitCompleted, record,
                                  &record->token.Event))) {
    transmits_.PopBack();
    return discard();
  }
  if (EFI_ERROR(ip4_->Transmit(ip4_, &record->token))) {
    // A segment the layer refused is a lost one: retransmission repeats it.
    transmits_.PopBack();
    boot->CloseEvent(record->token.Event);
    discard();
  }
}

void Instance::TransmitDone(TransmitRecord* record) {
  // Only a listed record is freed, and removing it from the list first means that it is freed
  // once. This also makes room under kMostTransmitsInFlight.
  if (!Erase(transmits_, record)) return;
  service_.Boot()->CloseEvent(record->token.Event);
  record->~TransmitRecord();
  CurrentAllocator().Release(record);
}

// --- time --------------------------------------------------------------------------------------

void EFIAPI Instance::Ticked(EFI_EVENT, void* self) { static_cast<Instance*>(self)->RunClock(); }

void Instance::RunClock() {
  // CheckEvent clears the event when it was signalled, so whichever of Poll and the ticker comes
  // first takes the period. Several periods missed in a row count as one tick.
  if (!configured_ || EFI_ERROR(service_.Boot()->CheckEvent(clock_))) return;
  if (!receive_posted_ && receive_.Status != EFI_ABORTED) (void)PostReceive();
  // Progress follows because a tick can close the connection through a timeout, and the waiting
  // tokens must then be completed.
  connection_->Tick();
  Progress();
}

// --- tokens ------------------------------------------------------------------------------------

void Instance::Complete(EFI_TCP4_COMPLETION_TOKEN* token, EFI_STATUS status) {
  // The status is written before the signal, because the caller may read it as soon as the event
  // fires.
  token->Status = status;
  service_.Boot()->SignalEvent(token->Event);
}

EFI_STATUS Instance::ClosedStatus() const {
  const EFI_STATUS error = connection_->Error();
  // A connection that closed without an error did so gracefully, which a receiver is told as the
  // end of the stream.
  if (error == EFI_SUCCESS) return EFI_CONNECTION_FIN;
  return error;
}

void Instance::AbortTokens(EFI_STATUS status) {
  if (connect_token_ != nullptr) {
    Complete(&std::exchange(connect_token_, nullptr)->CompletionToken, status);
  }
  for (EFI_TCP4_IO_TOKEN* token : transmit_tokens_) Complete(&token->CompletionToken, status);
  transmit_tokens_.Clear();
  // The offset belongs to the token at the front of transmit_tokens_, so it must return to zero
  // whenever that list is emptied.
  transmit_offset_ = 0;
  for (EFI_TCP4_IO_TOKEN* token : receive_tokens_) Complete(&token->CompletionToken, status);
  receive_tokens_.Clear();
  if (close_token_ != nullptr) {
    Complete(&std::exchange(close_token_, nullptr)->CompletionToken, status);
  }
}

// Gives the token what is there instead of waiting for it to be full. With 1200 bytes readable and
// two fragments of 1000, the lengths become 1000 and 200 and DataLength 1200. Progress calls this
// only when something is readable, so a successful receive is never empty.
void Instance::FillReceive(EFI_TCP4_IO_TOKEN* token) {
  EFI_TCP4_RECEIVE_DATA& data = *token->Packet.RxData;
  UINT32 copied = 0;
  for (UINT32 i = 0; i < data.FragmentCount; ++i) {
    EFI_TCP4_FRAGMENT_DATA& fragment = data.FragmentTable[i];
    const size_t count = connection_->Read(
        MutableByteView(static_cast<UINT8*>(fragment.FragmentBuffer), fragment.FragmentLength));
    fragment.FragmentLength = static_cast<UINT32>(count);
    copied += static_cast<UINT32>(count);
  }
  data.DataLength = copied;
  data.UrgentFlag = FALSE;
}

// Returns true once the connection has taken the whole token. transmit_offset_ remembers how far
// an earlier call got: with fragments of 1000 and 500 bytes and an offset of 1200, the first
// fragment is passed over and the last 300 bytes of the second are written.
bool Instance::FeedTransmit(EFI_TCP4_IO_TOKEN* token) {
  const EFI_TCP4_TRANSMIT_DATA& data = *token->Packet.TxData;
  size_t skip = transmit_offset_;
  for (UINT32 i = 0; i < data.FragmentCount; ++i) {
    const EFI_TCP4_FRAGMENT_DATA& fragment = data.FragmentTable[i];
    if (skip >= fragment.FragmentLength) {
      skip -= fragment.FragmentLength;
      continue;
    }
    const ByteView rest(static_cast<const UINT8*>(fragment.FragmentBuffer) + skip,
                        fragment.FragmentLength - skip);
    const size_t taken = connection_->Write(rest);
    transmit_offset_ += taken;
    // The send buffer is full. The offset stays, and a later Progress goes on from there when
    // acknowledgements have made room.
    if (taken != rest.size()) return false;
    skip = 0;
  }
  transmit_offset_ = 0;
  return true;
}

void Instance::Progress() {
  if (!connection_) return;
  const State state = connection_->CurrentState();
  if (connect_token_ != nullptr && state != State::kSynSent) {
    const EFI_STATUS status = connection_->Synchronized() || connection_->Error() == EFI_SUCCESS
                                  ? EFI_SUCCESS
                                  : connection_->Error();
    Complete(&std::exchange(connect_token_, nullptr)->CompletionToken, status);
  }
  // Receives are served in the order they were queued, and before the end of the connection is
  // looked at, so that buffered bytes reach the caller ahead of the closing status.
  while (!receive_tokens_.empty() && connection_->Readable() != 0) {
    EFI_TCP4_IO_TOKEN* token = receive_tokens_[0];
    receive_tokens_.Erase(0);
    FillReceive(token);
    Complete(&token->CompletionToken, EFI_SUCCESS);
  }
  // The remaining receives can no longer be filled. They end with EFI_CONNECTION_FIN after a
  // graceful end and with the connection's error otherwise.
  if (connection_->Readable() == 0 && (connection_->PeerFinished() || state == State::kClosed)) {
    const EFI_STATUS status = connection_->PeerFinished() && connection_->Error() == EFI_SUCCESS
                                  ? EFI_CONNECTION_FIN
                                  : ClosedStatus();
    for (EFI_TCP4_IO_TOKEN* token : receive_tokens_) Complete(&token->CompletionToken, status);
    receive_tokens_.Clear();
  }
  while (!transmit_tokens_.empty()) {
    // A closed connection takes no more bytes, and a pending close lets no further ones in, so the
    // whole queue ends here, including a token that was partly taken.
    if (state == State::kClosed || close_token_ != nullptr) {
      const EFI_STATUS status =
          connection_->Error() == EFI_CONNECTION_RESET ? EFI_CONNECTION_RESET : EFI_ABORTED;
      for (EFI_TCP4_IO_TOKEN* token : transmit_tokens_) Complete(&token->CompletionToken, status);
      transmit_tokens_.Clear();
      transmit_offset_ = 0;
      break;
    }
    EFI_TCP4_IO_TOKEN* token = transmit_tokens_[0];
    // Later tokens must wait behind this one, or their bytes would enter the stream out of order.
    if (!FeedTransmit(token)) break;
    transmit_tokens_.Erase(0);
    Complete(&token->CompletionToken, EFI_SUCCESS);
  }
  if (close_token_ != nullptr && connection_->CurrentState() == State::kClosed) {
    const EFI_STATUS error = connection_->Error();
    // A close that ends in an abort has still closed the connection, so the caller sees success; a
    // timeout or a reset is passed on.
    Complete(&std::exchange(close_token_, nullptr)->CompletionToken,
             error == EFI_SUCCESS || error == EFI_ABORTED ? EFI_SUCCESS : error);
  } else if (close_token_ != nullptr && connection_->CurrentState() == State::kTimeWait) {
    // In kTimeWait both sides have closed, so the caller does not have to sit out the remaining
    // wait.
    Complete(&std::exchange(close_token_, nullptr)->CompletionToken, EFI_SUCCESS);
  }
}

// --- the child's device path -------------------------------------------------------------------

Result<> Instance::InstallPath() {
  IPv4_DEVICE_PATH node{};
  node.Header.Type = MESSAGING_DEVICE_PATH;
  node.Header.SubType = MSG_IPv4_DP;
  // The node is short enough for the low length byte; the high one stays zero from the
  // initialisation.
  node.Header.Length[0] = sizeof(node);
  node.LocalIpAddress = config_.AccessPoint.StationAddress;
  node.RemoteIpAddress = config_.AccessPoint.RemoteAddress;
  node.LocalPort = config_.AccessPoint.StationPort;
  node.RemotePort = config_.AccessPoint.RemotePort;
  node.Protocol = kProtocolNumber;
  node.StaticIpAddress = !config_.AccessPoint.UseDefaultAddress;
  node.SubnetMask = config_.AccessPoint.SubnetMask;
  EFI_BOOT_SERVICES* boot = service_.Boot();
  EFI_GUID path_guid = EFI_DEVICE_PATH_PROTOCOL_GUID;
  void* parent = nullptr;
  const ByteView node_bytes = BytesOf(node);
  // A controller without a device path is accepted: the path then consists of the IPv4 node alone.
  if (!EFI_ERROR(boot->OpenProtocol(service_.Controller(), &path_guid, &parent, service_.Image(),
                                    service_.Controller(), EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
    const DevicePathView parent_path =
        TRY(ViewOfDevicePath(static_cast<EFI_DEVICE_PATH_PROTOCOL*>(parent)));
    // The IPv4 node follows the adapter's MAC node; an adapter whose own path ends at its bus
    // gets one here, so that the path names the adapter as a network path does.
    bool has_mac = false;
    for (DevicePathNode parent_node : parent_path.Nodes())
      has_mac |= parent_node.Is(MESSAGING_DEVICE_PATH, MSG_MAC_ADDR_DP);
    EFI_SIMPLE_NETWORK_MODE snp{};
    // If the adapter's mode cannot be read, the MAC node is left out and the IPv4 node is joined
    // directly to the parent path.
    if (!has_mac && !EFI_ERROR(ip4_->GetModeData(ip4_, nullptr, nullptr, &snp))) {
      MAC_ADDR_DEVICE_PATH mac{};
      mac.Header = {MESSAGING_DEVICE_PATH, MSG_MAC_ADDR_DP, {sizeof(mac), 0}};
      mac.MacAddress = snp.CurrentAddress;
      mac.IfType = snp.IfType;
      UINT8 nodes[sizeof(mac) + sizeof(node)];
      std::memcpy(nodes, &mac, sizeof(mac));
      std::memcpy(nodes + sizeof(mac), &node, sizeof(node));
      path_ = TRY(OwnedDevicePath::Join(parent_path, ByteView(nodes, sizeof(nodes))));
    } else {
      path_ = TRY(OwnedDevicePath::Join(parent_path, node_bytes));
    }
  } else {
    path_ = TRY(OwnedDevicePath::FromNodes(node_bytes));
  }
  // InstallProtocolInterface takes a pointer to the handle and may write to it, so it gets a copy.
  EFI_HANDLE handle = handle_;
  // The handle database keeps the pointer and not a copy of the path, so path_ must live until
  // RemovePath has uninstalled it.
  const EFI_STATUS status =
      boot->InstallProtocolInterface(&handle, &path_guid, EFI_NATIVE_INTERFACE, path_.get());
  if (EFI_ERROR(status)) {
    // Emptied so that RemovePath does not try to uninstall a path that was never installed.
    path_.Reset();
    return Failure(status);
  }
  return {};
}

void Instance::RemovePath() {
  // An empty path means that none is installed, so this can be called after a partly failed
  // Configure as well as from Unconfigure.
  if (path_.empty()) return;
  EFI_GUID path_guid = EFI_DEVICE_PATH_PROTOCOL_GUID;
  service_.Boot()->UninstallProtocolInterface(handle_, &path_guid, path_.get());
  path_.Reset();
}

}  // namespace tcp
