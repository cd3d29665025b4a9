// Partition tables as tools write them, and damaged in the ways that disks and people damage them.
#include "platform/disk/partition/partition_table.h"

#include <gtest/gtest.h>

#include "base/checksum/crc32.h"
#include "tests/host/disk/memory_disk.h"

namespace {

// Builds MBR and GPT structures byte by byte on a memory disk, damages some of them, and checks
// which partitions the reader reports. The helpers write the tables, and the tests then alter
// single bytes or link entries into chains before calling the reader. A table that is absent or
// beyond use is expected to give a successful, empty result, not an error.
constexpr uint64_t kDiskBlocks = 2048;
constexpr uint8_t kEspType[16] = {0x28, 0x73, 0x2A, 0xC1, 0x1F, 0xF8, 0xD2, 0x11,
                                  0xBA, 0x4B, 0x00, 0xA0, 0xC9, 0x3E, 0xC9, 0x3B};
constexpr uint8_t kDataType[16] = {0xAF, 0x3D, 0xC6, 0x0F, 0x83, 0x84, 0x72, 0x47,
                                   0x8E, 0x79, 0x3D, 0x69, 0xD8, 0x47, 0x7D, 0xE4};

// Serves both the MBR in block 0 and the extended boot records further on, which share the layout:
// four 16-byte entries from byte 446 and a signature at 510. Entry 1 of block 600 thus starts at
// 600 * 512 + 462. Start and count are written as given, so the caller decides what a start is
// relative to.
void PutMbrEntry(MemoryDisk& disk, uint64_t block, int index, uint8_t type, uint32_t first,
                 uint32_t count) {
  const uint64_t at = block * 512 + 446 + uint64_t(index) * 16;
  disk.bytes[at + 4] = type;
  disk.Put<uint32_t>(at + 8, first);
  disk.Put<uint32_t>(at + 12, count);
  disk.Put<uint16_t>(block * 512 + 510, 0xAA55);
}

// A GPT as a partitioning tool lays it out: protective MBR, primary header and entries at the
// front, their copies at the end.
void WriteGpt(MemoryDisk& disk, uint64_t header_lba, uint64_t entries_lba, uint64_t alternate) {
  constexpr uint32_t kEntries = 128;
  uint8_t entries[kEntries * 128] = {};
  auto put_entry = [&](int index, const uint8_t(&type)[16], uint64_t first, uint64_t last) {
    uint8_t* entry = entries + size_t(index) * 128;
    std::memcpy(entry, type, 16);
    // Gives each entry's unique id a first byte equal to its number, which the signature check
    // later reads back.
    entry[16] = static_cast<uint8_t>(index + 1);
    std::memcpy(entry + 32, &first, 8);
    std::memcpy(entry + 40, &last, 8);
  };
  // The last block is inclusive, so 34 to 1033 is 1000 blocks.
  put_entry(0, kEspType, 34, 1033);
  // Slot 1 stays empty, so the partition in slot 2 must come back as number 3 and not as the
  // second one found.
  put_entry(2, kDataType, 1034, 2014);
  put_entry(3, kDataType, 1500, 3000);  // beyond the usable range: left out
  std::memcpy(disk.Block(entries_lba), entries, sizeof(entries));
  uint8_t header[92] = {};
  // Writes as many bytes as the type of the value has, so the explicit widths in the calls below
  // are part of the layout.
  auto put = [&](size_t offset, auto value) {
    std::memcpy(header + offset, &value, sizeof(value));
  };
  put(0, uint64_t{0x5452415020494645});
  put(8, uint32_t{0x00010000});
  put(12, uint32_t{92});
  put(24, header_lba);
  put(32, alternate);
  put(40, uint64_t{34});
  put(48, uint64_t{2014});
  put(72, entries_lba);
  put(80, kEntries);
  put(84, uint32_t{128});
  put(88, Crc32(ByteView(entries, sizeof(entries))));
  // Must come last: it covers the fields above, including the checksum of the entries, and is
  // computed while its own four bytes are still zero.
  put(16, Crc32(ByteView(header, sizeof(header))));
  std::memcpy(disk.Block(header_lba), header, sizeof(header));
}

MemoryDisk GptDisk() {
  MemoryDisk disk(kDiskBlocks);
  PutMbrEntry(disk, 0, 0, 0xEE, 1, kDiskBlocks - 1);
  WriteGpt(disk, 1, 2, kDiskBlocks - 1);
  // The 128 entries of 128 bytes fill 32 blocks, so the backup entries take 2015 to 2046, right
  // after the last usable block 2014, and the header takes the final block, 2047.
  WriteGpt(disk, kDiskBlocks - 1, kDiskBlocks - 33, 1);
  return disk;
}

void ExpectTheTwoGptPartitions(MemoryDisk& disk) {
  auto partitions = partition::ReadPartitions(disk);
  ASSERT_TRUE(partitions.has_value());
  ASSERT_EQ(partitions->size(), 2u);
  EXPECT_EQ((*partitions)[0].number, 1u);
  EXPECT_EQ((*partitions)[0].start_lba, 34u);
  EXPECT_EQ((*partitions)[0].block_count, 1000u);
  EXPECT_TRUE((*partitions)[0].is_system_partition);
  EXPECT_EQ((*partitions)[1].number, 3u);
  EXPECT_EQ((*partitions)[1].signature[0], 3);
  EXPECT_FALSE((*partitions)[1].is_system_partition);
}

TEST(PartitionTable, GptGivesItsValidEntriesWithTheirNumbers) {
  MemoryDisk disk = GptDisk();
  ExpectTheTwoGptPartitions(disk);
}

TEST(PartitionTable, ADamagedPrimaryGptFallsBackToTheBackup) {
  for (uint64_t damaged_byte : {512 + 8, 512 + 100 - 8, 2 * 512 + 40}) {
    // A fresh disk for each offset keeps the damage from adding up. Offset 1064 lies in the
    // last-block field of the first entry, so there it is the checksum over the entries that no
    // longer matches.
    MemoryDisk disk = GptDisk();
    disk.bytes[damaged_byte] ^= 0x40;
    ExpectTheTwoGptPartitions(disk);
  }
}

TEST(PartitionTable, BothGptCopiesDamagedGiveNoPartitions) {
  MemoryDisk disk = GptDisk();
  disk.bytes[512 + 20] ^= 1;
  disk.bytes[(kDiskBlocks - 1) * 512 + 20] ^= 1;
  auto partitions = partition::ReadPartitions(disk);
  ASSERT_TRUE(partitions.has_value());
  // The protective MBR is still intact, but its entry must not be offered as a partition in place
  // of the GPT.
  EXPECT_TRUE(partitions->empty());
}

TEST(PartitionTable, MbrPrimaryAndLogicalPartitionsAreNumberedAsTheStandardSays) {
  MemoryDisk disk(kDiskBlocks);
  disk.Put<uint32_t>(440, 0x12345678);
  PutMbrEntry(disk, 0, 0, 0xEF, 63, 500);
  // The extended partition is only a container and is not reported. Numbers 1 to 4 belong to the
  // MBR's slots, so the logical ones begin at 5 even though slots 3 and 4 are empty.
  PutMbrEntry(disk, 0, 1, 0x0F, 600, 1000);
  PutMbrEntry(disk, 600, 0, 0x83, 10, 100);   // logical 5 at 610
  // A link counts from the start of the extended partition, 600 + 200, while a logical partition
  // counts from the record that describes it, 800 + 10 for the next one.
  PutMbrEntry(disk, 600, 1, 0x05, 200, 300);  // next EBR at 800
  PutMbrEntry(disk, 800, 0, 0x83, 10, 50);    // logical 6 at 810
  auto partitions = partition::ReadPartitions(disk);
  ASSERT_TRUE(partitions.has_value());
  ASSERT_EQ(partitions->size(), 3u);
  EXPECT_EQ((*partitions)[0].number, 1u);
  EXPECT_TRUE((*partitions)[0].is_system_partition);
  // The disk signature is stored little-endian, so its lowest byte comes first.
  EXPECT_EQ((*partitions)[0].signature[0], 0x78);
  EXPECT_EQ((*partitions)[1].number, 5u);
  EXPECT_EQ((*partitions)[1].start_lba, 610u);
  EXPECT_EQ((*partitions)[2].number, 6u);
  EXPECT_EQ((*partitions)[2].start_lba, 810u);
}

TEST(PartitionTable, DamagedMbrChainsEndWithoutLoopingOrLeavingTheDisk) {
  MemoryDisk disk(kDiskBlocks);
  PutMbrEntry(disk, 0, 0, 0x05, 600, 1000);
  PutMbrEntry(disk, 600, 0, 0x83, 10, 100);
  PutMbrEntry(disk, 600, 1, 0x05, 0x7FFFFFFF, 1);  // beyond the disk
  // 2000 + 100 is 2100, past the 2048 blocks, so the entry is dropped while the rest of the table
  // is still read.
  PutMbrEntry(disk, 0, 1, 0x83, 2000, 100);        // runs past the end
  PutMbrEntry(disk, 0, 2, 0x0F, 700, 10);
  PutMbrEntry(disk, 700, 0, 0x83, 1, 1);
  PutMbrEntry(disk, 700, 1, 0x05, 0, 1);  // a link to itself ends the chain
  auto partitions = partition::ReadPartitions(disk);
  ASSERT_TRUE(partitions.has_value());
  // One logical partition survives from each chain: 600 + 10 and 700 + 1. A bad link ends its own
  // chain but keeps what was found before it.
  ASSERT_EQ(partitions->size(), 2u);
  EXPECT_EQ((*partitions)[0].start_lba, 610u);
  EXPECT_EQ((*partitions)[1].start_lba, 701u);
}

TEST(PartitionTable, NoSignatureMeansNoTable) {
  // The blocks are all zero, so the two signature bytes at 510 are missing.
  MemoryDisk disk(16);
  auto partitions = partition::ReadPartitions(disk);
  ASSERT_TRUE(partitions.has_value());
  EXPECT_TRUE(partitions->empty());
}

}  // namespace
