// Pool memory over the page allocator: AllocatePool and FreePool.
//
// Small blocks come from slabs of four pages, one slab per memory type and block size, aligned
// to their own size so that a block finds its slab by masking its address. Larger blocks get
// pages of their own with a header in front. Every header carries a check word derived from its
// own address, and FreePool first asks the page allocator whether the pages are pool pages at
// all: a pointer that pool never handed out, or one freed twice, is refused and never followed.
// All bookkeeping lives inside the pool pages, so the pool needs no memory but its own.
#pragma once

#include "platform/dxe_core/page_allocator.h"

namespace dxe {

class Pool {
 public:
  explicit Pool(PageAllocator& pages) : pages_(pages) {}
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // Blocks are aligned to 8 bytes. The type is not checked here; the boot services do that.
  Result<void*> Allocate(UINT32 type, UINTN size);
  Result<> Free(void* buffer);

 private:
  struct Slab;
  struct BlockHeader;
  struct LargeHeader;
  struct TypeLists;

  static constexpr UINT64 kSlabPages = 4;
  static constexpr UINT64 kSlabBytes = kSlabPages * EFI_PAGE_SIZE;
  static constexpr size_t kClasses = 7;  // blocks of 32 bytes up to 2 KB, header included
  static constexpr size_t kTypeSlots = EfiMaxMemoryType + 8;

  Result<TypeLists*> ListsFor(UINT32 type);
  Result<void*> AllocateSmall(TypeLists& lists, size_t size_class, UINTN size);
  Result<void*> AllocateLarge(UINT32 type, UINTN size);
  Result<> FreeSmall(EFI_PHYSICAL_ADDRESS address);
  Result<> FreeLarge(EFI_PHYSICAL_ADDRESS address);
  void Unlink(Slab& slab, TypeLists& lists);

  struct TypeLists {
    UINT32 type;
    bool in_use;
    Slab* partial[kClasses];  // slabs with a free or uncarved block
  };

  PageAllocator& pages_;
  TypeLists lists_[kTypeSlots] = {};
};

}  // namespace dxe
