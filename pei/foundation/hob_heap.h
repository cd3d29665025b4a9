// The early phase's one heap: the HOB list, which starts with the hand-off information table
// (PHIT) and grows upwards, and the pages handed out downwards from the top of the same memory.
// Pool blocks are memory-pool HOBs and are never freed; pages are recorded in memory-allocation
// HOBs, may be freed and are then reused. Between InstallPeiMemory and the move into permanent
// memory, pages come from permanent memory while HOBs still grow in temporary RAM.
#pragma once

#include "base/bytes.h"
#include "uefi/pi/hob.h"
#include "uefi/system_table.h"

namespace foundation {

// The largest HOB, and the largest pool block (a HOB less its header).
inline constexpr UINT16 kLongestHob = 0xFFF8;
inline constexpr UINTN kLargestPool = kLongestHob - sizeof(EFI_HOB_GENERIC_HEADER);

// A range of memory that moved, and by how much (added modulo 2^64, so it may go down).
struct MovedRange {
  uint64_t base;
  uint64_t size;
  uint64_t delta;
  bool Holds(uint64_t address) const { return address - base < size; }
};

class HobHeap {
 public:
  // A new list at the base of [base, base + size): the PHIT and the end HOB.
  void Start(void* base, UINTN size);
  bool Started() const { return phit_ != nullptr; }
  EFI_HOB_HANDOFF_INFO_TABLE* Phit() const { return phit_; }
  EFI_BOOT_MODE BootMode() const { return phit_->BootMode; }
  void SetBootMode(EFI_BOOT_MODE mode) { phit_->BootMode = mode; }

  // A HOB of `length` bytes (rounded up to 8), its header filled in and the rest zero.
  Result<void*> CreateHob(UINT16 type, UINT16 length);
  // A zeroed pool block in a memory-pool HOB.
  Result<void*> AllocatePool(UINTN size);
  Result<EFI_PHYSICAL_ADDRESS> AllocatePages(EFI_MEMORY_TYPE type, UINTN pages);
  Result<> FreePages(EFI_PHYSICAL_ADDRESS address, UINTN pages);
  Result<> AddAllocationHob(EFI_PHYSICAL_ADDRESS base, UINT64 length, EFI_MEMORY_TYPE type,
                            const EFI_GUID& name);

  // Records permanent memory; false when some was installed already. `reserved` bytes at its
  // bottom are kept out of page allocations: the stack and the heap go there at the move.
  bool InstallMemory(EFI_PHYSICAL_ADDRESS start, UINT64 length, UINT64 reserved);
  bool MemoryInstalled() const { return permanent_length_ != 0; }
  EFI_PHYSICAL_ADDRESS PermanentStart() const { return permanent_start_; }
  UINT64 PermanentLength() const { return permanent_length_; }
  EFI_PHYSICAL_ADDRESS PermanentFreeTop() const { return permanent_free_top_; }

  // The list from the PHIT to its end HOB, included.
  ByteView List() const;
  // Pages allocated from the top of temporary RAM, [free top, memory top) of the PHIT.
  MovedRange TopPages() const;

  // --- The move into permanent memory ---
  // Moves `top` (what TopPages() was), which now lies `source_delta` away from it, to the top of
  // permanent memory; returns how far from `top` it went.
  MovedRange MoveTopPages(const MovedRange& top, uint64_t source_delta = 0);
  // Makes the list describe permanent memory once the heap has moved by `heap_delta`; HOBs
  // that named the moved top pages follow them.
  void FinishMove(uint64_t heap_delta, const MovedRange& top_pages);

 private:
  struct Window {
    uint64_t bottom;
    uint64_t top;
  };
  Window PageWindow() const;
  void SetWindowTop(uint64_t top);
  bool PagesFitWindow(UINTN pages, size_t hob_bytes, uint64_t& base) const;
  EFI_HOB_MEMORY_ALLOCATION* FindUnusedAllocationHob() const;
  Result<EFI_HOB_MEMORY_ALLOCATION*> NewAllocationHob();
  Result<> SplitAllocationHob(EFI_HOB_MEMORY_ALLOCATION* hob, uint64_t base, uint64_t length,
                              EFI_MEMORY_TYPE type);
  Result<EFI_PHYSICAL_ADDRESS> TakeFreedPages(UINTN pages, EFI_MEMORY_TYPE type);
  bool MergeFreedBlocks();
  void ReturnFreedBlocksToWindow();

  // Every HOB of the list, as a pointer, for those that change HOBs in place.
  template <typename Visit>
  void ForEachHob(Visit&& visit) const;

  EFI_HOB_HANDOFF_INFO_TABLE* phit_;
  EFI_PHYSICAL_ADDRESS permanent_start_;
  UINT64 permanent_length_;
  UINT64 permanent_reserved_;
  EFI_PHYSICAL_ADDRESS permanent_free_top_;
  bool moved_;  // the list lives in permanent memory
};

}  // namespace foundation
