// The lookups of a working configuration database; every offset is checked where it is read.
#include "pcd/lib/token_database.h"

#include <cstring>

#include "base/buffer.h"

namespace {}  // namespace

EFI_PCD_TYPE TokenWord::Type() const {
  switch (DatumSize()) {
    case 1:
      return (raw_ & kTokenBooleanBit) != 0 ? EFI_PCD_TYPE_BOOL : EFI_PCD_TYPE_8;
    case 2:
      return EFI_PCD_TYPE_16;
    case 4:
      return EFI_PCD_TYPE_32;
    case 8:
      return EFI_PCD_TYPE_64;
    case 0:
      return EFI_PCD_TYPE_PTR;
    default:
      return EFI_PCD_TYPE_8;
  }
}

Result<TokenDatabase> TokenDatabase::Open(MutableByteView working) {
  const auto header = TRY(ByteReader(working).Read<PcdDatabaseHeader>());
  if (header.SpaceTokenCount > header.TokenCount) return Failure(EFI_VOLUME_CORRUPTED);
  TokenDatabase database(working, header, 0);
  const auto holds = [&database](UINT64 offset, UINT64 size) -> Result<> {
    if (!database.Range(offset, size).has_value()) return Failure(EFI_VOLUME_CORRUPTED);
    return {};
  };
  TRY(holds(header.TokenWordsAt, UINT64{header.TokenCount} * sizeof(UINT32)));
  for (UINTN number = 1; number <= header.TokenCount; ++number) {
    if (database.Word(number)->IsPointer()) ++database.pointer_tokens_;
  }
  TRY(holds(header.SpaceMapAt, UINT64{header.SpaceTokenCount} * sizeof(TokenSpaceMapEntry)));
  TRY(holds(header.GuidsAt, UINT64{header.GuidCount} * sizeof(EFI_GUID)));
  // Callers are handed pointers into the GUID table.
  if ((reinterpret_cast<UINTN>(working.data()) + header.GuidsAt) % alignof(EFI_GUID) != 0) {
    return Failure(EFI_VOLUME_CORRUPTED);
  }
  TRY(holds(header.SizesAt, UINT64{database.pointer_tokens_} * sizeof(PointerSizes)));
  TRY(holds(header.StringsAt, 0));
  TRY(holds(header.SkusAt, sizeof(UINT64)));
  const UINT64 sku_count = LoadFrom<UINT64>(working, header.SkusAt);
  if (sku_count > working.size() / sizeof(UINT64)) return Failure(EFI_VOLUME_CORRUPTED);
  TRY(holds(header.SkusAt, (1 + sku_count) * sizeof(UINT64)));
  if (header.NamesAt != 0) {
    TRY(holds(header.NamesAt, UINT64{header.TokenCount} * sizeof(TokenNames)));
  }
  return database;
}

void TokenDatabase::SetCurrentSkuId(UINT64 sku) {
  header_.CurrentSkuId = sku;
  std::memcpy(bytes_.data() + offsetof(PcdDatabaseHeader, CurrentSkuId), &sku, sizeof(sku));
}

Result<MutableByteView> TokenDatabase::Range(UINT64 offset, UINT64 size) const {
  if (offset > bytes_.size() || size > bytes_.size() - offset) return Failure(EFI_NOT_FOUND);
  return bytes_.subspan(offset, size);
}

Result<UINT32> TokenDatabase::LoadU32(UINT64 offset) const {
  return LoadFrom<UINT32>(TRY(Range(offset, sizeof(UINT32))));
}

Result<UINT64> TokenDatabase::StringOffset(UINT32 offset_in_table) const {
  const UINT64 offset = UINT64{header_.StringsAt} + offset_in_table;
  TRY(Range(offset, 0));
  return offset;
}

Result<UINT64> TokenDatabase::StringHeadAt(UINT64 offset) const {
  const UINT32 head = TRY(LoadU32(offset));
  return StringOffset(head);
}

Result<size_t> TokenDatabase::AsciiLength(UINT64 offset) const {
  const ByteView rest = TRY(Range(offset, bytes_.size() - offset));
  for (size_t length = 0; length < rest.size(); ++length) {
    if (rest[length] == 0) return length;
  }
  return Failure(EFI_NOT_FOUND);
}

Result<TokenWord> TokenDatabase::Word(UINTN number) const {
  if (number == 0 || number > header_.TokenCount) return Failure(EFI_NOT_FOUND);
  return TokenWord(TRY(LoadU32(header_.TokenWordsAt + UINT64{number - 1} * sizeof(UINT32))));
}

Result<PointerSizes> TokenDatabase::PointerSize(UINTN number) const {
  const TokenWord word = TRY(Word(number));
  if (!word.IsPointer()) return Failure(EFI_NOT_FOUND);
  auto sizes = LoadFrom<PointerSizes>(TRY(Range(SizesOffset(number), sizeof(PointerSizes))));
  if (word.Is(TokenClass::kVpd)) sizes.CurrentSize = sizes.MaxSize;
  return sizes;
}

bool TokenDatabase::SetPointerSize(UINTN number, UINTN& size) {
  const auto word = Word(number);
  const auto sizes = PointerSize(number);
  if (!word.has_value() || !sizes.has_value() || word->Is(TokenClass::kVpd)) return false;
  if (size > sizes->MaxSize) {
    size = sizes->MaxSize;
    return false;
  }
  const UINT16 current = static_cast<UINT16>(size);
  std::memcpy(bytes_.data() + SizesOffset(number) + offsetof(PointerSizes, CurrentSize), &current,
              sizeof(current));
  return true;
}

UINT64 TokenDatabase::SizesOffset(UINTN number) const {
  // The size table has an entry for each pointer token, in token order.
  UINT64 index = 0;
  for (UINTN earlier = 1; earlier < number; ++earlier) {
    if (Word(earlier)->IsPointer()) ++index;
  }
  return header_.SizesAt + index * sizeof(PointerSizes);
}

UINTN TokenDatabase::SizeOf(UINTN number) const {
  const auto word = Word(number);
  if (!word.has_value()) return 0;
  if (!word->IsPointer()) return word->DatumSize();
  const auto sizes = PointerSize(number);
  return sizes.has_value() ? sizes->CurrentSize : 0;
}

Result<MutableByteView> TokenDatabase::StoredValue(UINTN number, size_t size) const {
  const TokenWord word = TRY(Word(number));
  if (word.Is(TokenClass::kValue)) return Range(word.DatumOffset(), size);
  if (word.Is(TokenClass::kString)) {
    return Range(TRY(StringHeadAt(word.DatumOffset())), size);
  }
  return Failure(EFI_NOT_FOUND);
}

Result<UINT32> TokenDatabase::VpdOffset(UINTN number) const {
  const TokenWord word = TRY(Word(number));
  if (!word.Is(TokenClass::kVpd)) return Failure(EFI_NOT_FOUND);
  return LoadU32(word.DatumOffset());
}

Result<VariableBacking> TokenDatabase::Backing(UINTN number, size_t size) const {
  const TokenWord word = TRY(Word(number));
  if (!word.Is(TokenClass::kVariable) && !word.Is(TokenClass::kVariableString)) {
    return Failure(EFI_NOT_FOUND);
  }
  VariableBacking backing{};
  backing.head = LoadFrom<VarBackingHead>(TRY(Range(word.DatumOffset(), sizeof(VarBackingHead))));
  // The name is handed to the variable services as it lies, so it must be a whole, aligned
  // UTF-16 string inside the database.
  const UINT64 name_at = TRY(StringOffset(backing.head.NameOffset));
  if ((reinterpret_cast<UINTN>(bytes_.data()) + name_at) % alignof(CHAR16) != 0) {
    return Failure(EFI_NOT_FOUND);
  }
  ByteReader name_reader(TRY(Range(name_at, bytes_.size() - name_at)), EFI_NOT_FOUND);
  TRY(name_reader.ReadWideString());
  backing.name = reinterpret_cast<const CHAR16*>(bytes_.data() + name_at);
  if (backing.head.GuidIndex >= header_.GuidCount) return Failure(EFI_NOT_FOUND);
  backing.vendor = *GuidAt(backing.head.GuidIndex);
  UINT64 slot = backing.head.DefaultOffset;
  if (word.Is(TokenClass::kVariableString)) slot = TRY(StringHeadAt(slot));
  backing.default_slot = TRY(Range(slot, size));
  return backing;
}

Result<UINT16> TokenDatabase::GuidIndex(const EFI_GUID& guid) const {
  for (UINT16 index = 0; index < header_.GuidCount; ++index) {
    if (LoadFrom<EFI_GUID>(bytes_, header_.GuidsAt + size_t{index} * sizeof(EFI_GUID)) == guid) {
      return index;
    }
  }
  return Failure(EFI_NOT_FOUND);
}

const EFI_GUID* TokenDatabase::GuidAt(UINT16 index) const {
  if (index >= header_.GuidCount) return nullptr;
  return reinterpret_cast<const EFI_GUID*>(bytes_.data() + header_.GuidsAt +
                                           size_t{index} * sizeof(EFI_GUID));
}

Result<TokenSpaceMapEntry> TokenDatabase::SpaceEntry(UINTN index) const {
  if (index >= header_.SpaceTokenCount) return Failure(EFI_NOT_FOUND);
  return LoadFrom<TokenSpaceMapEntry>(bytes_,
                                      header_.SpaceMapAt + index * sizeof(TokenSpaceMapEntry));
}

Result<UINTN> TokenDatabase::EntryIndex(UINT16 guid, UINTN space_number) const {
  for (UINTN index = 0; index < header_.SpaceTokenCount; ++index) {
    const TokenSpaceMapEntry entry = *SpaceEntry(index);
    if (entry.GuidIndex == guid && entry.SpaceNumber == space_number) return index;
  }
  return Failure(EFI_NOT_FOUND);
}

UINTN TokenDatabase::LookupSpaceToken(const EFI_GUID& space, UINTN space_number) const {
  const auto guid = GuidIndex(space);
  if (!guid.has_value()) return 0;
  const auto index = EntryIndex(*guid, space_number);
  return index.has_value() ? SpaceEntry(*index)->TokenNumber : 0;
}

bool TokenDatabase::HasSpace(const EFI_GUID& space) const {
  const auto guid = GuidIndex(space);
  if (!guid.has_value()) return false;
  for (UINTN index = 0; index < header_.SpaceTokenCount; ++index) {
    if (SpaceEntry(index)->GuidIndex == *guid) return true;
  }
  return false;
}

Result<> TokenDatabase::NextSpaceToken(const EFI_GUID& space, UINTN& number) const {
  if (!HasSpace(space)) return Failure(EFI_NOT_FOUND);
  const UINT16 guid = *GuidIndex(space);
  UINTN start = 0;
  if (number != 0) start = TRY(EntryIndex(guid, number)) + 1;
  for (UINTN index = start; index < header_.SpaceTokenCount; ++index) {
    const TokenSpaceMapEntry entry = *SpaceEntry(index);
    if (entry.GuidIndex == guid) {
      number = entry.SpaceNumber;
      return {};
    }
  }
  number = 0;
  return Failure(EFI_NOT_FOUND);
}

Result<> TokenDatabase::NextTokenSpace(const EFI_GUID*& space) const {
  // Spaces in order of their first entry in the map.
  const auto is_first_entry_of_its_space = [this](UINTN index) {
    const UINT16 guid = SpaceEntry(index)->GuidIndex;
    for (UINTN earlier = 0; earlier < index; ++earlier) {
      if (SpaceEntry(earlier)->GuidIndex == guid) return false;
    }
    return true;
  };
  UINTN index = 0;
  if (space != nullptr) {
    const UINT16 guid = TRY(GuidIndex(*space));
    while (index < header_.SpaceTokenCount && SpaceEntry(index)->GuidIndex != guid) ++index;
    ++index;
  }
  for (; index < header_.SpaceTokenCount; ++index) {
    if (!is_first_entry_of_its_space(index)) continue;
    const EFI_GUID* next = GuidAt(SpaceEntry(index)->GuidIndex);
    if (next == nullptr) continue;
    space = next;
    return {};
  }
  space = nullptr;
  return Failure(EFI_NOT_FOUND);
}

Result<CHAR8*> TokenDatabase::BuildName(UINTN number, bool space_only) const {
  if (header_.NamesAt == 0) return nullptr;
  TRY(Word(number));
  const auto names = LoadFrom<TokenNames>(
      TRY(Range(header_.NamesAt + UINT64{number - 1} * sizeof(TokenNames), sizeof(TokenNames))));
  const UINT64 space_at = TRY(StringOffset(names.SpaceName));
  const size_t space_length = TRY(AsciiLength(space_at));
  UINT64 token_at = 0;
  size_t token_length = 0;
  if (!space_only) {
    token_at = TRY(StringOffset(names.TokenName));
    token_length = TRY(AsciiLength(token_at));
  }
  // Both terminators' worth: the space's becomes the dot.
  Buffer name = TRY(Buffer::Allocate(space_length + 1 + (space_only ? 0 : token_length + 1)));
  std::memcpy(name.data(), bytes_.data() + space_at, space_length);
  size_t at = space_length;
  if (!space_only) {
    name[at++] = '.';
    std::memcpy(name.data() + at, bytes_.data() + token_at, token_length);
    at += token_length;
  }
  name[at] = 0;
  return reinterpret_cast<CHAR8*>(name.Release());
}

bool TokenDatabase::IsSelectableSku(UINT64 sku) const {
  const UINT64 count = LoadFrom<UINT64>(bytes_, header_.SkusAt);
  for (UINT64 index = 0; index < count; ++index) {
    if (LoadFrom<UINT64>(bytes_, header_.SkusAt + (1 + index) * sizeof(UINT64)) == sku) {
      return true;
    }
  }
  return false;
}

bool ApplySkuDeltas(ByteView image, UINT64 sku, TokenDatabase& target) {
  const auto header = ByteReader(image).Read<PcdDatabaseHeader>();
  if (!header.has_value()) return false;
  const size_t end = header->AllSkuLength < image.size() ? header->AllSkuLength : image.size();
  const MutableByteView bytes = target.Bytes();
  for (size_t at = AlignUp(header->InitLength, kSkuRecordAlignment); at < end;) {
    ByteReader reader(image.first(end).subspan(at));
    const auto head = reader.Read<SkuDeltaHead>();
    // A record shorter than its head would never move the walk on.
    if (!head.has_value() || head->RecordLength < sizeof(SkuDeltaHead)) return false;
    const auto words = reader.Take(head->RecordLength - sizeof(SkuDeltaHead));
    if (!words.has_value()) return false;
    if (head->SkuId == sku && head->DefaultStoreId == 0) {
      const size_t count = words->size() / sizeof(UINT32);
      for (size_t index = 0; index < count; ++index) {
        // Deltas change values, never the header or anything past the database.
        const UINT32 offset = LoadFrom<UINT32>(*words, index * sizeof(UINT32)) & kDeltaOffsetMask;
        if (offset < sizeof(PcdDatabaseHeader) || offset >= bytes.size()) return false;
      }
      for (size_t index = 0; index < count; ++index) {
        const UINT32 delta = LoadFrom<UINT32>(*words, index * sizeof(UINT32));
        bytes[delta & kDeltaOffsetMask] = static_cast<UINT8>(delta >> kDeltaValueShift);
      }
      return true;
    }
    at += AlignUp(head->RecordLength, kSkuRecordAlignment);
  }
  return false;
}

namespace {

// Copies the variable's current value into the default slot when the variable is there and long
// enough; a variable that cannot be read leaves the default as it is.
void RefreshFromVariable(const VariableBacking& backing, size_t size, bool pointer,
                         VariableReader& variables) {
  UINTN data_size = 0;
  if (variables.GetVariable(backing.name, backing.vendor, nullptr, &data_size, nullptr) !=
      EFI_BUFFER_TOO_SMALL) {
    return;
  }
  auto data = Buffer::Allocate(data_size);
  if (!data.has_value()) return;
  if (variables.GetVariable(backing.name, backing.vendor, nullptr, &data_size, data->data()) !=
      EFI_SUCCESS) {
    return;
  }
  const size_t offset = backing.head.ValueOffset;
  if (data_size > data->size() || offset + size > data_size) return;
  size_t length = size;
  if (pointer) {
    length = data_size - offset;
    if (length > backing.default_slot.size()) length = backing.default_slot.size();
  }
  std::memcpy(backing.default_slot.data(), data->data() + offset, length);
}

}  // namespace

void* LocateValue(TokenDatabase& database, UINTN number, size_t size, UINT64 vpd_base,
                  VariableReader* variables) {
  const auto word = database.Word(number);
  if (!word.has_value()) return nullptr;
  const bool pointer = size == 0;
  if (pointer) {
    const auto sizes = database.PointerSize(number);
    if (!sizes.has_value()) return nullptr;
    size = sizes->MaxSize;
  }
  if (word->Is(TokenClass::kValue) || word->Is(TokenClass::kString)) {
    const auto value = database.StoredValue(number, size);
    return value.has_value() ? value->data() : nullptr;
  }
  if (word->Is(TokenClass::kVpd)) {
    const auto offset = database.VpdOffset(number);
    // No VPD region has been described, or the value lies beyond what this processor addresses.
    if (!offset.has_value() || vpd_base == 0) return nullptr;
    const UINT64 address = vpd_base + *offset;
    if (address < vpd_base || address != static_cast<UINTN>(address)) return nullptr;
    return reinterpret_cast<void*>(static_cast<UINTN>(address));
  }
  const auto backing = database.Backing(number, size);
  if (!backing.has_value()) return nullptr;
  if (variables != nullptr) RefreshFromVariable(*backing, pointer ? 0 : size, pointer, *variables);
  return backing->default_slot.data();
}

Result<> CheckSetSize(const TokenDatabase& database, UINTN number, UINTN& size, bool pointer) {
  TRY(database.Word(number));
  if (pointer) {
    const auto sizes = database.PointerSize(number);
    if (!sizes.has_value()) return Failure(EFI_INVALID_PARAMETER);
    if (size > sizes->MaxSize) {
      size = sizes->MaxSize;
      return Failure(EFI_INVALID_PARAMETER);
    }
    return {};
  }
  if (size != database.SizeOf(number)) return Failure(EFI_INVALID_PARAMETER);
  return {};
}

Result<> StoreValue(TokenDatabase& database, UINTN number, const void* data, UINTN size,
                    bool pointer) {
  const TokenWord word = TRY(database.Word(number));
  if (word.Is(TokenClass::kString) || (word.Is(TokenClass::kValue) && pointer)) {
    if (!database.SetPointerSize(number, size)) return Failure(EFI_INVALID_PARAMETER);
  } else if (!word.Is(TokenClass::kValue) || (size != 1 && size != 2 && size != 4 && size != 8)) {
    return Failure(EFI_NOT_FOUND);
  }
  const MutableByteView value = TRY(database.StoredValue(number, size));
  if (size != 0) std::memcpy(value.data(), data, size);
  return {};
}
