// An attempt's initiator data, and its target when it asks for that too, from a DHCPv4 exchange
// of the initiator's own on the adapter: the address, mask and router, the DNS servers and the
// server's identifier, and the target from the root path of the offer it takes.
#pragma once

#include "network/iscsi/lib/attempt.h"
#include "uefi/system_table.h"

namespace iscsi {

// "No media" when the link stays down for 20 seconds (after saying so on the console), "no
// mapping" when the exchange does not end bound, "device error" for a reply without options,
// "invalid parameter" for a malformed DNS or server option. The attempt changes only on success.
Result<> DhcpV4Acquire(EFI_SYSTEM_TABLE* system, EFI_HANDLE image, EFI_HANDLE controller,
                       IscsiAttemptRecord& attempt);

// The target of an IPv6 attempt that takes it from DHCP: an information request for the DNS
// servers and the boot file URL and its parameters, asked again once after 10 seconds when the
// adapter has no IPv6 address yet. An attempt that takes its target from the form needs none.
Result<> DhcpV6Acquire(EFI_SYSTEM_TABLE* system, EFI_HANDLE image, EFI_HANDLE controller,
                       IscsiAttemptRecord& attempt);

}  // namespace iscsi
