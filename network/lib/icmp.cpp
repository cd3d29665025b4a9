// ICMP message checks, echo replies and redirects.
#include "network/lib/icmp.h"

#include <cstring>

#include "base/big_endian.h"
#include "network/lib/ip4_address.h"
#include "network/lib/ip4_header.h"

namespace {

constexpr IcmpClass kClasses[17] = {
    IcmpClass::kQuery,        // 0 echo reply
    IcmpClass::kUnsupported,  // 1
    IcmpClass::kUnsupported,  // 2
    IcmpClass::kError,        // 3 destination unreachable
    IcmpClass::kError,        // 4 source quench
    IcmpClass::kError,        // 5 redirect
    IcmpClass::kUnsupported,  // 6
    IcmpClass::kUnsupported,  // 7
    IcmpClass::kQuery,        // 8 echo request
    IcmpClass::kUnsupported,  // 9
    IcmpClass::kUnsupported,  // 10
    IcmpClass::kError,        // 11 time exceeded
    IcmpClass::kError,        // 12 parameter problem
    IcmpClass::kQuery,        // 13 timestamp
    IcmpClass::kUnsupported,  // 14
    IcmpClass::kQuery,        // 15 information request
    IcmpClass::kQuery,        // 16 information reply
};

constexpr EFI_IP4_ICMP_TYPE kSupported[] = {{0, 0},  {3, 0},  {3, 1},  {3, 2},  {3, 3}, {3, 4},
                                            {3, 5},  {3, 6},  {3, 7},  {3, 8},  {3, 9}, {3, 10},
                                            {3, 11}, {3, 12}, {4, 0},  {5, 0},  {5, 1}, {5, 2},
                                            {5, 3},  {8, 0},  {11, 0}, {11, 1}, {12, 0}};
static_assert(std::size(kSupported) == 23);

UINT32 Read32(const PACKET_BUFFER* packet, UINT32 offset) {
  UINT8 bytes[4];
  CopyPacketBytes(packet, offset, 4, bytes);
  return LoadBig32(bytes);
}

}  // namespace

IcmpClass IcmpClassOf(UINT8 type) {
  return type < std::size(kClasses) ? kClasses[type] : IcmpClass::kUnsupported;
}

std::span<const EFI_IP4_ICMP_TYPE> SupportedIcmpTypes() { return kSupported; }

IcmpClass CheckIcmpMessage(const PACKET_BUFFER* message) {
  UINT8 head[4];
  if (CopyPacketBytes(message, 0, 4, head) < 4) return IcmpClass::kUnsupported;
  const IcmpClass kind = IcmpClassOf(head[0]);
  if (kind == IcmpClass::kUnsupported) return kind;
  if ((head[2] != 0 || head[3] != 0) && PacketChecksum(message) != 0xFFFF) {
    return IcmpClass::kUnsupported;
  }
  const UINT32 minimum = kind == IcmpClass::kError ? kIcmpErrorMinimum : kIcmpHeaderLength;
  return message->DataLength < minimum ? IcmpClass::kUnsupported : kind;
}

PACKET_BUFFER* MakeEchoReply(const PACKET_BUFFER* request) {
  PACKET_BUFFER* reply = DuplicatePacketBuffer(request, kIp4HeadRoom);
  if (reply == nullptr) return nullptr;
  UINT8* message = PacketBufferByteAt(reply, 0);
  message[0] = kIcmpEchoReply;
  message[2] = message[3] = 0;
  const UINT16 checksum = static_cast<UINT16>(~PacketChecksum(reply));
  std::memcpy(message + 2, &checksum, sizeof(checksum));
  return reply;
}

std::optional<IcmpRedirect> ReadRedirect(const PACKET_BUFFER* message) {
  if (message->DataLength < kIcmpErrorMinimum) return std::nullopt;
  UINT8 type = 0;
  CopyPacketBytes(message, 0, 1, &type);
  if (type != kIcmpRedirect) return std::nullopt;
  // The quoted header follows the 8-byte ICMP header: its addresses at 12 and 16.
  return IcmpRedirect{.Gateway = Read32(message, 4),
                      .QuotedDestination = Read32(message, kIcmpHeaderLength + 16),
                      .QuotedSource = Read32(message, kIcmpHeaderLength + 12)};
}

bool ApplyRedirect(RouteTable* table, const IcmpRedirect& redirect, UINT32 router) {
  RouteDecision* decision =
      LookupDecision(table, redirect.QuotedDestination, redirect.QuotedSource);
  if (decision == nullptr) return false;
  const bool from_next_hop = decision->NextHop == router;
  if (from_next_hop) decision->NextHop = redirect.Gateway;
  ReleaseRouteEntry(decision);
  return from_next_hop;
}
