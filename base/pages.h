// Counting memory in pages. Sizes and addresses are 64-bit on both processors, as the constants
// of the page are.
#pragma once

#include "uefi/system_table.h"

// The pages that hold `bytes`, the last one perhaps not full. Unlike rounding the size up first,
// it cannot overflow.
constexpr UINT64 PagesFor(UINT64 bytes) {
  return (bytes >> EFI_PAGE_SHIFT) + ((bytes & EFI_PAGE_MASK) != 0 ? 1 : 0);
}
