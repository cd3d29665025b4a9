#include "platform/smm/core/smram_allocator.h"

#include <cstring>

#include "uefi/system_table.h"

namespace smm {
namespace {

constexpr UINT64 kPage = EFI_PAGE_SIZE;
constexpr UINT32 kBlockSignature = 0x6C6F6F70;  // "pool"
constexpr UINT32 kLargeSignature = 0x65677261;  // "arge"
constexpr size_t kChunkPages = 4;

}  // namespace

void SmramPages::AddFree(UINT64 base, UINT64 size) {
  const UINT64 start = (base + kPage - 1) & ~(kPage - 1);
  const UINT64 end = (base + size) & ~(kPage - 1);
  if (end <= start) return;
  if (start < low_) low_ = start;
  if (end > high_) high_ = end;
  (void)Insert(start, (end - start) / kPage);
}

Result<> SmramPages::Insert(UINT64 base, UINT64 pages) {
  size_t at = 0;
  while (at < count_ && free_[at].base < base) ++at;
  // Joins with the neighbours it touches.
  const bool joins_before = at > 0 && free_[at - 1].base + free_[at - 1].pages * kPage == base;
  const bool joins_after = at < count_ && base + pages * kPage == free_[at].base;
  if (joins_before && joins_after) {
    free_[at - 1].pages += pages + free_[at].pages;
    std::memmove(&free_[at], &free_[at + 1], (count_ - at - 1) * sizeof(Range));
    --count_;
    return {};
  }
  if (joins_before) {
    free_[at - 1].pages += pages;
    return {};
  }
  if (joins_after) {
    free_[at].base = base;
    free_[at].pages += pages;
    return {};
  }
  if (count_ == kMaxRanges) return Failure(EFI_OUT_OF_RESOURCES);
  std::memmove(&free_[at + 1], &free_[at], (count_ - at) * sizeof(Range));
  free_[at] = {base, pages};
  ++count_;
  return {};
}

void SmramPages::Take(size_t index, UINT64 base, UINT64 pages) {
  Range& range = free_[index];
  const UINT64 end = range.base + range.pages * kPage;
  const UINT64 taken_end = base + pages * kPage;
  if (base == range.base) {
    range.base = taken_end;
    range.pages -= pages;
    if (range.pages == 0) {
      std::memmove(&free_[index], &free_[index + 1], (count_ - index - 1) * sizeof(Range));
      --count_;
    }
    return;
  }
  range.pages = (base - range.base) / kPage;
  if (taken_end < end) (void)Insert(taken_end, (end - taken_end) / kPage);
}

Result<UINT64> SmramPages::Allocate(EFI_ALLOCATE_TYPE type, UINTN pages, UINT64 address) {
  if (pages == 0) return Failure(EFI_INVALID_PARAMETER);
  const UINT64 bytes = UINT64{pages} * kPage;
  // From the top, so that the low pages stay for what asks for an address.
  for (size_t index = count_; index-- > 0;) {
    const Range& range = free_[index];
    const UINT64 end = range.base + range.pages * kPage;
    UINT64 base = 0;
    if (type == AllocateAddress) {
      if (address % kPage != 0 || address < range.base || address + bytes > end) continue;
      base = address;
    } else {
      UINT64 top = end;
      if (type == AllocateMaxAddress && top > ((address + 1) & ~(kPage - 1))) {
        top = (address + 1) & ~(kPage - 1);
      }
      if (top < range.base + bytes) continue;
      base = top - bytes;
    }
    Take(index, base, pages);
    return base;
  }
  return Failure(type == AllocateAddress ? EFI_NOT_FOUND : EFI_OUT_OF_RESOURCES);
}

Result<> SmramPages::Free(UINT64 base, UINTN pages) {
  const UINT64 bytes = UINT64{pages} * kPage;
  if (pages == 0 || base % kPage != 0 || base < low_ || base + bytes > high_) {
    return Failure(EFI_NOT_FOUND);
  }
  for (size_t index = 0; index < count_; ++index) {
    const UINT64 end = free_[index].base + free_[index].pages * kPage;
    if (base < end && free_[index].base < base + bytes) return Failure(EFI_NOT_FOUND);
  }
  return Insert(base, pages);
}

bool SmramPages::Contains(UINT64 base, UINT64 size) const {
  return base >= low_ && base + size <= high_ && base + size >= base;
}

// The header in front of every block; a free block's next link follows it.
struct SmramPool::Block {
  UINT32 signature;
  UINT32 pages;  // of a large block; 0 for a pool block
  UINT64 size;   // of the usable part
  Block* next;   // while free
};

void* SmramPool::Allocate(size_t size) {
  constexpr size_t kHeader = 16;
  static_assert(offsetof(Block, next) == kHeader);
  size = (size + 7) & ~size_t{7};
  if (size < sizeof(Block*)) size = sizeof(Block*);
  if (size > kPage + kPage / 2) {
    const UINTN pages = (size + kHeader + kPage - 1) / kPage;
    const auto base = pages_.Allocate(AllocateAnyPages, pages);
    if (!base) return nullptr;
    auto* block = reinterpret_cast<Block*>(static_cast<uintptr_t>(*base));
    block->signature = kLargeSignature;
    block->pages = static_cast<UINT32>(pages);
    block->size = size;
    return reinterpret_cast<uint8_t*>(block) + kHeader;
  }
  for (int attempt = 0; attempt < 2; ++attempt) {
    for (Block** link = &free_; *link != nullptr; link = &(*link)->next) {
      Block* block = *link;
      if (block->size < size) continue;
      if (block->size >= size + kHeader + 16) {
        auto* rest = reinterpret_cast<Block*>(reinterpret_cast<uint8_t*>(block) + kHeader + size);
        rest->signature = kBlockSignature;
        rest->pages = 0;
        rest->size = block->size - size - kHeader;
        rest->next = block->next;
        block->size = size;
        *link = rest;
      } else {
        *link = block->next;
      }
      return reinterpret_cast<uint8_t*>(block) + kHeader;
    }
    const auto base = pages_.Allocate(AllocateAnyPages, kChunkPages);
    if (!base) return nullptr;
    auto* chunk = reinterpret_cast<Block*>(static_cast<uintptr_t>(*base));
    chunk->signature = kBlockSignature;
    chunk->pages = 0;
    chunk->size = kChunkPages * kPage - kHeader;
    chunk->next = free_;
    free_ = chunk;
  }
  return nullptr;
}

void SmramPool::Release(void* memory) {
  if (memory == nullptr) return;
  auto* block = reinterpret_cast<Block*>(static_cast<uint8_t*>(memory) - 16);
  if (block->signature == kLargeSignature) {
    (void)pages_.Free(reinterpret_cast<uintptr_t>(block), block->pages);
    return;
  }
  if (block->signature != kBlockSignature) return;
  block->next = free_;
  free_ = block;
}

}  // namespace smm
