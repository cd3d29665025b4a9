// Address classes and station-address tests of the IPv4 layer.
#include "network/lib/ip4_address.h"

#include <algorithm>

UINT32 PrefixLengthOfMask(UINT32 mask) {
  const auto* found = std::find(kPrefixMasks.begin(), kPrefixMasks.end(), mask);
  return static_cast<UINT32>(found - kPrefixMasks.begin());
}

UINT32 Ipv4AddressClass(UINT32 address) {
  if ((address & 0x80000000) == 0) return 1;
  if ((address & 0xC0000000) == 0x80000000) return 2;
  if ((address & 0xE0000000) == 0xC0000000) return 3;
  if ((address & 0xF0000000) == 0xE0000000) return 4;
  return 5;
}

bool IsValidStationAddress(UINT32 address, UINT32 mask) {
  if (mask == 0) return address == 0;
  if (PrefixLengthOfMask(mask) > 32) return false;
  if (Ipv4AddressClass(address) > 3) return false;
  return IsUsableIpv4Address(address, mask);
}
