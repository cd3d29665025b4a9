// The first IPv6 address of a host name, looked up through a DNSv6 child of the adapter from the
// servers given, with the answer cached by the DNS driver. The wait for the answer is bounded.
#pragma once

#include <span>
#include <string_view>

#include "base/result.h"
#include "uefi/network_types.h"
#include "uefi/system_table.h"

namespace iscsi {

// "Device error" when the lookup fails or finds no address, "time out" when no answer comes.
Result<EFI_IPv6_ADDRESS> LookUpIpv6(EFI_BOOT_SERVICES* boot, EFI_HANDLE image,
                                    EFI_HANDLE controller, std::string_view host,
                                    std::span<const EFI_IPv6_ADDRESS> servers);

}  // namespace iscsi
