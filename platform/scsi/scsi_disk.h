// A SCSI direct-access device as a block device: INQUIRY, waiting for the unit to become ready,
// READ CAPACITY, the transfer limit of the block limits page, and READ, WRITE and SYNCHRONIZE
// CACHE in the 10- or 16-byte forms. Every
// command carries a time-out; the host adapter's status is read before the target's; a unit
// attention, a busy target or a unit on its way to ready is asked again, with the lengths put
// back as they were.
#pragma once

#include "platform/disk/block_device.h"
#include "uefi/scsi.h"

namespace scsi {

inline constexpr UINT64 kCommandTimeout = 30ull * 10'000'000;  // 30 s in 100-ns units
inline constexpr int kTries = 5;

class ScsiDisk final : public disk::BlockDevice {
 public:
  explicit ScsiDisk(EFI_SCSI_IO_PROTOCOL* io) : io_(io) {}

  // Finds what the unit is and how large; EFI_UNSUPPORTED for a unit that is not a disk.
  Result<> Identify();

  uint32_t BlockSize() const override { return block_size_; }
  uint64_t LastBlock() const override { return last_block_; }
  bool ReadOnly() const override { return false; }
  bool Removable() const { return removable_; }
  Result<> Read(uint64_t lba, MutableByteView destination) override;
  Result<> Write(uint64_t lba, ByteView source) override;
  Result<> Flush() override;

  // One command: the bytes moved. A target status other than good, or a host adapter status
  // other than OK, after the repeats it deserves, is an error.
  struct Command {
    ByteView cdb;
    UINT8 direction;
    void* data;
    UINT32 length;
  };
  Result<UINT32> Execute(const Command& command);

 private:
  Result<> Transfer(uint64_t lba, UINT8* data, size_t size, bool write);
  Result<> ReadCapacity();
  static constexpr UINT8 kVpdLength = 64;
  // A vital product data page: the bytes of it that came, header included.
  Result<UINT32> ReadVpdPage(UINT8 page, UINT8 (&data)[kVpdLength]);
  UINT32 TransferLimit();

  EFI_SCSI_IO_PROTOCOL* io_;
  UINT32 block_size_ = 0;
  UINT64 last_block_ = 0;
  UINT32 most_blocks_per_command_ = 0;
  bool removable_ = false;
};

}  // namespace scsi
