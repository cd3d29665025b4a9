/*
 * Lists the partitions of a disk from its GPT or MBR tables. ReadPartitions loads block 0 and
 * hands over to ReadGpt if a protective entry is present; otherwise it adds the primary entries
 * itself and follows extended ones through ReadExtended. Table blocks are fetched through
 * ReadBlocks, which checks the range first. Past block 0, a damaged or unreadable table shortens
 * the list rather than failing the call, while EFI_OUT_OF_RESOURCES is passed on.
 */
#include "platform/disk/partition/partition_table.h"

#include <cstring>

#include "base/buffer.h"
#include "base/checksum/crc32.h"

namespace partition {
namespace {

constexpr uint16_t kMbrSignature = 0xAA55;
constexpr size_t kMbrSignatureOffset = 510;
constexpr size_t kMbrEntriesOffset = 446;
constexpr size_t kMbrDiskSignatureOffset = 440;
constexpr int kMbrEntryCount = 4;
constexpr uint8_t kTypeEmpty = 0x00;
constexpr uint8_t kTypeGptProtective = 0xEE;
constexpr uint8_t kTypeEfiSystem = 0xEF;
constexpr uint8_t kExtendedTypes[] = {0x05, 0x0F, 0x85};
// Limits that keep a damaged or hostile chain from looping.
constexpr int kMaxLogicalPartitions = 128;
// Bounds the memory and reading that an entry count taken from the disk can demand.
constexpr uint32_t kMaxGptEntries = 1024;

struct [[gnu::packed]] MbrEntry {
  uint8_t status;
  uint8_t first_chs[3];
  uint8_t type;
  uint8_t last_chs[3];
  uint32_t first_lba;
  uint32_t sector_count;
};
static_assert(sizeof(MbrEntry) == 16);

constexpr uint64_t kGptSignature = 0x5452415020494645ull;  // "EFI PART"
constexpr uint32_t kGptMinimumHeaderSize = 92;
constexpr uint32_t kGptMinimumEntrySize = 128;

struct [[gnu::packed]] GptHeader {
  uint64_t signature;
  uint32_t revision;
  uint32_t header_size;
  uint32_t header_crc32;
  uint32_t reserved;
  uint64_t my_lba;
  uint64_t alternate_lba;
  uint64_t first_usable_lba;
  uint64_t last_usable_lba;
  uint8_t disk_guid[16];
  uint64_t entries_lba;
  uint32_t entry_count;
  uint32_t entry_size;
  uint32_t entries_crc32;
};
static_assert(sizeof(GptHeader) == 92);

struct [[gnu::packed]] GptEntry {
  uint8_t type_guid[16];
  uint8_t unique_guid[16];
  uint64_t starting_lba;
  uint64_t ending_lba;
  uint64_t attributes;
  CHAR16 name[36];
};
static_assert(sizeof(GptEntry) == 128);

// Kept in on-disk byte order, so it can be compared with type_guid directly.
constexpr uint8_t kEfiSystemPartitionType[16] = {0x28, 0x73, 0x2A, 0xC1, 0x1F, 0xF8, 0xD2, 0x11,
                                                 0xBA, 0x4B, 0x00, 0xA0, 0xC9, 0x3E, 0xC9, 0x3B};

// The range test subtracts instead of adding lba and count, which could overflow. With a last
// block of 999, lba 990 allows at most 10 blocks.
Result<Buffer> ReadBlocks(disk::BlockDevice& disk, uint64_t lba, uint64_t count) {
  if (lba > disk.LastBlock() || count > disk.LastBlock() - lba + 1) {
    return Failure(EFI_VOLUME_CORRUPTED);
  }
  const uint64_t bytes = count * disk.BlockSize();
  // Can be true only where size_t is narrower than 64 bits; there the cast below would cut the
  // size short.
  if (bytes > SIZE_MAX) return Failure(EFI_OUT_OF_RESOURCES);
  Buffer buffer = TRY(Buffer::Allocate(static_cast<size_t>(bytes)));
  TRY(disk.Read(lba, buffer.MutableView()));
  return buffer;
}

bool IsExtended(uint8_t type) {
  for (uint8_t extended : kExtendedTypes) {
    if (type == extended) return true;
  }
  return false;
}

bool IsZero(const uint8_t (&guid)[16]) {
  for (uint8_t byte : guid) {
    if (byte != 0) return false;
  }
  return true;
}

// The header at `lba` and its entry array, when both check out.
Result<Buffer> ReadGptEntries(disk::BlockDevice& disk, uint64_t lba, GptHeader& header) {
  Buffer block = TRY(ReadBlocks(disk, lba, 1));
  header = LoadFrom<GptHeader>(block.View());
  // The upper limit on header_size keeps the checksummed range inside the one block that was read.
  // my_lba must name the block it came from, so a header copied to another place is refused.
  if (header.signature != kGptSignature || header.header_size < kGptMinimumHeaderSize ||
      header.header_size > disk.BlockSize() || header.my_lba != lba) {
    return Failure(EFI_VOLUME_CORRUPTED);
  }
  Buffer checked = TRY(Buffer::CopyOf(block.View().first(header.header_size)));
  // The header checksum is defined with its own field set to zero. That is done in a copy, because
  // the stored value is still needed for the comparison.
  std::memset(checked.data() + offsetof(GptHeader, header_crc32), 0, sizeof(uint32_t));
  if (Crc32(checked.View()) != header.header_crc32) return Failure(EFI_CRC_ERROR);
  // The minimum entry size lets a whole GptEntry be loaded from each slot; larger entries are
  // allowed and stepped over by their stated size.
  if (header.entry_size < kGptMinimumEntrySize || header.entry_size % 8 != 0 ||
      header.entry_count > kMaxGptEntries || header.first_usable_lba > header.last_usable_lba ||
      header.last_usable_lba > disk.LastBlock()) {
    return Failure(EFI_VOLUME_CORRUPTED);
  }
  const uint64_t array_bytes = uint64_t{header.entry_count} * header.entry_size;
  // Rounds up to whole blocks: 128 entries of 128 bytes are 16384 bytes, or 32 blocks of 512. The
  // checksum covers just the array bytes, not the rest of the last block.
  const uint64_t array_blocks = (array_bytes + disk.BlockSize() - 1) / disk.BlockSize();
  Buffer entries = TRY(ReadBlocks(disk, header.entries_lba, array_blocks));
  if (Crc32(entries.View().first(static_cast<size_t>(array_bytes))) != header.entries_crc32) {
    return Failure(EFI_CRC_ERROR);
  }
  return entries;
}

// Tries the header in block 1, then the backup in the last block. The second attempt refills
// `header`, so the limits and entry size used in the loop belong to the array that was accepted.
// If both fail for reasons other than memory, no partitions are added and the call succeeds.
Result<> ReadGpt(disk::BlockDevice& disk, Vector<Partition>& found) {
  GptHeader header{};
  auto entries = ReadGptEntries(disk, 1, header);
  if (!entries.has_value()) {
    if (entries.error() == EFI_OUT_OF_RESOURCES) return Failure(entries.error());
    entries = ReadGptEntries(disk, disk.LastBlock(), header);
    if (!entries.has_value()) {
      return entries.error() == EFI_OUT_OF_RESOURCES ? Failure(entries.error()) : Result<>{};
    }
  }
  for (uint32_t i = 0; i < header.entry_count; ++i) {
    const auto entry = LoadFrom<GptEntry>(entries->View(), size_t{i} * header.entry_size);
    if (IsZero(entry.type_guid)) continue;
    if (entry.starting_lba > entry.ending_lba || entry.starting_lba < header.first_usable_lba ||
        entry.ending_lba > header.last_usable_lba) {
      continue;
    }
    Partition partition{};
    // Numbers follow the slot, not the count found: with slots 0 and 2 in use, the partitions are
    // 1 and 3.
    partition.number = i + 1;
    partition.start_lba = entry.starting_lba;
    // The ending block is inclusive, so 2048 to 4095 is 2048 blocks.
    partition.block_count = entry.ending_lba - entry.starting_lba + 1;
    partition.scheme = Scheme::kGpt;
    std::memcpy(partition.signature, entry.unique_guid, 16);
    std::memcpy(partition.type, entry.type_guid, 16);
    partition.is_system_partition = std::memcmp(entry.type_guid, kEfiSystemPartitionType, 16) == 0;
    TRY(found.Append(partition));
  }
  return {};
}

// A partition of the MBR scheme, when it lies inside the disk.
bool AddMbrPartition(const MbrEntry& entry, uint64_t base_lba, uint32_t number, uint32_t disk_id,
                     uint64_t last_block, Partition& partition) {
  // The sum is made in 64 bits, so two large 32-bit block numbers cannot wrap. `base_lba` is 0 for
  // a primary entry and the block of the describing table for a logical one.
  const uint64_t start = base_lba + entry.first_lba;
  if (entry.sector_count == 0 || entry.first_lba == 0 || start > last_block ||
      entry.sector_count > last_block - start + 1) {
    return false;
  }
  // Clearing first leaves zeros after the 4-byte disk id in `signature` and after the single type
  // byte in `type`.
  partition = {};
  partition.number = number;
  partition.start_lba = start;
  partition.block_count = entry.sector_count;
  partition.scheme = Scheme::kMbr;
  std::memcpy(partition.signature, &disk_id, sizeof(disk_id));
  partition.type[0] = entry.type;
  partition.is_system_partition = entry.type == kTypeEfiSystem;
  return true;
}

// Follows a linked list of tables, each with one data entry and one link. Data entries count from
// their own table, links from the start of the extended partition. With a start of 10000, a data
// entry at 63 begins at 10063; a link of 5000 leads to the table at 15000, whose own 63 means
// 15063.
Result<> ReadExtended(disk::BlockDevice& disk, uint64_t extended_start, uint32_t disk_id,
                      uint32_t& next_number, Vector<Partition>& found) {
  uint64_t ebr_lba = extended_start;
  for (int logical = 0; logical < kMaxLogicalPartitions; ++logical) {
    auto block = ReadBlocks(disk, ebr_lba, 1);
    if (!block.has_value()) {
      return block.error() == EFI_OUT_OF_RESOURCES ? Failure(block.error()) : Result<>{};
    }
    if (LoadFrom<uint16_t>(block->View(), kMbrSignatureOffset) != kMbrSignature) return {};
    const auto data = LoadFrom<MbrEntry>(block->View(), kMbrEntriesOffset);
    const auto link = LoadFrom<MbrEntry>(block->View(), kMbrEntriesOffset + sizeof(MbrEntry));
    Partition partition;
    if (data.type != kTypeEmpty &&
        AddMbrPartition(data, ebr_lba, next_number, disk_id, disk.LastBlock(), partition)) {
      TRY(found.Append(partition));
      // Advanced only for an accepted partition, so skipped entries leave no gap. The caller's
      // counter is shared, so a second extended entry carries on the numbering.
      ++next_number;
    }
    if (!IsExtended(link.type) || link.first_lba == 0) return {};
    const uint64_t next = extended_start + link.first_lba;
    // The chain must move forward, or a damaged table could send us round in a circle.
    if (next <= ebr_lba || next > disk.LastBlock()) return {};
    ebr_lba = next;
  }
  return {};
}

}  // namespace

Result<Vector<Partition>> ReadPartitions(disk::BlockDevice& disk) {
  Vector<Partition> found;
  if (disk.BlockSize() < 512 || disk.LastBlock() == 0) return found;
  auto block = ReadBlocks(disk, 0, 1);
  if (!block.has_value()) return Failure(block.error());
  if (LoadFrom<uint16_t>(block->View(), kMbrSignatureOffset) != kMbrSignature) return found;

  MbrEntry entries[kMbrEntryCount];
  for (int i = 0; i < kMbrEntryCount; ++i) {
    entries[i] = LoadFrom<MbrEntry>(block->View(), kMbrEntriesOffset + i * sizeof(MbrEntry));
  }
  for (const MbrEntry& entry : entries) {
    // The four slots are searched before any is added, because a protective entry in a later slot
    // must still keep the MBR entries out of the list.
    if (entry.type == kTypeGptProtective) {
      TRY(ReadGpt(disk, found));
      return found;
    }
  }
  const uint32_t disk_id = LoadFrom<uint32_t>(block->View(), kMbrDiskSignatureOffset);
  // Numbers 1 to 4 belong to the primary slots even when these are empty, so logical partitions
  // start at 5.
  uint32_t next_logical = kMbrEntryCount + 1;
  for (int i = 0; i < kMbrEntryCount; ++i) {
    const MbrEntry& entry = entries[i];
    if (entry.type == kTypeEmpty) continue;
    if (IsExtended(entry.type)) {
      if (entry.first_lba != 0 && entry.first_lba <= disk.LastBlock()) {
        TRY(ReadExtended(disk, entry.first_lba, disk_id, next_logical, found));
      }
      continue;
    }
    Partition partition;
    if (AddMbrPartition(entry, 0, i + 1, disk_id, disk.LastBlock(), partition)) {
      TRY(found.Append(partition));
    }
  }
  return found;
}

}  // namespace partition
