// The lock box store and its SMI interface. Requests are copied into SMRAM before a field is
// looked at, so the caller cannot change them between the check and the use.
#include "storage/lib/lock_box.h"

#include <cstring>
#include <utility>

#include "base/bytes.h"
#include "base/hardware.h"
#include "uefi/system_table.h"

namespace nv {
namespace {

constexpr UINT64 kFourGiB = UINT64{1} << 32;
constexpr UINT64 kAllOnes = ~UINT64{0};

LockBoxLink& LinkAt(UINT64 address) {
  return *static_cast<LockBoxLink*>(hw::PhysicalPointer(address));
}

SealedVaultEntry& EntryOf(UINT64 link) {
  return *static_cast<SealedVaultEntry*>(hw::PhysicalPointer(link - kLockBoxEntryLinkOffset));
}

UINT32 AddressOf(const void* pointer) {
  return static_cast<UINT32>(hw::PhysicalAddressOf(pointer));
}

uint8_t* Memory(UINT64 address) { return static_cast<uint8_t*>(hw::PhysicalPointer(address)); }

// The SMRAM of a box's copy: whole pages' worth, so that a box kept for S3 only grows in place
// while it fits.
uint8_t* AllocateCopy(Allocator& pool, UINT64 length) {
  const UINT64 size = AlignUp(length, EFI_PAGE_SIZE);
  if (size > SIZE_MAX) return nullptr;
  return static_cast<uint8_t*>(pool.Allocate(static_cast<size_t>(size)));
}

void FreeCopy(Allocator& pool, UINT64 copy, UINT64 length) {
  std::memset(Memory(copy), 0, static_cast<size_t>(AlignUp(length, EFI_PAGE_SIZE)));
  pool.Release(Memory(copy));
}

// A block of the pool that goes back to it unless it is kept.
class PoolBlock {
 public:
  PoolBlock(Allocator& pool, uint8_t* block) : pool_(pool), block_(block) {}
  PoolBlock(const PoolBlock&) = delete;
  PoolBlock& operator=(const PoolBlock&) = delete;
  ~PoolBlock() {
    if (block_ != nullptr) pool_.Release(block_);
  }
  explicit operator bool() const { return block_ != nullptr; }
  uint8_t* get() const { return block_; }
  uint8_t* Keep() { return std::exchange(block_, nullptr); }

 private:
  Allocator& pool_;
  uint8_t* block_;
};

EFI_STATUS StatusOfRun(const Result<>& result) { return result ? EFI_SUCCESS : result.error(); }

struct Command {
  UINT32 number;
  size_t size;
  bool changes_boxes;  // refused once the firmware is ready to lock
  EFI_STATUS (*run)(LockBoxStore& store, ByteView request, uint8_t* answer);
};

constexpr Command kCommands[] = {
    {kLockBoxSave, sizeof(LockBoxSaveRequest), true,
     [](LockBoxStore& store, ByteView request, uint8_t*) {
       const auto save = LoadFrom<LockBoxSaveRequest>(request);
       return StatusOfRun(store.Save(save.Guid, save.Buffer, save.Length));
     }},
    {kLockBoxUpdate, sizeof(LockBoxUpdateRequest), true,
     [](LockBoxStore& store, ByteView request, uint8_t*) {
       const auto update = LoadFrom<LockBoxUpdateRequest>(request);
       return StatusOfRun(store.Update(update.Guid, update.Offset, update.Buffer, update.Length));
     }},
    {kLockBoxRestore, sizeof(LockBoxRestoreRequest), false,
     [](LockBoxStore& store, ByteView request, uint8_t* answer) {
       auto restore = LoadFrom<LockBoxRestoreRequest>(request);
       if (restore.Buffer == 0 && restore.Length == 0) {
         return StatusOfRun(store.Restore(restore.Guid, 0, nullptr));
       }
       const EFI_STATUS status =
           StatusOfRun(store.Restore(restore.Guid, restore.Buffer, &restore.Length));
       if (status == EFI_SUCCESS || status == EFI_BUFFER_TOO_SMALL) {
         std::memcpy(answer + offsetof(LockBoxRestoreRequest, Length), &restore.Length,
                     sizeof(restore.Length));
       }
       return status;
     }},
    {kLockBoxSetAttributes, sizeof(LockBoxSetAttributesRequest), true,
     [](LockBoxStore& store, ByteView request, uint8_t*) {
       const auto set = LoadFrom<LockBoxSetAttributesRequest>(request);
       return StatusOfRun(store.SetAttributes(set.Guid, set.Attributes));
     }},
    {kLockBoxRestoreAllInPlace, sizeof(LockBoxRequestHeader), false,
     [](LockBoxStore& store, ByteView, uint8_t*) {
       store.RestoreAllInPlace();
       return EFI_SUCCESS;
     }},
};

constexpr size_t kLargestRequest = sizeof(LockBoxUpdateRequest);

}  // namespace

LockBoxStore::LockBoxStore(Allocator& pool, const SmramGuard& guard)
    : pool_(pool), guard_(guard), head_address_(AddressOf(&head_)) {
  head_ = {static_cast<UINT32>(head_address_), static_cast<UINT32>(head_address_)};
}

SealedVaultEntry* LockBoxStore::Find(const EFI_GUID& guid) {
  for (UINT64 link = LinkAt(head_address_).ForwardLink; link != head_address_;
       link = LinkAt(link).ForwardLink) {
    SealedVaultEntry& entry = EntryOf(link);
    if (entry.Guid == guid) return &entry;
  }
  return nullptr;
}

bool LockBoxStore::IsCallerMemory(UINT64 address, UINT64 length) const {
  return address < kFourGiB && length <= kFourGiB - address &&
         guard_.IsOutsideSmram(address, length);
}

Result<> LockBoxStore::Save(const EFI_GUID& guid, UINT64 buffer, UINT64 length) {
  if (!IsCallerMemory(buffer, length)) return Failure(EFI_ACCESS_DENIED);
  SpeculationBarrier();
  if (length == 0 || buffer == 0) return Failure(EFI_INVALID_PARAMETER);
  if (Find(guid) != nullptr) return Failure(EFI_ALREADY_STARTED);
  PoolBlock copy(pool_, AllocateCopy(pool_, length));
  if (!copy) return Failure(EFI_OUT_OF_RESOURCES);
  auto* entry = static_cast<SealedVaultEntry*>(pool_.Allocate(sizeof(SealedVaultEntry)));
  if (entry == nullptr) return Failure(EFI_OUT_OF_RESOURCES);
  std::memcpy(copy.get(), Memory(buffer), static_cast<size_t>(length));
  LockBoxLink& head = LinkAt(head_address_);
  const UINT32 last = head.BackLink;
  *entry = {kLockBoxEntrySignature,
            guid,
            buffer,
            length,
            0,
            AddressOf(copy.Keep()),
            {static_cast<UINT32>(head_address_), last}};
  LinkAt(last).ForwardLink = AddressOf(&entry->Link);
  head.BackLink = AddressOf(&entry->Link);
  return {};
}

Result<> LockBoxStore::Update(const EFI_GUID& guid, UINT64 offset, UINT64 buffer, UINT64 length) {
  if (!IsCallerMemory(buffer, length)) return Failure(EFI_ACCESS_DENIED);
  SpeculationBarrier();
  if (length == 0 || buffer == 0 || offset > kAllOnes - length) {
    return Failure(EFI_INVALID_PARAMETER);
  }
  SealedVaultEntry* entry = Find(guid);
  if (entry == nullptr) return Failure(EFI_NOT_FOUND);
  if (offset + length > entry->Length) {
    if ((entry->Attributes & kLockBoxRestoreInS3Only) == 0) return Failure(EFI_BUFFER_TOO_SMALL);
    TRY(Grow(*entry, offset + length));
  }
  std::memcpy(Memory(entry->SmramCopy + offset), Memory(buffer), static_cast<size_t>(length));
  return {};
}

// The box's old content stays; what lies between its old end and the new data reads as zeros.
Result<> LockBoxStore::Grow(SealedVaultEntry& entry, UINT64 length) {
  if (AlignUp(length, EFI_PAGE_SIZE) > AlignUp(entry.Length, EFI_PAGE_SIZE)) {
    uint8_t* copy = AllocateCopy(pool_, length);
    if (copy == nullptr) return Failure(EFI_OUT_OF_RESOURCES);
    std::memcpy(copy, Memory(entry.SmramCopy), static_cast<size_t>(entry.Length));
    FreeCopy(pool_, entry.SmramCopy, entry.Length);
    entry.SmramCopy = AddressOf(copy);
  }
  std::memset(Memory(entry.SmramCopy + entry.Length), 0,
              static_cast<size_t>(length - entry.Length));
  entry.Length = length;
  return {};
}

Result<> LockBoxStore::Restore(const EFI_GUID& guid, UINT64 buffer, UINT64* length) {
  if (!IsCallerMemory(buffer, length != nullptr ? *length : 0)) return Failure(EFI_ACCESS_DENIED);
  SpeculationBarrier();
  if ((buffer == 0) != (length == nullptr)) return Failure(EFI_INVALID_PARAMETER);
  SealedVaultEntry* entry = Find(guid);
  if (entry == nullptr) return Failure(EFI_NOT_FOUND);
  if ((entry->Attributes & kLockBoxRestoreInS3Only) != 0 && locked_ && !in_s3_) {
    return Failure(EFI_ACCESS_DENIED);
  }
  if (buffer == 0) {
    if ((entry->Attributes & kLockBoxRestoreInPlace) == 0) return Failure(EFI_WRITE_PROTECTED);
    buffer = entry->Buffer;
  }
  if (length != nullptr) {
    const UINT64 room = *length;
    *length = entry->Length;
    if (room < entry->Length) return Failure(EFI_BUFFER_TOO_SMALL);
  }
  std::memcpy(Memory(buffer), Memory(entry->SmramCopy), static_cast<size_t>(entry->Length));
  return {};
}

Result<> LockBoxStore::SetAttributes(const EFI_GUID& guid, UINT64 attributes) {
  constexpr UINT64 kBoth = kLockBoxRestoreInPlace | kLockBoxRestoreInS3Only;
  if ((attributes & ~kBoth) != 0 || attributes == kBoth) return Failure(EFI_INVALID_PARAMETER);
  SealedVaultEntry* entry = Find(guid);
  if (entry == nullptr) return Failure(EFI_NOT_FOUND);
  // A box that goes back in place is no secret, and a secret never goes back in place.
  if ((attributes | entry->Attributes) == kBoth) return Failure(EFI_INVALID_PARAMETER);
  entry->Attributes = attributes;
  return {};
}

void LockBoxStore::RestoreAllInPlace() {
  for (UINT64 link = LinkAt(head_address_).ForwardLink; link != head_address_;
       link = LinkAt(link).ForwardLink) {
    const SealedVaultEntry& entry = EntryOf(link);
    if ((entry.Attributes & kLockBoxRestoreInPlace) != 0) {
      std::memcpy(Memory(entry.Buffer), Memory(entry.SmramCopy), static_cast<size_t>(entry.Length));
    }
  }
}

void LockBoxStore::HandleRequest(void* buffer, UINTN size) {
  if (buffer == nullptr || size < sizeof(LockBoxRequestHeader) ||
      !guard_.IsOutsideSmram(hw::PhysicalAddressOf(buffer), size)) {
    return;
  }
  auto* answer = static_cast<uint8_t*>(buffer);
  uint8_t request[kLargestRequest];
  const size_t taken = size < sizeof(request) ? size : sizeof(request);
  std::memcpy(request, answer, taken);
  const auto header = LoadFrom<LockBoxRequestHeader>(ByteView(request, taken));
  UINT64 status = kAllOnes;
  for (const Command& command : kCommands) {
    if (command.number != header.Command || taken < command.size) continue;
    if (command.changes_boxes && locked_) {
      status = EFI_ACCESS_DENIED;
    } else {
      status = command.run(*this, ByteView(request, command.size), answer);
    }
  }
  std::memcpy(answer + offsetof(LockBoxRequestHeader, ReturnStatus), &status, sizeof(status));
  const UINT32 consumed = ~UINT32{0};
  std::memcpy(answer + offsetof(LockBoxRequestHeader, Command), &consumed, sizeof(consumed));
}

}  // namespace nv
