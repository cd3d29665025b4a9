#include "platform/runtime/virtual_map.h"

#include <optional>

#include "uefi/system_table.h"

namespace runtime {
namespace {

// The end of a descriptor's range, or nothing when it would pass the top of the address space.
std::optional<UINT64> EndOf(const EFI_MEMORY_DESCRIPTOR& descriptor) {
  if (descriptor.NumberOfPages > (~UINT64{0} - descriptor.PhysicalStart) / EFI_PAGE_SIZE) {
    return std::nullopt;
  }
  return descriptor.PhysicalStart + descriptor.NumberOfPages * EFI_PAGE_SIZE;
}

}  // namespace

Result<VirtualMap> VirtualMap::Check(UINTN map_size, UINTN descriptor_size, UINT32 version,
                                     const EFI_MEMORY_DESCRIPTOR* map) {
  if (version != EFI_MEMORY_DESCRIPTOR_VERSION || descriptor_size < sizeof(EFI_MEMORY_DESCRIPTOR) ||
      map_size % descriptor_size != 0 || (map == nullptr && map_size != 0)) {
    return Failure(EFI_INVALID_PARAMETER);
  }
  return VirtualMap(BytesAt(map, map_size), descriptor_size);
}

Result<EFI_MEMORY_DESCRIPTOR> VirtualMap::Find(UINT64 physical) const {
  for (size_t at = 0; at + descriptor_size_ <= map_.size(); at += descriptor_size_) {
    const auto descriptor = LoadFrom<EFI_MEMORY_DESCRIPTOR>(map_, at);
    if ((descriptor.Attribute & EFI_MEMORY_RUNTIME) == 0) continue;
    const auto end = EndOf(descriptor);
    if (end.has_value() && descriptor.PhysicalStart <= physical && physical < *end) {
      return descriptor;
    }
  }
  return Failure(EFI_NOT_FOUND);
}

Result<UINT64> VirtualMap::Convert(UINT64 physical) const {
  const EFI_MEMORY_DESCRIPTOR descriptor = TRY(Find(physical));
  return physical - descriptor.PhysicalStart + descriptor.VirtualStart;
}

bool VirtualMap::Covers(UINT64 base, UINT64 size) const {
  if (size == 0) return Find(base).has_value();
  const auto descriptor = Find(base);
  if (!descriptor.has_value()) return false;
  return size - 1 <= *EndOf(*descriptor) - 1 - base;
}

}  // namespace runtime
