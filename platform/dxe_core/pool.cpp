#include "platform/dxe_core/pool.h"

#include <cstring>

namespace dxe {

struct Pool::BlockHeader {
  UINT32 check;
  UINT32 size;
  UINT32 in_use;
  UINT32 reserved;
};

struct Pool::LargeHeader {
  UINT64 check;
  UINT64 pages;
  UINT64 size;
};

struct Pool::Slab {
  UINT64 check;
  Slab* next;
  Slab* previous;
  void* free_list;  // each free block's data begins with the next one
  UINT32 type;
  UINT16 size_class;
  UINT16 used;
  UINT16 carved;
};

namespace {

constexpr UINT64 kSlabSignature = 0x42414c534c4f4f50ull;   // "POOLSLAB"
constexpr UINT64 kLargeSignature = 0x4547524c4c4f4f50ull;  // "POOLLRGE"
constexpr UINT32 kBlockSignature = 0x6b6c4270;             // "pBlk"
constexpr UINT32 kInUse = 0x65737520;

// Blocks start at this offset in their slab. With block sizes that are multiples of 32, a small
// block's data lies 16 bytes past a multiple of 32 and a large block's 24 bytes past it, so the
// address alone says which kind a pointer claims to be.
constexpr UINT64 kSlabHeaderBytes = 64;
constexpr UINT64 kKindMask = 31;
constexpr UINT64 kSmallData = 16;
constexpr UINT64 kLargeData = 24;
constexpr UINT32 kClassBytes[] = {32, 64, 128, 256, 512, 1024, 2048};

constexpr UINT32 BlockCheck(EFI_PHYSICAL_ADDRESS header) {
  return kBlockSignature ^ static_cast<UINT32>(header) ^ static_cast<UINT32>(header >> 32);
}

}  // namespace

Result<Pool::TypeLists*> Pool::ListsFor(UINT32 type) {
  if (type < EfiMaxMemoryType) {
    lists_[type].type = type;
    lists_[type].in_use = true;
    return &lists_[type];
  }
  TypeLists* free_slot = nullptr;
  for (size_t slot = EfiMaxMemoryType; slot < kTypeSlots; ++slot) {
    if (lists_[slot].in_use && lists_[slot].type == type) return &lists_[slot];
    if (!lists_[slot].in_use && free_slot == nullptr) free_slot = &lists_[slot];
  }
  if (free_slot == nullptr) return Failure(EFI_OUT_OF_RESOURCES);
  free_slot->type = type;
  free_slot->in_use = true;
  return free_slot;
}

Result<void*> Pool::Allocate(UINT32 type, UINTN size) {
  static_assert(sizeof(Slab) <= kSlabHeaderBytes && kSlabHeaderBytes % 32 == 0);
  static_assert(sizeof(BlockHeader) == kSmallData && sizeof(LargeHeader) == kLargeData);
  static_assert(std::size(kClassBytes) == kClasses);
  for (size_t size_class = 0; size_class < kClasses; ++size_class) {
    if (size <= kClassBytes[size_class] - sizeof(BlockHeader)) {
      return AllocateSmall(*TRY(ListsFor(type)), size_class, size);
    }
  }
  return AllocateLarge(type, size);
}

Result<void*> Pool::AllocateSmall(TypeLists& lists, size_t size_class, UINTN size) {
  PhysicalMemory& memory = pages_.Memory();
  const UINT32 block_bytes = kClassBytes[size_class];
  const UINT16 blocks = static_cast<UINT16>((kSlabBytes - kSlabHeaderBytes) / block_bytes);
  Slab* slab = lists.partial[size_class];
  if (slab == nullptr) {
    const EFI_PHYSICAL_ADDRESS base = TRY(pages_.Allocate(AllocateAnyPages, lists.type, kSlabPages,
                                                          0, RangeOwner::kPool, kSlabBytes));
    slab = static_cast<Slab*>(memory.Pointer(base, kSlabBytes));
    if (slab == nullptr) {
      (void)pages_.Free(base, kSlabPages, RangeOwner::kPool);
      return Failure(EFI_OUT_OF_RESOURCES);
    }
    *slab = {.check = kSlabSignature ^ base,
             .next = nullptr,
             .previous = nullptr,
             .free_list = nullptr,
             .type = lists.type,
             .size_class = static_cast<UINT16>(size_class),
             .used = 0,
             .carved = 0};
    lists.partial[size_class] = slab;
  }

  auto* slab_bytes = reinterpret_cast<uint8_t*>(slab);
  BlockHeader* header;
  if (slab->free_list != nullptr) {
    header = reinterpret_cast<BlockHeader*>(static_cast<uint8_t*>(slab->free_list) -
                                            sizeof(BlockHeader));
    std::memcpy(&slab->free_list, slab->free_list, sizeof(void*));
  } else {
    header = reinterpret_cast<BlockHeader*>(slab_bytes + kSlabHeaderBytes +
                                            UINT64{slab->carved} * block_bytes);
    ++slab->carved;
  }
  ++slab->used;
  if (slab->free_list == nullptr && slab->carved == blocks) Unlink(*slab, lists);

  const EFI_PHYSICAL_ADDRESS slab_base = slab->check ^ kSlabSignature;
  const EFI_PHYSICAL_ADDRESS header_address =
      slab_base + static_cast<UINT64>(reinterpret_cast<uint8_t*>(header) - slab_bytes);
  *header = {.check = BlockCheck(header_address),
             .size = static_cast<UINT32>(size),
             .in_use = kInUse,
             .reserved = 0};
  return static_cast<void*>(header + 1);
}

Result<void*> Pool::AllocateLarge(UINT32 type, UINTN size) {
  const UINT64 total = UINT64{size} + sizeof(LargeHeader);
  if (total < size || total > UINT64{0} - EFI_PAGE_SIZE) return Failure(EFI_OUT_OF_RESOURCES);
  const UINT64 pages = (total + EFI_PAGE_SIZE - 1) >> EFI_PAGE_SHIFT;
  const EFI_PHYSICAL_ADDRESS base =
      TRY(pages_.Allocate(AllocateAnyPages, type, pages, 0, RangeOwner::kPool));
  auto* header = static_cast<LargeHeader*>(pages_.Memory().Pointer(base, total));
  if (header == nullptr) {
    (void)pages_.Free(base, pages, RangeOwner::kPool);
    return Failure(EFI_OUT_OF_RESOURCES);
  }
  *header = {.check = kLargeSignature ^ base, .pages = pages, .size = size};
  return static_cast<void*>(header + 1);
}

Result<> Pool::Free(void* buffer) {
  if (buffer == nullptr) return Failure(EFI_INVALID_PARAMETER);
  const auto address = pages_.Memory().AddressOf(buffer);
  if (!address.has_value()) return Failure(EFI_INVALID_PARAMETER);
  switch (*address & kKindMask) {
    case kSmallData:
      return FreeSmall(*address);
    case kLargeData:
      return FreeLarge(*address);
    default:
      return Failure(EFI_INVALID_PARAMETER);
  }
}

Result<> Pool::FreeSmall(EFI_PHYSICAL_ADDRESS address) {
  const EFI_PHYSICAL_ADDRESS base = address & ~(kSlabBytes - 1);
  if (!pages_.TypeHeldBy(base, kSlabBytes, RangeOwner::kPool).has_value()) {
    return Failure(EFI_INVALID_PARAMETER);
  }
  auto* slab = static_cast<Slab*>(pages_.Memory().Pointer(base, kSlabBytes));
  if (slab == nullptr || slab->check != (kSlabSignature ^ base) || slab->size_class >= kClasses) {
    return Failure(EFI_INVALID_PARAMETER);
  }
  const UINT32 block_bytes = kClassBytes[slab->size_class];
  const EFI_PHYSICAL_ADDRESS header_address = address - sizeof(BlockHeader);
  if (header_address < base + kSlabHeaderBytes) return Failure(EFI_INVALID_PARAMETER);
  // Inside one slab, so 32 bits hold it (and IA32 needs no 64-bit division).
  const UINT32 offset = static_cast<UINT32>(header_address - base - kSlabHeaderBytes);
  if (offset % block_bytes != 0 || offset / block_bytes >= slab->carved) {
    return Failure(EFI_INVALID_PARAMETER);
  }
  auto* header =
      reinterpret_cast<BlockHeader*>(reinterpret_cast<uint8_t*>(slab) + kSlabHeaderBytes + offset);
  if (header->check != BlockCheck(header_address) || header->in_use != kInUse) {
    return Failure(EFI_INVALID_PARAMETER);
  }

  TypeLists* lists = TRY(ListsFor(slab->type));
  const UINT16 blocks = static_cast<UINT16>((kSlabBytes - kSlabHeaderBytes) / block_bytes);
  const bool was_full = slab->free_list == nullptr && slab->carved == blocks;
  header->in_use = 0;
  void* data = header + 1;
  std::memcpy(data, &slab->free_list, sizeof(void*));
  slab->free_list = data;
  --slab->used;
  if (was_full) {
    slab->previous = nullptr;
    slab->next = lists->partial[slab->size_class];
    if (slab->next != nullptr) slab->next->previous = slab;
    lists->partial[slab->size_class] = slab;
  }
  // An empty slab goes back to the pages unless it is the last one of its kind, which stays to
  // spare the next allocation a trip to the page allocator.
  if (slab->used == 0 && (slab->next != nullptr || slab->previous != nullptr)) {
    Unlink(*slab, *lists);
    slab->check = 0;
    TRY(pages_.Free(base, kSlabPages, RangeOwner::kPool));
  }
  return {};
}

Result<> Pool::FreeLarge(EFI_PHYSICAL_ADDRESS address) {
  const EFI_PHYSICAL_ADDRESS base = address - sizeof(LargeHeader);
  if ((base & (EFI_PAGE_SIZE - 1)) != 0 ||
      !pages_.TypeHeldBy(base, sizeof(LargeHeader), RangeOwner::kPool).has_value()) {
    return Failure(EFI_INVALID_PARAMETER);
  }
  auto* header = static_cast<LargeHeader*>(pages_.Memory().Pointer(base, sizeof(LargeHeader)));
  if (header == nullptr || header->check != (kLargeSignature ^ base) || header->pages == 0 ||
      !pages_.TypeHeldBy(base, header->pages << EFI_PAGE_SHIFT, RangeOwner::kPool).has_value()) {
    return Failure(EFI_INVALID_PARAMETER);
  }
  const UINT64 pages = header->pages;
  header->check = 0;
  return pages_.Free(base, pages, RangeOwner::kPool);
}

void Pool::Unlink(Slab& slab, TypeLists& lists) {
  if (slab.previous != nullptr) {
    slab.previous->next = slab.next;
  } else if (lists.partial[slab.size_class] == &slab) {
    lists.partial[slab.size_class] = slab.next;
  }
  if (slab.next != nullptr) slab.next->previous = slab.previous;
  slab.next = slab.previous = nullptr;
}

}  // namespace dxe
