// DHCPv4 messages as the client builds and reads them: the options of a received message (with
// the file and server-name fields that option 52 lends to options), and the frames the client
// sends (IPv4 and UDP headers in front of a message). Free of firmware services, so that the
// driver, its tests and a fuzzer share it.
#pragma once

#include <optional>
#include <span>

#include "base/buffer.h"
#include "base/bytes.h"
#include "base/vector.h"
#include "uefi/dhcp4.h"

namespace dhcp {

inline constexpr UINT8 kPad = 0;
inline constexpr UINT8 kSubnetMask = 1;
inline constexpr UINT8 kRouter = 3;
inline constexpr UINT8 kDnsServers = 6;
inline constexpr UINT8 kRequestedAddress = 50;
inline constexpr UINT8 kLeaseTime = 51;
inline constexpr UINT8 kOverload = 52;
inline constexpr UINT8 kMessageType = 53;
inline constexpr UINT8 kServerId = 54;
inline constexpr UINT8 kParameterList = 55;
inline constexpr UINT8 kEnd = 255;

enum class MessageType : UINT8 {
  kDiscover = 1,
  kOffer = 2,
  kRequest = 3,
  kDecline = 4,
  kAck = 5,
  kNak = 6,
  kRelease = 7,
};

inline constexpr UINT8 kBootRequest = 1;
inline constexpr UINT8 kBootReply = 2;
inline constexpr UINT16 kServerPort = 67;
inline constexpr UINT16 kClientPort = 68;
// The header and the magic cookie come before the options.
inline constexpr size_t kOptionsOffset = sizeof(EFI_DHCP4_HEADER) + 4;
// A client's options field is at least this long (RFC 2131), and some servers read that much.
inline constexpr size_t kMinimumOptionsField = 312;
// The two sizes that stand in front of the message in an EFI_DHCP4_PACKET.
inline constexpr size_t kPacketPrefix = 8;

// One option found in a message: its code, its data, and where its code byte stands.
struct Option {
  UINT8 Code;
  ByteView Data;
  size_t Offset;
};

// The options of `message` (the bytes from the header on) in the order they are met: the
// options field, then the file field and the server-name field when option 52 lends them.
// EFI_INVALID_PARAMETER when the message is shorter than its header and cookie, carries another
// cookie, or has an option that runs past the end of its field.
Result<Vector<Option>> ReadOptions(ByteView message);

// The data of the first option `code`, if there is one (and the message is sound).
std::optional<ByteView> FindOption(ByteView message, UINT8 code);

// The message type (option 53) of a sound message, 0 when it has none.
UINT8 MessageTypeOf(ByteView message);

// The message of `packet`, checked against the sizes in front of it.
Result<ByteView> MessageOf(const EFI_DHCP4_PACKET& packet);

// Builds an EFI_DHCP4_PACKET (sizes, header, cookie, options, end mark, padding up to the
// minimum options field) into a zeroed buffer. `options` are whole options: code, length, data.
Result<Buffer> MakePacket(const EFI_DHCP4_HEADER& header, std::span<const ByteView> options);

// The same packet with the options whose codes are in `remove` left out and `append` added
// behind the others.
Result<Buffer> RebuildPacket(ByteView message, std::span<const UINT8> remove,
                             std::span<const ByteView> append);

// The IPv4 datagram (header, UDP header, message) that carries `message` from the client port
// of `source` to the server port of `destination`; addresses in network order.
Result<Buffer> MakeDatagram(ByteView message, const EFI_IPv4_ADDRESS& source,
                            const EFI_IPv4_ADDRESS& destination);

// The DHCP message that an IPv4 datagram carries to the client port, if it is one: a whole
// unfragmented UDP datagram whose lengths fit what arrived.
std::optional<ByteView> MessageOfDatagram(ByteView datagram);

}  // namespace dhcp
