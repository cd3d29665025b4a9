// The DNS lookup over UDP.
#include "network/dns/resolver.h"

#include <algorithm>
#include <cstring>

#include "base/hardware.h"
#include "network/dns/message.h"
#include "network/lib/ip4_address.h"
#include "network/lib/packet_buffer.h"

namespace dns {

namespace {

constexpr UINT8 kUdp = 17;
constexpr size_t kUdpHeader = 8;
constexpr UINT16 kFirstPort = 49152;

UINT16 UdpChecksum(ByteView datagram, UINT32 source, UINT32 destination) {
  const UINT8 pseudo[12] = {static_cast<UINT8>(source >> 24),
                            static_cast<UINT8>(source >> 16),
                            static_cast<UINT8>(source >> 8),
                            static_cast<UINT8>(source),
                            static_cast<UINT8>(destination >> 24),
                            static_cast<UINT8>(destination >> 16),
                            static_cast<UINT8>(destination >> 8),
                            static_cast<UINT8>(destination),
                            0,
                            kUdp,
                            static_cast<UINT8>(datagram.size() >> 8),
                            static_cast<UINT8>(datagram.size())};
  UINT32 sum = PacketBlockChecksum(pseudo, sizeof(pseudo));
  sum += PacketBlockChecksum(datagram.data(), static_cast<UINT32>(datagram.size()));
  sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<UINT16>(~sum);
}

UINT64 Mix(UINT64 value) {
  value += 0x9E3779B97F4A7C15ull;
  value = (value ^ (value >> 30)) * 0xBF58476D1CE4E5B9ull;
  value = (value ^ (value >> 27)) * 0x94D049BB133111EBull;
  return value ^ (value >> 31);
}

}  // namespace

Resolver::~Resolver() { Close(); }

Result<> Resolver::Open(const LookupOptions& options) {
  EFI_GUID binding_guid = EFI_IP4_SERVICE_BINDING_PROTOCOL_GUID;
  void* found = nullptr;
  TRY_STATUS(boot_->OpenProtocol(controller_, &binding_guid, &found, image_, controller_,
                                 EFI_OPEN_PROTOCOL_GET_PROTOCOL));
  auto* binding = static_cast<EFI_SERVICE_BINDING_PROTOCOL*>(found);
  TRY_STATUS(binding->CreateChild(binding, &child_));
  EFI_GUID ip4_guid = EFI_IP4_PROTOCOL_GUID;
  TRY_STATUS(boot_->OpenProtocol(child_, &ip4_guid, &found, image_, controller_,
                                 EFI_OPEN_PROTOCOL_GET_PROTOCOL));
  ip4_ = static_cast<EFI_IP4_PROTOCOL*>(found);
  EFI_IP4_CONFIG_DATA config{};
  config.DefaultProtocol = kUdp;
  config.UseDefaultAddress = HostOrder(options.station) == 0;
  config.StationAddress = options.station;
  config.SubnetMask = options.subnet_mask;
  config.TimeToLive = 64;
  TRY_STATUS(ip4_->Configure(ip4_, &config));
  EFI_IP4_MODE_DATA mode{};
  TRY_STATUS(ip4_->GetModeData(ip4_, &mode, nullptr, nullptr));
  station_ = HostOrder(mode.ConfigData.StationAddress);
  return {};
}

void Resolver::Close() {
  if (ip4_ != nullptr) {
    ip4_->Cancel(ip4_, nullptr);
    ip4_->Configure(ip4_, nullptr);
    ip4_ = nullptr;
  }
  if (child_ == nullptr) return;
  EFI_GUID binding_guid = EFI_IP4_SERVICE_BINDING_PROTOCOL_GUID;
  void* found = nullptr;
  if (!EFI_ERROR(boot_->OpenProtocol(controller_, &binding_guid, &found, image_, controller_,
                                     EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
    auto* binding = static_cast<EFI_SERVICE_BINDING_PROTOCOL*>(found);
    binding->DestroyChild(binding, child_);
  }
  child_ = nullptr;
}

Result<Vector<UINT32>> Resolver::Lookup(std::string_view host,
                                        std::span<const EFI_IPv4_ADDRESS> servers,
                                        const LookupOptions& options) {
  UINT8 probe[kLongestQuery];
  TRY(BuildQuery(probe, host, 0));
  if (servers.empty()) return Failure(EFI_INVALID_PARAMETER);
  Close();
  TRY(Open(options));
  EFI_STATUS last = EFI_TIMEOUT;
  for (UINT32 round = 0; round < std::max<UINT32>(options.rounds, 1); ++round) {
    for (const EFI_IPv4_ADDRESS& server : servers) {
      auto answer = Ask(host, HostOrder(server), options.wait_milliseconds);
      if (answer || answer.error() == EFI_NOT_FOUND) {
        Close();
        return answer;
      }
      // A server that failed or did not answer: the next may know.
      if (answer.error() != EFI_TIMEOUT) last = answer.error();
    }
  }
  Close();
  return Failure(last);
}

ByteView Resolver::Payload(const EFI_IP4_RECEIVE_DATA& data, UINT32 server, UINT16 port) {
  if (data.Header == nullptr || HostOrder(data.Header->SourceAddress) != server) return {};
  size_t used = 0;
  for (UINT32 i = 0; i < data.FragmentCount && used < sizeof(datagram_); ++i) {
    const size_t count =
        std::min<size_t>(data.FragmentTable[i].FragmentLength, sizeof(datagram_) - used);
    std::memcpy(datagram_ + used, data.FragmentTable[i].FragmentBuffer, count);
    used += count;
  }
  used = std::min<size_t>(used, data.DataLength);
  if (used < kUdpHeader) return {};
  const ByteView datagram(datagram_, used);
  const UINT16 source_port = static_cast<UINT16>(datagram[0] << 8 | datagram[1]);
  const UINT16 destination_port = static_cast<UINT16>(datagram[2] << 8 | datagram[3]);
  const size_t length = static_cast<size_t>(datagram[4] << 8 | datagram[5]);
  const bool checked = datagram[6] != 0 || datagram[7] != 0;
  if (source_port != kServerPort || destination_port != port || length < kUdpHeader ||
      length > used) {
    return {};
  }
  const ByteView whole = datagram.first(length);
  if (checked && UdpChecksum(whole, server, station_) != 0) return {};
  return whole.subspan(kUdpHeader);
}

Result<Vector<UINT32>> Resolver::Ask(std::string_view host, UINT32 server,
                                     UINT32 wait_milliseconds) {
  mix_ = Mix(mix_ ^ hw::ReadTsc());
  const UINT16 id = static_cast<UINT16>(mix_);
  const UINT16 port = static_cast<UINT16>(kFirstPort + (mix_ >> 16) % 16384);
  UINT8 query[kUdpHeader + kLongestQuery];
  const size_t size =
      kUdpHeader + TRY(BuildQuery(MutableByteView(query).subspan(kUdpHeader), host, id));
  const UINT8 header[kUdpHeader] = {
      static_cast<UINT8>(port >> 8), static_cast<UINT8>(port), 0, kServerPort,
      static_cast<UINT8>(size >> 8), static_cast<UINT8>(size), 0, 0};
  std::memcpy(query, header, kUdpHeader);
  const UINT16 checksum = UdpChecksum(ByteView(query, size), station_, server);
  std::memcpy(query + 6, &checksum, 2);

  EFI_EVENT timer = nullptr;
  TRY_STATUS(boot_->CreateEvent(EVT_TIMER, TPL_CALLBACK, nullptr, nullptr, &timer));
  boot_->SetTimer(timer, TimerRelative, UINT64{wait_milliseconds} * 10'000);
  EFI_IP4_COMPLETION_TOKEN receive{}, send{};
  boot_->CreateEvent(0, TPL_CALLBACK, nullptr, nullptr, &receive.Event);
  boot_->CreateEvent(0, TPL_CALLBACK, nullptr, nullptr, &send.Event);
  EFI_IP4_TRANSMIT_DATA tx{};
  tx.DestinationAddress = NetworkOrder(server);
  tx.TotalDataLength = static_cast<UINT32>(size);
  tx.FragmentCount = 1;
  tx.FragmentTable[0] = {static_cast<UINT32>(size), query};
  send.Packet.TxData = &tx;

  Result<Vector<UINT32>> result = Failure(EFI_TIMEOUT);
  bool posted = !EFI_ERROR(ip4_->Receive(ip4_, &receive));
  if (posted && !EFI_ERROR(ip4_->Transmit(ip4_, &send))) {
    while (boot_->CheckEvent(timer) != EFI_SUCCESS) {
      ip4_->Poll(ip4_);
      if (boot_->CheckEvent(receive.Event) != EFI_SUCCESS) continue;
      posted = false;
      EFI_IP4_RECEIVE_DATA* data = receive.Packet.RxData;
      if (!EFI_ERROR(receive.Status) && data != nullptr) {
        const ByteView payload = Payload(*data, server, port);
        if (!payload.empty()) {
          auto answer = ParseAnswer(payload, host, id);
          if (answer || answer.error() != EFI_PROTOCOL_ERROR) result = std::move(answer);
        }
      }
      if (data != nullptr && data->RecycleSignal != nullptr)
        boot_->SignalEvent(data->RecycleSignal);
      if (result || result.error() != EFI_TIMEOUT) break;
      // Someone else's datagram, or a forged answer: keep listening.
      receive.Packet.RxData = nullptr;
      posted = !EFI_ERROR(ip4_->Receive(ip4_, &receive));
      if (!posted) break;
    }
  }
  // Whatever is still with the layer comes back before the tokens go.
  ip4_->Cancel(ip4_, nullptr);
  boot_->CloseEvent(receive.Event);
  boot_->CloseEvent(send.Event);
  boot_->CloseEvent(timer);
  return result;
}

}  // namespace dns
