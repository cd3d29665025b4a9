#include "platform/ramdisk/nfit.h"

#include <cstring>

namespace ramdisk {
namespace {

constexpr size_t kLengthAt = 4;
constexpr size_t kChecksumAt = 9;
constexpr size_t kStructureLengthAt = 2;
constexpr size_t kRangeTypeAt = 16;
constexpr size_t kRangeBaseAt = 32;
constexpr size_t kRangeLengthAt = 40;
constexpr UINT32 kCreatorRevision = 0x01000013;
constexpr UINT32 kOemRevision = 2;

struct [[gnu::packed]] NfitHeader {
  char Signature[4];
  UINT32 Length;
  UINT8 Revision;
  UINT8 Checksum;
  char OemId[6];
  char OemTableId[8];
  UINT32 OemRevision;
  char CreatorId[4];
  UINT32 CreatorRevision;
  UINT32 Reserved;
};
static_assert(sizeof(NfitHeader) == kNfitHeaderSize);

struct [[gnu::packed]] SpaRange {
  UINT16 Type;
  UINT16 Length;
  UINT16 Index;
  UINT16 Flags;
  UINT32 Reserved;
  UINT32 ProximityDomain;
  EFI_GUID RangeType;
  UINT64 Base;
  UINT64 RangeLength;
  UINT64 MappingAttribute;
};
static_assert(sizeof(SpaRange) == kSpaRangeSize);

SpaRange StructureOf(const NfitRange& range) {
  return {.Type = kSpaRangeType,
          .Length = kSpaRangeSize,
          .Index = 0,
          .Flags = 0,
          .Reserved = 0,
          .ProximityDomain = 0,
          .RangeType = range.type,
          .Base = range.base,
          .RangeLength = range.length,
          .MappingAttribute = 0};
}

// Sets the length field and the checksum byte so that all bytes sum to zero.
void Seal(MutableByteView table) {
  const auto length = static_cast<UINT32>(table.size());
  std::memcpy(table.data() + kLengthAt, &length, sizeof(length));
  table[kChecksumAt] = 0;
  UINT8 sum = 0;
  for (const UINT8 byte : table) sum = static_cast<UINT8>(sum + byte);
  table[kChecksumAt] = static_cast<UINT8>(-sum);
}

// The structure at the reader, which must lie whole inside the table.
Result<ByteView> NextStructure(ByteReader& reader) {
  if (reader.Remaining() < kStructureLengthAt + sizeof(UINT16)) {
    return Failure(EFI_VOLUME_CORRUPTED);
  }
  const auto length = LoadFrom<UINT16>(reader.Rest(), kStructureLengthAt);
  if (length < kStructureLengthAt + sizeof(UINT16)) return Failure(EFI_VOLUME_CORRUPTED);
  return reader.Take(length);
}

// The table's bytes as its length field gives them, every structure in them whole: a table
// that cannot be walked is not edited, so that what is added can always be taken out again.
Result<ByteView> Checked(ByteView table) {
  if (table.size() < kNfitHeaderSize) return Failure(EFI_VOLUME_CORRUPTED);
  const auto length = LoadFrom<UINT32>(table, kLengthAt);
  if (length < kNfitHeaderSize || length > table.size()) return Failure(EFI_VOLUME_CORRUPTED);
  ByteReader reader(table.first(length).subspan(kNfitHeaderSize));
  while (!reader.AtEnd()) TRY(NextStructure(reader));
  return table.first(length);
}

bool Describes(ByteView structure, const NfitRange& range) {
  if (structure.size() != kSpaRangeSize || LoadFrom<UINT16>(structure) != kSpaRangeType) {
    return false;
  }
  return LoadFrom<UINT64>(structure, kRangeBaseAt) == range.base &&
         LoadFrom<UINT64>(structure, kRangeLengthAt) == range.length &&
         std::memcmp(structure.data() + kRangeTypeAt, &range.type, sizeof(EFI_GUID)) == 0;
}

}  // namespace

Result<Buffer> NewNfit(const NfitRange& range) {
  Buffer table = TRY(Buffer::Zeroed(kNfitHeaderSize + kSpaRangeSize));
  const NfitHeader header = {.Signature = {'N', 'F', 'I', 'T'},
                             .Length = 0,
                             .Revision = 1,
                             .Checksum = 0,
                             .OemId = {'N', 'O', 'R', 'I', 'X', ' '},
                             .OemTableId = {'Z', 'E', 'R', 'A', ' ', ' ', ' ', ' '},
                             .OemRevision = kOemRevision,
                             .CreatorId = {' ', ' ', ' ', ' '},
                             .CreatorRevision = kCreatorRevision,
                             .Reserved = 0};
  const SpaRange structure = StructureOf(range);
  std::memcpy(table.data(), &header, sizeof(header));
  std::memcpy(table.data() + kNfitHeaderSize, &structure, sizeof(structure));
  Seal(table.MutableView());
  return table;
}

Result<Buffer> NfitWith(ByteView table, const NfitRange& range) {
  const ByteView old = TRY(Checked(table));
  Buffer grown = TRY(Buffer::Zeroed(old.size() + kSpaRangeSize));
  std::memcpy(grown.data(), old.data(), old.size());
  const SpaRange structure = StructureOf(range);
  std::memcpy(grown.data() + old.size(), &structure, sizeof(structure));
  Seal(grown.MutableView());
  return grown;
}

Result<Buffer> NfitWithout(ByteView table, const NfitRange& range) {
  const ByteView old = TRY(Checked(table));
  ByteReader reader(old.subspan(kNfitHeaderSize));
  while (!reader.AtEnd()) {
    const size_t at = kNfitHeaderSize + reader.Offset();
    const ByteView structure = TRY(NextStructure(reader));
    if (!Describes(structure, range)) continue;
    const size_t length = structure.size();
    Buffer shrunk = TRY(Buffer::Allocate(old.size() - length));
    std::memcpy(shrunk.data(), old.data(), at);
    std::memcpy(shrunk.data() + at, old.data() + at + length, old.size() - at - length);
    Seal(shrunk.MutableView());
    return shrunk;
  }
  return Failure(EFI_NOT_FOUND);
}

}  // namespace ramdisk
