// The session socket over TCPv4 and TCPv6.
#include "network/iscsi/transport.h"

#include <new>

#include "base/allocator.h"
#include "base/net/media.h"
#include "uefi/simple_network.h"

namespace iscsi {

namespace {

constexpr UINT32 kBufferSize = 2 * 1024 * 1024;
constexpr UINT32 kDataRetries = 6;
constexpr UINT32 kKeepAliveProbes = 4;
constexpr UINT8 kTypeOfService = 8;
constexpr UINT8 kTimeToLive = 255;
constexpr UINT64 kMediaStep = 1'000'000;  // 0.1 s
constexpr UINT32 kMostFragments = 16;
constexpr UINT64 kAddressWait = 10ull * 10'000'000;  // 10 s

}  // namespace

Result<> Tcp4Socket::Configure(EFI_BOOT_SERVICES*, Protocol* tcp, const Endpoints& endpoints,
                               EFI_TCP4_OPTION* option) {
  EFI_TCP4_CONFIG_DATA config{};
  config.TypeOfService = kTypeOfService;
  config.TimeToLive = kTimeToLive;
  config.AccessPoint.UseDefaultAddress = FALSE;
  config.AccessPoint.StationAddress = endpoints.local;
  config.AccessPoint.SubnetMask = endpoints.subnet_mask;
  config.AccessPoint.RemoteAddress = endpoints.remote;
  config.AccessPoint.RemotePort = endpoints.remote_port;
  config.AccessPoint.ActiveFlag = TRUE;
  config.ControlOption = option;
  TRY_STATUS(tcp->Configure(tcp, &config));
  const EFI_IPv4_ADDRESS& gateway = endpoints.gateway;
  if (gateway.Addr[0] != 0 || gateway.Addr[1] != 0 || gateway.Addr[2] != 0 ||
      gateway.Addr[3] != 0) {
    EFI_IPv4_ADDRESS any{};
    TRY_STATUS(tcp->Routes(tcp, FALSE, &any, &any, const_cast<EFI_IPv4_ADDRESS*>(&gateway)));
  }
  return {};
}

Result<> Tcp6Socket::Configure(EFI_BOOT_SERVICES* boot, Protocol* tcp, const Endpoints& endpoints,
                               EFI_TCP6_OPTION* option) {
  EFI_TCP6_CONFIG_DATA config{};
  config.TrafficClass = 0;
  config.HopLimit = kTimeToLive;
  config.AccessPoint.RemoteAddress = endpoints.remote;
  config.AccessPoint.RemotePort = endpoints.remote_port;
  config.AccessPoint.ActiveFlag = TRUE;
  config.ControlOption = option;
  EFI_STATUS status = tcp->Configure(tcp, &config);
  if (status != EFI_NO_MAPPING) return FromStatus(status);
  // The address is still being made sure of: the stack is polled until it is, or 10 s pass.
  EFI_EVENT timer = nullptr;
  TRY_STATUS(boot->CreateEvent(EVT_TIMER, TPL_CALLBACK, nullptr, nullptr, &timer));
  boot->SetTimer(timer, TimerRelative, kAddressWait);
  while (status == EFI_NO_MAPPING && boot->CheckEvent(timer) != EFI_SUCCESS) {
    tcp->Poll(tcp);
    status = tcp->Configure(tcp, &config);
  }
  boot->CloseEvent(timer);
  return FromStatus(status);
}

template <class Socket>
BasicTcpTransport<Socket>::~BasicTcpTransport() {
  Destroy();
}

template <class Socket>
void EFIAPI BasicTcpTransport<Socket>::SetDone(EFI_EVENT, void* flag) {
  *static_cast<volatile bool*>(flag) = true;
}

template <class Socket>
Result<> BasicTcpTransport<Socket>::Create(UINT8 ip_version,
                                           const typename Socket::Endpoints& endpoints) {
  if (image_ == nullptr || controller_ == nullptr) return Failure(EFI_INVALID_PARAMETER);
  if (ip_version != Socket::kIpVersion) return Failure(EFI_UNSUPPORTED);
  Destroy();
  auto made = [&]() -> Result<> {
    EFI_GUID binding_guid = Socket::BindingGuid();
    void* found = nullptr;
    TRY_STATUS(boot_->OpenProtocol(controller_, &binding_guid, &found, image_, controller_,
                                   EFI_OPEN_PROTOCOL_GET_PROTOCOL));
    auto* binding = static_cast<EFI_SERVICE_BINDING_PROTOCOL*>(found);
    TRY_STATUS(binding->CreateChild(binding, &child_));
    EFI_GUID tcp_guid = Socket::ProtocolGuid();
    TRY_STATUS(boot_->OpenProtocol(child_, &tcp_guid, &found, image_, controller_,
                                   EFI_OPEN_PROTOCOL_BY_DRIVER));
    tcp_ = static_cast<typename Socket::Protocol*>(found);
    option_ = {};
    option_.ReceiveBufferSize = kBufferSize;
    option_.SendBufferSize = kBufferSize;
    option_.DataRetries = kDataRetries;
    option_.KeepAliveProbes = kKeepAliveProbes;
    option_.EnableWindowScaling = TRUE;
    TRY(Socket::Configure(boot_, tcp_, endpoints, &option_));
    for (auto [event, flag] : {std::pair{&connect_.CompletionToken.Event, &connect_done_},
                               std::pair{&transmit_.CompletionToken.Event, &transmit_done_},
                               std::pair{&receive_.CompletionToken.Event, &receive_done_},
                               std::pair{&close_.CompletionToken.Event, &close_done_}}) {
      TRY_STATUS(boot_->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, SetDone, const_cast<bool*>(flag),
                                    event));
    }
    return {};
  }();
  if (!made) Destroy();
  return made;
}

template <class Socket>
bool BasicTcpTransport<Socket>::WaitFor(const volatile bool& done, EFI_EVENT timeout) {
  while (!done) {
    if (timeout != nullptr && boot_->CheckEvent(timeout) == EFI_SUCCESS) return done;
    tcp_->Poll(tcp_);
  }
  return true;
}

template <class Socket>
Result<> BasicTcpTransport<Socket>::Connect(EFI_EVENT timeout) {
  if (tcp_ == nullptr) return Failure(EFI_NOT_STARTED);
  connect_done_ = false;
  TRY_STATUS(tcp_->Connect(tcp_, &connect_));
  if (WaitFor(connect_done_, timeout)) return FromStatus(connect_.CompletionToken.Status);
  tcp_->Cancel(tcp_, &connect_.CompletionToken);
  return Failure(EFI_TIMEOUT);
}

template <class Socket>
Result<> BasicTcpTransport<Socket>::Send(std::span<const ByteView> pieces) {
  if (tcp_ == nullptr) return Failure(EFI_NOT_STARTED);
  constexpr size_t kRecordSize = sizeof(typename Socket::TransmitData) +
                                 (kMostFragments - 1) * sizeof(typename Socket::FragmentData);
  alignas(typename Socket::TransmitData) UINT8 record[kRecordSize] = {};
  auto* data = new (record) typename Socket::TransmitData{};
  data->Push = TRUE;
  for (ByteView piece : pieces) {
    if (piece.empty()) continue;
    if (data->FragmentCount == kMostFragments) return Failure(EFI_INVALID_PARAMETER);
    data->FragmentTable[data->FragmentCount++] = {static_cast<UINT32>(piece.size()),
                                                  const_cast<UINT8*>(piece.data())};
    data->DataLength += static_cast<UINT32>(piece.size());
  }
  if (data->FragmentCount == 0) return {};
  transmit_.Packet.TxData = data;
  transmit_done_ = false;
  TRY_STATUS(tcp_->Transmit(tcp_, &transmit_));
  WaitFor(transmit_done_, nullptr);
  return FromStatus(transmit_.CompletionToken.Status);
}

template <class Socket>
Result<> BasicTcpTransport<Socket>::Receive(MutableByteView out, EFI_EVENT timeout) {
  if (tcp_ == nullptr) return Failure(EFI_NOT_STARTED);
  size_t filled = 0;
  while (filled < out.size()) {
    const UINT32 wanted = static_cast<UINT32>(std::min<size_t>(out.size() - filled, 0x7FFFFFFF));
    receive_data_ = {FALSE, wanted, 1, {{wanted, out.data() + filled}}};
    receive_.Packet.RxData = &receive_data_;
    receive_done_ = false;
    TRY_STATUS(tcp_->Receive(tcp_, &receive_));
    if (!WaitFor(receive_done_, timeout)) {
      tcp_->Cancel(tcp_, &receive_.CompletionToken);
      return Failure(EFI_TIMEOUT);
    }
    TRY_STATUS(receive_.CompletionToken.Status);
    if (receive_data_.DataLength == 0) return Failure(EFI_DEVICE_ERROR);
    // A peer that claims more than was asked for is believed only as far as the buffer goes.
    filled += std::min<size_t>(receive_data_.DataLength, wanted);
  }
  return {};
}

template <class Socket>
void BasicTcpTransport<Socket>::Reset() {
  if (tcp_ == nullptr) return;
  close_.AbortOnClose = TRUE;
  close_done_ = false;
  if (!EFI_ERROR(tcp_->Close(tcp_, &close_))) WaitFor(close_done_, nullptr);
}

template <class Socket>
void BasicTcpTransport<Socket>::Destroy() {
  for (EFI_EVENT* event : {&connect_.CompletionToken.Event, &transmit_.CompletionToken.Event,
                           &receive_.CompletionToken.Event, &close_.CompletionToken.Event}) {
    if (*event != nullptr) boot_->CloseEvent(std::exchange(*event, nullptr));
  }
  EFI_GUID tcp_guid = Socket::ProtocolGuid();
  if (tcp_ != nullptr) {
    tcp_->Configure(tcp_, nullptr);
    boot_->CloseProtocol(child_, &tcp_guid, image_, controller_);
    tcp_ = nullptr;
  }
  if (child_ == nullptr) return;
  EFI_GUID binding_guid = Socket::BindingGuid();
  void* found = nullptr;
  if (!EFI_ERROR(boot_->OpenProtocol(controller_, &binding_guid, &found, image_, controller_,
                                     EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
    auto* binding = static_cast<EFI_SERVICE_BINDING_PROTOCOL*>(found);
    binding->DestroyChild(binding, child_);
  }
  child_ = nullptr;
}

template class BasicTcpTransport<Tcp4Socket>;
template class BasicTcpTransport<Tcp6Socket>;

Result<> WaitForMedia(EFI_BOOT_SERVICES* boot, EFI_HANDLE controller, UINT64 timeout) {
  auto state = DetectMediaState(controller);
  // An adapter that cannot say whether it has its link is taken as having it.
  if (!state && (state.error() == EFI_INVALID_PARAMETER || state.error() == EFI_UNSUPPORTED)) {
    return {};
  }
  if (!state) return Failure(state.error());
  // Only an adapter still finding its link is asked again, every 0.1 s while the time lasts.
  if (*state == EFI_NOT_READY && timeout >= kMediaStep) {
    EFI_EVENT step = nullptr;
    TRY_STATUS(boot->CreateEvent(EVT_TIMER, TPL_CALLBACK, nullptr, nullptr, &step));
    for (UINT64 left = timeout; *state == EFI_NOT_READY && left >= kMediaStep; left -= kMediaStep) {
      boot->SetTimer(step, TimerRelative, kMediaStep);
      while (boot->CheckEvent(step) != EFI_SUCCESS) {
      }
      state = DetectMediaState(controller);
      if (!state) break;
    }
    boot->CloseEvent(step);
    if (!state) return Failure(state.error());
  }
  if (*state == EFI_NOT_READY) return Failure(EFI_TIMEOUT);
  return FromStatus(*state);
}

}  // namespace iscsi
