// The tests the IPv4 layer makes of addresses and masks, and the byte-order conversions between
// UEFI's network-order address records and the host-order values the layer keeps.
#pragma once

#include <bit>

#include "base/net/address.h"
#include "uefi/network_types.h"

inline UINT32 HostOrder(const EFI_IPv4_ADDRESS& address) {
  return UINT32{address.Addr[0]} << 24 | UINT32{address.Addr[1]} << 16 |
         UINT32{address.Addr[2]} << 8 | address.Addr[3];
}

inline EFI_IPv4_ADDRESS NetworkOrder(UINT32 address) {
  return {{static_cast<UINT8>(address >> 24), static_cast<UINT8>(address >> 16),
           static_cast<UINT8>(address >> 8), static_cast<UINT8>(address)}};
}

// 0..32 for a prefix mask, 33 for any other.
UINT32 PrefixLengthOfMask(UINT32 mask);

// 1 to 5 for classes A to E.
UINT32 Ipv4AddressClass(UINT32 address);

inline bool IsMulticastIpv4(UINT32 address) { return (address & 0xF0000000) == 0xE0000000; }

// Whether a station may take `address` under `mask`: mask 0 only for address 0; otherwise a
// prefix mask and a unicast address of class A to C that is not its subnet's network or
// broadcast address.
bool IsValidStationAddress(UINT32 address, UINT32 mask);
