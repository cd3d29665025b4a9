// The HOB reader checks each length where it reads it; the builder writes the end HOB after
// every append, so the list is whole at every moment.
#include "base/hob_list.h"

#include <cstring>

namespace {

constexpr size_t kHeaderSize = sizeof(EFI_HOB_GENERIC_HEADER);
constexpr size_t kGuidHeaderSize = sizeof(EFI_HOB_GUID_TYPE);
// The HOB length is a 16-bit field; HOBs are built in multiples of 8.
constexpr size_t kLongestHob = 0xFFF8;

EFI_PHYSICAL_ADDRESS AddressOf(const uint8_t* byte) { return reinterpret_cast<UINTN>(byte); }

}  // namespace

Result<std::optional<HobView>> HobReader::Next() {
  if (ended_) return std::optional<HobView>();
  ByteReader reader(list_.subspan(offset_));
  const auto header = TRY(reader.Read<EFI_HOB_GENERIC_HEADER>());
  if (header.HobType == EFI_HOB_TYPE_END_OF_HOB_LIST) {
    ended_ = true;
    return std::optional<HobView>();
  }
  if (header.HobLength < kHeaderSize) return Failure(EFI_VOLUME_CORRUPTED);
  const ByteView bytes = TRY(ByteReader(list_.subspan(offset_)).Take(header.HobLength));
  const HobView hob{header.HobType, offset_, bytes};
  offset_ += header.HobLength;
  return std::optional<HobView>(hob);
}

Result<ByteView> HobListAt(const void* list) {
  if (list == nullptr) return Failure(EFI_NOT_FOUND);
  EFI_HOB_HANDOFF_INFO_TABLE table;
  std::memcpy(&table, list, sizeof(table));
  const EFI_PHYSICAL_ADDRESS start = AddressOf(static_cast<const uint8_t*>(list));
  if (table.Header.HobType != EFI_HOB_TYPE_HANDOFF ||
      table.Header.HobLength < sizeof(EFI_HOB_HANDOFF_INFO_TABLE) ||
      table.EfiEndOfHobList < start || table.EfiEndOfHobList - start > SIZE_MAX - kHeaderSize) {
    return Failure(EFI_NOT_FOUND);
  }
  return ByteView(static_cast<const uint8_t*>(list),
                  static_cast<size_t>(table.EfiEndOfHobList - start) + kHeaderSize);
}

Result<std::optional<GuidHobData>> FindGuidHob(ByteView list, const EFI_GUID& name, size_t skip) {
  HobReader reader(list);
  while (auto hob = TRY(reader.Next())) {
    if (hob->type != EFI_HOB_TYPE_GUID_EXTENSION) continue;
    const auto guid_hob = TRY(hob->As<EFI_HOB_GUID_TYPE>());
    if (guid_hob.Name != name) continue;
    if (skip-- != 0) continue;
    return std::optional<GuidHobData>(
        GuidHobData{hob->offset + kGuidHeaderSize, hob->bytes.subspan(kGuidHeaderSize)});
  }
  return std::optional<GuidHobData>();
}

Result<HobListBuilder> HobListBuilder::Start(MutableByteView memory, EFI_BOOT_MODE boot_mode) {
  constexpr size_t kTableSize = sizeof(EFI_HOB_HANDOFF_INFO_TABLE);
  if (memory.size() < kTableSize + kHeaderSize) return Failure(EFI_OUT_OF_RESOURCES);
  EFI_HOB_HANDOFF_INFO_TABLE table{};
  table.Header = {EFI_HOB_TYPE_HANDOFF, kTableSize, 0};
  table.Version = EFI_HOB_HANDOFF_TABLE_VERSION;
  table.BootMode = boot_mode;
  table.EfiMemoryBottom = AddressOf(memory.data());
  table.EfiMemoryTop = AddressOf(memory.data() + memory.size());
  table.EfiFreeMemoryTop = table.EfiMemoryTop;
  std::memcpy(memory.data(), &table, kTableSize);
  HobListBuilder builder(memory, kTableSize);
  builder.WriteEnd();
  return builder;
}

Result<HobListBuilder> HobListBuilder::Continue(MutableByteView memory) {
  HobReader reader(memory);
  size_t end = 0;
  while (auto hob = TRY(reader.Next())) end = hob->offset + hob->bytes.size();
  // The end HOB was read in full by the walk, so it lies inside `memory`.
  HobListBuilder builder(memory, end);
  builder.WriteEnd();
  return builder;
}

Result<MutableByteView> HobListBuilder::Append(UINT16 type, size_t length) {
  const size_t rounded = AlignUp(length < kHeaderSize ? kHeaderSize : length, 8);
  if (rounded > kLongestHob) return Failure(EFI_OUT_OF_RESOURCES);
  if (memory_.size() - end_ < rounded + kHeaderSize) return Failure(EFI_OUT_OF_RESOURCES);
  MutableByteView hob = memory_.subspan(end_, rounded);
  std::memset(hob.data(), 0, hob.size());
  const EFI_HOB_GENERIC_HEADER header{type, static_cast<UINT16>(rounded), 0};
  std::memcpy(hob.data(), &header, sizeof(header));
  end_ += rounded;
  WriteEnd();
  return hob;
}

Result<MutableByteView> HobListBuilder::AppendGuid(const EFI_GUID& name, size_t data_size) {
  if (data_size > kLongestHob) return Failure(EFI_OUT_OF_RESOURCES);
  MutableByteView hob = TRY(Append(EFI_HOB_TYPE_GUID_EXTENSION, kGuidHeaderSize + data_size));
  std::memcpy(hob.data() + kHeaderSize, &name, sizeof(name));
  return hob.subspan(kGuidHeaderSize, data_size);
}

void HobListBuilder::WriteEnd() {
  const EFI_HOB_GENERIC_HEADER end{EFI_HOB_TYPE_END_OF_HOB_LIST, kHeaderSize, 0};
  std::memcpy(memory_.data() + end_, &end, sizeof(end));
  const auto first = LoadFrom<EFI_HOB_GENERIC_HEADER>(memory_);
  if (first.HobType != EFI_HOB_TYPE_HANDOFF ||
      first.HobLength < sizeof(EFI_HOB_HANDOFF_INFO_TABLE) || end_ == 0) {
    return;
  }
  auto table = LoadFrom<EFI_HOB_HANDOFF_INFO_TABLE>(memory_);
  table.EfiEndOfHobList = AddressOf(memory_.data() + end_);
  table.EfiFreeMemoryBottom = table.EfiEndOfHobList + kHeaderSize;
  std::memcpy(memory_.data(), &table, sizeof(table));
}
