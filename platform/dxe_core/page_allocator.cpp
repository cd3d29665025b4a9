#include "platform/dxe_core/page_allocator.h"

#include <algorithm>
#include <cstring>

namespace dxe {
namespace {

constexpr UINT64 kFourGigabytePage = UINT64{1} << (32 - EFI_PAGE_SHIFT);
// Page numbers stay below this, so that first + count never overflows.
constexpr UINT64 kPageEnd = UINT64{1} << (64 - EFI_PAGE_SHIFT);

constexpr UINT64 FirstPageOf(EFI_PHYSICAL_ADDRESS address) { return address >> EFI_PAGE_SHIFT; }
// The first page after the one that holds the last byte of [base, base + length).
constexpr UINT64 EndPageOf(EFI_PHYSICAL_ADDRESS base, UINT64 length) {
  const EFI_PHYSICAL_ADDRESS last = base + (length - 1);
  return FirstPageOf(last) + 1;
}

bool IsRuntimeType(UINT32 type) {
  return type == EfiRuntimeServicesCode || type == EfiRuntimeServicesData ||
         type == EfiMemoryMappedIO || type == EfiMemoryMappedIOPortSpace || type == EfiPalCode;
}

// The types a bin is made for when the early phase gave no memory-type information.
constexpr UINT32 kDefaultBinTypes[] = {EfiACPIMemoryNVS, EfiACPIReclaimMemory,
                                       EfiReservedMemoryType, EfiRuntimeServicesCode,
                                       EfiRuntimeServicesData};

}  // namespace

PageAllocator::PageAllocator(PhysicalMemory& memory, EFI_PHYSICAL_ADDRESS limit)
    : memory_(memory),
      limit_end_page_(FirstPageOf(limit) + 1),
      default_ceiling_page_(std::min(limit_end_page_, kFourGigabytePage)),
      ranges_(inline_ranges_) {}

bool PageAllocator::KeptByTheSystem(UINT32 type) {
  return type == EfiReservedMemoryType || type == EfiRuntimeServicesCode ||
         type == EfiRuntimeServicesData || type == EfiACPIReclaimMemory || type == EfiACPIMemoryNVS;
}

Result<> PageAllocator::Initialize(const MemoryDescription& description) {
  for (const Resource& resource : description.resources) TRY(AddResource(resource));
  for (const EarlyAllocation& allocation : description.allocations) {
    TRY(ApplyEarlyAllocation(allocation));
  }
  PlaceBins(description.type_information);

  size_t entries = 0;
  auto add_entry = [&](UINT32 type) {
    for (size_t i = 0; i < entries; ++i) {
      if (usage_[i].Type == type) return;
    }
    usage_[entries++] = {type, 0};
  };
  for (const EFI_MEMORY_TYPE_INFORMATION& entry : description.type_information) {
    if (entry.Type == kMemoryTypeInformationEnd) break;
    if (entry.Type < kTypes && entry.Type != EfiConventionalMemory) add_entry(entry.Type);
  }
  if (entries == 0) {
    for (UINT32 type : kDefaultBinTypes) add_entry(type);
  }
  usage_[entries] = {kMemoryTypeInformationEnd, 0};

  counting_ = true;
  GrowTableIfLow();
  return {};
}

Result<PageAllocator::Window> PageAllocator::PagesOf(EFI_PHYSICAL_ADDRESS base, UINT64 length,
                                                     bool whole_pages) {
  if (length == 0 || length - 1 > ~base) return Failure(EFI_INVALID_PARAMETER);
  UINT64 first = FirstPageOf(base);
  UINT64 end = EndPageOf(base, length);
  if (whole_pages) {
    if ((base & (EFI_PAGE_SIZE - 1)) != 0) ++first;
    if (((base + (length - 1)) & (EFI_PAGE_SIZE - 1)) != EFI_PAGE_SIZE - 1) --end;
  }
  return Window{first, end};
}

Result<> PageAllocator::AddResource(const Resource& resource) {
  if (resource.kind != ResourceKind::kSystemMemory && resource.kind != ResourceKind::kReserved) {
    return {};
  }
  const bool system = resource.kind == ResourceKind::kSystemMemory;
  const Window pages = TRY(PagesOf(resource.base, resource.length, system));
  if (pages.end_page <= pages.first_page) return {};
  // A resource that overlaps one already described is a platform error; the first one holds.
  const size_t index = FirstRangeEndingAfter(pages.first_page);
  if (index < count_ && ranges_[index].first_page < pages.end_page) return {};
  TRY(InsertRange(index, {.first_page = pages.first_page,
                          .pages = pages.end_page - pages.first_page,
                          .attributes = resource.capabilities,
                          .type = system ? EfiConventionalMemory : EfiReservedMemoryType,
                          .owner = system ? RangeOwner::kFree : RangeOwner::kFixed}));
  MergeAround(index, index);
  return {};
}

Result<> PageAllocator::AddRange(EFI_PHYSICAL_ADDRESS base, UINT64 length, UINT32 type,
                                 UINT64 attributes) {
  const bool ram = type == EfiConventionalMemory;
  const Window pages = TRY(PagesOf(base, length, ram));
  if (pages.end_page <= pages.first_page) return {};
  const size_t index = FirstRangeEndingAfter(pages.first_page);
  if (index < count_ && ranges_[index].first_page < pages.end_page) {
    return Failure(EFI_ACCESS_DENIED);
  }
  if (capacity_ - count_ < kSpareRanges / 2) return Failure(EFI_OUT_OF_RESOURCES);
  TRY(InsertRange(index, {.first_page = pages.first_page,
                          .pages = pages.end_page - pages.first_page,
                          .attributes = attributes,
                          .type = type,
                          .owner = ram ? RangeOwner::kFree : RangeOwner::kFixed}));
  MergeAround(index, index);
  ++map_key_;
  GrowTableIfLow();
  return {};
}

Result<> PageAllocator::RemoveRange(EFI_PHYSICAL_ADDRESS base, UINT64 length, UINT32 type) {
  const bool ram = type == EfiConventionalMemory;
  const Window pages = TRY(PagesOf(base, length, ram));
  if (pages.end_page <= pages.first_page) return {};
  const RangeOwner owner = ram ? RangeOwner::kFree : RangeOwner::kFixed;
  UINT64 at = pages.first_page;
  for (size_t index = FirstRangeEndingAfter(at); at < pages.end_page; ++index) {
    if (index >= count_ || ranges_[index].first_page > at || ranges_[index].owner != owner ||
        ranges_[index].type != type) {
      return Failure(EFI_ACCESS_DENIED);
    }
    at = ranges_[index].EndPage();
  }
  if (capacity_ - count_ < 2) return Failure(EFI_OUT_OF_RESOURCES);
  TRY(SplitAt(pages.first_page));
  TRY(SplitAt(pages.end_page));
  const size_t first = FirstRangeEndingAfter(pages.first_page);
  while (first < count_ && ranges_[first].first_page < pages.end_page) EraseRange(first);
  ++map_key_;
  return {};
}

Result<> PageAllocator::ApplyEarlyAllocation(const EarlyAllocation& allocation) {
  if (allocation.type == EfiConventionalMemory || allocation.length == 0) return {};
  if (allocation.length - 1 > ~allocation.base) return Failure(EFI_INVALID_PARAMETER);
  const UINT64 end = EndPageOf(allocation.base, allocation.length);
  // Pages already described change their type; pages outside every resource join the map.
  for (UINT64 at = FirstPageOf(allocation.base); at < end;) {
    const size_t index = FirstRangeEndingAfter(at);
    if (index < count_ && ranges_[index].first_page <= at) {
      const UINT64 piece_end = std::min(end, ranges_[index].EndPage());
      // Only RAM may ever be given back; what the platform reserved stays reserved.
      const RangeOwner owner =
          ranges_[index].owner == RangeOwner::kFixed ? RangeOwner::kFixed : RangeOwner::kCaller;
      TRY(Convert(at, piece_end - at, allocation.type, owner, [](const Range&) { return true; }));
      at = piece_end;
    } else {
      const UINT64 piece_end = index < count_ ? std::min(end, ranges_[index].first_page) : end;
      TRY(InsertRange(index, {.first_page = at,
                              .pages = piece_end - at,
                              .attributes = 0,
                              .type = allocation.type,
                              .owner = RangeOwner::kFixed}));
      MergeAround(index == 0 ? 0 : index - 1, std::min(index + 1, count_ - 1));
      at = piece_end;
    }
  }
  return {};
}

void PageAllocator::PlaceBins(std::span<const EFI_MEMORY_TYPE_INFORMATION> information) {
  for (const EFI_MEMORY_TYPE_INFORMATION& entry : information) {
    if (entry.Type == kMemoryTypeInformationEnd) break;
    if (entry.Type >= kTypes || entry.Type == EfiConventionalMemory || entry.NumberOfPages == 0 ||
        bins_[entry.Type].end_page != bins_[entry.Type].first_page) {
      continue;
    }
    // Bins are stacked downwards from the top of memory below 4 GB, each under the last, so the
    // same sizes give the same addresses. A bin that does not fit is left out.
    auto first = FindTopDown(entry.NumberOfPages, 1, {1, default_ceiling_page_}, true);
    if (!first.has_value()) continue;
    bins_[entry.Type] = {*first, *first + entry.NumberOfPages};
    default_ceiling_page_ = std::min(default_ceiling_page_, *first);
  }
}

Result<EFI_PHYSICAL_ADDRESS> PageAllocator::Allocate(EFI_ALLOCATE_TYPE how, UINT32 type,
                                                     UINT64 pages, EFI_PHYSICAL_ADDRESS where,
                                                     RangeOwner owner, UINT64 alignment) {
  if (pages == 0 || alignment < EFI_PAGE_SIZE || (alignment & (alignment - 1)) != 0) {
    return Failure(EFI_INVALID_PARAMETER);
  }
  if (pages >= kPageEnd) return Failure(EFI_OUT_OF_RESOURCES);
  auto is_free = [](const Range& range) { return range.owner == RangeOwner::kFree; };

  UINT64 first = 0;
  switch (how) {
    case AllocateAddress:
      if ((where & (alignment - 1)) != 0) return Failure(EFI_INVALID_PARAMETER);
      first = FirstPageOf(where);
      if (pages > kPageEnd - first) return Failure(EFI_NOT_FOUND);
      break;
    case AllocateMaxAddress:
    case AllocateAnyPages: {
      UINT64 end_page = limit_end_page_;
      if (how == AllocateMaxAddress) {
        // `where` is the highest byte the allocation may reach.
        const bool whole_last_page = (where & (EFI_PAGE_SIZE - 1)) == EFI_PAGE_SIZE - 1;
        end_page = std::min(end_page, FirstPageOf(where) + (whole_last_page ? 1 : 0));
      }
      auto found = FindFor(type, pages, alignment >> EFI_PAGE_SHIFT, end_page);
      if (!found.has_value()) {
        return Failure(how == AllocateAnyPages ? EFI_OUT_OF_RESOURCES : EFI_NOT_FOUND);
      }
      first = *found;
      break;
    }
    default:
      return Failure(EFI_INVALID_PARAMETER);
  }
  TRY(Convert(first, pages, type, owner, is_free));
  return first << EFI_PAGE_SHIFT;
}

Result<> PageAllocator::Free(EFI_PHYSICAL_ADDRESS address, UINT64 pages, RangeOwner owner) {
  if ((address & (EFI_PAGE_SIZE - 1)) != 0 || pages == 0 ||
      pages > kPageEnd - FirstPageOf(address)) {
    return Failure(EFI_INVALID_PARAMETER);
  }
  return Convert(FirstPageOf(address), pages, EfiConventionalMemory, RangeOwner::kFree,
                 [owner](const Range& range) { return range.owner == owner; });
}

Result<UINT32> PageAllocator::TypeHeldBy(EFI_PHYSICAL_ADDRESS address, UINT64 size,
                                         RangeOwner owner) const {
  if (size == 0 || size - 1 > ~address) return Failure(EFI_NOT_FOUND);
  const UINT64 first = FirstPageOf(address);
  const UINT64 end = EndPageOf(address, size);
  size_t index = FirstRangeEndingAfter(first);
  if (index >= count_) return Failure(EFI_NOT_FOUND);
  const UINT32 type = ranges_[index].type;
  for (UINT64 at = first; at < end; ++index) {
    if (index >= count_ || ranges_[index].first_page > at || ranges_[index].owner != owner ||
        ranges_[index].type != type) {
      return Failure(EFI_NOT_FOUND);
    }
    at = ranges_[index].EndPage();
  }
  return type;
}

// --- The range table --------------------------------------------------------------------------

size_t PageAllocator::FirstRangeEndingAfter(UINT64 page) const {
  size_t low = 0, high = count_;
  while (low < high) {
    const size_t middle = low + (high - low) / 2;
    if (ranges_[middle].EndPage() <= page) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return low;
}

Result<> PageAllocator::InsertRange(size_t index, const Range& range) {
  if (count_ == capacity_) return Failure(EFI_OUT_OF_RESOURCES);
  std::memmove(&ranges_[index + 1], &ranges_[index], (count_ - index) * sizeof(Range));
  ranges_[index] = range;
  ++count_;
  return {};
}

void PageAllocator::EraseRange(size_t index) {
  std::memmove(&ranges_[index], &ranges_[index + 1], (count_ - index - 1) * sizeof(Range));
  --count_;
}

Result<> PageAllocator::SplitAt(UINT64 page) {
  const size_t index = FirstRangeEndingAfter(page);
  if (index >= count_ || ranges_[index].first_page >= page) return {};
  Range upper = ranges_[index];
  upper.pages = upper.EndPage() - page;
  upper.first_page = page;
  ranges_[index].pages = page - ranges_[index].first_page;
  return InsertRange(index + 1, upper);
}

void PageAllocator::MergeAround(size_t first, size_t last) {
  if (count_ == 0) return;
  size_t index = first == 0 ? 0 : first - 1;
  size_t stop = std::min(last + 1, count_ - 1);
  while (index < stop) {
    Range& here = ranges_[index];
    const Range& next = ranges_[index + 1];
    if (here.EndPage() == next.first_page && here.type == next.type && here.owner == next.owner &&
        here.attributes == next.attributes) {
      here.pages += next.pages;
      EraseRange(index + 1);
      --stop;
    } else {
      ++index;
    }
  }
}

template <typename Predicate>
Result<> PageAllocator::Convert(UINT64 first_page, UINT64 pages, UINT32 type, RangeOwner owner,
                                Predicate may_take) {
  const UINT64 end = first_page + pages;
  UINT64 at = first_page;
  for (size_t index = FirstRangeEndingAfter(first_page); at < end; ++index) {
    if (index >= count_ || ranges_[index].first_page > at || !may_take(ranges_[index])) {
      return Failure(EFI_NOT_FOUND);
    }
    at = ranges_[index].EndPage();
  }
  // Splitting at both ends adds at most two ranges.
  if (capacity_ - count_ < 2) return Failure(EFI_OUT_OF_RESOURCES);
  TRY(SplitAt(first_page));
  TRY(SplitAt(end));

  const size_t first = FirstRangeEndingAfter(first_page);
  size_t last = first;
  for (size_t index = first; index < count_ && ranges_[index].first_page < end; ++index) {
    Range& range = ranges_[index];
    if (range.owner != RangeOwner::kFree) Count(range.type, range.pages, false);
    range.type = type;
    range.owner = owner;
    if (owner != RangeOwner::kFree) Count(type, range.pages, true);
    last = index;
  }
  MergeAround(first, last);
  ++map_key_;
  GrowTableIfLow();
  return {};
}

void PageAllocator::GrowTableIfLow() {
  if (growing_ || !counting_ || capacity_ - count_ >= kSpareRanges) return;
  growing_ = true;
  const size_t capacity = capacity_ * 2;
  const UINT64 bytes = UINT64{capacity} * sizeof(Range);
  const UINT64 pages = (bytes + EFI_PAGE_SIZE - 1) >> EFI_PAGE_SHIFT;
  auto first = FindFor(EfiBootServicesData, pages, 1, limit_end_page_);
  Range* table = first.has_value()
                     ? static_cast<Range*>(memory_.Pointer(*first << EFI_PAGE_SHIFT, bytes))
                     : nullptr;
  // Without room the table stays as it is; operations fail once its spare entries are gone.
  if (table != nullptr &&
      Convert(*first, pages, EfiBootServicesData, RangeOwner::kCore, [](const Range& range) {
        return range.owner == RangeOwner::kFree;
      }).has_value()) {
    std::memcpy(table, ranges_, count_ * sizeof(Range));
    const UINT64 old_first = table_first_page_;
    const UINT64 old_pages = table_pages_;
    ranges_ = table;
    capacity_ = capacity;
    table_first_page_ = *first;
    table_pages_ = pages;
    if (old_pages != 0) {
      (void)Convert(old_first, old_pages, EfiConventionalMemory, RangeOwner::kFree,
                    [](const Range& range) { return range.owner == RangeOwner::kCore; });
    }
  }
  growing_ = false;
}

void PageAllocator::Count(UINT32 type, UINT64 pages, bool allocated) {
  if (!counting_ || type >= kTypes) return;
  if (!allocated) {
    current_[type] -= std::min(current_[type], pages);
    return;
  }
  current_[type] += pages;
  if (current_[type] <= peak_[type]) return;
  peak_[type] = current_[type];
  for (EFI_MEMORY_TYPE_INFORMATION* entry = usage_; entry->Type != kMemoryTypeInformationEnd;
       ++entry) {
    if (entry->Type == type) {
      entry->NumberOfPages = static_cast<UINT32>(std::min<UINT64>(peak_[type], UINT32_MAX));
    }
  }
}

// --- Searching --------------------------------------------------------------------------------

std::optional<UINT64> PageAllocator::FindTopDown(UINT64 pages, UINT64 alignment_pages,
                                                 Window window, bool avoid_bins) const {
  auto fit = [&](UINT64 low, UINT64 high) -> std::optional<UINT64> {
    if (high <= low || high - low < pages) return std::nullopt;
    const UINT64 first = (high - pages) & ~(alignment_pages - 1);
    if (first < low) return std::nullopt;
    return first;
  };
  for (size_t index = count_; index-- > 0;) {
    const Range& range = ranges_[index];
    if (range.owner != RangeOwner::kFree) continue;
    const UINT64 low = std::max(range.first_page, window.first_page);
    UINT64 top = std::min(range.EndPage(), window.end_page);
    if (!avoid_bins) {
      if (auto first = fit(low, top)) return first;
      continue;
    }
    // Try the gaps between bins, highest first.
    while (top > low) {
      const Bin* cut = nullptr;
      for (const Bin& bin : bins_) {
        if (bin.first_page < bin.end_page && bin.first_page < top && bin.end_page > low &&
            (cut == nullptr || bin.end_page > cut->end_page)) {
          cut = &bin;
        }
      }
      if (auto first = fit(cut != nullptr ? std::max(cut->end_page, low) : low, top)) return first;
      if (cut == nullptr) break;
      top = cut->first_page;
    }
  }
  return std::nullopt;
}

std::optional<UINT64> PageAllocator::FindFor(UINT32 type, UINT64 pages, UINT64 alignment_pages,
                                             UINT64 end_page) const {
  // Page 0 is never handed out unless asked for by address: its address reads as null.
  const UINT64 high = std::min(end_page, limit_end_page_);
  const Bin bin = BinOf(type);
  if (bin.end_page > bin.first_page) {
    auto first =
        FindTopDown(pages, alignment_pages,
                    {std::max<UINT64>(bin.first_page, 1), std::min(high, bin.end_page)}, false);
    if (first.has_value()) return first;
  }
  if (auto first =
          FindTopDown(pages, alignment_pages, {1, std::min(high, default_ceiling_page_)}, true)) {
    return first;
  }
  if (auto first = FindTopDown(pages, alignment_pages, {1, high}, true)) return first;
  // Last resort: another type's bin, rather than failing.
  return FindTopDown(pages, alignment_pages, {1, high}, false);
}

// --- The map as callers see it ----------------------------------------------------------------

UINT32 PageAllocator::ReportedType(const Range& range, UINT64 page, UINT64* piece_end) const {
  *piece_end = range.EndPage();
  if (range.owner != RangeOwner::kFree) return range.type;
  UINT32 type = EfiConventionalMemory;
  for (UINT32 bin_type = 0; bin_type < kTypes; ++bin_type) {
    const Bin& bin = bins_[bin_type];
    if (!KeptByTheSystem(bin_type) || bin.first_page >= bin.end_page) continue;
    if (page >= bin.first_page && page < bin.end_page) {
      type = bin_type;
      *piece_end = std::min(*piece_end, bin.end_page);
    } else if (bin.first_page > page) {
      *piece_end = std::min(*piece_end, bin.first_page);
    }
  }
  return type;
}

template <typename Visit>
void PageAllocator::ForEachDescriptor(Visit visit) const {
  EFI_MEMORY_DESCRIPTOR pending = {};
  bool have_pending = false;
  for (size_t index = 0; index < count_; ++index) {
    const Range& range = ranges_[index];
    for (UINT64 page = range.first_page; page < range.EndPage();) {
      UINT64 piece_end = 0;
      const UINT32 type = ReportedType(range, page, &piece_end);
      const UINT64 attributes = range.attributes | (IsRuntimeType(type) ? EFI_MEMORY_RUNTIME : 0);
      const bool continues = have_pending && pending.Type == type &&
                             pending.Attribute == attributes &&
                             FirstPageOf(pending.PhysicalStart) + pending.NumberOfPages == page;
      if (continues) {
        pending.NumberOfPages += piece_end - page;
      } else {
        if (have_pending) visit(pending);
        pending = {.Type = type,
                   .PhysicalStart = page << EFI_PAGE_SHIFT,
                   .VirtualStart = 0,
                   .NumberOfPages = piece_end - page,
                   .Attribute = attributes};
        have_pending = true;
      }
      page = piece_end;
    }
  }
  if (have_pending) visit(pending);
}

Result<> PageAllocator::GetMemoryMap(UINTN* map_size, EFI_MEMORY_DESCRIPTOR* map, UINTN* map_key,
                                     UINTN* descriptor_size, UINT32* descriptor_version) {
  if (map_size == nullptr) return Failure(EFI_INVALID_PARAMETER);
  if (descriptor_size != nullptr) *descriptor_size = kDescriptorSize;
  if (descriptor_version != nullptr) *descriptor_version = EFI_MEMORY_DESCRIPTOR_VERSION;
  size_t descriptors = 0;
  ForEachDescriptor([&](const EFI_MEMORY_DESCRIPTOR&) { ++descriptors; });
  const UINTN needed = descriptors * kDescriptorSize;
  if (*map_size < needed) {
    *map_size = needed;
    return Failure(EFI_BUFFER_TOO_SMALL);
  }
  if (map == nullptr) return Failure(EFI_INVALID_PARAMETER);
  auto* out = reinterpret_cast<uint8_t*>(map);
  ForEachDescriptor([&](const EFI_MEMORY_DESCRIPTOR& descriptor) {
    std::memcpy(out, &descriptor, sizeof(descriptor));
    std::memset(out + sizeof(descriptor), 0, kDescriptorSize - sizeof(descriptor));
    out += kDescriptorSize;
  });
  *map_size = needed;
  if (map_key != nullptr) *map_key = map_key_;
  return {};
}

}  // namespace dxe
