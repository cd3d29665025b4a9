// SMM's page table: a 32-bit PAE table that identity-maps the low 4 GB in 2 MB pages, with
// 4 KB pages where an attribute needs them. It is read and changed through physical memory, so
// the same code serves the SMM driver and host tests over simulated RAM.
#pragma once

#include "base/result.h"
#include "cpu/lib/page_tables.h"
#include "uefi/base_types.h"

namespace shield {

// The attributes the table knows, as UEFI numbers them.
inline constexpr UINT64 kMemoryRp = 0x2000;
inline constexpr UINT64 kMemoryXp = 0x4000;
inline constexpr UINT64 kMemoryRo = 0x20000;

class SmmPageTable {
 public:
  // The table SMM runs on, or one prepared for another CR3, as the resume path's is. A read-only
  // page with its dirty bit set is what a processor with shadow stacks takes for a shadow-stack
  // page: SMM's own read-only pages have it clear, and those of a table for another CR3 become
  // supervisor pages with it set. The resume path's table has none: nothing changes it once built.
  enum class Use { kSmm, kOtherCr3 };

  constexpr SmmPageTable() = default;

  // The processors' stacks, [stacks, stacks + slots × stride), with the page `guard` bytes into
  // each stride not present.
  struct Layout {
    UINT64 stacks;
    UINT32 slots;
    UINT64 stride;
    UINT64 guard;
    bool execute_disable;
    // The bit that an SEV guest sets in every entry for encrypted memory, in address bits 30-51;
    // any other bit of it is dropped.
    UINT64 encryption_mask = 0;
    Use use = Use::kSmm;
  };

  // The low 4 GB in 2 MB pages, present, writable and executable, with 4 KB pages over the
  // stacks.
  static Result<SmmPageTable> Build(cpu::PageTablePages& pages, const Layout& layout);

  UINT64 Root() const { return root_; }

  // The attributes shared by every page of the range: INVALID_PARAMETER for less than a page,
  // NO_MAPPING when its pages differ, UNSUPPORTED at or above 4 GB.
  EFI_STATUS Attributes(UINT64 base, UINT64 length, UINT64& attributes) const;
  // Sets or clears RP, RO and XP on page-aligned [base, base + length), splitting large pages
  // where the range starts or ends inside one; `changed` says whether any entry changed.
  // Without execute-disable, XP changes nothing.
  EFI_STATUS Change(UINT64 base, UINT64 length, UINT64 attributes, bool set, bool& changed);
  // Makes every page that holds part of the table read-only; the splits this needs add pages,
  // so it repeats until a pass splits nothing. The caller lets itself write read-only pages.
  Result<> MakeItselfReadOnly();

 private:
  SmmPageTable(cpu::PageTablePages& pages, UINT64 root, bool execute_disable, UINT64 mask, Use use)
      : pages_(&pages), root_(root), execute_disable_(execute_disable), mask_(mask), use_(use) {}

  struct Mapping {
    UINT64 entry_address;
    UINT64 size;
  };
  Mapping Walk(UINT64 address) const;
  // What an entry points at or maps, without its attributes and the encryption bit.
  UINT64 AddressIn(UINT64 entry) const;
  Result<> Split(UINT64 pde_address);
  // The entry made read-only, as the table's use wants it.
  UINT64 ReadOnly(UINT64 entry) const;
  // Counts the splits that read-only marking of the table's own pages needed.
  Result<size_t> MarkTablePages();

  cpu::PageTablePages* pages_ = nullptr;
  UINT64 root_ = 0;
  bool execute_disable_ = false;
  UINT64 mask_ = 0;
  Use use_ = Use::kSmm;
};

}  // namespace shield
