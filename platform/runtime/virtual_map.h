// The virtual address map that the operating system hands SetVirtualAddressMap: descriptors of
// the size it says, in its own memory. Only descriptors of runtime ranges say where a range
// lies from now on; every descriptor is read through a bounds-checked copy.
#pragma once

#include "base/bytes.h"
#include "uefi/system_table.h"

namespace runtime {

class VirtualMap {
 public:
  // EFI_INVALID_PARAMETER for a version or descriptor size this firmware cannot read, or a size
  // that is not a whole number of descriptors.
  static Result<VirtualMap> Check(UINTN map_size, UINTN descriptor_size, UINT32 version,
                                  const EFI_MEMORY_DESCRIPTOR* map);

  // The new address of `physical`; EFI_NOT_FOUND when no runtime range holds it.
  Result<UINT64> Convert(UINT64 physical) const;
  // Whether one runtime range holds all of [base, base + size).
  bool Covers(UINT64 base, UINT64 size) const;

 private:
  VirtualMap(ByteView map, UINTN descriptor_size) : map_(map), descriptor_size_(descriptor_size) {}

  // The runtime descriptor that holds `physical`, if any.
  Result<EFI_MEMORY_DESCRIPTOR> Find(UINT64 physical) const;

  ByteView map_;
  UINTN descriptor_size_;
};

}  // namespace runtime
