// Reading the default-store buffer section by section, each held to the buffer it lies in.
#include "pcd/early/default_store.h"

#include "pcd/lib/database_format.h"

namespace {

constexpr size_t kLengthAt = 4;
constexpr size_t kFirstSectionAt = 16;
constexpr size_t kSectionAlignment = 8;
constexpr UINT32 kEndOfSections = 0xFFFFFFFF;
// The section's length and info length; the entries start right after them.
constexpr size_t kSectionHeadSize = 8;
constexpr size_t kInfoLengthAt = 4;
constexpr size_t kEntrySize = 16;
// A variable store starts with its signature GUID and its UINT32 size.
constexpr size_t kStoreSizeAt = sizeof(EFI_GUID);

struct [[gnu::packed]] SectionEntry {
  UINT64 SkuId;
  UINT16 DefaultStoreId;
  UINT8 Padding[6];
};
static_assert(sizeof(SectionEntry) == kEntrySize);

struct Section {
  ByteView entries;
  ByteView data;
  UINT32 length;
};

// The buffer as far as its head says it reaches.
Result<ByteView> Sections(ByteView buffer) {
  ByteReader head(buffer);
  TRY(head.Skip(kLengthAt));
  const UINT32 length = TRY(head.Read<UINT32>());
  if (length < kFirstSectionAt) return Failure(EFI_VOLUME_CORRUPTED);
  return buffer.first(length < buffer.size() ? length : buffer.size());
}

Result<Section> ReadSection(ByteView buffer, size_t offset) {
  if (offset > buffer.size()) return Failure(EFI_VOLUME_CORRUPTED);
  ByteReader reader(buffer.subspan(offset));
  const UINT32 length = TRY(reader.Read<UINT32>());
  const UINT32 info_length = TRY(reader.Read<UINT32>());
  if (length < kSectionHeadSize || info_length < kSectionHeadSize - kInfoLengthAt ||
      info_length > length - kInfoLengthAt) {
    return Failure(EFI_VOLUME_CORRUPTED);
  }
  const ByteView whole = TRY(ByteReader(buffer.subspan(offset)).Take(length));
  const size_t entries_end = kInfoLengthAt + info_length;
  return Section{whole.subspan(kSectionHeadSize, entries_end - kSectionHeadSize),
                 whole.subspan(entries_end), length};
}

bool Serves(const Section& section, UINT64 sku, UINT16 store_id) {
  for (size_t at = 0; at + kEntrySize <= section.entries.size(); at += kEntrySize) {
    const auto entry = LoadFrom<SectionEntry>(section.entries, at);
    if (entry.SkuId == sku && entry.DefaultStoreId == store_id) return true;
  }
  return false;
}

}  // namespace

Result<DefaultVariableStore> ReadDefaultVariableStore(ByteView buffer, UINT64 sku,
                                                      UINT16 store_id) {
  const ByteView sections = TRY(Sections(buffer));
  const Section first = TRY(ReadSection(sections, kFirstSectionAt));
  ByteReader store(first.data);
  const auto signature = TRY(store.Read<EFI_GUID>());
  const UINT32 size = TRY(store.Read<UINT32>());
  if (size < kStoreSizeAt + sizeof(UINT32) || size > first.data.size()) {
    return Failure(EFI_VOLUME_CORRUPTED);
  }
  return DefaultVariableStore{signature, first.data.first(size), Serves(first, sku, store_id)};
}

void ApplyDefaultStoreDeltas(ByteView buffer, UINT64 sku, UINT16 store_id, MutableByteView store) {
  const auto sections = Sections(buffer);
  if (!sections.has_value()) return;
  auto first = ReadSection(*sections, kFirstSectionAt);
  if (!first.has_value()) return;
  for (size_t at = kFirstSectionAt + AlignUp(first->length, kSectionAlignment);
       at < sections->size();) {
    const auto length = ByteReader(sections->subspan(at)).Read<UINT32>();
    if (!length.has_value() || *length == kEndOfSections) return;
    const auto section = ReadSection(*sections, at);
    if (!section.has_value()) return;
    if (Serves(*section, sku, store_id)) {
      const size_t count = section->data.size() / sizeof(UINT32);
      for (size_t index = 0; index < count; ++index) {
        const UINT32 delta = LoadFrom<UINT32>(section->data, index * sizeof(UINT32));
        if ((delta & kDeltaOffsetMask) >= store.size()) return;
      }
      for (size_t index = 0; index < count; ++index) {
        const UINT32 delta = LoadFrom<UINT32>(section->data, index * sizeof(UINT32));
        store[delta & kDeltaOffsetMask] = static_cast<UINT8>(delta >> kDeltaValueShift);
      }
      return;
    }
    at += AlignUp(section->length, kSectionAlignment);
  }
}
