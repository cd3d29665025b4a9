// Reads the partition tables of a disk: GPT (the primary header, or the backup when the primary
// is damaged) and MBR with its chain of extended partitions. Every field read from the disk is
// checked against the disk's size before it is used, so a damaged table gives fewer partitions
// or an error, never a read outside the disk or a loop.
#pragma once

#include "base/vector.h"
#include "platform/disk/block_device.h"

namespace partition {

enum class Scheme : uint8_t { kMbr = 1, kGpt = 2 };

struct Partition {
  uint32_t number;  // 1-based, as in the hard-drive device-path node
  uint64_t start_lba;
  uint64_t block_count;
  Scheme scheme;
  // GPT: the partition's unique GUID; MBR: the disk signature in the first four bytes.
  uint8_t signature[16];
  // GPT: the partition type GUID. MBR: the type byte in type[0].
  uint8_t type[16];
  bool is_system_partition;  // EFI system partition (GPT type or MBR type 0xEF)
};

// The partitions found, in table order. An empty list means the disk has no valid table.
Result<Vector<Partition>> ReadPartitions(disk::BlockDevice& disk);

}  // namespace partition
