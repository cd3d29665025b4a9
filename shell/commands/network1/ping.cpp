// ping [-l size] [-n count] [-s source] target: sends ICMP echo requests through the firmware's
// IPv4 layer (or, with -_ip6, its IPv6 layer), prints a line for every reply and every request
// that timed out, and ends with a summary of packets and round-trip times.
//
// The handler sets everything up and tears it down; while it polls the IP instance, event
// functions do the work: the receive completion matches replies, a one-second timer sends the
// next request and times out old ones, and a 1-ms timer counts the round-trip clock.
#include <cstring>

#include "base/list.h"
#include "base/net/address.h"
#include "base/net/media.h"
#include "base/services.h"
#include "shell/commands/network1/network1.h"
#include "shell/commands/network1/network1_messages.h"
#include "shell/lib/number_text.h"
#include "shell/lib/shell_library.h"
#include "uefi/ip4_config2.h"
#include "uefi/ip6.h"
#include "uefi/ip6_config.h"

namespace {

constexpr WideView kPing = u"ping";
constexpr WideView kSize = u"-l";
constexpr WideView kCount = u"-n";
constexpr WideView kSource = u"-s";
constexpr WideView kHiddenSource = u"-_s";
constexpr WideView kIpv6 = u"-_ip6";

constexpr CommandOptionSpec kPingOptions[] = {{kSize, OptionValue},
                                              {kCount, OptionValue},
                                              {kSource, OptionValue},
                                              {kHiddenSource, OptionValue},
                                              {kIpv6, OptionFlag}};

constexpr UINT32 kDefaultSize = 16, kMinSize = 16, kMaxSize = 32768;
constexpr UINT32 kDefaultCount = 10, kMaxCount = 10000;
constexpr UINT32 kPingSignature = 0x676E6950;  // "Ping"
constexpr UINT64 kOneMillisecond = 10'000;     // in 100-ns units
constexpr UINT64 kOneSecond = 10'000'000;
constexpr UINT32 kCalibrationTicks = 10;
constexpr UINT32 kRequestTimeoutMs = 5000;

constexpr UINT8 kIcmpEchoRequest = 8, kIcmpEchoReply = 0;
constexpr UINT8 kIcmp6EchoRequest = 128, kIcmp6EchoReply = 129;
constexpr UINT8 kIpProtocolIcmp = 1, kIpProtocolIcmp6 = 58;

enum class Family : UINT32 { kIpv4 = 1, kIpv6 = 2 };

// The wire form of the first 12 bytes of an echo message; the sequence number and time stamp are
// kept in host order, and come back as they were sent.
#pragma pack(push, 1)
struct EchoHeader {
  UINT8 Type;
  UINT8 Code;
  UINT16 Checksum;
  UINT16 Identifier;
  UINT16 SequenceNumber;
  UINT32 TimeStamp;
};
#pragma pack(pop)
static_assert(sizeof(EchoHeader) == 12);

// A completion token of either family: both have the same layout.
union IpToken {
  EFI_IP4_COMPLETION_TOKEN v4;
  EFI_IP6_COMPLETION_TOKEN v6;
};
static_assert(sizeof(EFI_IP4_COMPLETION_TOKEN) == sizeof(EFI_IP6_COMPLETION_TOKEN));

struct EchoRequestEntry {
  ListNode Link;
  UINT16 SequenceNumber;
  UINT32 TimeStamp;
  IpToken Token;
  Buffer Message;
  union {
    EFI_IP4_TRANSMIT_DATA v4;
    EFI_IP6_TRANSMIT_DATA v6;
  } TxData;
};

void CloseEvent(EFI_EVENT& event) {
  if (event != nullptr) TheBootServices()->CloseEvent(event);
  event = nullptr;
}

void FreeEchoRequestEntry(EchoRequestEntry* entry) {
  if (entry == nullptr) return;
  CloseEvent(entry->Token.v4.Event);
  entry->~EchoRequestEntry();
  CurrentAllocator().Release(entry);
}

void EFIAPI OnEchoRequestSent(EFI_EVENT, void*) {}

void EFIAPI CountTimerTick(EFI_EVENT, void* counter) {
  auto* ticks = static_cast<volatile UINT32*>(counter);
  *ticks = *ticks + 1;
}

struct PingContext {
  UINT32 Signature = kPingSignature;
  EFI_HANDLE Interface = nullptr;
  EFI_HANDLE Child = nullptr;
  EFI_SERVICE_BINDING_PROTOCOL* Binding = nullptr;
  EFI_EVENT SendTimer = nullptr;
  UINT32 RttTickMs = 0;
  volatile UINT32 TickCounter = 0;
  EFI_EVENT TickTimer = nullptr;
  volatile EFI_STATUS RunStatus = EFI_NOT_READY;
  ListNode Requests;
  UINT16 Counted = 0;
  UINT16 Sent = 0;
  UINT64 RttSum = 0;
  UINT64 RttMin = ~UINT64{0};
  UINT64 RttMax = 0;
  UINT32 RequestedCount = kDefaultCount;
  UINT32 MessageSize = kDefaultSize;
  Family AddressFamily = Family::kIpv4;
  EFI_IP4_PROTOCOL* Ip4 = nullptr;
  EFI_IP6_PROTOCOL* Ip6 = nullptr;
  EFI_IP_ADDRESS Source{};
  EFI_IP_ADDRESS Target{};
  IpToken RxToken{};
  UINT16 TimedOut = 0;
  WideString SourceText;
  WideString TargetText;

  PingContext() { InitListHead(&Requests); }

  bool Ipv6() const { return AddressFamily == Family::kIpv6; }
  EFI_STATUS Transmit(IpToken* token) {
    return Ipv6() ? Ip6->Transmit(Ip6, &token->v6) : Ip4->Transmit(Ip4, &token->v4);
  }
  EFI_STATUS Receive(IpToken* token) {
    return Ipv6() ? Ip6->Receive(Ip6, &token->v6) : Ip4->Receive(Ip4, &token->v4);
  }
  EFI_STATUS Cancel(IpToken* token) {
    return Ipv6() ? Ip6->Cancel(Ip6, &token->v6) : Ip4->Cancel(Ip4, &token->v4);
  }
  EFI_STATUS Poll() { return Ipv6() ? Ip6->Poll(Ip6) : Ip4->Poll(Ip4); }
  bool HasProtocol() const { return Ip4 != nullptr || Ip6 != nullptr; }
};

UINT16 EchoChecksum(ByteView message) {
  UINT32 sum = 0;
  size_t i = 0;
  for (; i + 1 < message.size(); i += 2) sum += UINT32{message[i]} | UINT32{message[i + 1]} << 8;
  if (i < message.size()) sum += message[i];
  while ((sum >> 16) != 0) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<UINT16>(~sum);
}

EFI_STATUS SendEchoRequest(PingContext& context) {
  void* memory = CurrentAllocator().Allocate(sizeof(EchoRequestEntry));
  if (memory == nullptr) return EFI_OUT_OF_RESOURCES;
  auto* entry = new (memory) EchoRequestEntry{};
  entry->TimeStamp = context.TickCounter;
  entry->SequenceNumber = static_cast<UINT16>(context.Sent + 1);
  auto message = Buffer::Zeroed(context.MessageSize);
  if (!message) {
    FreeEchoRequestEntry(entry);
    return EFI_OUT_OF_RESOURCES;
  }
  entry->Message = std::move(*message);
  EchoHeader header{.Type = context.Ipv6() ? kIcmp6EchoRequest : kIcmpEchoRequest,
                    .Code = 0,
                    .Checksum = 0,
                    .Identifier = 0,
                    .SequenceNumber = entry->SequenceNumber,
                    .TimeStamp = entry->TimeStamp};
  std::memcpy(entry->Message.data(), &header, sizeof(header));
  if (context.Ipv6()) {
    EFI_IP6_TRANSMIT_DATA& tx = entry->TxData.v6;
    tx.DataLength = context.MessageSize;
    tx.FragmentCount = 1;
    tx.FragmentTable[0] = {context.MessageSize, entry->Message.data()};
    entry->Token.v6.Packet.TxData = &tx;
  } else {
    header.Checksum = EchoChecksum(entry->Message.View());
    std::memcpy(entry->Message.data(), &header, sizeof(header));
    EFI_IP4_TRANSMIT_DATA& tx = entry->TxData.v4;
    tx.DestinationAddress = context.Target.v4;
    tx.TotalDataLength = context.MessageSize;
    tx.FragmentCount = 1;
    tx.FragmentTable[0] = {context.MessageSize, entry->Message.data()};
    entry->Token.v4.Packet.TxData = &tx;
  }
  entry->Token.v4.Status = EFI_ABORTED;
  if (EFI_ERROR(TheBootServices()->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnEchoRequestSent,
                                               nullptr, &entry->Token.v4.Event))) {
    entry->Token.v4.Event = nullptr;
    FreeEchoRequestEntry(entry);
    return EFI_OUT_OF_RESOURCES;
  }
  AppendListNode(&context.Requests, &entry->Link);
  const EFI_STATUS status = context.Transmit(&entry->Token);
  if (EFI_ERROR(status)) {
    UnlinkListNode(&entry->Link);
    FreeEchoRequestEntry(entry);
    return status;
  }
  ++context.Sent;
  return EFI_SUCCESS;
}

// The echo message of a received datagram when it is a reply from the target, else null.
const UINT8* ReplyMessage(const PingContext& context, UINT32* length, UINT32* hop_limit) {
  if (context.Ipv6()) {
    const EFI_IP6_RECEIVE_DATA* rx = context.RxToken.v6.Packet.RxData;
    if (rx->Header == nullptr || rx->Header->NextHeader != kIpProtocolIcmp6) return nullptr;
    const bool multicast = context.Target.v6.Addr[0] == 0xFF;
    if (!multicast && rx->Header->SourceAddress != context.Target.v6) return nullptr;
    *length = rx->DataLength;
    *hop_limit = rx->Header->HopLimit;
    return rx->FragmentCount > 0 ? static_cast<const UINT8*>(rx->FragmentTable[0].FragmentBuffer)
                                 : nullptr;
  }
  const EFI_IP4_RECEIVE_DATA* rx = context.RxToken.v4.Packet.RxData;
  const UINT8 first = context.Target.v4.Addr[0];
  const bool multicast = first >= 224 && first <= 239;
  if (rx->Header == nullptr || (!multicast && rx->Header->SourceAddress != context.Target.v4)) {
    return nullptr;
  }
  *length = rx->DataLength;
  *hop_limit = 0;
  return rx->FragmentCount > 0 ? static_cast<const UINT8*>(rx->FragmentTable[0].FragmentBuffer)
                               : nullptr;
}

EchoRequestEntry* FindRequest(PingContext& context, UINT16 sequence, UINT32 stamp) {
  for (ListNode* node = context.Requests.Forward; node != &context.Requests; node = node->Forward) {
    auto* entry = reinterpret_cast<EchoRequestEntry*>(node);
    if (entry->SequenceNumber == sequence && entry->TimeStamp == stamp) return entry;
  }
  return nullptr;
}

// A request whose transmit has not completed is still queued in the IP layer: it is cancelled
// before its memory goes, so an early or forged reply cannot leave the layer holding freed memory.
void DropRequest(PingContext& context, EchoRequestEntry* entry) {
  if (EFI_ERROR(entry->Token.v4.Status)) context.Cancel(&entry->Token);
  UnlinkListNode(&entry->Link);
  FreeEchoRequestEntry(entry);
}

void MatchReply(PingContext& context) {
  UINT32 length = 0, hop_limit = 0;
  const UINT8* message = ReplyMessage(context, &length, &hop_limit);
  if (message == nullptr || length != context.MessageSize || length < sizeof(EchoHeader)) return;
  EchoHeader reply;
  std::memcpy(&reply, message, sizeof(reply));
  if (reply.Type != (context.Ipv6() ? kIcmp6EchoReply : kIcmpEchoReply) || reply.Code != 0) {
    return;
  }
  EchoRequestEntry* entry = FindRequest(context, reply.SequenceNumber, reply.TimeStamp);
  if (entry == nullptr) return;
  ++context.Counted;
  DropRequest(context, entry);
  const UINT32 now = context.TickCounter;
  const UINT32 rtt = now >= reply.TimeStamp ? (now - reply.TimeStamp) * context.RttTickMs : 0;
  context.RttSum += rtt;
  if (rtt < context.RttMin) context.RttMin = rtt;
  if (rtt > context.RttMax) context.RttMax = rtt;
  (void)Print(Network1::kPingReply, length, context.TargetText.View(), UINT32{reply.SequenceNumber},
              hop_limit, rtt, rtt + context.RttTickMs);
}

void EFIAPI OnEchoReply(EFI_EVENT, void* raw) {
  auto* context = static_cast<PingContext*>(raw);
  if (context == nullptr || context->RunStatus == EFI_ABORTED ||
      context->Signature != kPingSignature || context->RxToken.v4.Packet.RxData == nullptr) {
    return;
  }
  MatchReply(*context);
  EFI_EVENT recycle = context->Ipv6() ? context->RxToken.v6.Packet.RxData->RecycleSignal
                                      : context->RxToken.v4.Packet.RxData->RecycleSignal;
  TheBootServices()->SignalEvent(recycle);
  if (context->Counted < context->RequestedCount) {
    context->RxToken.v4.Status = EFI_ABORTED;
    context->RxToken.v4.Packet.RxData = nullptr;
    const EFI_STATUS status = context->Receive(&context->RxToken);
    if (EFI_ERROR(status)) {
      (void)Print(Network1::kPingReceive, status);
      context->RunStatus = EFI_ABORTED;
    }
  } else {
    context->RunStatus = EFI_SUCCESS;
  }
}

void EFIAPI OnPingTimer(EFI_EVENT, void* raw) {
  auto* context = static_cast<PingContext*>(raw);
  if (context->Signature != kPingSignature) {
    context->RunStatus = EFI_NOT_FOUND;
    return;
  }
  if (context->Sent < context->RequestedCount && EFI_ERROR(SendEchoRequest(*context)) &&
      context->Sent != 0) {
    (void)Print(Network1::kPingSendFailed, UINT32{context->Sent} + 1);
  }
  const UINT32 now = context->TickCounter;
  for (ListNode* node = context->Requests.Forward; node != &context->Requests;) {
    auto* entry = reinterpret_cast<EchoRequestEntry*>(node);
    node = node->Forward;
    if (entry->TimeStamp > now ||
        (now - entry->TimeStamp) * context->RttTickMs <= kRequestTimeoutMs) {
      continue;
    }
    (void)Print(Network1::kPingTimeout, UINT32{entry->SequenceNumber});
    DropRequest(*context, entry);
    ++context->Counted;
    ++context->TimedOut;
    if (IsEmptyList(&context->Requests) && context->Sent == context->RequestedCount) {
      context->RunStatus = EFI_TIMEOUT;
    }
  }
}

// Milliseconds per tick of the platform timer asked for 1-ms ticks, measured against 1-ms stalls:
// the timer may fire less often than asked.
Result<UINT32> CalibrateRttTimer() {
  EFI_BOOT_SERVICES* services = TheBootServices();
  volatile UINT32 ticks = 0;
  EFI_EVENT timer = nullptr;
  TRY_STATUS(services->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_NOTIFY, CountTimerTick,
                                   const_cast<UINT32*>(&ticks), &timer));
  const EFI_TPL old = services->RaiseTPL(TPL_CALLBACK);
  EFI_STATUS status = services->SetTimer(timer, TimerPeriodic, kOneMillisecond);
  UINT32 stalls = 0;
  while (!EFI_ERROR(status) && ticks < kCalibrationTicks) {
    status = services->Stall(1000);
    ++stalls;
  }
  services->RestoreTPL(old);
  services->SetTimer(timer, TimerCancel, 0);
  services->CloseEvent(timer);
  TRY_STATUS(status);
  // A true 1-ms timer can give 9 stalls for 10 ticks: that is one millisecond per tick.
  const UINT32 per_tick = stalls / (ticks == 0 ? 1 : ticks);
  return per_tick == 0 ? 1 : per_tick;
}

// Whether an IPv4 station address is usable for ping without a source: neither 0.0.0.0 nor in
// 169.254.1.0 to 169.254.254.255.
bool IsLinkLocalIpv4(const EFI_IPv4_ADDRESS& address) {
  return address.Addr[0] == 169 && address.Addr[1] == 254 && address.Addr[2] >= 1 &&
         address.Addr[2] <= 254;
}

Result<Buffer> ReadInfo(void* config, bool ipv6) {
  UINTN size = 0;
  EFI_STATUS status = ipv6 ? static_cast<EFI_IP6_CONFIG_PROTOCOL*>(config)->GetData(
                                 static_cast<EFI_IP6_CONFIG_PROTOCOL*>(config),
                                 Ip6ConfigDataTypeInterfaceInfo, &size, nullptr)
                           : static_cast<EFI_IP4_CONFIG2_PROTOCOL*>(config)->GetData(
                                 static_cast<EFI_IP4_CONFIG2_PROTOCOL*>(config),
                                 Ip4Config2DataTypeInterfaceInfo, &size, nullptr);
  if (status == EFI_NOT_STARTED) return Failure(EFI_NOT_STARTED);
  if (status != EFI_BUFFER_TOO_SMALL) {
    (void)Print(Network1::kPingGetData, status);
    return Failure(EFI_DEVICE_ERROR);
  }
  const size_t fixed =
      ipv6 ? sizeof(EFI_IP6_CONFIG_INTERFACE_INFO) : sizeof(EFI_IP4_CONFIG2_INTERFACE_INFO);
  Buffer info = TRY(Buffer::Zeroed(size < fixed ? fixed : size));
  status = ipv6 ? static_cast<EFI_IP6_CONFIG_PROTOCOL*>(config)->GetData(
                      static_cast<EFI_IP6_CONFIG_PROTOCOL*>(config), Ip6ConfigDataTypeInterfaceInfo,
                      &size, info.data())
                : static_cast<EFI_IP4_CONFIG2_PROTOCOL*>(config)->GetData(
                      static_cast<EFI_IP4_CONFIG2_PROTOCOL*>(config),
                      Ip4Config2DataTypeInterfaceInfo, &size, info.data());
  if (EFI_ERROR(status)) {
    (void)Print(Network1::kPingGetData, status);
    return Failure(EFI_DEVICE_ERROR);
  }
  return info;
}

// Whether the interface qualifies; for IPv6 without a source its first global address becomes
// the source.
bool Qualifies(PingContext& context, const Buffer& info, size_t info_size, bool has_source) {
  if (!context.Ipv6()) {
    const auto& v4 = *reinterpret_cast<const EFI_IP4_CONFIG2_INTERFACE_INFO*>(info.data());
    if (has_source) return v4.StationAddress == context.Source.v4;
    return v4.StationAddress != EFI_IPv4_ADDRESS{} && !IsLinkLocalIpv4(v4.StationAddress);
  }
  const auto& v6 = *reinterpret_cast<const EFI_IP6_CONFIG_INTERFACE_INFO*>(info.data());
  if (v6.AddressInfo == nullptr) return false;
  const size_t room = (info_size - sizeof(v6)) / sizeof(EFI_IP6_ADDRESS_INFO);
  const UINT32 count = v6.AddressInfoCount < room ? v6.AddressInfoCount : UINT32(room);
  for (UINT32 i = 0; i < count; ++i) {
    const EFI_IPv6_ADDRESS& address = v6.AddressInfo[i].Address;
    if (has_source) {
      if (address == context.Source.v6) return true;
    } else if (!IsUnspecifiedIpv6(address) && !IsLinkLocalIpv6(address)) {
      context.Source.v6 = address;
      return true;
    }
  }
  return false;
}

Result<> ConfigureChild(PingContext& context) {
  EFI_BOOT_SERVICES* services = TheBootServices();
  EFI_GUID guid = context.Ipv6() ? EFI_IP6_PROTOCOL_GUID : EFI_IP4_PROTOCOL_GUID;
  void* protocol = nullptr;
  TRY_STATUS(services->OpenProtocol(context.Child, &guid, &protocol, TheImageHandle(),
                                    context.Child, EFI_OPEN_PROTOCOL_GET_PROTOCOL));
  EFI_STATUS status;
  if (context.Ipv6()) {
    context.Ip6 = static_cast<EFI_IP6_PROTOCOL*>(protocol);
    EFI_IP6_CONFIG_DATA config{.DefaultProtocol = kIpProtocolIcmp6,
                               .AcceptAnyProtocol = FALSE,
                               .AcceptIcmpErrors = TRUE,
                               .AcceptPromiscuous = FALSE,
                               .DestinationAddress = context.Target.v6,
                               .StationAddress = context.Source.v6,
                               .TrafficClass = 0,
                               .HopLimit = 128,
                               .FlowLabel = 0,
                               .ReceiveTimeout = 0,
                               .TransmitTimeout = 0};
    status = context.Ip6->Configure(context.Ip6, &config);
  } else {
    context.Ip4 = static_cast<EFI_IP4_PROTOCOL*>(protocol);
    EFI_IP4_CONFIG_DATA config{.DefaultProtocol = kIpProtocolIcmp,
                               .AcceptAnyProtocol = FALSE,
                               .AcceptIcmpErrors = TRUE,
                               .AcceptBroadcast = FALSE,
                               .AcceptPromiscuous = FALSE,
                               .UseDefaultAddress = TRUE,
                               .StationAddress = {},
                               .SubnetMask = {},
                               .TypeOfService = 0,
                               .TimeToLive = 128,
                               .DoNotFragment = FALSE,
                               .RawData = FALSE,
                               .ReceiveTimeout = 0,
                               .TransmitTimeout = 0};
    status = context.Ip4->Configure(context.Ip4, &config);
  }
  if (EFI_ERROR(status)) {
    (void)Print(Network1::kPingConfigure, status);
    return Failure(status);
  }
  return {};
}

Result<> CreatePingInstance(PingContext& context, bool has_source) {
  EFI_BOOT_SERVICES* services = TheBootServices();
  EFI_GUID binding_guid = context.Ipv6() ? EFI_IP6_SERVICE_BINDING_PROTOCOL_GUID
                                         : EFI_IP4_SERVICE_BINDING_PROTOCOL_GUID;
  UINTN count = 0;
  EFI_HANDLE* handles = nullptr;
  if (EFI_ERROR(
          services->LocateHandleBuffer(ByProtocol, &binding_guid, nullptr, &count, &handles)) ||
      handles == nullptr || count == 0) {
    return Failure(EFI_NOT_FOUND);
  }
  Pooled<EFI_HANDLE> owned = Pooled<EFI_HANDLE>::Adopt(handles);
  if (!has_source) {
    const bool link_local =
        context.Ipv6() ? IsLinkLocalIpv6(context.Target.v6) : IsLinkLocalIpv4(context.Target.v4);
    if (link_local) {
      (void)Print(Network1::kPingNeedsSource);
      return Failure(EFI_INVALID_PARAMETER);
    }
  }
  EFI_GUID config_guid =
      context.Ipv6() ? EFI_IP6_CONFIG_PROTOCOL_GUID : EFI_IP4_CONFIG2_PROTOCOL_GUID;
  for (UINTN i = 0; i < count && context.Interface == nullptr; ++i) {
    if (!has_source) {
      const auto media = DetectMediaState(handles[i]);
      if (!media || *media != EFI_SUCCESS) continue;
    }
    void* binding = nullptr;
    void* config = nullptr;
    if (EFI_ERROR(services->HandleProtocol(handles[i], &binding_guid, &binding)) ||
        EFI_ERROR(services->HandleProtocol(handles[i], &config_guid, &config))) {
      return Failure(EFI_NOT_FOUND);
    }
    auto info = ReadInfo(config, context.Ipv6());
    if (!info) {
      if (info.error() == EFI_NOT_STARTED) continue;
      return Failure(info.error());
    }
    if (!Qualifies(context, *info, info->size(), has_source)) continue;
    context.Interface = handles[i];
    context.Binding = static_cast<EFI_SERVICE_BINDING_PROTOCOL*>(binding);
  }
  if (context.Interface == nullptr) {
    (void)Print(Network1::kPingNoInterfaces, kPing);
    return Failure(EFI_NOT_FOUND);
  }
  TRY_STATUS(context.Binding->CreateChild(context.Binding, &context.Child));
  return ConfigureChild(context);
}

void ReleasePing(PingContext& context) {
  EFI_BOOT_SERVICES* services = TheBootServices();
  while (!IsEmptyList(&context.Requests)) {
    auto* entry = reinterpret_cast<EchoRequestEntry*>(FirstListNode(&context.Requests));
    if (context.HasProtocol()) context.Cancel(&entry->Token);
    UnlinkListNode(&entry->Link);
    FreeEchoRequestEntry(entry);
  }
  if (context.TickTimer != nullptr) services->SetTimer(context.TickTimer, TimerCancel, 0);
  CloseEvent(context.TickTimer);
  CloseEvent(context.SendTimer);
  if (context.RxToken.v4.Event != nullptr && context.HasProtocol()) {
    context.Cancel(&context.RxToken);
  }
  CloseEvent(context.RxToken.v4.Event);
  if (context.Child != nullptr) {
    EFI_GUID guid = context.Ipv6() ? EFI_IP6_PROTOCOL_GUID : EFI_IP4_PROTOCOL_GUID;
    if (context.HasProtocol()) {
      services->CloseProtocol(context.Child, &guid, TheImageHandle(), context.Child);
    }
    context.Binding->DestroyChild(context.Binding, context.Child);
    context.Child = nullptr;
  }
}

void PrintSummary(const PingContext& context) {
  if (context.Sent == 0) return;
  const UINT32 received = UINT32{context.Counted} - context.TimedOut;
  const UINT32 loss = 100 - received * 100 / context.Sent;
  (void)Print(Network1::kPingSummary, UINT32{context.Sent}, received, loss, context.RttSum);
  if (received == 0) return;
  const UINT64 average = context.RttSum / received;
  (void)Print(Network1::kPingRtt, context.RttMin, context.RttMin + context.RttTickMs,
              context.RttMax, context.RttMax + context.RttTickMs, average,
              average + context.RttTickMs);
}

// Runs the echo exchange once the instance is ready.
SHELL_STATUS RunExchange(PingContext& context) {
  EFI_BOOT_SERVICES* services = TheBootServices();
  (void)Print(Network1::kPingStart, context.TargetText.View(), context.MessageSize);
  if (EFI_ERROR(services->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnEchoReply, &context,
                                      &context.RxToken.v4.Event))) {
    return SHELL_ACCESS_DENIED;
  }
  context.RxToken.v4.Status = EFI_NOT_READY;
  if (const EFI_STATUS status = context.Receive(&context.RxToken); EFI_ERROR(status)) {
    (void)Print(Network1::kPingReceive, status);
    return SHELL_ACCESS_DENIED;
  }
  if (EFI_ERROR(services->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnPingTimer,
                                      &context, &context.SendTimer))) {
    return SHELL_ACCESS_DENIED;
  }
  auto per_tick = CalibrateRttTimer();
  if (!per_tick) return SHELL_ACCESS_DENIED;
  context.RttTickMs = *per_tick;
  context.TickCounter = 0;
  if (EFI_ERROR(services->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_NOTIFY, CountTimerTick,
                                      const_cast<UINT32*>(&context.TickCounter),
                                      &context.TickTimer)) ||
      EFI_ERROR(services->SetTimer(context.TickTimer, TimerPeriodic, kOneMillisecond))) {
    return SHELL_ACCESS_DENIED;
  }

  if (const EFI_STATUS status = SendEchoRequest(context);
      EFI_ERROR(status) && status != EFI_NOT_READY) {
    if (status == EFI_NOT_FOUND) {
      (void)Print(Network1::kPingNoSources, context.TargetText.View());
    } else if (status == EFI_NO_MAPPING) {
      (void)Print(Network1::kPingNoRoute, context.TargetText.View(), context.SourceText.View());
    } else {
      (void)Print(Network1::kPingNetworkFailed, kPing, status);
    }
    return SHELL_ACCESS_DENIED;
  }
  if (EFI_ERROR(services->SetTimer(context.SendTimer, TimerPeriodic, kOneSecond))) {
    return SHELL_ACCESS_DENIED;
  }
  while (context.RunStatus == EFI_NOT_READY) {
    context.Poll();
    if (ExecutionBreakPending()) {
      context.RunStatus = EFI_ABORTED;
      break;
    }
  }
  services->SetTimer(context.SendTimer, TimerCancel, 0);
  PrintSummary(context);
  return SHELL_SUCCESS;
}

// A number option within its range, or the invalid-argument message quoting it.
Result<UINT32> ReadNumber(const ParsedArguments& arguments, WideView option, UINT32 fallback,
                          UINT32 low, UINT32 high) {
  if (!arguments.HasOption(option)) return fallback;
  const auto text = arguments.GetOptionValue(option);
  const UINT64 value = text ? NumberFromText(*text) : ~UINT64{0};
  if (value < low || value > high) {
    (void)Print(Network1::kInvalidArgument, kPing, text ? *text : WideView{});
    return Failure(EFI_INVALID_PARAMETER);
  }
  return static_cast<UINT32>(value);
}

Result<EFI_IP_ADDRESS> ReadAddress(WideView text, bool ipv6) {
  auto owned = WideString::From(text);
  if (!owned) return Failure(EFI_OUT_OF_RESOURCES);
  EFI_IP_ADDRESS address{};
  if (ipv6) {
    auto v6 = TextToIpv6(owned->c_str());
    if (v6) address.v6 = *v6;
    if (v6) return address;
  } else {
    auto v4 = TextToIpv4(owned->c_str());
    if (v4) address.v4 = *v4;
    if (v4) return address;
  }
  (void)Print(Network1::kInvalidArgument, kPing, text);
  return Failure(EFI_INVALID_PARAMETER);
}

SHELL_STATUS RunPing(CommandContext& command) {
  const ParsedArguments& arguments = command.Arguments;
  const bool ipv6 = arguments.HasOption(kIpv6);
  auto count = ReadNumber(arguments, kCount, kDefaultCount, 1, kMaxCount);
  if (!count) return SHELL_INVALID_PARAMETER;
  auto size = ReadNumber(arguments, kSize, kDefaultSize, kMinSize, kMaxSize);
  if (!size) return SHELL_INVALID_PARAMETER;
  std::optional<WideView> source_text = arguments.GetOptionValue(kSource);
  if (!arguments.HasOption(kSource)) source_text = arguments.GetOptionValue(kHiddenSource);
  EFI_IP_ADDRESS source{};
  if (source_text) {
    auto address = ReadAddress(*source_text, ipv6);
    if (!address) return SHELL_INVALID_PARAMETER;
    source = *address;
  }
  const size_t positional = arguments.CountPositionalValues();
  if (positional < 2) {
    (void)Print(Network1::kTooFewArguments, kPing);
    return SHELL_INVALID_PARAMETER;
  }
  if (positional > 2) {
    (void)Print(Network1::kTooManyArguments, kPing);
    return SHELL_INVALID_PARAMETER;
  }
  const WideView target_text = *arguments.GetPositionalValue(1);
  auto target = ReadAddress(target_text, ipv6);
  if (!target) return SHELL_INVALID_PARAMETER;

  auto made = Owned<PingContext>::Make();
  if (!made) return SHELL_OUT_OF_RESOURCES;
  PingContext& context = **made;
  context.AddressFamily = ipv6 ? Family::kIpv6 : Family::kIpv4;
  context.RequestedCount = *count;
  context.MessageSize = *size;
  context.Source = source;
  context.Target = *target;
  auto target_copy = WideString::From(target_text);
  auto source_copy = WideString::From(source_text.value_or(WideView{}));
  if (!target_copy || !source_copy) return SHELL_OUT_OF_RESOURCES;
  context.TargetText = std::move(*target_copy);
  context.SourceText = std::move(*source_copy);

  const bool has_source = ipv6 ? !IsUnspecifiedIpv6(source.v6) : source.v4 != EFI_IPv4_ADDRESS{};
  SHELL_STATUS result = SHELL_ACCESS_DENIED;
  if (CreatePingInstance(context, has_source)) result = RunExchange(context);
  ReleasePing(context);
  return result;
}

}  // namespace

constinit const CommandSpec kPingCommand = {.Name = kPing,
                                            .Options = kPingOptions,
                                            .AllowNumbers = false,
                                            .UnknownOption = PrintNetwork1Invalid,
                                            .Run = RunPing};
