// A disk of 512-byte blocks in host memory, for the readers of what lies on disks.
#pragma once

#include <cstring>
#include <vector>

#include "platform/disk/block_device.h"

// Keeps a whole disk in one byte vector and serves block reads and writes by copying. Requests
// must be whole blocks inside the disk. Tests may also change the bytes directly, which passes by
// the checks, the switches and the counters.
class MemoryDisk final : public disk::BlockDevice {
 public:
  static constexpr uint32_t kBlockSize = 512;
  explicit MemoryDisk(uint64_t blocks) : bytes(blocks * kBlockSize, 0) {}

  uint32_t BlockSize() const override { return kBlockSize; }
  uint64_t LastBlock() const override { return bytes.size() / kBlockSize - 1; }
  Result<> Read(uint64_t lba, MutableByteView destination) override {
    // Testing lba first keeps the subtraction below from wrapping. On 2048 blocks, lba 2047 leaves
    // room for 2047 - 2047 + 1 = 1 block.
    if (destination.size() % kBlockSize != 0 || lba > LastBlock() ||
        destination.size() / kBlockSize > LastBlock() - lba + 1) {
      return Failure(EFI_INVALID_PARAMETER);
    }
    std::memcpy(destination.data(), bytes.data() + lba * kBlockSize, destination.size());
    ++reads;
    return {};
  }
  bool ReadOnly() const override { return read_only; }
  Result<> Write(uint64_t lba, ByteView source) override {
    if (read_only) return Failure(EFI_WRITE_PROTECTED);
    if (source.size() % kBlockSize != 0 || lba > LastBlock() ||
        source.size() / kBlockSize > LastBlock() - lba + 1) {
      return Failure(EFI_INVALID_PARAMETER);
    }
    // Comes after the range check, so a bad request still reports its own error; a failed write
    // changes neither bytes nor count.
    if (fail_writes) return Failure(EFI_DEVICE_ERROR);
    std::memcpy(bytes.data() + lba * kBlockSize, source.data(), source.size());
    ++writes;
    return {};
  }

  uint8_t* Block(uint64_t lba) { return bytes.data() + lba * kBlockSize; }
  // The offset counts bytes from the start of the disk, not blocks.
  template <typename T>
  void Put(uint64_t offset, const T& value) {
    std::memcpy(bytes.data() + offset, &value, sizeof(T));
  }

  std::vector<uint8_t> bytes;
  bool read_only = false;
  bool fail_writes = false;
  size_t reads = 0;
  size_t writes = 0;
};
