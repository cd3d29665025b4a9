// The cryptographic library's entropy in a module that holds it: the ACPI power-management timer,
// found as the chipset of the host bridge that the early phase recorded decodes it.
#pragma once

#include "pcd/lib/token.h"

namespace nv {

// Names the timer to the library and seeds its random pool (crypto::SeedFromTimer). `tokens` is
// the configuration database's protocol and `host_bridge` its item with the host bridge's device
// id. Without the database, or on another chipset, the library gets no entropy, which checking
// signatures and taking digests do not need.
void SeedLibraryFromTimer(const PCD_TOKEN_TABLE* tokens, Token<UINT16> host_bridge);

}  // namespace nv
