// The iSCSI Boot Firmware Table (signature "iBFT", revision 1): what the operating system reads
// to log in to the targets the firmware booted from. Built here into a buffer; installing it is
// the ACPI table protocol's.
#pragma once

#include <array>
#include <span>
#include <string_view>

#include "base/bytes.h"
#include "base/vector.h"
#include "network/iscsi/lib/attempt.h"

namespace iscsi {

inline constexpr size_t kIbftSize = 2048;

// One attempt as the table describes it, with what the NIC adds.
struct IbftAttempt {
  const IscsiAttemptRecord* record;
  std::array<uint8_t, 6> mac;
  uint16_t vlan_id;
  uint16_t pci_location;  // bus << 8 | device << 3 | function
};

struct IbftInput {
  std::array<char, 6> oem_id;
  std::array<char, 8> oem_table_id;
  std::string_view initiator_name;
  bool multipath;
  // The boot-selected attempt first; those not to be listed are passed over.
  std::span<const IbftAttempt> attempts;
};

// The attempts in the order the table lists them: the boot-selected one first (0: none), then
// the others as "AttemptOrder" (`order`) has them. Only those with a valid iBFT path are taken;
// an attempt loaded by both bindings of an adapter counts once.
Result<Vector<IbftAttempt>> IbftOrder(std::span<const IbftAttempt> loaded, uint8_t boot_selected,
                                      ByteView order);

// Fills the table and gives the number of attempts listed. Attempts whose structures or strings
// would not fit are left out, from the last; "not found" when none is to be listed.
Result<size_t> BuildIbft(const IbftInput& input, std::span<uint8_t, kIbftSize> table);

}  // namespace iscsi
