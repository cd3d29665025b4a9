// The variable store engine.
#include "storage/lib/variable_store.h"

#include <algorithm>

#include "storage/lib/variable_attributes.h"

namespace nv {
namespace {

constexpr UINT32 kQueryKnownAttributes = kNvBsRt | kHr | kAt | kAp;

constexpr StoreKind kSearchOrder[] = {StoreKind::kVolatile, StoreKind::kHob, StoreKind::kFlash};

bool SameName(ByteView store, const Record& record, NameBytes name) {
  return record.name_size == name.size() &&
         std::memcmp(store.data() + record.NameOffset(), name.data(), name.size()) == 0;
}

bool IsAllErased(ByteView bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](uint8_t byte) { return byte == 0xFF; });
}

// A plain-layout store from PEI, rewritten in the authenticated layout with empty time stamps.
Result<Buffer> ConvertToAuthenticated(ByteView plain) {
  size_t size = sizeof(StoreHeader);
  RecordWalk sizing(plain, false);
  while (auto record = sizing.Next()) {
    if (record->state == kStateAdded) {
      size += AlignUp(sizeof(AuthRecordHeader) + record->name_size + record->data_size, 4);
    }
  }
  Buffer converted = TRY(Buffer::Zeroed(size));
  const auto plain_header = LoadFrom<StoreHeader>(plain);
  StoreHeader header = EmptyStoreHeader(true, static_cast<UINT32>(size));
  header.Format = plain_header.Format;
  header.State = plain_header.State;
  std::memcpy(converted.data(), &header, sizeof(header));
  size_t at = sizeof(StoreHeader);
  RecordWalk walk(plain, false);
  while (auto record = walk.Next()) {
    if (record->state != kStateAdded) continue;
    RecordFields fields;
    fields.state = record->state;
    fields.attributes = record->attributes;
    fields.name_size = record->name_size;
    fields.data_size = record->data_size;
    fields.vendor_guid = record->vendor_guid;
    EncodeRecordHeader(converted.MutableView().subspan(at), true, fields);
    const size_t body = record->name_size + record->data_size;
    std::memcpy(converted.data() + at + sizeof(AuthRecordHeader),
                plain.data() + record->NameOffset(), body);
    at += AlignUp(sizeof(AuthRecordHeader) + body, 4);
  }
  return converted;
}

}  // namespace

NameBytes NameBytesOf(const CHAR16* name) {
  size_t length = 0;
  while (name[length] != 0) ++length;
  return NameBytes(reinterpret_cast<const uint8_t*>(name), (length + 1) * sizeof(CHAR16));
}

Result<Owned<VariableStore>> VariableStore::Create(ByteView region, ByteView hob_store) {
  if (region.size() < sizeof(VolumeHeader)) return Failure(EFI_VOLUME_CORRUPTED);
  const auto volume = LoadFrom<VolumeHeader>(region);
  if (volume.Header.Signature != EFI_FVH_SIGNATURE ||
      volume.Header.FileSystemGuid != kNvDataVolumeGuid ||
      volume.Header.HeaderLength > region.size()) {
    return Failure(EFI_VOLUME_CORRUPTED);
  }
  const ByteView store_region = region.subspan(volume.Header.HeaderLength);
  if (StoreStatusOf(store_region) != StoreStatus::kValid) return Failure(EFI_VOLUME_CORRUPTED);
  const auto header = LoadFrom<StoreHeader>(store_region);

  auto store = TRY(Owned<VariableStore>::Make());
  store->volume_header_ = volume;
  store->authenticated_ = header.Signature == kAuthenticatedStoreGuid;
  store->header_size_ = RecordHeaderSize(store->authenticated_);
  store->flash_ = TRY(Buffer::CopyOf(store_region.first(header.Size)));
  store->rebuild_ = TRY(Buffer::Allocate(header.Size));
  store->common_limit_ =
      static_cast<UINT32>(kVariableRegionSize - sizeof(StoreHeader) - volume.Header.HeaderLength);
  const WalkResult walked = store->WalkFlash();
  store->flash_end_ = static_cast<UINT32>(walked.end);
  store->common_used_ = walked.common;
  store->hardware_error_used_ = walked.hardware_error;

  if (!hob_store.empty() && StoreStatusOf(hob_store) == StoreStatus::kValid) {
    const bool hob_authenticated =
        LoadFrom<StoreHeader>(hob_store).Signature == kAuthenticatedStoreGuid;
    if (hob_authenticated == store->authenticated_) {
      store->hob_ = TRY(Buffer::CopyOf(StoreBytes(hob_store)));
    } else if (store->authenticated_) {
      store->hob_ = TRY(ConvertToAuthenticated(StoreBytes(hob_store)));
    }
  }

  store->volatile_ = TRY(Buffer::Allocate(kVolatileStoreSize + kScratchSize));
  std::memset(store->volatile_.data(), 0xFF, store->volatile_.size());
  const StoreHeader volatile_header = EmptyStoreHeader(store->authenticated_, kVolatileStoreSize);
  std::memcpy(store->volatile_.data(), &volatile_header, sizeof(volatile_header));
  store->volatile_end_ = kFirstRecordOffset;
  return store;
}

ByteView VariableStore::StoreBytesOf(StoreKind store) const {
  switch (store) {
    case StoreKind::kVolatile:
      return volatile_.View().first(volatile_.empty() ? 0 : kVolatileStoreSize);
    case StoreKind::kHob:
      return hob_.View();
    case StoreKind::kFlash:
      return flash_.View();
  }
  return {};
}

MutableByteView VariableStore::MutableStore(StoreKind store) {
  const ByteView bytes = StoreBytesOf(store);
  return {const_cast<uint8_t*>(bytes.data()), bytes.size()};
}

VariableStore::WalkResult VariableStore::WalkFlash() const {
  WalkResult result = {kFirstRecordOffset, 0, 0};
  RecordWalk walk(flash_, authenticated_);
  while (auto record = walk.Next()) {
    const auto footprint = static_cast<UINT32>(record->Footprint());
    if (CountsAsHardwareError(record->attributes)) {
      result.hardware_error += footprint;
    } else {
      result.common += footprint;
    }
  }
  result.end = walk.Position();
  return result;
}

void VariableStore::RecountFlashEnd() { flash_end_ = static_cast<UINT32>(WalkFlash().end); }

bool VariableStore::CountsAsHardwareError(UINT32 attributes) const {
  return (attributes & (kNv | kHr)) == (kNv | kHr);
}

UINT32 VariableStore::MaxRecordSizeFor(UINT32 attributes) const {
  if ((attributes & kHr) != 0) return kHardwareErrorLimit;
  return kMaxRecordSize;
}

bool VariableStore::Visible(const Record& record, bool skip_runtime_rule) const {
  return record.Live() && (skip_runtime_rule || !at_runtime_ || (record.attributes & kRt));
}

std::optional<Found> VariableStore::FindIn(StoreKind store, NameBytes name, const EFI_GUID& guid,
                                           bool skip_runtime_rule) const {
  const ByteView bytes = StoreBytesOf(store);
  if (bytes.empty()) return std::nullopt;
  const bool any = name.size() <= sizeof(CHAR16);
  std::optional<Record> in_deleted;
  RecordWalk walk(bytes, authenticated_);
  while (auto record = walk.Next()) {
    if (!Visible(*record, skip_runtime_rule)) continue;
    if (any) return Found{store, *record, std::nullopt};
    if (record->vendor_guid != guid || !SameName(bytes, *record, name)) continue;
    if (record->state == kStateAdded) return Found{store, *record, in_deleted};
    in_deleted = *record;
  }
  if (in_deleted) return Found{store, *in_deleted, std::nullopt};
  return std::nullopt;
}

Result<Found> VariableStore::Find(NameBytes name, const EFI_GUID& guid,
                                  bool skip_runtime_rule) const {
  for (StoreKind store : kSearchOrder) {
    if (auto found = FindIn(store, name, guid, skip_runtime_rule)) return *found;
  }
  return Failure(EFI_NOT_FOUND);
}

Result<> VariableStore::GetVariable(NameBytes name, const EFI_GUID& guid, UINT32* attributes,
                                    UINTN& data_size, void* data) const {
  if (name.size() <= sizeof(CHAR16)) return Failure(EFI_NOT_FOUND);
  const Found found = TRY(Find(name, guid));
  const UINT32 stored = found.record.data_size;
  if (stored > data_size) {
    data_size = stored;
    if (attributes != nullptr) *attributes = found.record.attributes;
    return Failure(EFI_BUFFER_TOO_SMALL);
  }
  if (data == nullptr) return Failure(EFI_INVALID_PARAMETER);
  std::memcpy(data, DataOf(found).data(), stored);
  data_size = stored;
  if (attributes != nullptr) *attributes = found.record.attributes;
  return {};
}

bool VariableStore::HasAddedTwin(StoreKind store, const Record& record) const {
  const ByteView bytes = StoreBytesOf(store);
  const ByteView name = nv::NameOf(bytes, record);
  RecordWalk walk(bytes, authenticated_);
  while (auto other = walk.Next()) {
    if (other->state == kStateAdded && other->vendor_guid == record.vendor_guid &&
        SameName(bytes, *other, name)) {
      return true;
    }
  }
  return false;
}

bool VariableStore::InHobStore(const Record& record, ByteView name) const {
  return FindIn(StoreKind::kHob, name, record.vendor_guid, true).has_value();
}

Result<> VariableStore::GetNextVariableName(UINTN& name_size, MutableByteView name,
                                            EFI_GUID& guid) {
  if (name_size < sizeof(CHAR16) || name.size() < name_size) return Failure(EFI_INVALID_PARAMETER);
  size_t length = 0;
  const size_t limit = name_size / sizeof(CHAR16);
  while (length < limit && LoadFrom<CHAR16>(name, length * sizeof(CHAR16)) != 0) ++length;
  if (length == limit) return Failure(EFI_INVALID_PARAMETER);
  const NameBytes previous = name.first((length + 1) * sizeof(CHAR16));

  size_t store_index = 0;
  size_t start = kFirstRecordOffset;
  if (length != 0) {
    // Resume where the last call stopped when it returned this name, so that a whole listing
    // takes one walk; otherwise look the name up.
    std::optional<Found> from;
    if (next_hint_valid_) {
      const ByteView bytes = StoreBytesOf(next_hint_store_);
      auto record = ReadRecord(bytes, next_hint_offset_, authenticated_);
      if (record && record->vendor_guid == guid && SameName(bytes, *record, previous)) {
        from = Found{next_hint_store_, *record, std::nullopt};
      }
    }
    if (!from) {
      auto found = Find(previous, guid);
      if (!found) return Failure(EFI_INVALID_PARAMETER);
      from = *found;
    }
    store_index = static_cast<size_t>(from->store);
    start = from->record.NextOffset();
  }
  for (; store_index < std::size(kSearchOrder); ++store_index, start = kFirstRecordOffset) {
    const StoreKind store = kSearchOrder[store_index];
    const ByteView bytes = StoreBytesOf(store);
    if (bytes.empty()) continue;
    RecordWalk walk(bytes, authenticated_, start);
    while (auto record = walk.Next()) {
      if (!Visible(*record, false)) continue;
      if (record->state == kStateInDeletedTransition && HasAddedTwin(store, *record)) continue;
      const ByteView record_name = nv::NameOf(bytes, *record);
      if (store == StoreKind::kFlash && InHobStore(*record, record_name)) continue;
      if (record->name_size > name_size) {
        name_size = record->name_size;
        return Failure(EFI_BUFFER_TOO_SMALL);
      }
      std::memcpy(name.data(), record_name.data(), record_name.size());
      guid = record->vendor_guid;
      name_size = record->name_size;
      next_hint_store_ = store;
      next_hint_offset_ = record->offset;
      next_hint_valid_ = true;
      return {};
    }
  }
  return Failure(EFI_NOT_FOUND);
}

Result<VariableInfo> VariableStore::QueryVariableInfo(UINT32 attributes,
                                                      bool authenticated_support) const {
  if (attributes == 0) return Failure(EFI_INVALID_PARAMETER);
  if ((attributes & EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS) != 0 ||
      (attributes & kQueryKnownAttributes) == 0) {
    return Failure(EFI_UNSUPPORTED);
  }
  if (((attributes & kRt) && !(attributes & kBs)) || (at_runtime_ && !(attributes & kRt)) ||
      ((attributes & kHr) && !(attributes & kNv))) {
    return Failure(EFI_INVALID_PARAMETER);
  }
  if ((attributes & kAt) != 0) {
    if (!authenticated_support) return Failure(EFI_UNSUPPORTED);
  } else if ((attributes & kHr) != 0) {
    return Failure(EFI_UNSUPPORTED);
  }

  const bool non_volatile = (attributes & kNv) != 0;
  const bool hardware_error = non_volatile && (attributes & kHr) != 0;
  const StoreKind kind = non_volatile ? StoreKind::kFlash : StoreKind::kVolatile;
  const ByteView bytes = StoreBytesOf(kind);
  VariableInfo info = {};
  if (hardware_error) {
    info.maximum_storage_size = 0;
    info.maximum_variable_size = kHardwareErrorLimit - header_size_;
  } else {
    info.maximum_storage_size =
        non_volatile ? common_limit_ : LoadFrom<StoreHeader>(bytes).Size - sizeof(StoreHeader);
    info.maximum_variable_size = kMaxRecordSize - header_size_;
  }
  UINT64 used = 0;
  RecordWalk walk(bytes, authenticated_);
  while (auto record = walk.Next()) {
    bool counts = at_runtime_;
    if (!counts) {
      counts = record->state == kStateAdded ||
               (record->state == kStateInDeletedTransition && !HasAddedTwin(kind, *record));
    }
    if (counts && CountsAsHardwareError(record->attributes) == hardware_error) {
      used += record->Footprint();
    }
  }
  info.remaining_storage_size =
      used < info.maximum_storage_size ? info.maximum_storage_size - used : 0;
  if (info.remaining_storage_size < header_size_) {
    info.maximum_variable_size = 0;
  } else {
    info.maximum_variable_size =
        std::min<UINT64>(info.maximum_variable_size, info.remaining_storage_size - header_size_);
  }
  return info;
}

bool VariableStore::CheckSpaceForSet(UINT32 attributes,
                                     std::span<const SpaceRequest> requests) const {
  auto info = QueryVariableInfo(attributes, true);
  if (!info) return false;
  UINT64 remaining = info->remaining_storage_size;
  UINT64 total = 0;
  for (const SpaceRequest& request : requests) {
    total += AlignUp(header_size_ + request.name.size() + request.data_size, 4);
  }
  if (total <= remaining) return true;
  if (at_runtime_) return false;
  // At boot time a reclaim frees what the old copies take.
  for (const SpaceRequest& request : requests) {
    if (auto old = FindIn(StoreKind::kFlash, request.name, request.guid, true)) {
      remaining += old->record.Footprint();
    }
    const UINT64 size = AlignUp(header_size_ + request.name.size() + request.data_size, 4);
    if (remaining < size) return false;
    remaining -= size;
  }
  return true;
}

void VariableStore::MarkChanged(StoreKind store, size_t offset, size_t length) {
  Changed& changed = changed_[static_cast<size_t>(store)];
  changed.begin = std::min(changed.begin, offset);
  changed.end = std::max(changed.end, offset + length);
}

Result<> VariableStore::PublishChanges() {
  Result<> result;
  for (StoreKind store : kSearchOrder) {
    Changed& changed = changed_[static_cast<size_t>(store)];
    if (changed.begin >= changed.end) continue;
    const Changed range = changed;
    changed = {};
    if (observer_ == nullptr) continue;
    auto noted = observer_->StoreChanged(store, range.begin, range.end - range.begin);
    if (result && !noted) result = noted;
  }
  return result;
}

Result<> VariableStore::WriteBytes(StoreKind store, size_t offset, ByteView bytes) {
  MutableByteView target = MutableStore(store);
  if (offset > target.size() || bytes.size() > target.size() - offset) {
    return Failure(EFI_OUT_OF_RESOURCES);
  }
  if (store == StoreKind::kFlash) {
    if (backing_ == nullptr) return Failure(EFI_UNSUPPORTED);
    // The image follows the flash only once the flash has the bytes.
    TRY(backing_->WriteStore(offset, bytes));
  }
  CopyBytes(target.data() + offset, bytes);
  MarkChanged(store, offset, bytes.size());
  return {};
}

Result<> VariableStore::ClearStateBits(StoreKind store, const Record& record, UINT8 bits) {
  const UINT8 state = StoreBytesOf(store)[record.offset + kStateOffset] & static_cast<UINT8>(~bits);
  return WriteBytes(store, record.offset + kStateOffset, ByteView(&state, 1));
}

// A new flash record goes in four steps, each a state that a reader after a power cut knows:
// the header, then "header valid", then name and data, then "added".
Result<> VariableStore::AppendFlashRecord(ByteView record) {
  const size_t at = flash_end_;
  if (at > flash_.size() || AlignUp(record.size(), 4) > flash_.size() - at) {
    return Failure(EFI_OUT_OF_RESOURCES);
  }
  TRY(WriteBytes(StoreKind::kFlash, at, record.first(header_size_)));
  const UINT8 header_valid = kStateHeaderValid;
  TRY(WriteBytes(StoreKind::kFlash, at + kStateOffset, ByteView(&header_valid, 1)));
  TRY(WriteBytes(StoreKind::kFlash, at + header_size_, record.subspan(header_size_)));
  const UINT8 added = kStateAdded;
  TRY(WriteBytes(StoreKind::kFlash, at + kStateOffset, ByteView(&added, 1)));
  flash_end_ = static_cast<UINT32>(at + AlignUp(record.size(), 4));
  return {};
}

Result<> VariableStore::UpdateRecord(const RecordUpdate& update, std::optional<Found> found) {
  const UINT32 attributes = update.attributes;
  if (backing_ == nullptr && (attributes & (kNv | kAt | EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS))) {
    return Failure(EFI_NOT_AVAILABLE_YET);
  }
  const bool deleting = IsDelete(attributes, update.data.size());
  if (found && found->store == StoreKind::kHob) {
    auto on_flash = FindIn(StoreKind::kFlash, update.name, update.guid, true);
    if (!on_flash && deleting) {
      FlushHobStore(update.name, &update.guid);
      return PublishChanges();
    }
    found = on_flash;
  }

  uint8_t* scratch = volatile_.data() + kVolatileStoreSize;
  std::memset(scratch, 0xFF, kScratchSize);
  const size_t name_size = update.name.size();
  size_t data_size = update.data.size();
  bool data_placed = false;

  if (!found) {
    if (update.data.empty()) {
      if (attributes & kAp) return {};
      return Failure(EFI_NOT_FOUND);
    }
    if ((attributes & (kBs | kRt)) == 0) return Failure(EFI_NOT_FOUND);
    if (at_runtime_ && (attributes & (kNv | kRt)) != (kNv | kRt)) {
      return Failure(EFI_INVALID_PARAMETER);
    }
  } else {
    const Record& current = found->record;
    if (at_runtime_) {
      if (found->store == StoreKind::kVolatile) return Failure(EFI_WRITE_PROTECTED);
      if ((current.attributes & (kNv | kRt)) != (kNv | kRt)) {
        return Failure(EFI_INVALID_PARAMETER);
      }
    }
    if (deleting) {
      if (found->in_deleted) TRY(ClearStateBits(found->store, *found->in_deleted, kDeletedBit));
      TRY(ClearStateBits(found->store, current, kDeletedBit));
      if (found->store == StoreKind::kFlash) FlushHobStore(update.name, &update.guid);
      return PublishChanges();
    }
    const ByteView old_data = DataOf(*found);
    if (!(attributes & kAp) && update.time_stamp == nullptr &&
        old_data.size() == update.data.size() &&
        std::memcmp(old_data.data(), update.data.data(), old_data.size()) == 0) {
      return {};
    }
    if (attributes & kAp) {
      const UINT32 limit = MaxRecordSizeFor(attributes);
      const size_t room = limit > header_size_ + name_size ? limit - header_size_ - name_size : 0;
      if (old_data.size() + update.data.size() > room) return Failure(EFI_INVALID_PARAMETER);
      CopyBytes(scratch + header_size_ + name_size, old_data);
      CopyBytes(scratch + header_size_ + name_size + old_data.size(), update.data);
      data_size = old_data.size() + update.data.size();
      data_placed = true;
    }
    TRY(ClearStateBits(found->store, current, kInDeletedTransitionBit));
  }

  const size_t record_size = header_size_ + name_size + data_size;
  if (record_size > kScratchSize) return Failure(EFI_INVALID_PARAMETER);
  RecordFields fields;
  fields.attributes = attributes & ~kAp;
  fields.name_size = static_cast<UINT32>(name_size);
  fields.data_size = static_cast<UINT32>(data_size);
  fields.vendor_guid = update.guid;
  fields.key_index = update.key_index;
  fields.monotonic_count = update.monotonic_count;
  if ((attributes & kAt) && update.time_stamp != nullptr) {
    fields.time_stamp = *update.time_stamp;
    if ((attributes & kAp) && found &&
        !NotLaterThan(found->record.time_stamp, *update.time_stamp)) {
      fields.time_stamp = found->record.time_stamp;
    }
  }
  EncodeRecordHeader(MutableByteView(scratch, header_size_), authenticated_, fields);
  std::memcpy(scratch + header_size_, update.name.data(), name_size);
  if (!data_placed) {
    CopyBytes(scratch + header_size_ + name_size, update.data);
  }
  const ByteView record(scratch, record_size);
  const UINT32 footprint = static_cast<UINT32>(AlignUp(record_size, 4));

  // A reclaim points `found` at the new copy; the old records stay named here.
  const std::optional<Found> replaced = found;
  std::optional<StoreKind> reclaimed;
  if (attributes & kNv) {
    const bool hardware_error = CountsAsHardwareError(attributes);
    const bool fits = !hardware_error && common_used_ + record_size <= common_limit_;
    if (fits) {
      TRY(AppendFlashRecord(record));
      common_used_ += footprint;
    } else if (at_runtime_) {
      if (!hardware_error && observer_ != nullptr) observer_->StoreFull();
      return Failure(EFI_OUT_OF_RESOURCES);
    } else {
      auto rebuilt = ReclaimStore(StoreKind::kFlash, &found, record);
      if (!rebuilt) {
        if (common_used_ + record_size > common_limit_ && observer_ != nullptr) {
          observer_->StoreFull();
        }
        return rebuilt;
      }
      reclaimed = StoreKind::kFlash;
      FlushHobStore(update.name, &update.guid);
    }
  } else if (volatile_end_ + record_size > kVolatileStoreSize) {
    TRY(ReclaimStore(StoreKind::kVolatile, &found, record));
    reclaimed = StoreKind::kVolatile;
  } else {
    std::memcpy(scratch + kStateOffset, &kStateAdded, 1);
    TRY(WriteBytes(StoreKind::kVolatile, volatile_end_, record));
    volatile_end_ += footprint;
  }

  // A rebuilt store holds only the new copy, so the old records it named are gone; old records
  // in a store that was not rebuilt are still there and are retired as after any other write.
  if (replaced && replaced->store != reclaimed) {
    if (replaced->in_deleted) {
      TRY(ClearStateBits(replaced->store, *replaced->in_deleted, kDeletedBit));
    }
    TRY(ClearStateBits(replaced->store, replaced->record, kDeletedBit));
  }
  if (!reclaimed && (attributes & kNv)) FlushHobStore(update.name, &update.guid);
  return PublishChanges();
}

Result<> VariableStore::OverwriteData(const Found& found, size_t offset, ByteView bytes) {
  if (offset > found.record.data_size || bytes.size() > found.record.data_size - offset) {
    return Failure(EFI_INVALID_PARAMETER);
  }
  TRY(WriteBytes(found.store, found.record.DataOffset() + offset, bytes));
  return PublishChanges();
}

void VariableStore::FlushHobStore(NameBytes name, const EFI_GUID* guid) {
  if (hob_.empty()) return;
  // Detached while its records move, so that the writes below never look into it.
  Buffer hob = std::move(hob_);
  bool failed = false;
  RecordWalk walk(hob, authenticated_);
  while (auto record = walk.Next()) {
    if (record->state != kStateAdded) continue;
    const ByteView record_name = nv::NameOf(hob, *record);
    const bool named = guid != nullptr && record->vendor_guid == *guid &&
                       record_name.size() == name.size() &&
                       std::memcmp(record_name.data(), name.data(), name.size()) == 0;
    if (!named) {
      RecordUpdate update;
      update.name = record_name;
      update.guid = record->vendor_guid;
      update.data = nv::DataOf(hob, *record);
      update.attributes = record->attributes;
      auto on_flash = Find(record_name, record->vendor_guid, true);
      if (!UpdateRecord(update, on_flash ? std::optional<Found>(*on_flash) : std::nullopt)) {
        failed = true;
        continue;
      }
    }
    hob[record->offset + kStateOffset] &= static_cast<UINT8>(~kDeletedBit);
  }
  hob_ = std::move(hob);
  MarkChanged(StoreKind::kHob, 0, hob_.size());
  (void)PublishChanges();
  if (failed) return;
  if (observer_ != nullptr) observer_->HobStoreMoved();
  if (!at_runtime_) hob_.Reset();
}

Result<> VariableStore::ReclaimStore(StoreKind store, std::optional<Found>* updating,
                                     ByteView new_record) {
  const ByteView source = StoreBytesOf(store);
  const bool flash = store == StoreKind::kFlash;
  const std::optional<Found> none;
  const std::optional<Found>& cursor = updating != nullptr ? *updating : none;
  const auto is_current = [&](const Record& record) {
    return cursor && cursor->store == store && cursor->record.offset == record.offset;
  };
  const auto is_in_deleted = [&](const Record& record) {
    return cursor && cursor->store == store && cursor->in_deleted &&
           cursor->in_deleted->offset == record.offset;
  };

  Buffer volatile_work;
  MutableByteView work;
  if (flash) {
    work = rebuild_.MutableView();
  } else {
    size_t needed = sizeof(StoreHeader) + new_record.size() + 1;
    RecordWalk sizing(source, authenticated_);
    while (auto record = sizing.Next()) {
      if (record->Live() && !is_current(*record)) needed += record->Footprint();
    }
    volatile_work = TRY(Buffer::Allocate(std::min(needed, source.size())));
    work = volatile_work.MutableView();
  }
  std::memset(work.data(), 0xFF, work.size());
  std::memcpy(work.data(), source.data(), sizeof(StoreHeader));
  size_t used = sizeof(StoreHeader);
  UINT64 common = 0, hardware_error = 0;
  const auto copy = [&](const Record& record) -> bool {
    const size_t length = record.EndOffset() - record.offset;
    if (AlignUp(length, 4) > work.size() - used) return false;
    std::memcpy(work.data() + used, source.data() + record.offset, length);
    (CountsAsHardwareError(record.attributes) ? hardware_error : common) += AlignUp(length, 4);
    used += AlignUp(length, 4);
    return true;
  };

  RecordWalk first_pass(source, authenticated_);
  while (auto record = first_pass.Next()) {
    if (record->state == kStateAdded && !is_current(*record) && !copy(*record)) {
      return Failure(EFI_OUT_OF_RESOURCES);
    }
  }
  // A copy caught in deleted transition survives only when no added copy of it does.
  RecordWalk second_pass(source, authenticated_);
  while (auto record = second_pass.Next()) {
    if (record->state != kStateInDeletedTransition || is_current(*record) ||
        is_in_deleted(*record)) {
      continue;
    }
    const ByteView name = nv::NameOf(source, *record);
    bool kept = false;
    RecordWalk copied(work.first(used), authenticated_);
    while (auto other = copied.Next()) {
      if (other->vendor_guid == record->vendor_guid && SameName(work, *other, name)) kept = true;
    }
    if (kept) continue;
    const size_t at = used;
    if (!copy(*record)) return Failure(EFI_OUT_OF_RESOURCES);
    work[at + kStateOffset] = kStateAdded;
  }

  if (!new_record.empty()) {
    const size_t footprint = AlignUp(new_record.size(), 4);
    if (footprint > source.size() - used || footprint > work.size() - used) {
      return Failure(EFI_OUT_OF_RESOURCES);
    }
    if (flash) {
      const UINT32 attributes =
          LoadFrom<UINT32>(new_record, offsetof(PlainRecordHeader, Attributes));
      (CountsAsHardwareError(attributes) ? hardware_error : common) += footprint;
      if (hardware_error != 0 || common > common_limit_) return Failure(EFI_OUT_OF_RESOURCES);
    }
    std::memcpy(work.data() + used, new_record.data(), new_record.size());
    work[used + kStateOffset] = kStateAdded;
    if (updating != nullptr) {
      *updating = Found{store, *ReadRecord(work.first(used + footprint), used, authenticated_),
                        std::nullopt};
    }
    used += footprint;
  }

  if (!flash) {
    std::memset(volatile_.data(), 0xFF, kVolatileStoreSize);
    std::memcpy(volatile_.data(), work.data(), used);
    volatile_end_ = static_cast<UINT32>(used);
    next_hint_valid_ = false;
    MarkChanged(store, 0, kVolatileStoreSize);
    return PublishChanges();
  }

  Result<> rebuilt =
      backing_ != nullptr ? backing_->RebuildStore(work) : Result<>(Failure(EFI_NOT_FOUND));
  next_hint_valid_ = false;
  if (rebuilt) {
    std::swap(flash_, rebuild_);
    flash_end_ = static_cast<UINT32>(used);
    common_used_ = static_cast<UINT32>(common);
    hardware_error_used_ = static_cast<UINT32>(hardware_error);
  } else {
    // Whatever the failed rebuild left is what later writes must build on.
    if (backing_ != nullptr) (void)backing_->ReadStore(flash_.MutableView());
    const WalkResult walked = WalkFlash();
    flash_end_ = static_cast<UINT32>(walked.end);
    common_used_ = walked.common;
    hardware_error_used_ = walked.hardware_error;
  }
  MarkChanged(store, 0, flash_.size());
  auto published = PublishChanges();
  if (!rebuilt) return rebuilt;
  return published;
}

Result<> VariableStore::Reclaim(StoreKind store) { return ReclaimStore(store, nullptr, {}); }

Result<> VariableStore::ReclaimBeforeBoot() {
  const UINT32 remaining = common_used_ < common_limit_ ? common_limit_ - common_used_ : 0;
  if (remaining >= kMaxRecordSize) return {};
  // A store of nothing but live records would be rebuilt as it is: the rebuild would program
  // the whole store on every boot (seconds on QEMU's flash) and free nothing.
  RecordWalk walk(flash_, authenticated_);
  while (auto record = walk.Next()) {
    if (record->state != kStateAdded) return Reclaim(StoreKind::kFlash);
  }
  return {};
}

Result<> VariableStore::ReclaimTornTail() {
  if (flash_end_ < flash_.size() && !IsAllErased(flash_.View().subspan(flash_end_))) {
    return Reclaim(StoreKind::kFlash);
  }
  return {};
}

void VariableStore::MoveAddresses(const AddressMover& move) {
  move(backing_);
  move(observer_);
  for (Buffer* buffer : {&flash_, &rebuild_, &volatile_, &hob_}) buffer->MoveAddress(move);
}

}  // namespace nv
