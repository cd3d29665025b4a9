// The lock-box area of the configurations without SMM: one page at a fixed address that the
// DXE phase fills with records of saved memory and the S3 resume reads back. Each record names a
// home range and a copy of it in memory that the operating system leaves alone.
#pragma once

#include "base/bytes.h"
#include "base/result.h"
#include "uefi/base_types.h"

namespace pei {

inline constexpr uint64_t kMemoryLockBoxAreaBase = 0x806000;
inline constexpr size_t kMemoryLockBoxAreaSize = 0x1000;
inline constexpr uint32_t kMemoryLockBoxSignature = 0x5347424C;  // "LBGS"
inline constexpr size_t kMemoryLockBoxHeaderSize = 12;
// Put back at its home address by a restore with no buffer, and by restore-all.
inline constexpr uint64_t kLockBoxRestoreInPlace = 1;

#pragma pack(push, 1)
struct MemoryLockBoxEntry {
  EFI_GUID Guid;
  uint64_t HomeAddress;
  uint64_t CopyAddress;
  uint32_t Size;  // 0 ends the list
  uint64_t Attributes;
};
#pragma pack(pop)
static_assert(sizeof(MemoryLockBoxEntry) == 44);
// Entries start only below this offset, 92 of them at most.
inline constexpr size_t kMemoryLockBoxEntriesEnd = 0xFDC;

// The area over its page of memory; copies between home and copy addresses go through the
// hardware seam's physical memory.
class MemoryLockBoxArea {
 public:
  explicit MemoryLockBoxArea(MutableByteView page) : page_(page) {}

  // Writes the signature when it is absent; the entries stay as they are.
  void Prepare();

  // Records `size` bytes at `home`, whose copy is already at `copy`. EFI_ALREADY_STARTED for a
  // GUID that has a record, EFI_OUT_OF_RESOURCES when the area is full.
  Result<> Save(const EFI_GUID& guid, uint64_t home, uint64_t copy, uint32_t size,
                uint64_t attributes);

  // Copies a box into `buffer`, or back to its home with neither buffer nor length. `length`
  // carries the caller's room in and the box's size out.
  Result<> Restore(const EFI_GUID& guid, void* buffer, uint64_t* length);
  void RestoreAllInPlace();

 private:
  // Calls `visit` on each record up to the one of size 0; stops when it returns true.
  template <typename Visit>
  void ForEach(Visit&& visit);

  MutableByteView page_;
};

}  // namespace pei
