// The SMM core's memory: pages from the free SMRAM ranges, and a pool over them. Both keep their
// books in fixed tables inside themselves, so nothing they manage holds their own records.
#pragma once

#include "base/allocator.h"
#include "uefi/system_table.h"

namespace smm {

class SmramPages {
 public:
  static constexpr size_t kMaxRanges = 64;

  // Adds free SMRAM; the range is trimmed to whole pages.
  void AddFree(UINT64 base, UINT64 size);
  // AllocatePages' semantics: any pages, pages below `address`, or pages at `address`.
  Result<UINT64> Allocate(EFI_ALLOCATE_TYPE type, UINTN pages, UINT64 address = 0);
  // EFI_NOT_FOUND for pages that were not handed out.
  Result<> Free(UINT64 base, UINTN pages);
  bool Contains(UINT64 base, UINT64 size) const;

 private:
  struct Range {
    UINT64 base;
    UINT64 pages;
  };
  Result<> Insert(UINT64 base, UINT64 pages);
  void Take(size_t index, UINT64 base, UINT64 pages);

  Range free_[kMaxRanges] = {};
  size_t count_ = 0;
  UINT64 low_ = ~UINT64{0}, high_ = 0;  // what was ever given to it
};

// Blocks up to a page and a half come from pool pages, first fit, with a header in front of
// each; larger ones are whole pages of their own.
class SmramPool final : public Allocator {
 public:
  constexpr explicit SmramPool(SmramPages& pages) : pages_(pages) {}
  void* Allocate(size_t size) override;
  void Release(void* block) override;

 private:
  struct Block;
  Block* free_ = nullptr;
  SmramPages& pages_;
};

}  // namespace smm
