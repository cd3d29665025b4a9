// Memory-type information: pages per memory type, as the early phase sizes the DXE core's
// memory-type bins from it, and as the DXE core publishes what each type really used, so that
// the boot manager can store better sizes for the next boot. The same GUID names the HOB, the
// configuration table and the variable "MemoryTypeInformation".
#pragma once

#include "uefi/base_types.h"

inline constexpr EFI_GUID EFI_MEMORY_TYPE_INFORMATION_GUID = {
    0x4C19049F, 0x4137, 0x4DD3, {0x9C, 0x10, 0x8B, 0x97, 0xA8, 0x3F, 0xFD, 0xFA}};

struct EFI_MEMORY_TYPE_INFORMATION {
  UINT32 Type;
  UINT32 NumberOfPages;
};
static_assert(sizeof(EFI_MEMORY_TYPE_INFORMATION) == 8);

// The entry that ends every such array. Its value predates the unaccepted-memory type and is
// kept because stored variables and the early phase end their arrays with it.
inline constexpr UINT32 kMemoryTypeInformationEnd = 15;
