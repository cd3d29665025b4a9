// What the buffer check keeps of the firmware's memory maps at the end of DXE: the UEFI memory
// map's entries of reserved, runtime and ACPI NVS memory (the only memory a caller outside SMM
// may still hand in once the firmware is locked), the reserved memory that is present and
// initialised but untested, and the runtime entries that the memory attributes table marks
// read-only. Once the firmware is ready to lock, a buffer must lie in the first and overlap
// neither of the others.
#pragma once

#include "base/buffer.h"
#include "storage/lib/smram_guard.h"
#include "uefi/pi/dxe_services.h"

namespace nv {

// {DCFA911D-26EB-469F-A220-38B7DC461220}: EFI_MEMORY_ATTRIBUTES_TABLE_GUID (UEFI).
inline constexpr EFI_GUID kMemoryAttributesTableGuid = {
    0xDCFA911D, 0x26EB, 0x469F, {0xA2, 0x20, 0x38, 0xB7, 0xDC, 0x46, 0x12, 0x20}};

// The maps as the boot environment reports them.
class FirmwareMemoryMaps {
 public:
  // GetMemoryMap's descriptors, `descriptor_size` bytes apart.
  virtual Result<Buffer> MemoryMap(size_t& descriptor_size) = 0;
  // GetMemorySpaceMap's descriptors.
  virtual Result<Vector<EFI_GCD_MEMORY_SPACE_DESCRIPTOR>> MemorySpaceMap() = 0;
  // The memory attributes table, header and entries; empty when there is none.
  virtual ByteView MemoryAttributesTable() = 0;

 protected:
  ~FirmwareMemoryMaps() = default;
};

// The ranges of each map that the check keeps. An entry whose end passes 2^64, and a table
// entry outside the table's bytes, are left out.
Result<Vector<MemoryRange>> KeptMemoryMapEntries(ByteView map, size_t descriptor_size);
Result<Vector<MemoryRange>> UntestedReservedMemory(
    std::span<const EFI_GCD_MEMORY_SPACE_DESCRIPTOR> memory_space);
Result<Vector<MemoryRange>> ReadOnlyRuntimeEntries(ByteView attributes_table);

// Reads the maps into `guard`. When the memory map cannot be had, the captured map stays empty,
// so that after the lock no buffer passes; when the memory-space map cannot, the untested list
// stays empty.
void CaptureMemoryMaps(FirmwareMemoryMaps& maps, SmramBufferGuard& guard);

}  // namespace nv
