// The variable store engine: finds, reads, lists and counts variables in the three stores it
// keeps (volatile, the hand-off store from PEI, and the flash store's image in memory) and writes
// every change as new records in an order that survives a power cut at any point. A full flash
// store is rebuilt through the fault-tolerant write; reads never touch the flash.
#pragma once

#include <optional>

#include "base/buffer.h"
#include "storage/lib/address_mover.h"
#include "storage/lib/nv_layout.h"
#include "storage/lib/variable_format.h"

namespace nv {

enum class StoreKind : UINT8 { kVolatile, kHob, kFlash };

// What keeps the flash store. Offsets are from the start of the store header.
class StoreBacking {
 public:
  // Programs bytes in place: only ever over erased bytes or to clear state bits.
  virtual Result<> WriteStore(size_t offset, ByteView bytes) = 0;
  // Replaces the whole store so that a power cut leaves the old or the new one.
  virtual Result<> RebuildStore(ByteView store) = 0;
  // The store as it stands, after a rebuild that reported a failure.
  virtual Result<> ReadStore(MutableByteView out) = 0;

 protected:
  ~StoreBacking() = default;
};

// Hears of every change, so that the runtime cache and the error flag follow the stores.
class StoreObserver {
 public:
  virtual Result<> StoreChanged(StoreKind store, size_t offset, size_t length) = 0;
  virtual void StoreFull() = 0;      // a non-volatile record did not fit
  virtual void HobStoreMoved() = 0;  // the hand-off store is now on flash

 protected:
  ~StoreObserver() = default;
};

// The Platform Initialization status of a service that is not up yet (its DXE error range).
inline constexpr EFI_STATUS EFI_NOT_AVAILABLE_YET = kMaxBit | (kMaxBit >> 2) | 2;

inline constexpr UINT32 kMaxRecordSize = 0x8400;  // header, name and data of one record
inline constexpr UINT32 kScratchSize = 0x8400;
inline constexpr UINT32 kVolatileStoreSize = 0x40000;
inline constexpr UINT32 kHardwareErrorLimit = 0x8000;

inline constexpr UINT32 kVariableAttributeMask = 0x7F;
inline constexpr UINT32 kAuthenticatedAttributes =
    EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS | EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS;

// A request that only removes: no APPEND and no data, or no access at all.
constexpr bool IsDelete(UINT32 attributes, size_t data_size) {
  return ((attributes & EFI_VARIABLE_APPEND_WRITE) == 0 && data_size == 0) ||
         (attributes & (EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS)) == 0;
}

// The name of a variable as the store keeps it: UTF-16 bytes with the terminator.
using NameBytes = ByteView;
NameBytes NameBytesOf(const CHAR16* name);

// Where a look-up found a variable: its current record and, when a newer copy was on its way,
// the older copy in deleted transition.
struct Found {
  StoreKind store = StoreKind::kVolatile;
  Record record;
  std::optional<Record> in_deleted;
};

struct VariableInfo {
  UINT64 maximum_storage_size;
  UINT64 remaining_storage_size;
  UINT64 maximum_variable_size;
};

struct SpaceRequest {
  EFI_GUID guid;
  NameBytes name;
  size_t data_size;
};

// The arguments of one record write.
struct RecordUpdate {
  NameBytes name;
  EFI_GUID guid;
  ByteView data;
  UINT32 attributes = 0;
  UINT32 key_index = 0;
  UINT64 monotonic_count = 0;
  const EFI_TIME* time_stamp = nullptr;
};

class VariableStore {
 public:
  // `region` is the variable region as read from flash: the firmware-volume header with the
  // store behind it. `hob_store` is the store handed over from PEI, when there is one.
  static Result<Owned<VariableStore>> Create(ByteView region, ByteView hob_store = {});

  // Look-ups. With `skip_runtime_rule` a variable without RUNTIME_ACCESS is found at runtime too.
  Result<Found> Find(NameBytes name, const EFI_GUID& guid, bool skip_runtime_rule = false) const;
  Result<> GetVariable(NameBytes name, const EFI_GUID& guid, UINT32* attributes, UINTN& data_size,
                       void* data) const;
  // `name` is the caller's buffer of `name_size` bytes, holding the previous name.
  Result<> GetNextVariableName(UINTN& name_size, MutableByteView name, EFI_GUID& guid);
  Result<VariableInfo> QueryVariableInfo(UINT32 attributes, bool authenticated_support) const;
  bool CheckSpaceForSet(UINT32 attributes, std::span<const SpaceRequest> requests) const;

  // The single writer of records. `found` is the look-up's result for the name, or none.
  Result<> UpdateRecord(const RecordUpdate& update, std::optional<Found> found);
  // Overwrites bytes of a record's data in place (only clearing bits on flash).
  Result<> OverwriteData(const Found& found, size_t offset, ByteView bytes);
  // Moves the hand-off store's variables to flash; the one named is dropped instead.
  void FlushHobStore(NameBytes name = {}, const EFI_GUID* guid = nullptr);
  Result<> Reclaim(StoreKind store);
  Result<> ReclaimBeforeBoot();
  // Rebuilds the flash store once when anything but erased bytes lies past its last record.
  Result<> ReclaimTornTail();

  // The record's bytes.
  ByteView StoreBytesOf(StoreKind store) const;
  ByteView DataOf(const Found& found) const {
    return nv::DataOf(StoreBytesOf(found.store), found.record);
  }
  ByteView NameOf(const Found& found) const {
    return nv::NameOf(StoreBytesOf(found.store), found.record);
  }

  void AttachBacking(StoreBacking* backing) { backing_ = backing; }
  bool Writable() const { return backing_ != nullptr; }
  void SetObserver(StoreObserver* observer) { observer_ = observer; }
  void SetAtRuntime() { at_runtime_ = true; }
  bool AtRuntime() const { return at_runtime_; }
  bool Authenticated() const { return authenticated_; }
  size_t RecordHeader() const { return header_size_; }
  // Recounts where the flash store's used part ends, for a write nested into another.
  void RecountFlashEnd();
  // The backing and the observer are moved by their owners.
  void MoveAddresses(const AddressMover& move);

  // Limits, by the attributes of a record.
  UINT32 MaxRecordSizeFor(UINT32 attributes) const;
  bool HasHobStore() const { return !hob_.empty(); }
  const VolumeHeader& FlashVolumeHeader() const { return volume_header_; }
  UINT32 CommonLimit() const { return common_limit_; }
  UINT32 CommonUsed() const { return common_used_; }

  VariableStore() = default;

 private:
  struct WalkResult {
    size_t end;
    UINT32 common;
    UINT32 hardware_error;
  };

  MutableByteView MutableStore(StoreKind store);
  std::optional<Found> FindIn(StoreKind store, NameBytes name, const EFI_GUID& guid,
                              bool skip_runtime_rule) const;
  bool Visible(const Record& record, bool skip_runtime_rule) const;
  bool HasAddedTwin(StoreKind store, const Record& record) const;
  bool InHobStore(const Record& record, ByteView name) const;
  Result<> WriteBytes(StoreKind store, size_t offset, ByteView bytes);
  Result<> ClearStateBits(StoreKind store, const Record& record, UINT8 bits);
  Result<> AppendFlashRecord(ByteView record);
  Result<> ReclaimStore(StoreKind store, std::optional<Found>* updating, ByteView new_record);
  void MarkChanged(StoreKind store, size_t offset, size_t length);
  Result<> PublishChanges();
  WalkResult WalkFlash() const;
  bool CountsAsHardwareError(UINT32 attributes) const;

  bool authenticated_ = true;
  size_t header_size_ = sizeof(AuthRecordHeader);
  bool at_runtime_ = false;
  StoreBacking* backing_ = nullptr;
  StoreObserver* observer_ = nullptr;

  VolumeHeader volume_header_ = {};
  Buffer flash_;     // the image of the flash store, header Size bytes
  Buffer rebuild_;   // a second store of the same size, for rebuilding it
  Buffer volatile_;  // the volatile store, then the scratch area
  Buffer hob_;
  UINT32 flash_end_ = 0, volatile_end_ = 0;
  UINT32 common_limit_ = 0, common_used_ = 0, hardware_error_used_ = 0;

  // The bytes of each store changed since the observer last heard of them.
  struct Changed {
    size_t begin = SIZE_MAX;
    size_t end = 0;
  };
  Changed changed_[3];

  // Where the last GetNextVariableName stopped, so a listing stays linear.
  StoreKind next_hint_store_ = StoreKind::kVolatile;
  size_t next_hint_offset_ = 0;
  bool next_hint_valid_ = false;
};

}  // namespace nv
