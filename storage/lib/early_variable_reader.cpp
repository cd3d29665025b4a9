// The read-only variable reader of PEI.
#include "storage/lib/early_variable_reader.h"

#include <algorithm>

namespace nv {
namespace {

constexpr int kHobStore = 0, kFlashStore = 1;
constexpr size_t kCompareChunk = 64;
constexpr UINT16 kMaxIndexStep = 0xFFFF;

}  // namespace

EarlyRegion::EarlyRegion(ByteView flash, std::optional<InterruptedWrite> last_write, ByteView spare)
    : flash_(flash), spare_(spare) {
  if (!last_write) return;
  const UINT64 target = last_write->target_address;
  if (target >= kFlashBase && target < kFlashBase + kVariableRegionSize) {
    split_ = static_cast<size_t>(target - kFlashBase);
  }
}

Result<> EarlyRegion::Read(size_t offset, MutableByteView out) const {
  for (size_t done = 0; done < out.size();) {
    const size_t at = offset + done;
    size_t chunk = out.size() - done;
    ByteView from;
    size_t from_at = 0;
    if (split_ && at >= *split_) {
      from = spare_;
      from_at = at - *split_;
    } else {
      from = flash_;
      from_at = at;
      if (split_ && chunk > *split_ - at) chunk = *split_ - at;
    }
    if (from_at > from.size() || chunk > from.size() - from_at) return Failure(EFI_NOT_FOUND);
    std::memcpy(out.data() + done, from.data() + from_at, chunk);
    done += chunk;
  }
  return {};
}

EarlyVariableReader::EarlyVariableReader(ByteView hob_store, const EarlyRegion& flash,
                                         VarIndexTable* index)
    : index_(index) {
  if (StoreStatusOf(hob_store) == StoreStatus::kValid) {
    Store& hob = stores_[kHobStore];
    hob.memory = StoreBytes(hob_store);
    hob.size = hob.memory.size();
    hob.authenticated = LoadFrom<StoreHeader>(hob_store).Signature == kAuthenticatedStoreGuid;
    hob.present = true;
  }
  // The flash store is treated as absent unless its volume and store headers are sound.
  EFI_FIRMWARE_VOLUME_HEADER volume;
  if (!flash.Read(0, MutableBytesOf(volume)) || volume.Signature != EFI_FVH_SIGNATURE ||
      volume.FileSystemGuid != kNvDataVolumeGuid ||
      volume.HeaderLength + sizeof(StoreHeader) > kVariableRegionSize) {
    index_ = nullptr;
    return;
  }
  uint8_t header[sizeof(StoreHeader)];
  if (!flash.Read(volume.HeaderLength, header)) return;
  const auto store_header = LoadFrom<StoreHeader>(header);
  // Classified over its region: a Size that passes the region leaves the store absent.
  const size_t region = kVariableRegionSize - volume.HeaderLength;
  const bool known = store_header.Signature == kAuthenticatedStoreGuid ||
                     store_header.Signature == kPlainStoreGuid;
  if (!known || store_header.Format != kStoreFormatted || store_header.State != kStoreHealthy ||
      store_header.Size < sizeof(StoreHeader) || store_header.Size > region) {
    index_ = nullptr;
    return;
  }
  Store& store = stores_[kFlashStore];
  store.region = &flash;
  store.base = volume.HeaderLength;
  store.size = store_header.Size;
  store.authenticated = store_header.Signature == kAuthenticatedStoreGuid;
  store.present = true;
  if (index_ != nullptr && index_->FirstAddress == 0) {
    *index_ = {};
    index_->EndAddress =
        static_cast<UINT32>(kFlashBase + store.base + AlignUp(store.size, kRecordAlignment));
    index_->FirstAddress = static_cast<UINT32>(kFlashBase + store.base + kFirstRecordOffset);
  }
}

Result<> EarlyVariableReader::ReadStore(const Store& store, size_t offset,
                                        MutableByteView out) const {
  if (offset > store.size || out.size() > store.size - offset) return Failure(EFI_NOT_FOUND);
  if (store.region != nullptr) return store.region->Read(store.base + offset, out);
  std::memcpy(out.data(), store.memory.data() + offset, out.size());
  return {};
}

// The header is read into a local copy, so one that straddles an interrupted write's target is
// put together from the flash and the spare.
std::optional<Record> EarlyVariableReader::RecordAt(const Store& store, size_t offset) const {
  uint8_t header[sizeof(AuthRecordHeader)];
  const size_t header_size = RecordHeaderSize(store.authenticated);
  if (!ReadStore(store, offset, MutableByteView(header, header_size))) return std::nullopt;
  return ParseRecordHeader(ByteView(header, header_size), offset, store.authenticated, store.size);
}

bool EarlyVariableReader::Matches(const Store& store, const Record& record, NameBytes name,
                                  const EFI_GUID& guid) const {
  if (name.size() <= sizeof(CHAR16)) return true;
  if (record.vendor_guid != guid || record.name_size != name.size()) return false;
  uint8_t chunk[kCompareChunk];
  for (size_t at = 0; at < name.size(); at += kCompareChunk) {
    const size_t length = std::min(kCompareChunk, name.size() - at);
    if (!ReadStore(store, record.NameOffset() + at, MutableByteView(chunk, length)) ||
        std::memcmp(chunk, name.data() + at, length) != 0) {
      return false;
    }
  }
  return true;
}

bool EarlyVariableReader::SameNames(const Store& first, const Record& a, const Store& second,
                                    const Record& b) const {
  if (a.vendor_guid != b.vendor_guid || a.name_size != b.name_size) return false;
  uint8_t left[kCompareChunk], right[kCompareChunk];
  for (size_t at = 0; at < a.name_size; at += kCompareChunk) {
    const size_t length = std::min<size_t>(kCompareChunk, a.name_size - at);
    if (!ReadStore(first, a.NameOffset() + at, MutableByteView(left, length)) ||
        !ReadStore(second, b.NameOffset() + at, MutableByteView(right, length)) ||
        std::memcmp(left, right, length) != 0) {
      return false;
    }
  }
  return true;
}

std::optional<Record> EarlyVariableReader::FindIn(int which, NameBytes name, const EFI_GUID& guid) {
  const Store& store = stores_[which];
  if (!store.present) return std::nullopt;
  VarIndexTable* index = which == kFlashStore ? index_ : nullptr;
  std::optional<Record> in_deleted;
  size_t offset = kFirstRecordOffset;
  size_t last_recorded = kFirstRecordOffset;
  if (index != nullptr) {
    size_t at = kFirstRecordOffset;
    for (size_t i = 0; i < index->Count && i < kVarIndexEntries; ++i) {
      at += index->Offsets[i];
      auto record = RecordAt(store, at);
      if (!record) break;
      last_recorded = at;
      if (!Matches(store, *record, name, guid)) continue;
      if (record->state == kStateAdded) return record;
      if (record->state == kStateInDeletedTransition) in_deleted = record;
    }
    if (index->Complete) return in_deleted;
    if (index->Count != 0) {
      auto last = RecordAt(store, last_recorded);
      if (!last) return in_deleted;
      offset = last->NextOffset();
    }
  }
  bool adding = index != nullptr;
  bool all_recorded = true;
  while (auto record = RecordAt(store, offset)) {
    offset = record->NextOffset();
    if (!record->Live()) continue;
    if (adding) {
      // After the first record that cannot be added, this walk adds none.
      const size_t step = record->offset - last_recorded;
      if (index->Count < kVarIndexEntries && step <= kMaxIndexStep) {
        index->Offsets[index->Count++] = static_cast<UINT16>(step);
        last_recorded = record->offset;
      } else {
        adding = false;
        all_recorded = false;
      }
    } else if (index != nullptr) {
      all_recorded = false;
    }
    if (!Matches(store, *record, name, guid)) continue;
    if (record->state == kStateAdded) return record;
    in_deleted = record;
  }
  if (index != nullptr && all_recorded) index->Complete = 1;
  return in_deleted;
}

std::optional<EarlyVariableReader::Located> EarlyVariableReader::Find(NameBytes name,
                                                                      const EFI_GUID& guid) {
  for (int which : {kHobStore, kFlashStore}) {
    if (auto record = FindIn(which, name, guid)) return Located{which, *record};
  }
  return std::nullopt;
}

Result<> EarlyVariableReader::GetVariable(NameBytes name, const EFI_GUID* guid, UINT32* attributes,
                                          UINTN& data_size, void* data) {
  if (name.size() <= sizeof(CHAR16)) return Failure(EFI_NOT_FOUND);
  if (guid == nullptr) return Failure(EFI_INVALID_PARAMETER);
  const auto found = Find(name, *guid);
  if (!found) return Failure(EFI_NOT_FOUND);
  const UINT32 stored = found->record.data_size;
  if (attributes != nullptr) *attributes = found->record.attributes;
  if (data_size < stored) {
    data_size = stored;
    return Failure(EFI_BUFFER_TOO_SMALL);
  }
  if (data == nullptr) return Failure(EFI_INVALID_PARAMETER);
  TRY(ReadStore(stores_[found->store], found->record.DataOffset(),
                MutableByteView(static_cast<uint8_t*>(data), stored)));
  data_size = stored;
  return {};
}

bool EarlyVariableReader::HasAddedTwin(int which, const Record& record) {
  const Store& store = stores_[which];
  for (size_t offset = kFirstRecordOffset; auto other = RecordAt(store, offset);
       offset = other->NextOffset()) {
    if (other->state == kStateAdded && SameNames(store, *other, store, record)) return true;
  }
  return false;
}

Result<> EarlyVariableReader::NextVariableName(UINTN& name_size, MutableByteView name,
                                               EFI_GUID& guid) {
  if (name_size < sizeof(CHAR16) || name.size() < name_size) return Failure(EFI_INVALID_PARAMETER);
  size_t length = 0;
  while (length < name_size / 2 && LoadFrom<CHAR16>(name, length * 2) != 0) ++length;
  if (length == name_size / 2) return Failure(EFI_INVALID_PARAMETER);
  const NameBytes given = name.first((length + 1) * 2);

  int which = stores_[kHobStore].present ? kHobStore : kFlashStore;
  size_t offset = kFirstRecordOffset;
  if (length != 0) {
    const auto found = Find(given, guid);
    if (!found) return Failure(EFI_NOT_FOUND);
    which = found->store;
    offset = found->record.NextOffset();
  }
  for (; which <= kFlashStore; ++which, offset = kFirstRecordOffset) {
    const Store& store = stores_[which];
    if (!store.present) continue;
    for (auto record = RecordAt(store, offset); record; record = RecordAt(store, offset)) {
      offset = record->NextOffset();
      if (!record->Live()) continue;
      if (record->state == kStateInDeletedTransition && HasAddedTwin(which, *record)) continue;
      if (which == kFlashStore && stores_[kHobStore].present) {
        bool in_hob = false;
        const Store& hob = stores_[kHobStore];
        for (size_t at = kFirstRecordOffset; auto other = RecordAt(hob, at);
             at = other->NextOffset()) {
          if (other->Live() && SameNames(hob, *other, store, *record)) in_hob = true;
        }
        if (in_hob) continue;
      }
      if (record->name_size > name_size) {
        name_size = record->name_size;
        return Failure(EFI_BUFFER_TOO_SMALL);
      }
      TRY(ReadStore(store, record->NameOffset(), name.first(record->name_size)));
      name_size = record->name_size;
      guid = record->vendor_guid;
      return {};
    }
  }
  return Failure(EFI_NOT_FOUND);
}

}  // namespace nv
