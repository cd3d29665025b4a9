// The start-up block through which Xen tells the firmware where the guest's RAM is: at physical
// 0x1000, a NUL-terminated signature, then the address and count of its memory-map entries.
#pragma once

#include "base/bytes.h"

namespace machine_init {

inline constexpr char kXenStartSignature[] = "XenHVMZERA";  // with its NUL
inline constexpr size_t kXenStartInfoEntriesOffset = 0x1C;
inline constexpr size_t kXenStartInfoSize = 0x28;

struct XenRamMap {
  uint64_t entries;  // physical address of 20-byte memory-map entries
  uint32_t count;
};

// EFI_NOT_FOUND when the block does not start with the signature.
Result<XenRamMap> ReadXenStartInfo(ByteView block);

}  // namespace machine_init
