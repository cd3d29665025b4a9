// The network interface identifier protocol of a network adapter's UNDI: which interface it is
// and, in the 3.1 form, whether it carries IPv6.
#pragma once

#include "uefi/base_types.h"

inline constexpr EFI_GUID EFI_NETWORK_INTERFACE_IDENTIFIER_PROTOCOL_GUID_31 = {
    0x1ACED566, 0x76ED, 0x4218, {0xBC, 0x81, 0x76, 0x7F, 0x1F, 0x97, 0x7A, 0x89}};

struct EFI_NETWORK_INTERFACE_IDENTIFIER_PROTOCOL {
  UINT64 Revision;
  UINT64 Id;
  UINT64 ImageAddr;
  UINT32 ImageSize;
  CHAR8 StringId[4];
  UINT8 Type;
  UINT8 MajorVer;
  UINT8 MinorVer;
  BOOLEAN Ipv6Supported;
  UINT16 IfNum;
};

static_assert(sizeof(EFI_NETWORK_INTERFACE_IDENTIFIER_PROTOCOL) == 40);
