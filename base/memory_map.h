// The UEFI memory map as the boot services report it, copied into a buffer of our own.
#pragma once

#include "base/buffer.h"
#include "base/result.h"
#include "uefi/system_table.h"

struct MemoryMapCopy {
  Buffer bytes;  // room to spare at the end
  size_t size = 0;
  size_t descriptor_size = 0;  // at least sizeof(EFI_MEMORY_DESCRIPTOR)

  size_t Count() const { return size / descriptor_size; }
  EFI_MEMORY_DESCRIPTOR At(size_t index) const;
};

// GetMemoryMap, asked again with a larger buffer for as long as the last one was too small (our
// own allocation may add descriptors). EFI_DEVICE_ERROR for descriptors smaller than the
// standard's.
Result<MemoryMapCopy> FetchMemoryMap(EFI_BOOT_SERVICES& boot);
