// DHCPv4 messages: reading their options and building the client's packets and datagrams.
#include "platform/net/dhcp4_packet.h"

#include <algorithm>
#include <cstring>

#include "network/lib/packet_buffer.h"

namespace dhcp {
namespace {

constexpr UINT8 kMagic[4] = {99, 130, 83, 99};
constexpr size_t kServerNameOffset = offsetof(EFI_DHCP4_HEADER, ServerName);
constexpr size_t kFileOffset = offsetof(EFI_DHCP4_HEADER, BootFileName);
constexpr UINT8 kOverloadFile = 1, kOverloadServerName = 2;
constexpr size_t kIpHeader = 20, kUdpHeader = 8;
constexpr UINT8 kUdp = 17;
constexpr UINT8 kTimeToLive = 64;

// Reads the options of one field; `overload` receives option 52 when the field holds it.
Result<> ReadField(ByteView message, size_t begin, size_t end, Vector<Option>& options,
                   UINT8* overload) {
  size_t at = begin;
  while (at < end) {
    const UINT8 code = message[at];
    if (code == kEnd) break;
    if (code == kPad) {
      ++at;
      continue;
    }
    if (end - at < 2 || end - at - 2 < message[at + 1]) return Failure(EFI_INVALID_PARAMETER);
    const ByteView data = message.subspan(at + 2, message[at + 1]);
    if (code == kOverload && overload != nullptr && !data.empty()) *overload = data[0];
    TRY(options.Append(Option{code, data, at}));
    at += 2 + data.size();
  }
  return {};
}

UINT16 Load16(ByteView bytes, size_t offset) {
  return static_cast<UINT16>(bytes[offset] << 8 | bytes[offset + 1]);
}

void Store16(UINT8* at, UINT16 value) {
  at[0] = static_cast<UINT8>(value >> 8);
  at[1] = static_cast<UINT8>(value);
}

UINT16 Fold(UINT32 sum) {
  while ((sum >> 16) != 0) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<UINT16>(sum);
}

// The one's-complement sum of the UDP pseudo header and segment, in memory order.
UINT16 UdpSum(const UINT8* addresses, const UINT8* segment, UINT16 length) {
  const UINT8 rest[4] = {0, kUdp, static_cast<UINT8>(length >> 8), static_cast<UINT8>(length)};
  return Fold(UINT32{PacketBlockChecksum(addresses, 8)} + PacketBlockChecksum(rest, 4) +
              PacketBlockChecksum(segment, length));
}

}  // namespace

Result<Vector<Option>> ReadOptions(ByteView message) {
  if (message.size() < kOptionsOffset ||
      std::memcmp(message.data() + sizeof(EFI_DHCP4_HEADER), kMagic, 4) != 0) {
    return Failure(EFI_INVALID_PARAMETER);
  }
  Vector<Option> options;
  UINT8 overload = 0;
  TRY(ReadField(message, kOptionsOffset, message.size(), options, &overload));
  if ((overload & kOverloadFile) != 0) {
    TRY(ReadField(message, kFileOffset, kFileOffset + 128, options, nullptr));
  }
  if ((overload & kOverloadServerName) != 0) {
    TRY(ReadField(message, kServerNameOffset, kServerNameOffset + 64, options, nullptr));
  }
  return options;
}

std::optional<ByteView> FindOption(ByteView message, UINT8 code) {
  auto options = ReadOptions(message);
  if (!options) return std::nullopt;
  for (const Option& option : *options) {
    if (option.Code == code) return option.Data;
  }
  return std::nullopt;
}

UINT8 MessageTypeOf(ByteView message) {
  auto type = FindOption(message, kMessageType);
  return type && type->size() == 1 ? (*type)[0] : 0;
}

Result<ByteView> MessageOf(const EFI_DHCP4_PACKET& packet) {
  if (packet.Length > packet.Size || packet.Length < kOptionsOffset) {
    return Failure(EFI_INVALID_PARAMETER);
  }
  return BytesAt(&packet.Dhcp4, packet.Length);
}

Result<Buffer> MakePacket(const EFI_DHCP4_HEADER& header, std::span<const ByteView> options) {
  size_t length = kOptionsOffset + 1;
  for (ByteView option : options) length += option.size();
  length = std::max(length, sizeof(EFI_DHCP4_HEADER) + 4 + kMinimumOptionsField);
  Buffer packet = TRY(Buffer::Zeroed(kPacketPrefix + length));
  const UINT32 sizes[2] = {static_cast<UINT32>(length), static_cast<UINT32>(length)};
  std::memcpy(packet.data(), sizes, sizeof(sizes));
  UINT8* message = packet.data() + kPacketPrefix;
  std::memcpy(message, &header, sizeof(header));
  std::memcpy(message + sizeof(header), kMagic, sizeof(kMagic));
  size_t at = kOptionsOffset;
  for (ByteView option : options) {
    std::memcpy(message + at, option.data(), option.size());
    at += option.size();
  }
  message[at] = kEnd;
  return packet;
}

Result<Buffer> RebuildPacket(ByteView message, std::span<const UINT8> remove,
                             std::span<const ByteView> append) {
  const Vector<Option> found = TRY(ReadOptions(message));
  Vector<ByteView> kept;
  for (const Option& option : found) {
    // Options lent to the file and server-name fields come back in the options field.
    if (option.Code == kOverload) continue;
    if (std::find(remove.begin(), remove.end(), option.Code) != remove.end()) continue;
    TRY(kept.Append(message.subspan(option.Offset, 2 + option.Data.size())));
  }
  for (ByteView option : append) {
    if (option.size() < 2 || option.size() != size_t{option[1]} + 2) {
      return Failure(EFI_INVALID_PARAMETER);
    }
    TRY(kept.Append(option));
  }
  EFI_DHCP4_HEADER header = LoadFrom<EFI_DHCP4_HEADER>(message);
  return MakePacket(header, kept);
}

Result<Buffer> MakeDatagram(ByteView message, const EFI_IPv4_ADDRESS& source,
                            const EFI_IPv4_ADDRESS& destination) {
  const size_t total = kIpHeader + kUdpHeader + message.size();
  if (total > 0xFFFF) return Failure(EFI_BAD_BUFFER_SIZE);
  Buffer datagram = TRY(Buffer::Zeroed(total));
  UINT8* ip = datagram.data();
  ip[0] = 0x45;
  Store16(ip + 2, static_cast<UINT16>(total));
  ip[8] = kTimeToLive;
  ip[9] = kUdp;
  std::memcpy(ip + 12, source.Addr, 4);
  std::memcpy(ip + 16, destination.Addr, 4);
  const UINT16 header_sum = static_cast<UINT16>(~PacketBlockChecksum(ip, kIpHeader));
  std::memcpy(ip + 10, &header_sum, 2);
  UINT8* udp = ip + kIpHeader;
  const UINT16 udp_length = static_cast<UINT16>(kUdpHeader + message.size());
  Store16(udp, kClientPort);
  Store16(udp + 2, kServerPort);
  Store16(udp + 4, udp_length);
  std::memcpy(udp + kUdpHeader, message.data(), message.size());
  UINT16 udp_sum = static_cast<UINT16>(~UdpSum(ip + 12, udp, udp_length));
  if (udp_sum == 0) udp_sum = 0xFFFF;  // 0 would say there is no checksum
  std::memcpy(udp + 6, &udp_sum, 2);
  return datagram;
}

std::optional<ByteView> MessageOfDatagram(ByteView datagram) {
  if (datagram.size() < kIpHeader || (datagram[0] >> 4) != 4) return std::nullopt;
  const size_t header = size_t{datagram[0] & 0xFu} * 4;
  const size_t total = Load16(datagram, 2);
  if (header < kIpHeader || total < header + kUdpHeader || total > datagram.size()) {
    return std::nullopt;
  }
  if (PacketBlockChecksum(datagram.data(), static_cast<UINT32>(header)) != 0xFFFF) {
    return std::nullopt;
  }
  const bool fragment = (Load16(datagram, 6) & 0x3FFF) != 0;  // more fragments, or an offset
  if (fragment || datagram[9] != kUdp) return std::nullopt;
  const ByteView udp = datagram.subspan(header, total - header);
  const UINT16 udp_length = Load16(udp, 4);
  if (Load16(udp, 2) != kClientPort || udp_length < kUdpHeader || udp_length > udp.size()) {
    return std::nullopt;
  }
  if (Load16(udp, 6) != 0 && UdpSum(datagram.data() + 12, udp.data(), udp_length) != 0xFFFF) {
    return std::nullopt;
  }
  return udp.subspan(kUdpHeader, udp_length - kUdpHeader);
}

}  // namespace dhcp
