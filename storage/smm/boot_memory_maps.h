// The memory maps of the boot environment, as an SMM driver reads them at the end of DXE while
// boot services still exist: the UEFI memory map, the GCD memory-space map and the memory
// attributes table, each copied into the driver's own pool.
#pragma once

#include "storage/lib/memory_map_capture.h"

namespace nv {

class BootMemoryMaps final : public FirmwareMemoryMaps {
 public:
  Result<Buffer> MemoryMap(size_t& descriptor_size) override;
  Result<Vector<EFI_GCD_MEMORY_SPACE_DESCRIPTOR>> MemorySpaceMap() override;
  ByteView MemoryAttributesTable() override;
};

}  // namespace nv
