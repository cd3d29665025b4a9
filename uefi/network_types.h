// The network address types that UEFI's common data types define, used by device-path nodes and
// by every network protocol.
#pragma once

#include "uefi/base_types.h"

struct EFI_IPv4_ADDRESS {
  UINT8 Addr[4];

  friend constexpr bool operator==(const EFI_IPv4_ADDRESS&, const EFI_IPv4_ADDRESS&) = default;
};

struct EFI_IPv6_ADDRESS {
  UINT8 Addr[16];

  friend constexpr bool operator==(const EFI_IPv6_ADDRESS&, const EFI_IPv6_ADDRESS&) = default;
};

// A 32-byte field that holds a hardware address of any network type.
struct EFI_MAC_ADDRESS {
  UINT8 Addr[32];

  friend constexpr bool operator==(const EFI_MAC_ADDRESS&, const EFI_MAC_ADDRESS&) = default;
};

// Either kind of IP address, 4-byte aligned.
union EFI_IP_ADDRESS {
  UINT32 Addr[4];
  EFI_IPv4_ADDRESS v4;
  EFI_IPv6_ADDRESS v6;
};

static_assert(sizeof(EFI_IPv4_ADDRESS) == 4);
static_assert(sizeof(EFI_IPv6_ADDRESS) == 16);
static_assert(sizeof(EFI_MAC_ADDRESS) == 32);
static_assert(sizeof(EFI_IP_ADDRESS) == 16 && alignof(EFI_IP_ADDRESS) == 4);
