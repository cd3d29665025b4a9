// The early phase's own page tables: an identity map of the physical address space that
// replaces the inherited one, and 4 KB pages marked not present so that any access faults.
#pragma once

#include "base/result.h"

namespace cpu {

inline constexpr uint64_t kPagePresent = 1u << 0;
inline constexpr uint64_t kPageWritable = 1u << 1;
inline constexpr uint64_t kPageUser = 1u << 2;
inline constexpr uint64_t kPageAccessed = 1u << 5;
inline constexpr uint64_t kPageDirty = 1u << 6;
inline constexpr uint64_t kPageLarge = 1u << 7;
inline constexpr uint64_t kPageNoExecute = uint64_t{1} << 63;

// Where page-table pages come from.
class PageTablePages {
 public:
  // The physical address of one zeroed 4 KB page, or 0 when none is left.
  virtual uint64_t AllocateZeroedPage() = 0;

 protected:
  ~PageTablePages() = default;
};

// Builds an identity map of every physical address with the largest pages the processor has,
// in the paging mode it runs (four levels in long mode, else PAE), and switches to it.
// `encryption_mask` is set in every entry.
Result<> BuildIdentityMap(PageTablePages& pages, uint64_t encryption_mask);

// Turns the entry at `entry_address`, which maps a page at `level`, into a table of pages of the
// next level down, and so on until pages of `target_level`.
Result<> SplitPage(PageTablePages& pages, uint64_t entry_address, int level, int target_level,
                   uint64_t encryption_mask);

// Clears the present bit of every 4 KB page of [address, address + length) in the tables that
// CR3 names, splitting large pages on the way. Below 4 GB only. The caller flushes the TLB.
Result<> MarkPagesNotPresent(PageTablePages& pages, uint64_t address, uint64_t length,
                             uint64_t encryption_mask);

}  // namespace cpu
