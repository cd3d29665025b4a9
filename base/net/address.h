// Network addresses as users type them, and the tests that network commands make of addresses.
// Text is UTF-16 or 8-bit; both read the same.
#pragma once

#include <array>

#include "base/result.h"
#include "uefi/network_types.h"

// An address read from the front of a text, and where the text was left.
template <typename Address, typename Char>
struct ParsedAddress {
  Address address;
  const Char* end;  // the first character not read
};

// Dotted decimal, four numbers of at most 255 (leading zeros allowed), optionally followed by
// "/" and a prefix length of at most 32, which is checked but not returned. EFI_INVALID_PARAMETER
// for a null text, EFI_UNSUPPORTED for any text that is not an address.
Result<ParsedAddress<EFI_IPv4_ADDRESS, CHAR16>> ParseIpv4Address(const CHAR16* text);
Result<ParsedAddress<EFI_IPv4_ADDRESS, CHAR8>> ParseIpv4Address(const CHAR8* text);

// Eight groups of up to four hexadecimal digits separated by ':', one run of zero groups written
// "::" at most once, optionally followed by "/" and a prefix length of at most 128 (checked, not
// returned). Errors as for IPv4.
Result<ParsedAddress<EFI_IPv6_ADDRESS, CHAR16>> ParseIpv6Address(const CHAR16* text);
Result<ParsedAddress<EFI_IPv6_ADDRESS, CHAR8>> ParseIpv6Address(const CHAR8* text);

// The whole text as one address; EFI_INVALID_PARAMETER for anything else.
Result<EFI_IPv4_ADDRESS> TextToIpv4(const CHAR16* text);
Result<EFI_IPv4_ADDRESS> TextToIpv4(const CHAR8* text);
Result<EFI_IPv6_ADDRESS> TextToIpv6(const CHAR16* text);
Result<EFI_IPv6_ADDRESS> TextToIpv6(const CHAR8* text);

// The mask of an n-bit prefix at index n, in host order: index 0 is 0, index 32 all ones.
inline constexpr std::array<UINT32, 33> kPrefixMasks = [] {
  std::array<UINT32, 33> masks{};
  for (size_t bits = 1; bits < masks.size(); ++bits) masks[bits] = ~UINT32{0} << (32 - bits);
  return masks;
}();

// Whether a host may use `address` under `net_mask` (both in host order, the first number of
// the dotted text in the top byte): never 0.0.0.0 or 255.255.255.255; under a prefix mask of up to
// 30 bits, only when the host part is neither all zeros nor all ones; under any other mask, yes.
bool IsUsableIpv4Address(UINT32 address, UINT32 net_mask);

// ::, all zeros.
bool IsUnspecifiedIpv6(const EFI_IPv6_ADDRESS& address);
// In FE80::/64; the interface identifier is not looked at.
bool IsLinkLocalIpv6(const EFI_IPv6_ADDRESS& address);

// The 16-bit one's-complement sum of two values' low 16 bits, as Internet checksums add.
UINT16 AddOnesComplement16(UINT32 a, UINT32 b);
