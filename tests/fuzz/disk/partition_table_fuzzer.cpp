// The fuzzer's bytes are a whole disk (rounded down to 512-byte blocks).
#include "platform/disk/partition/partition_table.h"
#include "tests/host/disk/memory_disk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < size_t{2} * MemoryDisk::kBlockSize) return 0;
  MemoryDisk disk(size / MemoryDisk::kBlockSize);
  std::memcpy(disk.bytes.data(), data, disk.bytes.size());
  (void)partition::ReadPartitions(disk);
  return 0;
}
