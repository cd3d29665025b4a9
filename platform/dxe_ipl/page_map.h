// The page tables that the 64-bit DXE phase starts on: an identity map of the physical address
// space up to the width the processor HOB gives (36 bits at least), with the largest pages the
// processor has, the memory-encryption mask in every entry, and the stack's pages marked
// non-executable when that is asked for.
#pragma once

#include "cpu/lib/page_tables.h"

namespace dxe_ipl {

// The widths a four-level map covers.
inline constexpr uint32_t kSmallestAddressBits = 36;
inline constexpr uint32_t kLargestAddressBits = 48;

struct IdentityMapRequest {
  uint32_t address_bits;  // held to [36, 48]
  uint64_t encryption_mask;
  bool gigabyte_pages;
  // 4 KB pages to mark non-executable; none when the length is 0.
  uint64_t no_execute_base;
  uint64_t no_execute_length;
};

// How many pages of tables the map takes, so they can come in one allocation.
uint64_t IdentityMapPages(const IdentityMapRequest& request);

// Builds the tables and returns the address of the top one, for CR3.
Result<uint64_t> BuildIdentityMap(cpu::PageTablePages& pages, const IdentityMapRequest& request);

}  // namespace dxe_ipl
