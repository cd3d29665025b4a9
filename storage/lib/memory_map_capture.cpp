// The three maps as the buffer check reads them, each through a view that knows its end.
#include "storage/lib/memory_map_capture.h"

#include <cstring>
#include <optional>

namespace nv {
namespace {

// Reduces three firmware memory maps to lists of address ranges and hands them to the guard in one
// call. CaptureMemoryMaps fetches each map and runs the filter for its kind; the two filters over
// raw bytes share EntryAt for the bounds and RangeOf for overflow. They step by the descriptor
// size that comes with the map, not by the size of a struct, because descriptors may be longer
// than the fields read here.
constexpr UINT32 kReservedMemory = 0;
constexpr UINT32 kRuntimeCode = 5;
constexpr UINT32 kRuntimeData = 6;
constexpr UINT32 kAcpiNvs = 10;

constexpr UINT32 kGcdReserved = 1;
constexpr UINT64 kMemoryPresent = UINT64{1} << 56;
constexpr UINT64 kMemoryInitialized = UINT64{1} << 57;
constexpr UINT64 kMemoryTested = UINT64{1} << 58;

// The memory attributes table's header.
struct AttributesTableHeader {
  UINT32 Version;
  UINT32 NumberOfEntries;
  UINT32 DescriptorSize;
  UINT32 Reserved;
};
static_assert(sizeof(AttributesTableHeader) == 16);

// The fields of an EFI_MEMORY_DESCRIPTOR that the check reads, at their UEFI offsets.
struct MapEntry {
  UINT32 type;
  UINT64 start, pages, attributes;
};
constexpr size_t kTypeAt = 0, kStartAt = 8, kPagesAt = 24, kAttributesAt = 32;
constexpr size_t kMinimumDescriptor = 40;

// `at` is compared with the size before the subtraction, which would wrap otherwise. A 100-byte
// map of 48-byte descriptors gives entries at 0 and 48 and none at 96, where only 4 bytes are
// left.
std::optional<MapEntry> EntryAt(ByteView map, size_t at, size_t descriptor_size) {
  if (descriptor_size < kMinimumDescriptor || at > map.size() ||
      map.size() - at < descriptor_size) {
    return std::nullopt;
  }
  const ByteView entry = map.subspan(at, descriptor_size);
  return MapEntry{LoadFrom<UINT32>(entry, kTypeAt), LoadFrom<UINT64>(entry, kStartAt),
                  LoadFrom<UINT64>(entry, kPagesAt), LoadFrom<UINT64>(entry, kAttributesAt)};
}

// [start, start + pages x 4096), when it does not pass 2^64.
std::optional<MemoryRange> RangeOf(const MapEntry& entry) {
  UINT64 size = 0, end = 0;
  // More than 2^52 - 1 pages would lose high bits in the shift.
  if (entry.pages > (~UINT64{0} >> EFI_PAGE_SHIFT)) return std::nullopt;
  size = entry.pages << EFI_PAGE_SHIFT;
  // A range ending exactly at 2^64 overflows to 0 here and is dropped too.
  if (__builtin_add_overflow(entry.start, size, &end)) return std::nullopt;
  return MemoryRange{entry.start, size};
}

}  // namespace

Result<Vector<MemoryRange>> KeptMemoryMapEntries(ByteView map, size_t descriptor_size) {
  Vector<MemoryRange> kept;
  // EntryAt would refuse such a size at the first step, and the loop would then return an empty
  // list as if it had succeeded.
  if (descriptor_size < kMinimumDescriptor) return Failure(EFI_INVALID_PARAMETER);
  for (size_t at = 0; auto entry = EntryAt(map, at, descriptor_size); at += descriptor_size) {
    const bool wanted = entry->type == kReservedMemory || entry->type == kRuntimeCode ||
                        entry->type == kRuntimeData || entry->type == kAcpiNvs;
    if (!wanted) continue;
    if (auto range = RangeOf(*entry)) TRY(kept.Append(*range));
  }
  return kept;
}

Result<Vector<MemoryRange>> UntestedReservedMemory(
    std::span<const EFI_GCD_MEMORY_SPACE_DESCRIPTOR> memory_space) {
  Vector<MemoryRange> untested;
  for (const EFI_GCD_MEMORY_SPACE_DESCRIPTOR& descriptor : memory_space) {
    // Other capability bits are masked off, so the comparison below demands present and
    // initialised set and tested clear, whatever else the descriptor can do.
    const UINT64 state =
        descriptor.Capabilities & (kMemoryPresent | kMemoryInitialized | kMemoryTested);
    if (static_cast<UINT32>(descriptor.GcdMemoryType) != kGcdReserved ||
        state != (kMemoryPresent | kMemoryInitialized)) {
      continue;
    }
    TRY(untested.Append(MemoryRange{descriptor.BaseAddress, descriptor.Length}));
  }
  return untested;
}

Result<Vector<MemoryRange>> ReadOnlyRuntimeEntries(ByteView attributes_table) {
  Vector<MemoryRange> read_only;
  // An absent table is an empty list and no failure, so the capture goes on without it.
  if (attributes_table.size() < sizeof(AttributesTableHeader)) return read_only;
  const auto header = LoadFrom<AttributesTableHeader>(attributes_table);
  const ByteView entries = attributes_table.subspan(sizeof(AttributesTableHeader));
  size_t at = 0;
  for (UINT32 index = 0; index < header.NumberOfEntries; ++index, at += header.DescriptorSize) {
    const auto entry = EntryAt(entries, at, header.DescriptorSize);
    // The header's count is only an upper limit: the first entry that does not fit ends the walk,
    // as does a descriptor size under 40, zero included.
    if (!entry) break;
    const bool runtime = entry->type == kRuntimeCode || entry->type == kRuntimeData;
    if (!runtime || (entry->attributes & EFI_MEMORY_RO) == 0) continue;
    if (auto range = RangeOf(*entry)) TRY(read_only.Append(*range));
  }
  return read_only;
}

void CaptureMemoryMaps(FirmwareMemoryMaps& maps, SmramBufferGuard& guard) {
  size_t descriptor_size = 0;
  auto map = maps.MemoryMap(descriptor_size);
  // Starting as a failure sends a missing memory map down the same path as one that could not be
  // filtered.
  Result<Vector<MemoryRange>> kept = Failure(EFI_NOT_FOUND);
  if (map) kept = KeptMemoryMapEntries(map->View(), descriptor_size);
  Vector<MemoryRange> untested;
  if (auto memory_space = maps.MemorySpaceMap()) {
    if (auto found = UntestedReservedMemory(*memory_space)) untested = std::move(*found);
  }
  auto read_only = ReadOnlyRuntimeEntries(maps.MemoryAttributesTable());
  if (!kept || !read_only || !guard.CaptureMemoryMap(*kept, untested, *read_only)) {
    // Nothing half-kept: an empty map refuses every buffer once the firmware is locked.
    (void)guard.CaptureMemoryMap({}, {}, {});
  }
}

}  // namespace nv
