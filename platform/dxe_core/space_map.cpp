#include "platform/dxe_core/space_map.h"

#include <cstring>

#include "uefi/event_groups.h"

namespace dxe {
namespace {

constexpr UINT64 kIoSpaceLast = 0xFFFF;

template <typename T>
Result<T*> CallerArray(size_t count) {
  if (count > SIZE_MAX / sizeof(T)) return Failure(EFI_OUT_OF_RESOURCES);
  void* memory = CurrentAllocator().Allocate(sizeof(T) * (count == 0 ? 1 : count));
  if (memory == nullptr) return Failure(EFI_OUT_OF_RESOURCES);
  return static_cast<T*>(memory);
}

}  // namespace

// --- The map shared by both spaces ------------------------------------------------------------

Result<> SpaceMap::Initialize(UINT64 last) {
  last_ = last;
  ranges_.Clear();
  return ranges_.Append(Range{0, last_, 0, 0, 0, nullptr, nullptr});
}

Result<> SpaceMap::CheckSpan(UINT64 base, UINT64 length) const {
  if (length == 0) return Failure(EFI_INVALID_PARAMETER);
  if (base > last_ || length - 1 > last_ - base) return Failure(EFI_UNSUPPORTED);
  return {};
}

size_t SpaceMap::IndexOf(UINT64 address) const {
  size_t low = 0, high = ranges_.size();
  while (low < high) {
    const size_t middle = low + (high - low) / 2;
    if (ranges_[middle].last < address) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return low;
}

Result<size_t> SpaceMap::Isolate(UINT64 base, UINT64 last) {
  TRY(ranges_.Reserve(ranges_.size() + 2));
  size_t index = IndexOf(base);
  if (ranges_[index].base < base) {
    Range upper = ranges_[index];
    upper.base = base;
    ranges_[index].last = base - 1;
    (void)ranges_.Insert(++index, upper);
  }
  const size_t first = index;
  index = IndexOf(last);
  if (ranges_[index].last > last) {
    Range upper = ranges_[index];
    upper.base = last + 1;
    ranges_[index].last = last;
    (void)ranges_.Insert(index + 1, upper);
  }
  return first;
}

void SpaceMap::Merge() {
  for (size_t index = 0; index + 1 < ranges_.size();) {
    Range& here = ranges_[index];
    const Range& next = ranges_[index + 1];
    if (here.type == next.type && here.capabilities == next.capabilities &&
        here.attributes == next.attributes && here.image == next.image &&
        here.device == next.device) {
      here.last = next.last;
      ranges_.Erase(index + 1);
    } else {
      ++index;
    }
  }
}

template <typename Change>
Result<> SpaceMap::Rewrite(UINT64 base, UINT64 length, Change change) {
  const UINT64 last = base + (length - 1);
  for (size_t index = TRY(Isolate(base, last));
       index < ranges_.size() && ranges_[index].base <= last; ++index) {
    change(ranges_[index]);
  }
  Merge();
  return {};
}

Result<> SpaceMap::Add(UINT32 type, UINT64 base, UINT64 length, UINT64 capabilities) {
  if (type == 0 || type >= type_count_) return Failure(EFI_INVALID_PARAMETER);
  TRY(CheckSpan(base, length));
  if (!All(base, length, [](const Range& range) { return range.type == 0; })) {
    return Failure(EFI_ACCESS_DENIED);
  }
  return Rewrite(base, length, [&](Range& range) {
    range = {range.base, range.last, type, capabilities, 0, nullptr, nullptr};
  });
}

Result<UINT64> SpaceMap::Allocate(EFI_GCD_ALLOCATE_TYPE how, UINT32 type, UINTN alignment_bits,
                                  UINT64 length, UINT64 where, EFI_HANDLE image,
                                  EFI_HANDLE device) {
  if (image == nullptr || length == 0 || type == 0 || type >= type_count_ ||
      how >= EfiGcdMaxAllocateType || alignment_bits >= 64) {
    return Failure(EFI_INVALID_PARAMETER);
  }
  const UINT64 alignment = UINT64{1} << alignment_bits;
  auto takeable = [type](const Range& range) {
    return range.type == type && range.image == nullptr;
  };
  std::optional<UINT64> found;
  if (how == EfiGcdAllocateAddress) {
    if ((where & (alignment - 1)) == 0 && All(where, length, takeable)) found = where;
  } else {
    const bool capped = how == EfiGcdAllocateMaxAddressSearchBottomUp ||
                        how == EfiGcdAllocateMaxAddressSearchTopDown;
    const UINT64 highest = capped ? std::min(where, last_) : last_;
    const bool top_down =
        how == EfiGcdAllocateAnySearchTopDown || how == EfiGcdAllocateMaxAddressSearchTopDown;
    for (size_t step = 0; step < ranges_.size() && !found.has_value(); ++step) {
      const Range& range = ranges_[top_down ? ranges_.size() - 1 - step : step];
      if (!takeable(range) || range.base > highest) continue;
      const UINT64 top = std::min(range.last, highest);
      if (top - range.base < length - 1) continue;
      if (top_down) {
        const UINT64 start = (top - (length - 1)) & ~(alignment - 1);
        if (start >= range.base) found = start;
      } else {
        const UINT64 start = (range.base + alignment - 1) & ~(alignment - 1);
        if (start >= range.base && start <= top && top - start >= length - 1) found = start;
      }
    }
  }
  if (!found.has_value()) return Failure(EFI_NOT_FOUND);
  TRY(Rewrite(*found, length, [&](Range& range) {
    range.image = image;
    range.device = device;
  }));
  return *found;
}

Result<> SpaceMap::Free(UINT64 base, UINT64 length) {
  TRY(CheckSpan(base, length));
  if (!All(base, length, [](const Range& range) { return range.image != nullptr; })) {
    return Failure(EFI_NOT_FOUND);
  }
  return Rewrite(base, length, [&](Range& range) { range.image = range.device = nullptr; });
}

Result<> SpaceMap::Remove(UINT64 base, UINT64 length) {
  TRY(CheckSpan(base, length));
  if (!All(base, length, [](const Range& range) { return range.type != 0; })) {
    return Failure(EFI_NOT_FOUND);
  }
  if (!All(base, length, [](const Range& range) { return range.image == nullptr; })) {
    return Failure(EFI_ACCESS_DENIED);
  }
  return Rewrite(base, length, [&](Range& range) {
    range = {range.base, range.last, 0, 0, 0, nullptr, nullptr};
  });
}

Result<SpaceMap::Range> SpaceMap::Describe(UINT64 base) const {
  if (base > last_) return Failure(EFI_NOT_FOUND);
  return ranges_[IndexOf(base)];
}

Result<> SpaceMap::SetAttributes(UINT64 base, UINT64 length, UINT64 attributes) {
  TRY(CheckSpan(base, length));
  if (!All(base, length, [attributes](const Range& range) {
        return range.type != 0 && (attributes & ~range.capabilities) == 0;
      })) {
    return Failure(EFI_UNSUPPORTED);
  }
  return Rewrite(base, length, [&](Range& range) { range.attributes = attributes; });
}

Result<> SpaceMap::SetCapabilities(UINT64 base, UINT64 length, UINT64 capabilities) {
  TRY(CheckSpan(base, length));
  if (!All(base, length, [capabilities](const Range& range) {
        return range.type != 0 && (range.attributes & ~capabilities) == 0;
      })) {
    return Failure(EFI_UNSUPPORTED);
  }
  return Rewrite(base, length, [&](Range& range) { range.capabilities = capabilities; });
}

// --- Memory space -----------------------------------------------------------------------------

Result<> MemorySpace::Initialize(std::span<const Resource> resources, UINT8 address_bits) {
  TRY(map_.Initialize(address_bits >= 64 ? ~UINT64{0} : (UINT64{1} << address_bits) - 1));
  for (const Resource& resource : resources) {
    EFI_GCD_MEMORY_TYPE type;
    switch (resource.kind) {
      case ResourceKind::kSystemMemory:
        type = EfiGcdMemoryTypeSystemMemory;
        break;
      case ResourceKind::kReserved:
        type = EfiGcdMemoryTypeReserved;
        break;
      case ResourceKind::kMemoryMappedIo:
        type = EfiGcdMemoryTypeMemoryMappedIo;
        break;
      default:
        continue;
    }
    // As in the memory map, the first of two overlapping resources holds.
    const Result<> added = map_.Add(type, resource.base, resource.length, resource.capabilities);
    if (!added.has_value() && added.error() == EFI_OUT_OF_RESOURCES) return added;
  }
  return {};
}

Result<> MemorySpace::AddMemorySpace(EFI_GCD_MEMORY_TYPE type, EFI_PHYSICAL_ADDRESS base,
                                     UINT64 length, UINT64 capabilities) {
  ScopedTpl lock(events_, TPL_NOTIFY);
  TRY(map_.Add(type, base, length, capabilities));
  // RAM and reserved memory belong in the memory map too.
  UINT32 map_type = EfiMaxMemoryType;
  if (type == EfiGcdMemoryTypeSystemMemory) map_type = EfiConventionalMemory;
  if (type == EfiGcdMemoryTypeReserved) map_type = EfiReservedMemoryType;
  if (map_type != EfiMaxMemoryType) {
    if (auto added = pages_.AddRange(base, length, map_type, capabilities); !added.has_value()) {
      (void)map_.Remove(base, length);
      return added;
    }
    events_.SignalGroup(EFI_EVENT_GROUP_MEMORY_MAP_CHANGE);
  }
  return {};
}

Result<> MemorySpace::AllocateMemorySpace(EFI_GCD_ALLOCATE_TYPE how, EFI_GCD_MEMORY_TYPE type,
                                          UINTN alignment, UINT64 length,
                                          EFI_PHYSICAL_ADDRESS* base, EFI_HANDLE image,
                                          EFI_HANDLE device) {
  if (base == nullptr) return Failure(EFI_INVALID_PARAMETER);
  ScopedTpl lock(events_, TPL_NOTIFY);
  // RAM is the page allocator's to place; here it can only be taken at a given address, and
  // only where the memory map has it free.
  const bool ram = type == EfiGcdMemoryTypeSystemMemory;
  if (ram && how != EfiGcdAllocateAddress) return Failure(EFI_UNSUPPORTED);
  const UINT64 found = TRY(map_.Allocate(how, type, alignment, length, *base, image, device));
  if (ram) {
    const bool whole_pages =
        (found & (EFI_PAGE_SIZE - 1)) == 0 && (length & (EFI_PAGE_SIZE - 1)) == 0;
    if (!whole_pages || !pages_.Allocate(AllocateAddress, EfiBootServicesData,
                                         length >> EFI_PAGE_SHIFT, found, RangeOwner::kSpace)) {
      (void)map_.Free(found, length);
      return Failure(EFI_NOT_FOUND);
    }
  }
  *base = found;
  return {};
}

Result<> MemorySpace::FreeMemorySpace(EFI_PHYSICAL_ADDRESS base, UINT64 length) {
  ScopedTpl lock(events_, TPL_NOTIFY);
  const bool ram = map_.All(base, length, [](const SpaceMap::Range& range) {
    return range.type == EfiGcdMemoryTypeSystemMemory;
  });
  if (ram) TRY(pages_.Free(base, length >> EFI_PAGE_SHIFT, RangeOwner::kSpace));
  return map_.Free(base, length);
}

Result<> MemorySpace::RemoveMemorySpace(EFI_PHYSICAL_ADDRESS base, UINT64 length) {
  ScopedTpl lock(events_, TPL_NOTIFY);
  auto all_of = [&](UINT32 type) {
    return map_.All(base, length, [type](const SpaceMap::Range& range) {
      return range.type == type && range.image == nullptr;
    });
  };
  // What the memory map shows of the range must leave it first; RAM only while it is free.
  if (all_of(EfiGcdMemoryTypeSystemMemory)) {
    TRY(pages_.RemoveRange(base, length, EfiConventionalMemory));
    events_.SignalGroup(EFI_EVENT_GROUP_MEMORY_MAP_CHANGE);
  } else if (all_of(EfiGcdMemoryTypeReserved)) {
    TRY(pages_.RemoveRange(base, length, EfiReservedMemoryType));
  } else if (map_.All(base, length, [](const SpaceMap::Range& range) {
               return range.type == EfiGcdMemoryTypeMemoryMappedIo &&
                      (range.attributes & EFI_MEMORY_RUNTIME) != 0;
             })) {
    TRY(pages_.RemoveRange(base, length, EfiMemoryMappedIO));
  }
  return map_.Remove(base, length);
}

Result<> MemorySpace::GetMemorySpaceDescriptor(EFI_PHYSICAL_ADDRESS base,
                                               EFI_GCD_MEMORY_SPACE_DESCRIPTOR* descriptor) {
  if (descriptor == nullptr) return Failure(EFI_INVALID_PARAMETER);
  ScopedTpl lock(events_, TPL_NOTIFY);
  const SpaceMap::Range range = TRY(map_.Describe(base));
  *descriptor = {range.base,
                 range.last - range.base + 1,
                 range.capabilities,
                 range.attributes,
                 static_cast<EFI_GCD_MEMORY_TYPE>(range.type),
                 range.image,
                 range.device};
  return {};
}

Result<> MemorySpace::SetMemorySpaceAttributes(EFI_PHYSICAL_ADDRESS base, UINT64 length,
                                               UINT64 attributes) {
  ScopedTpl lock(events_, TPL_NOTIFY);
  // Device registers the operating system must map at runtime appear in the memory map.
  const bool mmio = map_.All(base, length, [](const SpaceMap::Range& range) {
    return range.type == EfiGcdMemoryTypeMemoryMappedIo;
  });
  const bool was_runtime = mmio && map_.All(base, length, [](const SpaceMap::Range& range) {
    return (range.attributes & EFI_MEMORY_RUNTIME) != 0;
  });
  const bool runtime = (attributes & EFI_MEMORY_RUNTIME) != 0;
  TRY(map_.SetAttributes(base, length, attributes));
  if (mmio && runtime && !was_runtime) {
    if (auto added = pages_.AddRange(base, length, EfiMemoryMappedIO, attributes);
        !added.has_value() && added.error() != EFI_ACCESS_DENIED) {
      return added;
    }
  } else if (mmio && !runtime && was_runtime) {
    (void)pages_.RemoveRange(base, length, EfiMemoryMappedIO);
  }
  return {};
}

Result<> MemorySpace::SetMemorySpaceCapabilities(EFI_PHYSICAL_ADDRESS base, UINT64 length,
                                                 UINT64 capabilities) {
  ScopedTpl lock(events_, TPL_NOTIFY);
  return map_.SetCapabilities(base, length, capabilities);
}

Result<> MemorySpace::GetMemorySpaceMap(UINTN* count, EFI_GCD_MEMORY_SPACE_DESCRIPTOR** map) {
  if (count == nullptr || map == nullptr) return Failure(EFI_INVALID_PARAMETER);
  ScopedTpl lock(events_, TPL_NOTIFY);
  const std::span<const SpaceMap::Range> ranges = map_.Ranges();
  auto* out = TRY(CallerArray<EFI_GCD_MEMORY_SPACE_DESCRIPTOR>(ranges.size()));
  for (size_t index = 0; index < ranges.size(); ++index) {
    const SpaceMap::Range& range = ranges[index];
    out[index] = {range.base,
                  range.last - range.base + 1,
                  range.capabilities,
                  range.attributes,
                  static_cast<EFI_GCD_MEMORY_TYPE>(range.type),
                  range.image,
                  range.device};
  }
  *count = ranges.size();
  *map = out;
  return {};
}

// --- I/O space --------------------------------------------------------------------------------

IoSpace::IoSpace(EventService& events) : events_(events), map_(EfiGcdIoTypeMaximum) {}

Result<> IoSpace::Initialize(std::span<const Resource> resources) {
  TRY(map_.Initialize(kIoSpaceLast));
  for (const Resource& resource : resources) {
    if (resource.kind != ResourceKind::kIo) continue;
    const Result<> added = map_.Add(EfiGcdIoTypeIo, resource.base, resource.length, 0);
    if (!added.has_value() && added.error() == EFI_OUT_OF_RESOURCES) return added;
  }
  return {};
}

Result<> IoSpace::AddIoSpace(EFI_GCD_IO_TYPE type, EFI_PHYSICAL_ADDRESS base, UINT64 length) {
  ScopedTpl lock(events_, TPL_NOTIFY);
  return map_.Add(type, base, length, 0);
}

Result<> IoSpace::AllocateIoSpace(EFI_GCD_ALLOCATE_TYPE how, EFI_GCD_IO_TYPE type, UINTN alignment,
                                  UINT64 length, EFI_PHYSICAL_ADDRESS* base, EFI_HANDLE image,
                                  EFI_HANDLE device) {
  if (base == nullptr) return Failure(EFI_INVALID_PARAMETER);
  ScopedTpl lock(events_, TPL_NOTIFY);
  *base = TRY(map_.Allocate(how, type, alignment, length, *base, image, device));
  return {};
}

Result<> IoSpace::FreeIoSpace(EFI_PHYSICAL_ADDRESS base, UINT64 length) {
  ScopedTpl lock(events_, TPL_NOTIFY);
  return map_.Free(base, length);
}

Result<> IoSpace::RemoveIoSpace(EFI_PHYSICAL_ADDRESS base, UINT64 length) {
  ScopedTpl lock(events_, TPL_NOTIFY);
  return map_.Remove(base, length);
}

Result<> IoSpace::GetIoSpaceDescriptor(EFI_PHYSICAL_ADDRESS base,
                                       EFI_GCD_IO_SPACE_DESCRIPTOR* descriptor) {
  if (descriptor == nullptr) return Failure(EFI_INVALID_PARAMETER);
  ScopedTpl lock(events_, TPL_NOTIFY);
  const SpaceMap::Range range = TRY(map_.Describe(base));
  *descriptor = {range.base, range.last - range.base + 1, static_cast<EFI_GCD_IO_TYPE>(range.type),
                 range.image, range.device};
  return {};
}

Result<> IoSpace::GetIoSpaceMap(UINTN* count, EFI_GCD_IO_SPACE_DESCRIPTOR** map) {
  if (count == nullptr || map == nullptr) return Failure(EFI_INVALID_PARAMETER);
  ScopedTpl lock(events_, TPL_NOTIFY);
  const std::span<const SpaceMap::Range> ranges = map_.Ranges();
  auto* out = TRY(CallerArray<EFI_GCD_IO_SPACE_DESCRIPTOR>(ranges.size()));
  for (size_t index = 0; index < ranges.size(); ++index) {
    const SpaceMap::Range& range = ranges[index];
    out[index] = {range.base, range.last - range.base + 1, static_cast<EFI_GCD_IO_TYPE>(range.type),
                  range.image, range.device};
  }
  *count = ranges.size();
  *map = out;
  return {};
}

}  // namespace dxe
