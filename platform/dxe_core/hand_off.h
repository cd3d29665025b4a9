// What the early phase hands DXE in its HOB list, as the core uses it: the memory description
// (resources, allocations, memory-type bins, the width of the address space), the firmware
// volumes to dispatch from, and where the core's own image lies.
//
// It is read before the core has any memory of its own, so it fills storage that the caller
// provides and allocates nothing.
#pragma once

#include <optional>
#include <span>

#include "platform/dxe_core/dxe_core.h"
#include "platform/dxe_core/page_allocator.h"
#include "uefi/pi/boot_mode.h"

namespace dxe {

struct VolumeLocation {
  EFI_PHYSICAL_ADDRESS base;
  UINT64 length;
  // The file the early phase extracted it from, so that the dispatcher does not open it again.
  std::optional<EFI_GUID> extracted_from;
};

struct HandOffStorage {
  std::span<Resource> resources;
  std::span<EarlyAllocation> allocations;
  std::span<EFI_MEMORY_TYPE_INFORMATION> type_information;
  std::span<VolumeLocation> volumes;
};

struct HandOff {
  MemoryDescription memory;  // views into the storage
  std::span<const VolumeLocation> volumes;
  EFI_BOOT_MODE boot_mode;
  // The module allocation that holds the address the caller asked about: the core's image.
  std::optional<CoreImage> core_image;
};

// Reads the list at physical address `list_address`. `core_address` is an address inside the
// core's image. EFI_BUFFER_TOO_SMALL when the storage cannot hold what the list describes;
// EFI_VOLUME_CORRUPTED for a damaged list.
Result<HandOff> ReadHandOff(ByteView list, EFI_PHYSICAL_ADDRESS list_address,
                            EFI_PHYSICAL_ADDRESS core_address, const HandOffStorage& storage);

}  // namespace dxe
