// The variable store's byte layout: the store header, the two record layouts (plain and
// authenticated) with their state byte, and the one walk over the records that every reader
// uses. Flash, the hand-off store from PEI and the volatile store all share it.
#pragma once

#include <optional>

#include "base/bytes.h"
#include "uefi/system_table.h"

namespace nv {

// memcpy from a view that may be empty (and then may have no data pointer at all).
inline void CopyBytes(void* to, ByteView from) {
  if (!from.empty()) std::memcpy(to, from.data(), from.size());
}

// {AAF32C78-947B-439A-A180-2E144EC37792}: records in the authenticated layout.
inline constexpr EFI_GUID kAuthenticatedStoreGuid = {
    0xAAF32C78, 0x947B, 0x439A, {0xA1, 0x80, 0x2E, 0x14, 0x4E, 0xC3, 0x77, 0x92}};
// {DDCF3616-3275-4164-98B6-FE85707FFE7D}: records in the plain layout.
inline constexpr EFI_GUID kPlainStoreGuid = {
    0xDDCF3616, 0x3275, 0x4164, {0x98, 0xB6, 0xFE, 0x85, 0x70, 0x7F, 0xFE, 0x7D}};

inline constexpr UINT8 kStoreFormatted = 0x5A;
inline constexpr UINT8 kStoreHealthy = 0xFE;

struct [[gnu::packed]] StoreHeader {
  EFI_GUID Signature;
  UINT32 Size;  // from the start of this header to the end of the store
  UINT8 Format;
  UINT8 State;
  UINT16 Reserved;
  UINT32 Reserved1;
};
static_assert(sizeof(StoreHeader) == 28);

inline constexpr UINT32 kRecordAlignment = 4;
inline constexpr size_t kFirstRecordOffset = 28;  // the first 4-byte boundary after the header
inline constexpr UINT16 kRecordMagic = 0x55AA;

// Record states. Flash only clears bits, so each step clears some.
inline constexpr UINT8 kStateFree = 0xFF;
inline constexpr UINT8 kStateHeaderValid = 0x7F;
inline constexpr UINT8 kStateAdded = 0x3F;
inline constexpr UINT8 kStateInDeletedTransition = 0x3E;  // added, a newer copy is on its way
inline constexpr UINT8 kStateDeleted = 0x3D;
inline constexpr UINT8 kStateDeletedInTransition = 0x3C;
inline constexpr UINT8 kInDeletedTransitionBit = 0x01;  // cleared: a newer copy is on its way
inline constexpr UINT8 kDeletedBit = 0x02;              // cleared: obsolete

struct [[gnu::packed]] PlainRecordHeader {
  UINT16 Magic;
  UINT8 State;
  UINT8 Reserved;
  UINT32 Attributes;
  UINT32 NameSize;
  UINT32 DataSize;
  EFI_GUID VendorGuid;
};
static_assert(sizeof(PlainRecordHeader) == 32);

struct [[gnu::packed]] AuthRecordHeader {
  UINT16 Magic;
  UINT8 State;
  UINT8 Reserved;
  UINT32 Attributes;
  UINT64 MonotonicCount;
  EFI_TIME TimeStamp;
  UINT32 KeyIndex;
  UINT32 NameSize;
  UINT32 DataSize;
  EFI_GUID VendorGuid;
};
static_assert(sizeof(AuthRecordHeader) == 60);

inline constexpr size_t kStateOffset = 2;  // of the state byte in both layouts

constexpr size_t RecordHeaderSize(bool authenticated) {
  return authenticated ? sizeof(AuthRecordHeader) : sizeof(PlainRecordHeader);
}

enum class StoreStatus { kValid, kRaw, kInvalid };

// Valid: a known signature, formatted and healthy, and a Size that stays inside the region the
// header was read from. Raw: signature, Size, Format and State all erased.
StoreStatus StoreStatusOf(ByteView region);

// One record as a reader sees it. Sizes already follow the rule that a free header or one with
// an erased field counts as having no name and no data.
struct Record {
  size_t offset = 0;  // from the start of the store header
  UINT8 state = kStateFree;
  UINT32 attributes = 0;
  UINT32 name_size = 0;
  UINT32 data_size = 0;
  EFI_GUID vendor_guid = {};
  UINT64 monotonic_count = 0;
  EFI_TIME time_stamp = {};
  UINT32 key_index = 0;
  size_t header_size = 0;

  size_t NameOffset() const { return offset + header_size; }
  size_t DataOffset() const { return NameOffset() + name_size; }
  size_t EndOffset() const { return DataOffset() + data_size; }
  size_t NextOffset() const { return AlignUp(EndOffset(), kRecordAlignment); }
  size_t Footprint() const { return NextOffset() - offset; }
  bool Live() const { return state == kStateAdded || state == kStateInDeletedTransition; }
};

// Reads the record at `offset` of `store` (the whole store, header included). Fails when no
// record starts there: past the end, a wrong magic, or a record that does not end inside.
std::optional<Record> ReadRecord(ByteView store, size_t offset, bool authenticated);

// The same for a record header already read from `offset` of a store of `store_size` bytes.
std::optional<Record> ParseRecordHeader(ByteView header, size_t offset, bool authenticated,
                                        size_t store_size);

// Walks the records of a store front to back. The walk ends at the first position that holds no
// whole record, which is also where the store's used part ends.
class RecordWalk {
 public:
  RecordWalk(ByteView store, bool authenticated, size_t start = kFirstRecordOffset)
      : store_(store), authenticated_(authenticated), next_(start) {}

  std::optional<Record> Next() {
    auto record = ReadRecord(store_, next_, authenticated_);
    if (record) next_ = record->NextOffset();
    return record;
  }
  // Where the walk stands: after the end, the first byte that holds no record.
  size_t Position() const { return next_; }

 private:
  ByteView store_;
  bool authenticated_;
  size_t next_;
};

// The store's bytes as the walk may see them: the header's Size, rounded up to 4, and never more
// than the region holds.
ByteView StoreBytes(ByteView region);

// The name of a record, terminator included, and its data.
inline ByteView NameOf(ByteView store, const Record& record) {
  return store.subspan(record.NameOffset(), record.name_size);
}
inline ByteView DataOf(ByteView store, const Record& record) {
  return store.subspan(record.DataOffset(), record.data_size);
}

// The fields a writer puts into a new record header.
struct RecordFields {
  UINT8 state = kStateFree;
  UINT32 attributes = 0;
  UINT32 name_size = 0;
  UINT32 data_size = 0;
  EFI_GUID vendor_guid = {};
  UINT64 monotonic_count = 0;
  EFI_TIME time_stamp = {};
  UINT32 key_index = 0;
};

// Encodes a record header into `out`, which holds RecordHeaderSize bytes.
void EncodeRecordHeader(MutableByteView out, bool authenticated, const RecordFields& fields);

// The empty store header of a store of `size` bytes.
constexpr StoreHeader EmptyStoreHeader(bool authenticated, UINT32 size) {
  StoreHeader header = {};
  header.Signature = authenticated ? kAuthenticatedStoreGuid : kPlainStoreGuid;
  header.Size = size;
  header.Format = kStoreFormatted;
  header.State = kStoreHealthy;
  return header;
}

// Whether `first` is not later than `second`: year to minute decide in turn, then the seconds.
bool NotLaterThan(const EFI_TIME& first, const EFI_TIME& second);

}  // namespace nv
