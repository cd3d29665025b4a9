// The lock boxes of SMM: copies in SMRAM of memory that the S3 resume must get back untouched,
// named by GUID, in a list whose layout the resume reads straight from SMRAM. Boxes can be saved,
// updated and given attributes until the firmware is ready to lock; a box kept for S3 only is
// handed out before that and during an S3 resume, never to the running operating system.
//
// Every address a request names is physical and must lie wholly below 4 GiB and outside SMRAM:
// the SMM drivers are 32-bit, so a higher address would wrap into SMRAM.
#pragma once

#include "base/allocator.h"
#include "storage/lib/lock_box_format.h"
#include "storage/lib/smram_guard.h"

namespace nv {

class LockBoxStore {
 public:
  // The list starts empty at the store's own head; `pool` gives the SMRAM of entries and copies.
  LockBoxStore(Allocator& pool, const SmramGuard& guard);
  LockBoxStore(const LockBoxStore&) = delete;
  LockBoxStore& operator=(const LockBoxStore&) = delete;

  // Keeps its boxes in the list at `head`, which another instance of the service published.
  void UseList(UINT64 head) { head_address_ = head; }
  UINT64 ListHead() const { return head_address_; }

  // EFI_ALREADY_STARTED for a GUID that has a box.
  Result<> Save(const EFI_GUID& guid, UINT64 buffer, UINT64 length);
  // Writes `length` bytes at `offset` of a box; only a box kept for S3 only grows, zero-filled.
  Result<> Update(const EFI_GUID& guid, UINT64 offset, UINT64 buffer, UINT64 length);
  // Copies a box to `buffer`, or back where it was saved from when `buffer` is 0 and `length`
  // null; one without the other is EFI_INVALID_PARAMETER. `length` carries the caller's room in
  // and the box's length out.
  Result<> Restore(const EFI_GUID& guid, UINT64 buffer, UINT64* length);
  Result<> SetAttributes(const EFI_GUID& guid, UINT64 attributes);
  void RestoreAllInPlace();

  // The SMI interface: answers in the request's status field, or not at all for a buffer that
  // fails the buffer rule.
  void HandleRequest(void* buffer, UINTN size);

  // Ready to lock: save, update and attribute changes end, and S3-only boxes stay inside SMRAM
  // outside an S3 resume.
  void Lock() { locked_ = true; }
  bool Locked() const { return locked_; }
  void EnterS3() { in_s3_ = true; }
  void LeaveS3() { in_s3_ = false; }

 private:
  SealedVaultEntry* Find(const EFI_GUID& guid);
  // Whether [address, address + length) may be read or written for a caller outside SMRAM.
  bool IsCallerMemory(UINT64 address, UINT64 length) const;
  Result<> Grow(SealedVaultEntry& entry, UINT64 length);

  Allocator& pool_;
  const SmramGuard& guard_;
  LockBoxLink head_;
  UINT64 head_address_;
  bool locked_ = false;
  bool in_s3_ = false;
};

}  // namespace nv
