// Records of the lock-box area, read and written where they lie: the area's bytes come from
// the DXE phase of the previous boot, so every record is read through the page's bounds.
#include "pei/lib/memory_lock_box.h"

#include <algorithm>
#include <cstring>

#include "base/hardware.h"

namespace pei {
namespace {

void CopyPhysical(uint64_t to, uint64_t from, size_t size) {
  void* target = hw::PhysicalPointer(to);
  const void* source = hw::PhysicalPointer(from);
  if (target != nullptr && source != nullptr) std::memmove(target, source, size);
}

}  // namespace

void MemoryLockBoxArea::Prepare() {
  uint32_t signature = 0;
  std::memcpy(&signature, page_.data(), sizeof(signature));
  if (signature == kMemoryLockBoxSignature) return;
  std::memcpy(page_.data(), &kMemoryLockBoxSignature, sizeof(signature));
}

template <typename Visit>
void MemoryLockBoxArea::ForEach(Visit&& visit) {
  const size_t end = std::min(page_.size(), kMemoryLockBoxEntriesEnd);
  for (size_t offset = kMemoryLockBoxHeaderSize; offset < end;
       offset += sizeof(MemoryLockBoxEntry)) {
    if (offset + sizeof(MemoryLockBoxEntry) > page_.size()) return;
    MemoryLockBoxEntry entry;
    std::memcpy(&entry, page_.data() + offset, sizeof(entry));
    if (visit(entry, offset)) return;
  }
}

Result<> MemoryLockBoxArea::Save(const EFI_GUID& guid, uint64_t home, uint64_t copy, uint32_t size,
                                 uint64_t attributes) {
  if (size == 0) return Failure(EFI_INVALID_PARAMETER);
  EFI_STATUS status = EFI_OUT_OF_RESOURCES;
  ForEach([&](const MemoryLockBoxEntry& entry, size_t offset) {
    if (entry.Size != 0) {
      if (entry.Guid != guid) return false;
      status = EFI_ALREADY_STARTED;
      return true;
    }
    const MemoryLockBoxEntry record = {guid, home, copy, size, attributes};
    std::memcpy(page_.data() + offset, &record, sizeof(record));
    status = EFI_SUCCESS;
    return true;
  });
  if (EFI_ERROR(status)) return Failure(status);
  return {};
}

Result<> MemoryLockBoxArea::Restore(const EFI_GUID& guid, void* buffer, uint64_t* length) {
  if ((buffer == nullptr) != (length == nullptr)) return Failure(EFI_INVALID_PARAMETER);
  EFI_STATUS status = EFI_NOT_FOUND;
  ForEach([&](const MemoryLockBoxEntry& entry, size_t) {
    if (entry.Size == 0) return true;
    if (entry.Guid != guid) return false;
    if (buffer == nullptr) {
      if ((entry.Attributes & kLockBoxRestoreInPlace) == 0) {
        status = EFI_WRITE_PROTECTED;
      } else {
        CopyPhysical(entry.HomeAddress, entry.CopyAddress, entry.Size);
        status = EFI_SUCCESS;
      }
      return true;
    }
    const uint64_t room = *length;
    *length = entry.Size;
    if (room < entry.Size) {
      status = EFI_BUFFER_TOO_SMALL;
      return true;
    }
    if (const void* copy = hw::PhysicalPointer(entry.CopyAddress)) {
      std::memmove(buffer, copy, entry.Size);
    }
    status = EFI_SUCCESS;
    return true;
  });
  if (EFI_ERROR(status)) return Failure(status);
  return {};
}

void MemoryLockBoxArea::RestoreAllInPlace() {
  ForEach([&](const MemoryLockBoxEntry& entry, size_t) {
    if (entry.Size == 0) return true;
    if ((entry.Attributes & kLockBoxRestoreInPlace) != 0) {
      CopyPhysical(entry.HomeAddress, entry.CopyAddress, entry.Size);
    }
    return false;
  });
}

}  // namespace pei
