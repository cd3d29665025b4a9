// The variable store's layout: classification of a store and the record reader.
#include "storage/lib/variable_format.h"

namespace nv {
namespace {

constexpr UINT32 kErased32 = 0xFFFFFFFF;

bool IsErased(ByteView bytes) {
  for (uint8_t byte : bytes) {
    if (byte != 0xFF) return false;
  }
  return true;
}

}  // namespace

StoreStatus StoreStatusOf(ByteView region) {
  if (region.size() < sizeof(StoreHeader)) return StoreStatus::kInvalid;
  const auto header = LoadFrom<StoreHeader>(region);
  if (IsErased(region.first(offsetof(StoreHeader, Reserved)))) return StoreStatus::kRaw;
  const bool known =
      header.Signature == kAuthenticatedStoreGuid || header.Signature == kPlainStoreGuid;
  if (!known || header.Format != kStoreFormatted || header.State != kStoreHealthy) {
    return StoreStatus::kInvalid;
  }
  // A damaged Size must not let a reader run outside the region it was given.
  if (header.Size < sizeof(StoreHeader) || header.Size > region.size()) {
    return StoreStatus::kInvalid;
  }
  return StoreStatus::kValid;
}

ByteView StoreBytes(ByteView region) {
  if (region.size() < sizeof(StoreHeader)) return {};
  const UINT32 size = LoadFrom<StoreHeader>(region).Size;
  const uint64_t rounded = AlignUp(size, kRecordAlignment);
  return region.first(rounded < region.size() ? rounded : region.size());
}

std::optional<Record> ReadRecord(ByteView store, size_t offset, bool authenticated) {
  const size_t header_size = RecordHeaderSize(authenticated);
  if (offset > store.size() || store.size() - offset < header_size) return std::nullopt;
  return ParseRecordHeader(store.subspan(offset, header_size), offset, authenticated, store.size());
}

std::optional<Record> ParseRecordHeader(ByteView bytes, size_t offset, bool authenticated,
                                        size_t store_size) {
  Record record;
  record.offset = offset;
  record.header_size = RecordHeaderSize(authenticated);
  if (bytes.size() < record.header_size) return std::nullopt;
  UINT32 name_size = 0, data_size = 0;
  if (authenticated) {
    const auto header = LoadFrom<AuthRecordHeader>(bytes);
    if (header.Magic != kRecordMagic) return std::nullopt;
    record.state = header.State;
    record.attributes = header.Attributes;
    record.vendor_guid = header.VendorGuid;
    record.monotonic_count = header.MonotonicCount;
    record.time_stamp = header.TimeStamp;
    record.key_index = header.KeyIndex;
    name_size = header.NameSize;
    data_size = header.DataSize;
  } else {
    const auto header = LoadFrom<PlainRecordHeader>(bytes);
    if (header.Magic != kRecordMagic) return std::nullopt;
    record.state = header.State;
    record.attributes = header.Attributes;
    record.vendor_guid = header.VendorGuid;
    name_size = header.NameSize;
    data_size = header.DataSize;
  }
  // An erased header, or one whose fields were never written, carries no name and no data.
  const bool sizes_unwritten = record.state == kStateFree || record.attributes == kErased32 ||
                               name_size == kErased32 || data_size == kErased32;
  if (!sizes_unwritten) {
    record.name_size = name_size;
    record.data_size = data_size;
  }
  // 64-bit sums: neither size can wrap the end past the store.
  const uint64_t end = uint64_t{offset} + record.header_size + record.name_size + record.data_size;
  if (end > store_size) return std::nullopt;
  return record;
}

void EncodeRecordHeader(MutableByteView out, bool authenticated, const RecordFields& fields) {
  if (authenticated) {
    AuthRecordHeader header = {};
    header.Magic = kRecordMagic;
    header.State = fields.state;
    header.Attributes = fields.attributes;
    header.MonotonicCount = fields.monotonic_count;
    header.TimeStamp = fields.time_stamp;
    header.KeyIndex = fields.key_index;
    header.NameSize = fields.name_size;
    header.DataSize = fields.data_size;
    header.VendorGuid = fields.vendor_guid;
    std::memcpy(out.data(), &header, sizeof(header));
  } else {
    PlainRecordHeader header = {};
    header.Magic = kRecordMagic;
    header.State = fields.state;
    header.Attributes = fields.attributes;
    header.NameSize = fields.name_size;
    header.DataSize = fields.data_size;
    header.VendorGuid = fields.vendor_guid;
    std::memcpy(out.data(), &header, sizeof(header));
  }
}

bool NotLaterThan(const EFI_TIME& first, const EFI_TIME& second) {
  if (first.Year != second.Year) return first.Year < second.Year;
  if (first.Month != second.Month) return first.Month < second.Month;
  if (first.Day != second.Day) return first.Day < second.Day;
  if (first.Hour != second.Hour) return first.Hour < second.Hour;
  if (first.Minute != second.Minute) return first.Minute < second.Minute;
  return first.Second <= second.Second;
}

}  // namespace nv
