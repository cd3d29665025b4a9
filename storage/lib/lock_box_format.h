// The lock box's records: the communication buffer of its SMI interface, and the list of boxes in
// SMRAM that the S3 resume reads straight from SMRAM before SMM can take messages again. All
// addresses in the list are 32-bit, as the SMM drivers that keep it are.
#pragma once

#include <cstddef>

#include "uefi/base_types.h"

namespace nv {

// {2A3CFEBD-27E8-4D0A-8B79-D688C2A3E1C0}: the handler of the lock box's communication buffers,
// and the SMM configuration table that names its list.
inline constexpr EFI_GUID kLockBoxServiceGuid = {
    0x2A3CFEBD, 0x27E8, 0x4D0A, {0x8B, 0x79, 0xD6, 0x88, 0xC2, 0xA3, 0xE1, 0xC0}};
// {BD445D79-B7AD-4F04-9AD8-29BD2040EB3C}: installed in the DXE handle database once the service
// takes requests.
inline constexpr EFI_GUID kLockBoxReadyGuid = {
    0xBD445D79, 0xB7AD, 0x4F04, {0x9A, 0xD8, 0x29, 0xBD, 0x20, 0x40, 0xEB, 0x3C}};

inline constexpr UINT64 kLockBoxEntrySignature = 0x44584F424B434F4C;    // "LOCKBOXD"
inline constexpr UINT64 kLockBoxContextSignature = 0x32335F424B434F4C;  // "LOCKB_32"

// Box attributes.
inline constexpr UINT64 kLockBoxRestoreInPlace = 1u << 0;
inline constexpr UINT64 kLockBoxRestoreInS3Only = 1u << 1;

// A list link of 32-bit addresses; a list head links to itself when the list is empty.
struct LockBoxLink {
  UINT32 ForwardLink;
  UINT32 BackLink;
};

struct SealedVaultEntry {
  UINT64 Signature;
  EFI_GUID Guid;
  UINT64 Buffer;  // where the data was saved from
  UINT64 Length;
  UINT64 Attributes;
  UINT64 SmramCopy;
  LockBoxLink Link;
};
static_assert(sizeof(SealedVaultEntry) == 64);
inline constexpr size_t kLockBoxEntryLinkOffset = offsetof(SealedVaultEntry, Link);
static_assert(kLockBoxEntryLinkOffset == 56);

struct SealedVaultContext {
  UINT64 Signature;
  UINT64 ListHead;  // address of the list head's LockBoxLink
};
static_assert(sizeof(SealedVaultContext) == 16);

enum LockBoxCommand : UINT32 {
  kLockBoxSave = 1,
  kLockBoxUpdate = 2,
  kLockBoxRestore = 3,
  kLockBoxSetAttributes = 4,
  kLockBoxRestoreAllInPlace = 5,
};

struct LockBoxRequestHeader {
  UINT32 Command;
  UINT32 DataLength;
  UINT64 ReturnStatus;
};
static_assert(sizeof(LockBoxRequestHeader) == 16);

struct LockBoxSaveRequest {
  LockBoxRequestHeader Header;
  EFI_GUID Guid;
  UINT64 Buffer;
  UINT64 Length;
};
static_assert(sizeof(LockBoxSaveRequest) == 48);

struct LockBoxUpdateRequest {
  LockBoxRequestHeader Header;
  EFI_GUID Guid;
  UINT64 Offset;
  UINT64 Buffer;
  UINT64 Length;
};
static_assert(sizeof(LockBoxUpdateRequest) == 56);

struct LockBoxRestoreRequest {
  LockBoxRequestHeader Header;
  EFI_GUID Guid;
  UINT64 Buffer;
  UINT64 Length;  // the caller's room in, the box's length out
};
static_assert(sizeof(LockBoxRestoreRequest) == 48);

struct LockBoxSetAttributesRequest {
  LockBoxRequestHeader Header;
  EFI_GUID Guid;
  UINT64 Attributes;
};
static_assert(sizeof(LockBoxSetAttributesRequest) == 40);

}  // namespace nv
