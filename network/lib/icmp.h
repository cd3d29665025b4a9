// ICMP for IPv4: which messages the layer knows, the checks a received message passes, the echo
// reply it answers a request with, and redirects applied to the cached route decisions.
#pragma once

#include <optional>
#include <span>

#include "network/lib/packet_buffer.h"
#include "network/lib/route_table.h"
#include "uefi/ip4.h"

enum class IcmpClass : UINT8 { kUnsupported = 0, kError = 1, kQuery = 2 };

inline constexpr UINT8 kIcmpEchoReply = 0;
inline constexpr UINT8 kIcmpRedirect = 5;
inline constexpr UINT8 kIcmpEchoRequest = 8;
inline constexpr UINT32 kIcmpHeaderLength = 8;
inline constexpr UINT32 kIcmpErrorMinimum = 28;  // the ICMP header and a quoted IPv4 header

// Types 0 to 16; others are unsupported.
IcmpClass IcmpClassOf(UINT8 type);

// The {type, code} pairs reported in the mode data.
std::span<const EFI_IP4_ICMP_TYPE> SupportedIcmpTypes();

// The class of a received message, or kUnsupported when it is to be dropped: too short for its
// class, of an unknown type, or with a checksum that is neither 0 nor right.
IcmpClass CheckIcmpMessage(const PACKET_BUFFER* message);

// A private copy of an echo request turned into its reply, behind 60 bytes of head room; null
// when memory is short.
PACKET_BUFFER* MakeEchoReply(const PACKET_BUFFER* request);

struct IcmpRedirect {
  UINT32 Gateway;  // host order, as are the others
  UINT32 QuotedDestination;
  UINT32 QuotedSource;
};

std::optional<IcmpRedirect> ReadRedirect(const PACKET_BUFFER* message);

// Points the cached decision for the quoted datagram at the new gateway, when the router that
// sent the redirect is the next hop it uses now. Returns whether it changed.
bool ApplyRedirect(RouteTable* table, const IcmpRedirect& redirect, UINT32 router);
